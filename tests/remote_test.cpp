// The program debugged through a server, as from another machine or from
// outside a container: gdbserver over TCP and through a pipe, lldb-server over
// TCP, each on the loopback address and a port that the server picks.

#include "debug_runs.hpp"
#include "known_faults.hpp"
#include "process.hpp"
#include "report.hpp"
#include "server.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Runs a debugger in a session of its own, within the time limit, and ends
// whatever it leaves behind.
result run_bounded(const std::string &debugger, const std::vector<std::string> &args)
{
    std::vector<std::string> all{debugger};
    all.insert(all.end(), args.begin(), args.end());
    const child c = spawn("setsid", all, out_to::pipe, "", debugger_environment());
    result r = finish(c, server_time);
    kill_session(c.pid);
    keep_run(debugger.substr(debugger.rfind('/') + 1), all, r);
    return r;
}

// The stops from greet's return on: back in main, into the action, its end.
std::vector<std::string> steps_from_return(const debug_case &c)
{
    const std::vector<std::string> all = expected_steps(c);
    return {"main: greet(name)();", all[5], all[6]};
}

const char *other_greeting(const debug_case &c)
{
    return std::string(c.greeting) == "Hello Zelvaine!" ? "I don't know you!" : "Hello Zelvaine!";
}

// The gdb session through either route: the constants before, the stop in
// greet, values, the call of compute, the action greet returns, a step into
// it, the exit and the constants after. target is the connecting command.
std::vector<std::string> gdb_session(const std::string &target)
{
    return {"print known_name",
            "print known_greeting",
            "print stranger_greeting",
            target,
            "break greet",
            "continue",
            "info args",
            "print known_name",
            "print known_greeting",
            "print stranger_greeting",
            "print compute(-5, (executor_fn)abs)",
            "echo --- stepping\\n",
            "finish",
            "skip -gfi libsanitizer/*/*",
            "step",
            "step",
            "continue",
            "print known_name",
            "print known_greeting",
            "print stranger_greeting"};
}

// gdb reads the program from this machine and, unless sysroot says
// otherwise, the libraries from the server's.
result run_gdb(const std::string &target, const char *sysroot = "target:")
{
    std::vector<std::string> args{
        "-batch", "-nx", "-iex", "set debuginfod enabled off", "-iex", std::string("set sysroot ") + sysroot};
    for (const std::string &command : gdb_session(target)) {
        args.insert(args.end(), {"-ex", command});
    }
    args.emplace_back(INTRO_PATH);
    return run_bounded("gdb", args);
}

// What gdb showed of the session, the same through either route.
void expect_gdb_shows_the_run(const debug_case &c, const result &r)
{
    const std::string out = masked_addresses(r.out);
    const transcript shown = read_gdb(out, "--- stepping");
    const std::string name = c.args.empty() ? "0x0" : "0x_ \"" + c.args[0] + '"';
    EXPECT_TRUE(exited_zero(r.status)) << r.status << "\n" << r.out << r.err;
    EXPECT_EQ(shown.hits, std::vector<std::string>{"greet (name=" + name + ")"}) << r.out << r.err;
    EXPECT_NE(out.find("\nname = " + name + "\n"), std::string::npos) << "greet's name in info args";
    const std::vector<std::string> constants = constant_values();
    std::vector<std::string> values = constants;
    values.insert(values.end(), constants.begin(), constants.end());
    values.insert(values.end(), {"5", std::string("(void (*)(void)) 0x_ <") + c.action + "()>"});
    values.insert(values.end(), constants.begin(), constants.end());
    EXPECT_EQ(shown.values, values);
    EXPECT_EQ(shown.steps, steps_from_return(c));
    // The program writes on the server's side, not into gdb's output.
    EXPECT_EQ(shown.exits, std::vector<std::string>{"|exited normally"});
}

class remote_test : public testing::TestWithParam<debug_case>
{
};

// gdbserver on a port of its choosing, which it names; gdb connects to it.
TEST_P(remote_test, gdb_through_gdbserver_over_tcp)
{
    const debug_case &c = GetParam();
    server gdbserver("gdbserver", gdbserver_args(c.args));
    const std::string port = gdbserver.port(gdbserver_listening);
    ASSERT_FALSE(port.empty());

    const result r = run_gdb("target remote 127.0.0.1:" + port);
    expect_gdb_shows_the_run(c, r);
    const result served = gdbserver.end();
    EXPECT_TRUE(exited_zero(served.status)) << served.status << "\n" << served.err;
    EXPECT_EQ(served.out, c.greeting); // the program's own standard output
    EXPECT_NE(served.err.find("\nChild exited with status 0\n"), std::string::npos) << served.err;
}

