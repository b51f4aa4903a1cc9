#pragma once

// Starting a program as a child process and reading what it writes.

#include "wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

// A null-terminated vector of pointers into args, as main and exec expect.
// args must outlive it, and is not const: the pointers write through to it.
// cppcheck-suppress constParameterReference
inline std::vector<char *> argv_of(std::vector<std::string> &args)
{
    std::vector<char *> argv(args.size() + 1, nullptr);
    for (size_t i = 0; i < args.size(); ++i) {
        argv[i] = args[i].data();
    }
    return argv;
}

// An empty directory for the children's HOME, made on first use and removed
// with everything in it when the test program ends.
inline const std::string &test_home()
{
    struct home {
        std::string path = testing::TempDir() + "intro-home-XXXXXX";
        home()
        {
            EXPECT_NE(mkdtemp(path.data()), nullptr) << path;
        }
        home(const home &) = delete;
        home &operator=(const home &) = delete;
        ~home()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const home made;
    return made.path;
}

// A folder for the sockets that programs make in TMPDIR, each in a folder
// of its own, as Chromium does: the tests' HOME, unless TMPDIR is so deep
// that such a socket's path (Chromium's takes 45 bytes more than the
// folder's) would pass the 107 bytes that a socket's path may hold; then a
// folder of the tests' own in /tmp, made on first use and removed with
// everything in it when the test program ends.
inline const std::string &sockets_folder()
{
    struct folder {
        std::string path = test_home();
        bool own = false;
        folder()
        {
            if (path.size() + 45 > 107) {
                path = "/tmp/intro-sockets-XXXXXX";
                own = true;
                EXPECT_NE(mkdtemp(path.data()), nullptr) << path;
            }
        }
        folder(const folder &) = delete;
        folder &operator=(const folder &) = delete;
        ~folder()
        {
            std::error_code ignored;
            if (own) {
                std::filesystem::remove_all(path, ignored);
            }
        }
    };
    static const folder made;
    return made.path;
}

// A child's whole environment: the tests' own, whatever the user's shell
// holds. PATH is the user's behind the system's directories, so that lldb's
// embedded Python is the system's even where another is first on PATH. HOME is
// empty, so no init file of the user's is read and every tool has somewhere to
// write. Messages are untranslated, and the sanitizer's options are these and
// no others. Each NAME=value of assignments replaces the default for NAME.
inline std::vector<std::string> child_environment(const std::vector<std::string> &assignments = {})
{
    const char *path = std::getenv("PATH");
    std::vector<std::string> env{"PATH=/usr/bin:/bin" + (path != nullptr ? ':' + std::string(path) : ""),
                                 "HOME=" + test_home(), "LC_ALL=C", "ASAN_OPTIONS=detect_leaks=1"};
    for (const std::string &assignment : assignments) {
        const std::string name = assignment.substr(0, assignment.find('=') + 1);
        std::erase_if(env, [&](const std::string &entry) { return entry.starts_with(name); });
        env.push_back(assignment);
    }
    return env;
}

// The leak checker uses ptrace itself, so under a tracer it ends the run with a
// fatal error; a debugger's child runs without it.
inline std::vector<std::string> debugger_environment()
{
    return child_environment({"ASAN_OPTIONS=detect_leaks=0"});
}

// The full path of the command of that name on PATH; empty where there is none.
inline std::string found_on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "");
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::filesystem::path file = std::filesystem::path(directory) / name;
        if (!directory.empty() && access(file.c_str(), X_OK) == 0) {
            return file;
        }
    }
    return {};
}

// Whether a command of that name is on PATH.
inline bool on_path(const std::string &name)
{
    return !found_on_path(name).empty();
}

// The user's own environment, whole, for a child that must reach what the
// user reaches as the user does, such as npm its registry.
inline std::vector<std::string> users_environment()
{
    std::vector<std::string> own;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        own.emplace_back(*entry);
    }
    return own;
}

// The variable that marks every process that a test program starts, and
// all that those start in turn, by a value of the program's own in their
// environment: by it, what a test started is found and ended after the
// program, however the program ended (main.cpp).
inline constexpr const char *run_mark = "INTRO_TEST_RUN";

