// The program as gdb shows it, before, during and after a run.

#include "debug_runs.hpp"
#include "known_faults.hpp"
#include "process.hpp"
#include "releases.hpp"
#include "report.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <system_error>
#include <utility>
#include <vector>

namespace
{

// A user's session: the constants before the program starts, a first run that
// stops at breakpoints and looks around, the constants after it ends, then a
// second run that steps from main to its end. The breakpoints on greet and the
// actions come after the calls, which would stop in them. The sanitizer's
// wrappers of strcmp and printf carry line information too, so step skips them.
// libc's abs has no debug information, so gdb 16 passes it to compute only
// cast to the routine's own type. gdb carries on after a failing command.
constexpr const char *session = R"(print known_name
print known_greeting
print stranger_greeting
break main
run
info args
info locals
print known_name
print known_greeting
print stranger_greeting
print compute(-5, (executor_fn)abs)
print greet("Zelvaine") == zel
print greet("Bob") == idky
print greet(0) == idky
break greet
break zel
break idky
continue
info args
info locals
finish
continue
info args
info locals
continue
print known_name
print known_greeting
print stranger_greeting
echo --- stepping\n
skip -gfi libsanitizer/*/*
run
)";

class gdb_test : public testing::TestWithParam<debug_case>
{
};

void expect_gdb_shows_the_session(const debug_case &c, const result &r);

TEST_P(gdb_test, shows_every_line_and_value_as_written)
{
    const debug_case &c = GetParam();
    const std::vector<std::string> steps_expected = expected_steps(c);
    std::vector<std::string> commands = lines_of(session);
    for (size_t i = 1; i < steps_expected.size(); ++i) {
        commands.insert(commands.end(), {"step", "info args", "info locals"});
    }
    commands.emplace_back("continue");
    // Randomisation stays on: container runtimes forbid turning it off, and
    // addresses are masked anyway.
    const result r = run_debugger("gdb", {"-batch", "-nx", "-iex", "set disable-randomization off"}, "-ex",
                                  commands, "--args", c.args);
    expect_gdb_shows_the_session(c, r);
}

INSTANTIATE_TEST_SUITE_P(runs, gdb_test, testing::ValuesIn(debug_runs()));

// What each release's gdb showed of the session, recorded, reads as the
// run; and with one value, one step or the exit changed, does not.
TEST(gdb_transcripts, each_release_reads_as_its_run_and_a_changed_one_does_not)
{
    expect_each_recording_reads_as_its_run(
        "gdb",
        [](const recorded_run &recorded) {
            return changes_of_a_run{{"$1 = \"Zelvaine\"", "$1 = \"Zelvainx\""},
                                    {"[Inferior 1 (process", "[Inferior 1 (proc"},
                                    {std::string(recorded.run.action_prints), "printf(\"\");"}};
        },
        [](const recorded_run &recorded, const result &said) {
            expect_gdb_shows_the_session(recorded.run, said);
        });
}

// What gdb showed of the session: every value, stop and step as written.
void expect_gdb_shows_the_session(const debug_case &c, const result &r)
{
    const std::string action = c.action;
    const std::vector<std::string> steps_expected = expected_steps(c);
    const std::string out = masked_addresses(r.out);
    ASSERT_NE(out.find("\nBreakpoint 1, "), std::string::npos)
        << "gdb never stopped the program. If this machine does not let gdb trace processes (ptrace), "
           "the debugger cannot be tested here. gdb printed:\n"
        << r.out << r.err;
    EXPECT_TRUE(exited_zero(r.status)) << r.status;
    EXPECT_EQ(r.err, "") << "a command failed";
    EXPECT_EQ(out.find("<optimized out>"), std::string::npos) << out;
    EXPECT_EQ(out.find("No symbol table info available."), std::string::npos) << out;

    const std::string name = c.args.empty() ? "0x0" : "0x_ \"" + c.args[0] + '"';
    const std::string main_frame = "main (argc=" + std::to_string(c.args.size() + 1) + ", argv=0x_)";
    const std::string greet_frame = "greet (name=" + name + ")";
    const std::string action_frame = action + " ()";
    const transcript shown = read_gdb(out, "--- stepping");
    EXPECT_EQ(shown.hits, (std::vector<std::string>{main_frame, greet_frame, action_frame, main_frame,
                                                    greet_frame, action_frame}));
    const std::vector<std::string> printed = constant_values();
    std::vector<std::string> values_expected = printed;
    values_expected.insert(values_expected.end(), printed.begin(), printed.end());
    values_expected.insert(values_expected.end(),
                           {"5", "true", "true", "true", "(void (*)(void)) 0x_ <" + action + "()>"});
    values_expected.insert(values_expected.end(), printed.begin(), printed.end());
    EXPECT_EQ(shown.values, values_expected);
    EXPECT_NE(out.find("\nname = " + name + "\n"), std::string::npos) << "greet's name in info args";
    EXPECT_EQ(shown.exits, (std::vector<std::string>{std::string(c.greeting) + "|exited normally",
                                                     std::string(c.greeting) + "|exited normally"}));
    EXPECT_EQ(shown.steps, steps_expected);
}

} // namespace

namespace
{

// The route README.md gives to a core file: the program stopped under gdb is
// sent SIGABRT, the kernel writes the core into its working directory, and
// gdb, started on the program and the core, shows the stack and values.
TEST(gdb_core, shows_the_stack_and_values_where_the_program_stopped)
{
    const std::optional<made_core> made = core_of_a_run(INTRO_PATH, "Zelvaine");
    if (!made.has_value()) {
        return;
    }
    keep_run("gdb", {"gdb", "(the run to SIGABRT)"}, made->run);
    EXPECT_NE(made->run.out.find("\nProgram terminated with signal SIGABRT, Aborted.\n"), std::string::npos)
        << made->run.out;
    EXPECT_LT(std::filesystem::file_size(made->core), 100U << 20U)
        << "the sanitizer's reserved memory was dumped";

    const result read = finish(spawn("gdb",
                                     {"-q", "-batch", "-nx", "-ex", "bt", "-ex", "print known_greeting",
                                      "-ex", "frame 1", "-ex", "print name", INTRO_PATH, made->core},
                                     out_to::pipe, "", debugger_environment()));
    keep_run("gdb", {"gdb", "(the core read)"}, read);
    std::error_code ignored;
    std::filesystem::remove_all(made->dir, ignored);
    std::vector<std::string> lines;
    for (const std::string &line : lines_of(masked_addresses(read.out))) {
        if (line.starts_with("#") || line.starts_with("$")) {
            lines.push_back(
                std::regex_replace(line, std::regex(" at .*/src/intro\\.cpp:"), " at intro.cpp:"));
        }
    }
    // gdb shows the frame it stopped in as it reads the core, then the rest.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "#0  zel () at intro.cpp:21", "#0  zel () at intro.cpp:21",
                         "#1  0x_ in main (argc=2, argv=0x_) at intro.cpp:42", R"($1 = "Hello Zelvaine!")",
                         "#1  0x_ in main (argc=2, argv=0x_) at intro.cpp:42", R"($2 = 0x_ "Zelvaine")"}))
        << read.out << read.err;
}