// gdbserver started by gdb through a pipe: no port at all. The program's
// output goes to gdbserver's stderr, which is gdb's. Through a pipe gdb takes
// seconds to read each library from the server, and here they are the same
// files, so it reads them from this machine.
TEST_P(remote_test, gdb_through_gdbserver_on_a_pipe)
{
    const debug_case &c = GetParam();
    // gdb hands the rest of the line to the shell, so each word is quoted.
    std::string target = "target remote | exec gdbserver --no-disable-randomization - '" INTRO_PATH "'";
    for (const std::string &arg : c.args) {
        target += " '" + arg + "'";
    }
    const result r = run_gdb(target, "/");
    expect_gdb_shows_the_run(c, r);
    EXPECT_NE(r.err.find("Remote debugging using stdio\n"), std::string::npos) << r.err;
    EXPECT_EQ(written(r.err, c.greeting), 1U) << r.err;
    EXPECT_EQ(written(r.err + r.out, other_greeting(c)), 0U) << r.err;
}

// How lldb reaches the program: the commands before it names the program,
// and those after, up to the stop in greet.
struct lldb_route {
    std::vector<std::string> before_target;
    std::vector<std::string> to_greet;
};

// The lldb session through a route, then the same values, the call of
// compute, the action greet returns, a step into it and the exit.
result run_lldb(const lldb_route &route)
{
    std::vector<std::string> commands = route.before_target;
    commands.insert(commands.end(), {"target create \"" INTRO_PATH "\"",
                                     "settings set target.process.thread.step-avoid-libraries libasan.so.8",
                                     "target variable known_name known_greeting stranger_greeting"});
    commands.insert(commands.end(), route.to_greet.begin(), route.to_greet.end());
    commands.insert(commands.end(),
                    {"frame variable", "target variable known_name known_greeting stranger_greeting",
                     "expression executor_fn f = (executor_fn)abs; compute(-5, f)", "thread step-out",
                     "thread step-in", "thread step-in", "continue",
                     "target variable known_name known_greeting stranger_greeting"});
    std::vector<std::string> args{"--batch", "--no-lldbinit"};
    for (const std::string &command : commands) {
        args.insert(args.end(), {"-o", command});
    }
    return run_bounded(LLDB, args);
}

// What lldb showed of the session, the same through either route; it passes
// the program's output on.
void expect_lldb_shows_the_run(const debug_case &c, const result &r)
{
    const std::string out = masked_addresses(r.out);
    const transcript shown = read_lldb(out, "thread step-out");
    EXPECT_TRUE(exited_zero(r.status)) << "a command failed:\n" << r.out << r.err;

    const std::string name = c.args.empty() ? "0x0000000000000000" : "0x_ \"" + c.args[0] + '"';
    EXPECT_EQ(shown.hits,
              std::vector<std::string>{"greet(name=" + (c.args.empty() ? name : '"' + c.args[0] + '"') + ")"})
        << r.out;
    const std::vector<std::string> constants = constant_values();
    std::vector<std::string> values = constants;
    values.push_back(name);
    values.insert(values.end(), constants.begin(), constants.end());
    values.emplace_back("5");
    values.insert(values.end(), constants.begin(), constants.end());
    EXPECT_EQ(shown.values, values);
    EXPECT_EQ(shown.returns, std::vector<std::string>{c.action});
    EXPECT_EQ(shown.steps, steps_from_return(c));
    EXPECT_EQ(shown.reasons, (std::vector<std::string>{"step out", "step in", "step in"}));
    EXPECT_EQ(shown.exits, std::vector<std::string>{"0"});
    EXPECT_EQ(written(out, c.greeting), 1U) << out;
    EXPECT_EQ(written(out, other_greeting(c)), 0U) << out;
}

