#pragma once

// A debug server started for the program, as the program's side of a remote
// session: gdbserver or lldb-server, on the loopback address and a port that
// it picks.

#include "known_faults.hpp"
#include "process.hpp"
#include "report.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/personality.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// How long a server may take to start or end before the test gives up on it.
inline constexpr std::chrono::seconds server_time{45};

// How lldb-server as a platform is known to end at times, its work done
// and "lldb-server exiting..." said: it crashes, killed by SIGABRT (with
// one of several messages of glibc's or libstdc++'s) or SIGSEGV, or it
// prints LLVM's stack dump of the crash and then hangs, and is killed.
inline bool dumps_after_exiting(const std::string &text)
{
    const size_t exiting = text.find("lldb-server exiting...\n");
    return exiting != std::string::npos && text.find("\nStack dump:\n", exiting) != std::string::npos;
}

// What the server wrote on stderr from its "lldb-server exiting..." on,
// where it died by a signal after it, or was killed as it hung there, and
// that is its known crash; else empty. Where it died of a segmentation
// fault and wrote nothing after that line, the one end of it that prints
// nothing, its death is put under it as the shell puts it.
inline std::string crash_after_exiting(const result &r)
{
    const int signal = WIFSIGNALED(r.status) ? WTERMSIG(r.status) : 0;
    const size_t exiting = r.err.find("lldb-server exiting...\n");
    if (exiting == std::string::npos || (signal != SIGABRT && signal != SIGSEGV && signal != SIGKILL)) {
        return "";
    }
    std::string said = r.err.substr(exiting);
    if (signal == SIGSEGV && said == "lldb-server exiting...\n") {
        said += "Segmentation fault";
    }
    return shows_fault("lldb-server-as-a-platform-crashes-as-it-exits", said) ? said : "";
}

// Whether the server ended so, as a known fault of its release.
inline bool crashed_as_it_exited(const result &r)
{
    const std::string crash = crash_after_exiting(r);
    return !crash.empty() && known_fault({.fault = "lldb-server-as-a-platform-crashes-as-it-exits",
                                          .tool = "lldb-server",
                                          .seen = crash});
}

// A debug server started for the program, in a session of its own, so that
// ending it ends the program it runs as well, and in an empty working
// directory of its own, which no other run shares. gdbserver names the port
// it picked on stderr; lldb-server only through a pipe, a named one of the
// test's, whose path goes where its arguments say "{pipe}", or, as a
// platform, in a file that it puts where they say "{file}".
class server
{
  public:
    server(const std::string &name, std::vector<std::string> args)
        : name_(name), pipe_path_(test_home() + "/port-" + std::to_string(getpid())),
          directory_(test_home() + "/server-XXXXXX")
    {
        EXPECT_NE(mkdtemp(directory_.data()), nullptr) << directory_;
        if (!args.empty() && args[0] == "platform") {
            may_meet(release_word("lldb-server"), {"lldb-server-as-a-platform-crashes-as-it-exits"});
        }
        for (std::string &arg : args) {
            if (arg == "{file}") {
                (void)unlink(pipe_path_.c_str());
                arg = pipe_path_;
                in_file_ = true;
            }
            if (arg == "{pipe}") {
                (void)unlink(pipe_path_.c_str());
                EXPECT_EQ(mkfifo(pipe_path_.c_str(), 0600), 0) << pipe_path_;
                // Open before the server opens it to write, and without
                // waiting: it reads as ended only once a writer has come and gone.
                pipe_ = open(pipe_path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                arg = pipe_path_;
            }
        }
        // lldb-server is the one beside the lldb that the tests use, as lldb starts it.
        args.insert(args.begin(), {"env", "-C", directory_, name == "lldb-server" ? LLDB_SERVER : name});
        child_ = spawn("setsid", args, out_to::pipe, "", debugger_environment());
    }
    server(const server &) = delete;
    server &operator=(const server &) = delete;
    ~server()
    {
        if (!ended_) {
            kill_session(child_.pid);
            (void)finish(child_);
        }
        if (pipe_ != -1) {
            (void)close(pipe_);
        }
        (void)unlink(pipe_path_.c_str());
    }

    // What is in the server's working directory, where it puts what a
    // debugger sends it: each file's name and size; empty when nothing is.
    [[nodiscard]] std::string listing() const
    {
        std::string files;
        std::error_code ignored;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(directory_, ignored)) {
            files += "\n  " + entry.path().string() + " (" +
                     (entry.is_regular_file(ignored) ? std::to_string(entry.file_size(ignored)) + " bytes"
                                                     : "not a file") +
                     ")";
        }
        return files;
    }

    // Whether the program at that path runs on the server's side, from that very file.
    [[nodiscard]] bool runs(const std::string &program) const
    {
        return session_runs(child_.pid, program);
    }

