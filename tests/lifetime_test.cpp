// Nothing that a test starts outlives it, however the test ends: a test
// program is killed with SIGKILL, which it cannot catch, while it holds a
// session open, and none of the session's processes is left a few seconds
// later.

#include "engine.hpp"
#include "guide.hpp"
#include "process.hpp"
#include "server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <poll.h>
#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// The name of the program that a process runs, or empty once it has gone.
std::string program_of(pid_t pid)
{
    std::error_code gone;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", gone).filename().string();
}

// The programs that the processes run, in order, each once.
std::vector<std::string> programs_of(const std::vector<pid_t> &processes)
{
    std::set<std::string> names;
    std::ranges::transform(processes, std::inserter(names, names.end()), program_of);
    names.erase("");
    return {names.begin(), names.end()};
}

// What is killed: the test program; the program that runs it, as where
// CTest or a terminal is killed; or every process of the test program's
// name, as pkill kills a run that hangs.
enum class killing : std::uint8_t { the_program, its_runner, by_its_name };

// A session that a test holds open: what starts it, the programs that run
// in it once it has started, and what is killed.
struct held_case {
    const char *name = nullptr;
    std::vector<std::string> programs;
    killing kill = killing::the_program;
};

// What was killed, as a failure says it.
std::string killed_there(killing kill)
{
    switch (kill) {
    case killing::the_program:
        return "its test program";
    case killing::its_runner:
        return "the runner of its test program";
    case killing::by_its_name:
        return "every process under its test program's name";
    }
    return {};
}

std::ostream &operator<<(std::ostream &os, const held_case &c)
{
    return os << c.name;
}

// code-server's install in the user's cache; empty where none is whole.
std::string code_server()
{
    const cached made = cached_install("vscode", true, std::chrono::seconds{60});
    return made.folder.empty() ? "" : made.folder + "/node_modules/.bin";
}

// Why the session cannot be held here; empty where it can.
std::string cannot_hold(const std::string &name)
{
    if (name == "editor" && code_server().empty()) {
        return "code-server is not installed: the test "
               "vscode.installs_at_the_versions_that_its_lockfile_pins "
               "installs it first, where Chromium and npm are installed";
    }
    if (name == "container") {
        if (!on_path("podman")) {
            return "podman is not installed (apt-get install podman runc)";
        }
        std::string refused = container_refused();
        if (!refused.empty()) {
            return refused;
        }
        if (!exited_zero(
                finish(spawn("podman", {"image", "exists", "intro"}, out_to::pipe, "", engine_environment()),
                       std::chrono::seconds{60})
                    .status)) {
            return "the container page's image is not built: the test guide.container_image builds it first";
        }
    }
    return {};
}

// Not a test of its own, and left out of CTest's list: the session that
// the test below starts in a test program of its own, by the name in
// INTRO_HELD_SESSION, held open until that program is killed. It says
// "held" and its program's mark once the session runs.
TEST(held, a_session_until_killed)
{
    const char *given = std::getenv("INTRO_HELD_SESSION");
    if (given == nullptr) {
        GTEST_SKIP() << "only the tests killed.* run it, with INTRO_HELD_SESSION set";
    }
    const std::string name = given;
    std::optional<terminal> shown;
    std::optional<server> serving;
    std::optional<child> editor;
    if (name == "debugger in a terminal" || name == "container") {
        const bool contained = name == "container";
        shown.emplace(test_home(), contained ? engine_environment() : debugger_environment());
        const std::string line =
            contained ? "podman run --rm -it intro sleep 600"
                      : "gdb -q -nx -iex 'set debuginfod enabled off' -ex 'break greet' -ex run --args '" +
                            replace_all(INTRO_PATH, "'", "'\\''") + "' Zelvaine";
        ASSERT_TRUE(shown->open("held", line));
        const std::string ready = contained ? "" : "Breakpoint 1, greet";
        ASSERT_TRUE(shown->wait_for(
            [&] {
                if (contained) {
                    const std::vector<std::string> running =
                        programs_of(marked_processes(std::getenv(run_mark)));
                    return std::ranges::find(running, "sleep") != running.end();
                }
                const std::vector<std::string> rows = shown->rows_shown("held");
                return std::ranges::any_of(rows,
                                           [&](const std::string &row) { return row.starts_with(ready); });
            },
            std::chrono::seconds{120}));
    } else if (name == "debug server") {
        serving.emplace("gdbserver", gdbserver_args({"Zelvaine"}));
        ASSERT_FALSE(serving->port(gdbserver_listening).empty());
    } else if (name == "editor") {
        const std::string &home = test_home();
        const char *installed = std::getenv("INTRO_HELD_EDITOR");
        ASSERT_NE(installed, nullptr);
        const std::string path = installed;
        editor =
            spawn("setsid",
                  {path + "/code-server", "--auth", "none", "--bind-addr", "127.0.0.1:0",
                   "--disable-telemetry", "--disable-update-check", "--user-data-dir", home + "/user data",
                   "--extensions-dir", home + "/extensions", home},
                  out_to::pipe_with_stderr, "",
                  child_environment(
                      {"PATH=" + path + ":/usr/bin:/bin", "XDG_CONFIG_HOME=" + home + "/.config",
                       "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache"}));
        std::string said;
        ASSERT_TRUE(wait_until(
            [&] {
                pollfd p{.fd = editor->out, .events = POLLIN, .revents = 0};
                if (poll(&p, 1, 100) > 0) {
                    (void)read_some(editor->out, said);
                }
                return said.find("HTTP server listening on") != std::string::npos;
            },
            deadline_after(std::chrono::seconds{120})))
            << said;
    } else {
        FAIL() << "no session is named " << name;
    }
    std::printf("held %s\n", std::getenv(run_mark));
    (void)std::fflush(stdout);
    std::this_thread::sleep_until(last_moment());
    if (editor) {
        kill_session(editor->pid);
        (void)finish(*editor);
    }
}