// lldb-server on a port of its choosing, which it writes to a pipe; lldb
// connects with gdb-remote to the program it started.
TEST_P(remote_test, lldb_through_lldb_server_over_tcp)
{
    if (!randomisation_can_be_turned_off()) {
        GTEST_SKIP() << lldb_server_refused;
    }
    const debug_case &c = GetParam();
    server lldb_server("lldb-server", lldb_server_args(c.args));
    const std::string port = lldb_server.port();
    ASSERT_FALSE(port.empty());

    const result r =
        run_lldb({.before_target = {},
                  .to_greet = {"gdb-remote 127.0.0.1:" + port, "breakpoint set -n greet", "continue"}});
    expect_lldb_shows_the_run(c, r);
    const result served = lldb_server.end();
    EXPECT_TRUE(exited_zero(served.status)) << served.status << "\n" << served.out << served.err;
}

// lldb-server as a platform on a port of its choosing, which it writes to a
// file; lldb connects to it and launches the program there with address-space
// randomisation left on, as a container may require, and the leak checker off.
// Only a target made once the platform is connected is the platform's; one
// made before is the host's, and lldb would start the program itself. The
// platform starts it by its own path, copying nothing.
TEST_P(remote_test, lldb_through_lldb_server_as_a_platform)
{
    const debug_case &c = GetParam();
    server platform("lldb-server", lldb_platform_args());
    const std::string port = platform.port();
    ASSERT_FALSE(port.empty());

    std::string launch = "process launch --";
    for (const std::string &arg : c.args) {
        launch += " '" + arg + "'";
    }
    const result r = run_lldb(
        {.before_target = {"settings set target.disable-aslr false",
                           "settings set target.env-vars ASAN_OPTIONS=detect_leaks=0",
                           "settings set target.auto-install-main-executable false",
                           "platform select remote-linux", "platform connect connect://127.0.0.1:" + port},
         .to_greet = {"breakpoint set -n greet", launch, "target list"}});
    expect_lldb_shows_the_run(c, r);
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\* target #0: .*platform=remote-linux, pid=)")))
        << "the program's target is not the platform's:\n"
        << r.out;
    // Read once, so that the message names what the check saw.
    const std::string left = platform.listing();
    EXPECT_TRUE(left.empty()) << "lldb put files where the platform works:" << left;
    const result served = platform.end();
    EXPECT_TRUE(exited_zero(served.status) || crashed_as_it_exited(served)) << served.status << "\n"
                                                                            << served.out << served.err;
}

INSTANTIATE_TEST_SUITE_P(runs, remote_test, testing::ValuesIn(debug_runs()));

// The ends of lldb-server as a platform that are its known crash, told by
// what it wrote on stderr after it said that it exits, and those that are
// not: a clean end, a hang with no stack dump, a crash before its work was
// done, a death after it whose words are another fault's.
TEST(lldb_server_platform, ends_read_as_its_known_crash_only_in_its_forms)
{
    const std::string established = "Connection established.\n";
    const std::string exiting = "error: lost connection\nlldb-server exiting...\n";
    const std::string dump =
        "Stack dump:\n0.\tProgram arguments: lldb-server platform --listen 127.0.0.1:0\n";
    const std::string asserted = "lldb-server: pthread_mutex_lock.c:94: ___pthread_mutex_lock: Assertion "
                                 "`mutex->__data.__owner == 0' failed.\n";
    struct end {
        const char *what = nullptr;
        result r;
        bool known = false;
    };
    const std::vector<end> ends{
        {.what = "aborted after exiting, a pure virtual call",
         .r = {.out = established, .err = exiting + "pure virtual method called\n", .status = SIGABRT},
         .known = true},
        {.what = "aborted after exiting, an assertion and terminate",
         .r = {.out = established,
               .err = exiting + asserted + "terminate called without an active exception\n",
               .status = SIGABRT},
         .known = true},
        {.what = "a segmentation fault after exiting, nothing more printed",
         .r = {.out = established, .err = exiting, .status = SIGSEGV},
         .known = true},
        {.what = "killed, hung after a stack dump",
         .r = {.out = established,
               .err = exiting + "malloc_consolidate(): invalid chunk size\n" + dump,
               .status = SIGKILL},
         .known = true},
        {.what = "a clean end", .r = {.out = established, .err = exiting, .status = 0}, .known = false},
        {.what = "killed with no stack dump",
         .r = {.out = established, .err = exiting, .status = SIGKILL},
         .known = false},
        {.what = "aborted after exiting, nothing more printed",
         .r = {.out = established, .err = exiting, .status = SIGABRT},
         .known = false},
        // Another tool's failure, as lldb's crash on quitting words it, is
        // no crash of the server's.
        {.what = "aborted after exiting, with lldb's word of a lost connection only",
         .r = {.out = established, .err = exiting + "error: lost connection\n", .status = SIGABRT},
         .known = false},
        {.what = "a segmentation fault after exiting, with a line of another failure",
         .r = {.out = established,
               .err = exiting + "error: unable to launch a GDB server on 'here'\n",
               .status = SIGSEGV},
         .known = false},
        {.what = "killed, a stack dump before exiting",
         .r = {.out = established, .err = dump + "lldb-server exiting...\n", .status = SIGKILL},
         .known = false},
        {.what = "aborted before exiting",
         .r = {.out = established, .err = "pure virtual method called\n", .status = SIGABRT},
         .known = false},
        // Its crash's words on its stdout, which carries the program's.
        {.what = "aborted, the crash's words on stdout",
         .r = {.out = established + "pure virtual method called\n", .err = exiting, .status = SIGABRT},
         .known = false},
        {.what = "exited 1 after exiting, a crash's words after it",
         .r = {.out = established, .err = exiting + asserted, .status = 256},
         .known = false},
    };
    for (const end &e : ends) {
        EXPECT_EQ(!crash_after_exiting(e.r).empty(), e.known) << e.what;
    }
}