    // The port it names, on the line of its stderr that matches or, with
    // no line given, through the pipe; empty, failing the test, when it ends
    // or time runs out first.
    std::string port(const char *line = nullptr)
    {
        const auto deadline = deadline_after(server_time);
        for (;;) {
            std::smatch m;
            const std::string piped = piped_.substr(0, piped_.find('\0'));
            if (piped_.find('\0') != std::string::npos || (pipe_ == -1 && !piped_.empty())) {
                return std::regex_match(piped, std::regex("[0-9]+")) ? piped : "";
            }
            if (line != nullptr && std::regex_search(err_, m, std::regex(line))) {
                return m[1];
            }
            // The file appears whole, by a rename, once the server listens.
            std::ifstream file(in_file_ ? pipe_path_ : "");
            std::string named;
            if (file >> named) {
                return std::regex_match(named, std::regex("[0-9]+")) ? named : "";
            }
            std::vector<pollfd> fds;
            for (const int fd : {child_.out, child_.err, pipe_}) {
                if (fd != -1) {
                    fds.push_back({.fd = fd, .events = POLLIN, .revents = 0});
                }
            }
            if (child_.out == -1 && child_.err == -1) {
                ADD_FAILURE() << name_ << " ended before it named a port; it said:\n" << out_ << err_;
                return "";
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // A file gives no sign when it comes, so it is looked for often.
            const auto wait = in_file_ ? std::min(left, std::chrono::milliseconds{20}) : left;
            const bool none =
                left.count() <= 0 || poll(fds.data(), fds.size(), static_cast<int>(wait.count())) == 0;
            if (none && wait == left) {
                ADD_FAILURE() << name_ << " named no port within " << server_time.count() * time_factor
                              << " s; it said:\n"
                              << out_ << err_;
                return "";
            }
            for (const pollfd &p : fds) {
                std::string &into = p.fd == child_.out ? out_ : p.fd == child_.err ? err_ : piped_;
                if (p.revents != 0 && !read_some(p.fd, into)) {
                    (void)close(p.fd);
                    (p.fd == child_.out ? child_.out : p.fd == child_.err ? child_.err : pipe_) = -1;
                }
            }
        }
    }

    // Waits for it to end by itself, as it does when its program has exited
    // and the debugger has gone.
    result end()
    {
        ended_ = true;
        result r = finish(child_, server_time, [&](const result &so_far) {
            return dumps_after_exiting(out_ + so_far.out + err_ + so_far.err);
        });
        r.out = out_ + r.out;
        r.err = err_ + r.err;
        keep_run(name_.substr(name_.rfind('/') + 1), {name_}, r);
        return r;
    }

  private:
    std::string name_;
    std::string pipe_path_;
    std::string directory_;
    int pipe_ = -1;
    bool in_file_ = false;
    child child_;
    std::string out_;
    std::string err_;
    std::string piped_;
    bool ended_ = false;
};

// gdbserver for the program with these arguments, waiting for one debugger;
// it keeps address-space randomisation on, as the local tests do.
inline std::vector<std::string> gdbserver_args(const std::vector<std::string> &program_args)
{
    std::vector<std::string> args{"--once", "--no-disable-randomization", "127.0.0.1:0", INTRO_PATH};
    args.insert(args.end(), program_args.begin(), program_args.end());
    return args;
}

// lldb-server for the program with these arguments, naming its port through the pipe.
inline std::vector<std::string> lldb_server_args(const std::vector<std::string> &program_args)
{
    std::vector<std::string> args{"gdbserver", "--named-pipe", "{pipe}", "127.0.0.1:0", "--", INTRO_PATH};
    args.insert(args.end(), program_args.begin(), program_args.end());
    return args;
}

// lldb-server as a platform for one debugger, which launches the program
// itself, naming its port in the file.
inline std::vector<std::string> lldb_platform_args()
{
    return {"platform", "--listen", "127.0.0.1:0", "--socket-file", "{file}"};
}

// Whether this machine lets a program turn off address-space randomisation
// for the programs it starts, as the servers do by default; containers often
// refuse it.
inline bool randomisation_can_be_turned_off()
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int persona = personality(0xffffffff);
        _exit(persona != -1 && personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE) != -1
                  ? 0
                  : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && exited_zero(status);
}

// Where that is refused, lldb-server cannot start the program in its
// gdbserver mode, which always turns it off; its platform mode can.
inline constexpr const char *lldb_server_refused =
    "this machine refuses to turn off address-space randomisation, which lldb-server's gdbserver mode "
    "always does: \"personality set failed: Operation not permitted\"; its platform mode is tested instead";

// The gdbserver line that names its port.
inline constexpr const char *gdbserver_listening = "Listening on port ([0-9]+)";