// A case's name in the list of tests.
std::string case_name(const testing::TestParamInfo<held_case> &row)
{
    constexpr std::array<const char *, 3> suffixes{"", "_its_runner_killed", "_killed_by_its_name"};
    return std::regex_replace(row.param.name, std::regex(" "), "_") +
           suffixes.at(static_cast<std::size_t>(row.param.kill));
}

class killed : public testing::TestWithParam<held_case>
{
};

TEST_P(killed, halfway_leaves_none_of_its_sessions_processes)
{
    const held_case &c = GetParam();
    const std::string why = cannot_hold(c.name);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string tests = fs::read_symlink("/proc/self/exe");
    const std::string filter = "--gtest_filter=held.a_session_until_killed";
    // The shell waits for the test program as its child, and is killed in its place.
    const bool by_a_shell = c.kill == killing::its_runner;
    const child held = spawn(
        by_a_shell ? "sh" : tests,
        by_a_shell ? std::vector<std::string>{"-c", R"("$0" "$1"; exit $?)", tests, filter}
                   : std::vector<std::string>{filter},
        out_to::pipe_with_stderr, "",
        child_environment({std::string("INTRO_HELD_SESSION=") + c.name, "INTRO_HELD_EDITOR=" + code_server(),
                           "INTRO_TEST_SECONDS=" + std::to_string(test_time().count())}));
    std::string said;
    std::smatch line;
    const std::regex held_line("\nheld ([^\n]+)\n");
    const bool holds = wait_until(
        [&] {
            pollfd p{.fd = held.out, .events = POLLIN, .revents = 0};
            if (poll(&p, 1, 100) > 0 && !read_some(held.out, said)) {
                return true;
            }
            return std::regex_search(said, line, held_line);
        },
        deadline_after(std::chrono::seconds{150}));
    const std::string mark = holds && !line.empty() ? line[1].str() : "";
    const std::vector<std::string> before =
        mark.empty() ? std::vector<std::string>{} : programs_of(marked_processes(mark));
    // Reaped at once: what the program started may hold its output open.
    // By its name, every process that this test started and that runs
    // under the test program's name is killed.
    if (c.kill == killing::by_its_name) {
        for (const pid_t pid : marked_processes(std::getenv(run_mark))) {
            if (process_name(pid) == process_name(getpid())) {
                (void)kill(pid, SIGKILL);
            }
        }
    }
    (void)kill(held.pid, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(held.pid, &status, 0), held.pid);
    (void)close(held.out);
    ASSERT_FALSE(mark.empty()) << "the session did not start; its test program said:\n" << said;
    for (const std::string &program : c.programs) {
        EXPECT_NE(std::ranges::find(before, program), before.end())
            << program << " did not run in the session before the kill; these did:\n"
            << testing::PrintToString(before);
    }

    std::vector<pid_t> left;
    const bool none = wait_until([&] { return (left = marked_processes(mark)).empty(); },
                                 deadline_after(std::chrono::seconds{15}));
    EXPECT_TRUE(none) << "after " << killed_there(c.kill) << " was killed, these of its processes ran on: "
                      << testing::PrintToString(programs_of(left));
    for (const pid_t pid : left) {
        (void)kill(pid, SIGKILL);
    }
    // The killed program's own sweeper, once its work is done, is gone too.
    const std::string test_program = fs::path(tests).filename().string();
    EXPECT_TRUE(wait_until(
        [&] {
            const std::vector<std::string> running = programs_of(marked_processes(std::getenv(run_mark)));
            return std::ranges::find(running, test_program) == running.end();
        },
        deadline_after(std::chrono::seconds{45})))
        << "the killed test program's sweeper did not end";
}

INSTANTIATE_TEST_SUITE_P(
    sessions, killed,
    testing::Values(held_case{.name = "debugger in a terminal", .programs = {"gdb", "intro", "tmux"}},
                    held_case{.name = "debug server", .programs = {"gdbserver", "intro"}},
                    held_case{.name = "editor", .programs = {"node"}},
                    held_case{.name = "container", .programs = {"podman", "sleep", "tmux"}},
                    held_case{.name = "debugger in a terminal",
                              .programs = {"gdb", "intro", "tmux"},
                              .kill = killing::its_runner},
                    held_case{.name = "debugger in a terminal",
                              .programs = {"gdb", "intro", "tmux"},
                              .kill = killing::by_its_name}),
    case_name);

} // namespace
