// The program as lldb shows it, before, during and after a run.

#include "debug_runs.hpp"
#include "guide.hpp"
#include "known_faults.hpp"
#include "process.hpp"
#include "releases.hpp"
#include "report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace
{

// The same session as under gdb. Randomisation stays on, since container
// runtimes forbid turning it off and addresses are masked anyway. The
// sanitizer's wrappers of strcmp and printf carry line information, so
// stepping avoids its library. libc's abs has no debug information: lldb 19
// takes it only cast to its type, and neither lldb takes it, cast or not, as a
// call's argument directly, hence the variable. lldb reads
// the constants from the file with target variable, which works without a
// process too. In batch mode lldb stops at the first failing command.
constexpr const char *session = R"lldb(settings set target.disable-aslr false
settings set target.process.thread.step-avoid-libraries libasan.so.8
target variable known_name known_greeting stranger_greeting
breakpoint set -n main
process launch
frame variable argc
target variable known_name known_greeting stranger_greeting
expression executor_fn f = (executor_fn)abs; compute(-5, f)
expression greet((char *)"Zelvaine") == zel
expression greet((char *)"Bob") == idky
expression greet(nullptr) == idky
breakpoint set -n greet
breakpoint set -n zel
breakpoint set -n idky
continue
frame variable
thread step-out
continue
continue
target variable known_name known_greeting stranger_greeting
breakpoint disable 2 3 4
process launch
)lldb";

// What Debian 12's lldb prints as it starts, from a fault of that release's
// packaging, and nothing worse: the list's sample of it, whole.
constexpr std::string_view packaging_traceback = "debian-12s-lldb-prints-a-python-traceback";

class lldb_test : public testing::TestWithParam<debug_case>
{
};

// The steps that lldb stops at: also where greet returns to, mid-line,
// before the action is called.
std::vector<std::string> lldb_steps(const debug_case &c)
{
    std::vector<std::string> steps = expected_steps(c);
    steps.insert(std::ranges::find(steps, "greet: }") + 1, "main: greet(name)();");
    return steps;
}