// The processes, other than this one, whose environment holds the mark
// with that value, as it was when they started.
inline std::vector<pid_t> marked_processes(const std::string &value)
{
    const std::string entry = std::string(1, '\0') + run_mark + "=" + value + '\0';
    std::vector<pid_t> marked;
    std::error_code ignored;
    for (const auto &process : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid()) {
            continue;
        }
        std::ifstream in(process.path() / "environ", std::ios::binary);
        const std::string environment = '\0' + std::string(std::istreambuf_iterator<char>(in), {});
        if (environment.find(entry) != std::string::npos) {
            marked.push_back(std::stoi(name));
        }
    }
    return marked;
}

// The name that a process runs under, as ps and pkill show it; empty once
// it has gone.
inline std::string process_name(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Where the child's standard output goes.
enum class out_to : std::uint8_t { pipe, pipe_with_stderr, closed, dev_full, file };

struct child {
    pid_t pid = -1;
    int out = -1; // read end of the stdout pipe, when there is one
    int err = -1; // read end of the stderr pipe, when it has its own
    int in = -1;  // write end of the stdin pipe, when asked for
};

struct result {
    std::string out;
    std::string err;
    int status = -1;
};

// Starts program (looked up on PATH) with args after argv[0] in the
// environment env, stdin from a pipe when stdin_pipe and else /dev/null,
// stderr to a pipe of its own or, for pipe_with_stderr, to stdout's, and
// stdout as asked (file names the file).
inline child spawn(const std::string &program, const std::vector<std::string> &args,
                   out_to where = out_to::pipe, const std::string &file = "",
                   std::vector<std::string> env = child_environment(), bool stdin_pipe = false)
{
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv = argv_of(all);
    const char *mark = std::getenv(run_mark);
    const std::string marked = std::string(run_mark) + "=";
    if (mark != nullptr &&
        std::ranges::none_of(env, [&](const std::string &e) { return e.starts_with(marked); })) {
        env.push_back(marked + mark);
    }
    std::vector<char *> envp = argv_of(env);

    std::array<int, 2> out{-1, -1};
    std::array<int, 2> err{-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::array<int, 2> in{-1, -1};
    if (stdin_pipe) {
        EXPECT_EQ(pipe2(in.data(), O_CLOEXEC), 0);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    switch (where) {
    case out_to::pipe:
    case out_to::pipe_with_stderr:
        EXPECT_EQ(pipe2(out.data(), O_CLOEXEC), 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        break;
    case out_to::closed:
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        break;
    case out_to::dev_full:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
        break;
    case out_to::file:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        break;
    }
    if (where == out_to::pipe_with_stderr) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    } else {
        EXPECT_EQ(pipe2(err.data(), O_CLOEXEC), 0);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    }

    child c;
    EXPECT_EQ(posix_spawnp(&c.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0)
        << program;
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {out[1], err[1], in[0]}) {
        if (fd != -1) {
            (void)close(fd);
        }
    }
    c.out = out[0];
    c.err = err[0];
    c.in = in[1];
    return c;
}

// Appends what one read of fd gives; false once fd is at its end.
inline bool read_some(int fd, std::string &into)
{
    std::array<char, 4096> buf{};
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n > 0) {
        into.append(buf.data(), static_cast<size_t>(n));
    }
    return n > 0 || (n < 0 && errno == EINTR);
}

// The processes of the session that leader leads: a debugger or server and
// the programs it has started.
inline std::vector<pid_t> session_of(pid_t leader)
{
    std::vector<pid_t> members;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // pid (comm) state ppid pgrp session ...
        std::istringstream fields(text.substr(text.rfind(')') + 1));
        std::string state;
        pid_t ppid = 0;
        pid_t group = 0;
        pid_t session = 0;
        if (fields >> state >> ppid >> group >> session && session == leader) {
            members.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return members;
}

// Whether a process of the session that leader leads runs the program at
// that path, from that very file.
inline bool session_runs(pid_t leader, const std::string &program)
{
    std::error_code ignored;
    const std::filesystem::path file = std::filesystem::canonical(program, ignored);
    return std::ranges::any_of(session_of(leader), [&](pid_t pid) {
        std::error_code gone;
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", gone) == file;
    });
}

// Kills every process of the session that leader leads, as a terminal does
// when it closes: a debugger, its server and the program they run.
inline void kill_session(pid_t leader)
{
    for (const pid_t member : session_of(leader)) {
        (void)kill(member, SIGKILL);
    }
}

// Reads the child's pipes to their end, then reaps it. A child that has not
// ended by the limit, or without one by the test's last moment, is
// killed, with its session when it leads one, and fails the test; one whose
// output so far shows that it is stuck, by stuck, is killed so at once,
// without failing the test.
inline result finish(const child &c, std::optional<std::chrono::seconds> limit = std::nullopt,
                     const std::function<bool(const result &)> &stuck = nullptr)
{
    const auto deadline = limit.has_value() ? deadline_after(*limit) : last_moment();
    const auto left = [&] { return milliseconds_to(deadline); };
    const auto give_up = [&](const std::string &what, const result &r) {
        ADD_FAILURE() << "pid " << c.pid << " " << what << " by its deadline, "
                      << (limit.has_value() ? std::to_string(limit->count() * time_factor) + " s"
                                            : std::string("the end of the test's time"))
                      << "; it wrote:\n"
                      << r.out << r.err;
        kill_session(c.pid);
        (void)kill(c.pid, SIGKILL);
    };
    result r;
    std::vector<pollfd> open;
    for (int fd : {c.out, c.err}) {
        if (fd != -1) {
            open.push_back({.fd = fd, .events = POLLIN, .revents = 0});
        }
    }
    while (!open.empty()) {
        const int ready = poll(open.data(), open.size(), left());
        if (ready == 0) {
            give_up("did not end", r);
            for (const pollfd &p : open) {
                (void)close(p.fd);
            }
            break;
        }
        if (ready < 0) {
            EXPECT_EQ(errno, EINTR);
            continue;
        }
        for (auto p = open.begin(); p != open.end();) {
            if (p->revents == 0 || read_some(p->fd, p->fd == c.out ? r.out : r.err)) {
                ++p;
            } else {
                (void)close(p->fd);
                p = open.erase(p);
            }
        }
        if (stuck && stuck(r)) {
            kill_session(c.pid);
            (void)kill(c.pid, SIGKILL);
            for (const pollfd &p : open) {
                (void)close(p.fd);
            }
            break;
        }
    }
    // The child's pidfd becomes readable as it ends.
    const int ends = static_cast<int>(syscall(SYS_pidfd_open, c.pid, 0));
    pid_t reaped = 0;
    while ((reaped = waitpid(c.pid, &r.status, WNOHANG)) == 0) {
        if (left() == 0) {
            give_up("closed its output but did not end", r);
            break;
        }
        pollfd p{.fd = ends, .events = POLLIN, .revents = 0};
        if (ends == -1 || poll(&p, 1, left()) < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (ends != -1) {
        (void)close(ends);
    }
    if (reaped != c.pid) {
        EXPECT_EQ(waitpid(c.pid, &r.status, 0), c.pid);
    }
    return r;
}

inline bool exited_zero(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// What tests/cached-install.sh said of the npm packages that a folder of
// tests/ pins: the folder of their install in the user's cache, empty where
// there is none; what the script and npm wrote; and whether npm could not
// fetch the packages at all, as where no registry answers.
struct cached {
    std::string folder;
    std::string said;
    bool unfetched = false;
};

// The install of what tests/FOLDER/package-lock.json pins, made where it is
// not there whole, or with only_where_whole only looked for. The script
// runs in the user's own environment, whose cache it keeps the install in
// and through which npm reaches its registry.
inline cached cached_install(const std::string &folder, bool only_where_whole, std::chrono::seconds limit)
{
    std::vector<std::string> args;
    if (only_where_whole) {
        args.emplace_back("--where");
    }
    args.push_back(std::string(SOURCE_DIR) + "/tests/" + folder);
    const result r = finish(spawn(std::string(SOURCE_DIR) + "/tests/cached-install.sh", args, out_to::pipe,
                                  "", users_environment()),
                            limit);
    cached c{
        .folder = "", .said = r.err + r.out, .unfetched = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 3};
    if (exited_zero(r.status) && r.out.ends_with('\n') && r.out.find('\n') + 1 == r.out.size()) {
        c.folder = r.out.substr(0, r.out.size() - 1);
    }
    return c;
}