// The link that puts lldb-server on PATH under the name a person types,
// lldb-server or, where LLVM's tools have only versioned names,
// lldb-server-22; empty where there is none.
std::string lldb_server_link()
{
    std::error_code unknown;
    const std::filesystem::path file = std::filesystem::canonical(LLDB_SERVER, unknown);
    const std::string release = file.parent_path().parent_path().filename().string(); // llvm-22
    const std::string versioned = "lldb-server-" + release.substr(release.find('-') + 1);
    const char *path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "");
    for (std::string directory; std::getline(directories, directory, ':');) {
        for (const std::string &name : {std::string("lldb-server"), versioned}) {
            const std::filesystem::path link = std::filesystem::path(directory) / name;
            if (std::filesystem::is_symlink(link, unknown) &&
                std::filesystem::canonical(link, unknown) == file) {
                return link.string();
            }
        }
    }
    return "";
}

// lldb-server as a platform launches the program whether it was started by
// its own file or by the path of its link on PATH, as a script or a service
// file starts it. Started by that path, lldb-server 14 and 19 look for
// their versioned file beside the link, find none, and cannot launch
// anything; the guide starts it by its bare name, which works everywhere.
TEST(lldb_server_platform, launches_the_program_by_the_path_it_was_started_by)
{
    const std::string link = lldb_server_link();
    std::vector<std::pair<std::string, std::string>> paths{{"its own file", LLDB_SERVER}};
    if (!link.empty()) {
        paths.emplace_back("its link on PATH", link);
    }
    for (const auto &[by, path] : paths) {
        server platform(path, lldb_platform_args());
        const std::string port = platform.port();
        ASSERT_FALSE(port.empty()) << by;
        const result r = run_bounded(
            LLDB, {"--batch", "--no-lldbinit", "-o", "settings set target.disable-aslr false", "-o",
                   "settings set target.env-vars ASAN_OPTIONS=detect_leaks=0", "-o",
                   "platform select remote-linux", "-o", "platform connect connect://127.0.0.1:" + port, "-o",
                   std::string("file '") + INTRO_PATH + "'", "-o", "process launch"});
        const std::string seen = r.out + r.err;
        const bool launched = std::regex_search(seen, std::regex(R"(Process \d+ exited with status = 0 )"));
        // lldb 14's words for it, and lldb 19's, as the list gives them.
        constexpr std::string_view cannot_launch = "lldb-server-by-the-path-of-its-link-cannot-launch";
        if (by == "its link on PATH") {
            may_meet(release_word("lldb-server"), {cannot_launch});
        }
        if (!launched && by == "its link on PATH" && shows_fault(cannot_launch, seen)) {
            EXPECT_TRUE(
                known_fault({.fault = cannot_launch,
                             .tool = "lldb-server",
                             .seen = std::string("started as ").append(path).append(":\n").append(seen)}));
        } else {
            EXPECT_TRUE(launched) << "lldb-server started by " << by << " (" << path << ") did not launch:\n"
                                  << seen;
        }
        const result served = platform.end();
        EXPECT_TRUE(exited_zero(served.status) || crashed_as_it_exited(served))
            << by << ": " << served.status << "\n"
            << served.out << served.err;
    }
}

} // namespace