// Going back over a recording, a watchpoint stops at the last write before
// where the replay began, as the pages show for the far name: a software
// one on every release, and a hardware one on every release but gdb 13,
// whose passing every write by is a known fault that the pages' steps go
// around. Each run stops in greet after the greeting and watches differ,
// whose last write, on pass 23, made it 140.
TEST(gdb_record, a_watchpoint_going_back_stops_at_the_last_write)
{
    const std::string release = release_word("gdb");
    constexpr std::string_view misses = "gdb-13s-hardware-watchpoint-misses-writes-going-back";
    may_meet(release, {misses});
    const std::string planted = std::string(PLANTED_DIR) + "/far-name/build/default/intro";
    for (const bool hardware : {false, true}) {
        const std::string kind = hardware ? "1" : "0";
        std::vector<std::string> args{"-q",
                                      "-nx",
                                      "-batch",
                                      "-iex",
                                      "set debuginfod enabled off",
                                      "-ex",
                                      "set can-use-hw-watchpoints " + kind};
        for (const char *command :
             {"break greet", "run", "record full", "break zel", "continue", "reverse-finish", "reverse-step",
              "watch differ", "reverse-continue", "print i"}) {
            args.insert(args.end(), {"-ex", command});
        }
        args.insert(args.end(), {"--args", planted, "Zelvaine-the-Magnificent"});
        const result r = finish(spawn("gdb", args, out_to::pipe_with_stderr, "",
                                      child_environment({"ASAN_OPTIONS=detect_leaks=0"})),
                                std::chrono::seconds{120});
        const std::size_t watched = r.out.find("atchpoint 3: differ");
        ASSERT_NE(watched, std::string::npos) << r.out;
        const std::string answer = r.out.substr(r.out.rfind('\n', watched) + 1);
        if (hardware && answer.find("Old value") == std::string::npos) {
            EXPECT_TRUE(known_fault({.fault = misses, .tool = "gdb", .seen = answer}));
            continue;
        }
        EXPECT_NE(answer.find("Old value = 0 '\\000'\nNew value = 140 '\\214'"), std::string::npos)
            << "with can-use-hw-watchpoints " << kind << ", going back stopped at no write:\n"
            << answer;
        EXPECT_NE(answer.find("$1 = 23"), std::string::npos) << answer;
    }
}

// The leak checker stops the program's threads with ptrace, which a process
// that gdb already traces cannot take: left on, it ends a run that passes
// without gdb in a fatal error and status 1. That is why every debugger
// route turns it off, and why tracing by uprobes, which is not ptrace, need not.
TEST(gdb_leak_checker, ends_a_traced_run_in_a_fatal_error)
{
    const result r = finish(spawn("gdb",
                                  {"-batch", "-nx", "-iex", "set disable-randomization off", "-ex", "run",
                                   "--args", INTRO_PATH, "Zelvaine"},
                                  out_to::pipe_with_stderr, "", child_environment()));
    EXPECT_NE(r.out.find("LeakSanitizer has encountered a fatal error."), std::string::npos) << r.out;
    EXPECT_EQ(written(r.out, "Hello Zelvaine!"), 0U) << "the greeting was written all the same:\n" << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\[Inferior 1 \(process \d+\) exited with code 01\])")))
        << r.out;
}

} // namespace