// What lldb showed of the session: every value, stop and step as written,
// and on its stderr nothing, or a fault that is_known takes as known.
void expect_lldb_shows_the_session(const debug_case &c, const result &r,
                                   const std::function<bool(const sighting &)> &is_known)
{
    const std::string action = c.action;
    const std::vector<std::string> steps_expected = lldb_steps(c);
    const std::string out = masked_addresses(r.out);
    ASSERT_NE(out.find("stop reason = breakpoint 1.1"), std::string::npos)
        << "lldb never stopped the program. If this machine does not let lldb trace processes (ptrace), "
           "the debugger cannot be tested here. lldb printed:\n"
        << r.out << r.err;
    EXPECT_TRUE(exited_zero(r.status)) << "a command failed:\n" << out;
    EXPECT_TRUE(r.err.empty() || (r.err == known_fault_named(packaging_traceback)->sample &&
                                  is_known({.fault = packaging_traceback, .tool = "lldb", .seen = r.err})))
        << r.err;

    const std::string name = c.args.empty() ? "0x0000000000000000" : "0x_ \"" + c.args[0] + '"';
    const std::string main_frame = "main(argc=" + std::to_string(c.args.size() + 1) + ", argv=0x_)";
    const std::string greet_frame = "greet(name=" + (c.args.empty() ? name : '"' + c.args[0] + '"') + ")";
    const std::string action_frame = action + "()";
    const transcript shown = read_lldb(out, "breakpoint disable 2 3 4");

    EXPECT_EQ(shown.hits, (std::vector<std::string>{main_frame, greet_frame, action_frame, main_frame}));
    const std::vector<std::string> printed = constant_values();
    std::vector<std::string> values_expected = printed;
    values_expected.push_back(std::to_string(c.args.size() + 1)); // argc
    values_expected.insert(values_expected.end(), printed.begin(), printed.end());
    values_expected.insert(values_expected.end(), {"5", "true", "true", "true", name});
    values_expected.insert(values_expected.end(), printed.begin(), printed.end());
    EXPECT_EQ(shown.values, values_expected);
    EXPECT_EQ(shown.returns, std::vector<std::string>{action});
    EXPECT_EQ(shown.exits, (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(shown.steps, steps_expected);
    std::vector<std::string> reasons_expected(steps_expected.size(), "step in");
    reasons_expected.front() = "breakpoint 1.1";
    EXPECT_EQ(shown.reasons, reasons_expected);
    // The program's output lands among lldb's lines; quoted, it is a constant's value.
    const std::string other = action == "zel" ? "I don't know you!" : "Hello Zelvaine!";
    EXPECT_EQ(written(out, c.greeting), 2U) << out;
    EXPECT_EQ(written(out, other.c_str()), 0U) << out;
}

TEST_P(lldb_test, shows_every_line_and_value_as_written)
{
    const debug_case &c = GetParam();
    std::vector<std::string> commands = lines_of(session);
    commands.insert(commands.end(), lldb_steps(c).size() - 1, "thread step-in");
    commands.emplace_back("continue");
    may_meet(release_word("lldb"), {packaging_traceback});
    const result r = run_debugger(LLDB, {"--batch", "--no-lldbinit"}, "-o", commands, "--", c.args);
    expect_lldb_shows_the_session(c, r, known_fault);
}

INSTANTIATE_TEST_SUITE_P(runs, lldb_test, testing::ValuesIn(debug_runs()));

// A core holds what the program wrote, not its file's constants, which lldb
// reads from the program's file: `memory read` shows the known name's bytes
// on every release, as the core-alone exercise's hint says, where `frame
// variable` shows it empty on lldb 14 and 19, a known fault. The command
// is the hint's.
TEST(lldb_core, reads_the_known_name_from_a_core_as_the_hint_says)
{
    const std::optional<made_core> made = core_of_a_run(INTRO_PATH, "Zelvaine");
    if (!made.has_value()) {
        return;
    }
    // The command as the hint gives it.
    std::string command;
    for (const page &p : guide_pages()) {
        for (const std::string &line : p.lines) {
            std::smatch m;
            if (p.name == "doc/exercises.md" &&
                std::regex_search(line, m, std::regex("`(memory read [^`]*&known_name)`"))) {
                command = m[1].str();
            }
        }
    }
    ASSERT_FALSE(command.empty()) << "doc/exercises.md gives no memory read";
    constexpr std::string_view empty = "lldbs-core-shows-the-programs-constants-empty";
    may_meet(release_word("lldb"), {empty});
    const result read =
        finish(spawn(LLDB,
                     {"--batch", "--no-lldbinit", "-o", command, "-o", "frame variable known_name", "-o",
                      "print known_name", "-c", made->core, INTRO_PATH},
                     out_to::pipe_with_stderr, "", debugger_environment()));
    keep_run("lldb", {"lldb", "(the core read)"}, read);
    std::error_code ignored;
    std::filesystem::remove_all(made->dir, ignored);
    EXPECT_TRUE(std::regex_search(read.out, std::regex(R"(\n0x[0-9a-f]+: Zelvaine\\0\n)"))) << read.out;
    // Where the fault strikes, the expression cannot read it either, as
    // the reference says.
    if (read.out.find(R"((const const char[9]) ::known_name = "Zelvaine")") == std::string::npos) {
        EXPECT_TRUE(known_fault({.fault = empty, .tool = "lldb", .seen = read.out})) << read.out;
        EXPECT_NE(read.out.find("couldn't read its memory"), std::string::npos) << read.out;
    } else {
        EXPECT_NE(read.out.find(R"((const const char[9]) "Zelvaine")"), std::string::npos) << read.out;
    }
}

// What each release's lldb showed of the session, recorded, reads as the
// run, its known faults taken only on their releases; and with one value,
// the last step's mark or the exit changed, or its fault on another
// release, does not.
TEST(lldb_transcripts, each_release_reads_as_its_run_and_a_changed_one_does_not)
{
    const auto on = [](const std::string &release) {
        return [release](const sighting &met) { return lists_release(met.fault, "lldb-" + release); };
    };
    expect_each_recording_reads_as_its_run(
        "lldb",
        [](const recorded_run &) {
            return changes_of_a_run{{"known_name = \"Zelvaine\"", "known_name = \"Zelvainx\""},
                                    {"exited with status = 0", "exited with status = 1"},
                                    {"\n-> ", "\n   "}};
        },
        [&](const recorded_run &recorded, const result &said) {
            expect_lldb_shows_the_session(recorded.run, said, on(recorded.release));
            if (said.out == recorded.said.out && !said.err.empty()) {
                EXPECT_GT(failures_of([&] { expect_lldb_shows_the_session(recorded.run, said, on("99")); }),
                          0U)
                    << "lldb's stderr taken as a known fault of a release that the list does not give for it";
            }
        });
}

} // namespace
