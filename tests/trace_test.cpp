// bpftrace's uprobes on the program, as doc/trace.md shows them: each command
// that the page gives, run at a terminal as a person runs it, for each run
// that the page shows, and the screen compared with the page's output line
// by line. A trace is a command block after "<!-- trace greet: command -->"
// and a block of output after "<!-- trace greet: known name -->" for each
// run (a debug_case's name, or "output" for a program that takes none).
//
// Each run traces a copy of its own of the program, at the path the page
// gives in a checkout of the test's: on older bpftrace a probe on a file is
// a probe on every process that runs it, and would stop other tests'
// debuggers from reading the program as it is.

#include "debug_runs.hpp"
#include "differences.hpp"
#include "guide.hpp"
#include "known_faults.hpp"
#include "process.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// How long a run may take, bpftrace's start included: testing's compiles its
// probes with LLVM, which on a busy machine takes several seconds.
constexpr std::chrono::seconds run_time{120};

// What bpftrace printed on its standard output of a probe on main that
// prints the pid that it gives the process, and its cpid: a copy of the C
// caller, which writes nothing itself, as the probe's program, named from
// its folder, since a probe's path may hold no space.
std::string pid_and_cpid()
{
    const std::filesystem::path folder = std::filesystem::path(test_home()) / "pid and cpid";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(C_CALLER_PATH, folder / "c_caller",
                               std::filesystem::copy_options::overwrite_existing);
    return finish(spawn("env",
                        {"-C", folder.string(), "bpftrace", "-e",
                         R"(uprobe:./c_caller:main { printf("main: pid %d, cpid %d\n", pid, cpid); })", "-c",
                         "./c_caller"},
                        out_to::pipe),
                  run_time)
        .out;
}

// Why bpftrace cannot trace here, or empty when it can: it is missing, the
// tests do not run as root, or it cannot load a probe (a kernel without
// uprobes, a container that withholds the capability, no tracefs for
// bpftrace 0.27), in bpftrace's own words; or bpftrace 0.17 in a PID
// namespace of its own gives a process another number than its cpid, as it
// says, and its probes see nothing.
const std::string &cannot_trace()
{
    static const std::string reason = []() -> std::string {
        if (!on_path("bpftrace")) {
            return "bpftrace is not installed (Debian's bpftrace)";
        }
        if (geteuid() != 0) {
            return "bpftrace runs only as root; run the tests as root to include these";
        }
        const result r =
            finish(spawn("bpftrace", {"-e", "BEGIN { exit(); }"}, out_to::pipe_with_stderr), run_time);
        if (exited_zero(r.status)) {
            return "";
        }
        std::string error = "bpftrace cannot load a probe here";
        for (const std::string &line : lines_of(r.out)) {
            if (line.starts_with("ERROR: ")) {
                error = "bpftrace cannot load a probe here: " + line.substr(7);
            }
        }
        if (!std::filesystem::exists("/sys/kernel/tracing/uprobe_events")) {
            error += " (tracefs is not mounted: mount -t tracefs tracefs /sys/kernel/tracing)";
        }
        return error;
    }();
    if (!reason.empty()) {
        return reason;
    }
    // In a PID namespace of its own, bpftrace 0.17 numbers a process by
    // the machine's pid and cpid by the namespace's, so no /pid == cpid/
    // probe ever fires. A probe on main, run here, prints both as bpftrace
    // numbers them. Only where this is not the machine's own PID namespace
    // (the kernel's PROC_PID_INIT_INO) can they differ, so only there is
    // it run.
    static const std::string in_a_namespace = []() -> std::string {
        std::error_code unread;
        const std::string pid_namespace = std::filesystem::read_symlink("/proc/self/ns/pid", unread).string();
        if (unread || pid_namespace == "pid:[4026531836]") {
            return "";
        }
        const std::string said = pid_and_cpid();
        keep(kept_file("bpftrace-pid-and-cpid"), said);
        constexpr std::string_view fault = "bpftrace-017-sees-nothing-in-a-pid-namespace";
        may_meet(release_word("bpftrace"), {fault});
        if (shows_fault(fault, said) && known_fault({.fault = fault, .tool = "bpftrace", .seen = said})) {
            return "bpftrace 0.17 numbers a process otherwise than its cpid in a PID namespace of its own, "
                   "as here, so its probes see nothing (doc/reference.md, bpftrace 0.17 sees nothing in a "
                   "PID namespace); it printed:\n" +
                   said;
        }
        return "";
    }();
    return in_a_namespace;
}

// Whether a line is one that the page leaves out, as the table of
// differences gives for some machines: those of a machine without tracefs
// only there. A line of a row must be one that it gives for bpftrace's
// release, or the test fails, naming the row.
bool trace_noise(const std::string &line, const std::string &release, bool tracefs)
{
    std::vector<const difference *> rows = differences_in("bpftrace", difference_kind::noise);
    if (!tracefs) {
        std::ranges::copy(differences_in("bpftrace without tracefs", difference_kind::noise),
                          std::back_inserter(rows));
    }
    const auto row = std::ranges::find_if(
        rows, [&](const difference *r) { return std::regex_match(line, pattern_of(*r)); });
    return row != rows.end() && difference_holds(**row, release, line);
}

bool is_noise(const std::string &line)
{
    static const bool tracefs = std::filesystem::exists("/sys/kernel/tracing/uprobe_events");
    return trace_noise(line, host_release("bpftrace"), tracefs);
}

// The machine's lines, each on the releases that say it so, and where
// tracefs is missing; elsewhere a line of a row fails, naming it, and any
// other line is kept.
TEST(trace_readers, a_machines_lines_are_noise_only_where_the_table_gives_them)
{
    const std::string memlock =
        "Unknown error -1: couldn't set RLIMIT_MEMLOCK for bpftrace. If your program is "
        "not loading, you can try \"ulimit -l 8192\" to fix the problem";
    const std::string functions =
        "WARNING: Could not read functions from /sys/kernel/tracing/available_filter_functions. If this is "
        "expected, use --traceable-functions to set this path manually. This file is needed in order to "
        "determine which functions can safely be traced without causing issues in the kernel.";
    struct noise_case {
        std::string line;
        std::string release;
        bool tracefs = true;
        bool noise = false;
        std::string failure; // a failure's words where a row is met on another release; no noise then
    };
    const std::vector<noise_case> cases{
        {.line = "ERROR: " + memlock,
         .release = "bpftrace-0.17",
         .tracefs = true,
         .noise = true,
         .failure = ""},
        {.line = "WARNING: " + memlock,
         .release = "bpftrace-0.23",
         .tracefs = true,
         .noise = true,
         .failure = ""},
        {.line = "ERROR: " + memlock,
         .release = "bpftrace-0.27",
         .tracefs = true,
         .noise = false,
         .failure = "gives for bpftrace-0.17 only, not bpftrace-0.27"},
        {.line = functions, .release = "bpftrace-0.27", .tracefs = true, .noise = true, .failure = ""},
        {.line = functions,
         .release = "bpftrace-0.23",
         .tracefs = true,
         .noise = false,
         .failure = "gives for bpftrace-0.27.. only, not bpftrace-0.23"},
        {.line = "open(/sys/kernel/tracing/uprobe_events): No such file or directory",
         .release = "bpftrace-0.17",
         .tracefs = false,
         .noise = true,
         .failure = ""},
        {.line = "ERROR: failed to detach probe: uprobe:build/default/intro:greet",
         .release = "bpftrace-0.17",
         .tracefs = false,
         .noise = true,
         .failure = ""},
        {.line = "WARNING: failed to detach probe: uretprobe:build/default/intro:greet",
         .release = "bpftrace-0.23",
         .tracefs = false,
         .noise = true,
         .failure = ""},
        {.line = "ERROR: failed to detach probe: uprobe:build/default/intro:greet",
         .release = "bpftrace-0.17",
         .tracefs = true,
         .noise = false,
         .failure = ""},
        {.line = "ERROR: failed to attach probe: uprobe:build/default/intro:greet",
         .release = "bpftrace-0.17",
         .tracefs = false,
         .noise = false,
         .failure = ""},
    };
    for (const noise_case &c : cases) {
        SCOPED_TRACE(c.line + " on " + c.release + (c.tracefs ? "" : ", without tracefs"));
        if (c.failure.empty()) {
            EXPECT_EQ(trace_noise(c.line, c.release, c.tracefs), c.noise);
        } else {
            EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(trace_noise(c.line, c.release, c.tracefs)), c.failure);
        }
    }
}

// The lines without the greeting, and how often it stood at the start of
// one: the program writes it with no newline, so it runs into whichever
// line the terminal shows next. Blank lines go too: bpftrace ends with as
// many as its release likes.
std::vector<std::string> without_greeting(const std::vector<std::string> &lines, const std::string &greeting,
                                          size_t &written_at)
{
    std::vector<std::string> kept;
    for (std::string line : lines) {
        if (!greeting.empty() && line.starts_with(greeting)) {
            line.erase(0, greeting.size());
            ++written_at;
        }
        if (!line.empty()) {
            kept.push_back(line);
        }
    }
    return kept;
}

// Whether the screen's line is the page's, as it stands or in the form of
// bpftrace's release (tests/differences.hpp); and bpftrace finds the name
// of a function of the program only while the program lives, so on a busy
// machine, where it may look too late, the action that greet returned
// shows as its address.
bool same_trace_line(const std::string &page_line, const std::string &screen_line, const std::string &release)
{
    static const std::regex returned(R"((greet\(.*\) returned )(?:zel|idky))");
    const std::string screen = masked_addresses(screen_line);
    return same_line("bpftrace", page_line, screen, [&](std::string_view) { return release; }) ||
           (std::regex_replace(page_line, returned, "$010x_") == screen &&
            known_fault_on({.fault = "bpftrace-names-an-address", .tool = "bpftrace", .seen = screen_line},
                           release));
}

bool same_trace_line(const std::string &page_line, const std::string &screen_line)
{
    return same_trace_line(page_line, screen_line, host_release("bpftrace"));
}

struct trace_case {
    std::string trace;             // the page's name for the command
    std::string run;               // the name of its output block
    std::string program;           // the path of the program it starts, from the checkout
    std::string built;             // the program under test that stands there
    std::vector<std::string> args; // the program's arguments
    std::string greeting;          // what the program writes, if anything
};

std::ostream &operator<<(std::ostream &os, const trace_case &c)
{
    return os << c.trace << ", " << c.run;
}

std::vector<trace_case> trace_cases()
{
    std::vector<trace_case> cases;
    const std::vector<debug_case> runs = debug_runs();
    for (const char *trace : {"greet", "exit"}) {
        std::ranges::transform(runs, std::back_inserter(cases), [&](const debug_case &run) {
            return trace_case{.trace = trace,
                              .run = run.what,
                              .program = "build/default/intro",
                              .built = INTRO_PATH,
                              .args = run.args,
                              .greeting = run.greeting};
        });
    }
    cases.push_back({.trace = "compute",
                     .run = "output",
                     .program = "build/check/tests/c_caller",
                     .built = C_CALLER_PATH,
                     .args = {},
                     .greeting = ""});
    return cases;
}

// The program's command line as the command's -c gives it.
std::string command_line(const trace_case &c)
{
    std::string line = c.program;
    for (const std::string &arg : c.args) {
        line += " " + arg;
    }
    return c.args.empty() ? line : "'" + line + "'";
}

// The screen, for a failure's message or a recording: its lines down to
// the last that is not blank, each after the indent.
std::string text_of(std::vector<std::string> screen, const std::string &indent = "  ")
{
    while (!screen.empty() && screen.back().empty()) {
        screen.pop_back();
    }
    std::string text;
    for (const std::string &line : screen) {
        text += indent + line + "\n";
    }
    return text;
}

class trace_test : public testing::TestWithParam<trace_case>
{
};

TEST_P(trace_test, shows_what_the_page_shows)
{
    const trace_case &c = GetParam();
    const std::vector<page> pages = guide_pages();
    const block command = marked_block(pages, "trace " + c.trace + ": command");
    const block output = marked_block(pages, "trace " + c.trace + ": " + c.run);
    ASSERT_FALSE(command.lines.empty()) << "the guide has no command block for " << c.trace;
    ASSERT_FALSE(output.lines.empty()) << "the guide has no output block for " << c.trace << ", " << c.run;
    if (!cannot_trace().empty()) {
        GTEST_SKIP() << cannot_trace();
    }

    // The command as the page gives it, for this run as it tells a person
    // to change it, and without sudo: the tests are root.
    std::string text;
    for (const std::string &line : command.lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    ASSERT_TRUE(text.starts_with("sudo bpftrace ")) << command.where(0) << " does not run sudo bpftrace";
    text.erase(0, 5);
    const std::vector<trace_case> cases = trace_cases();
    const trace_case &first = *std::ranges::find(cases, c.trace, &trace_case::trace);
    const std::string as_given = " -c " + command_line(first);
    ASSERT_TRUE(text.ends_with(as_given))
        << command.where(command.lines.size() - 1) << " does not end with" << as_given;
    text.replace(text.size() - as_given.size(), as_given.size(), " -c " + command_line(c));

    const std::string checkout = test_home() + "/checkout trace " + c.trace + " " + c.run;
    const std::filesystem::path program = std::filesystem::path(checkout) / c.program;
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(c.built, program, std::filesystem::copy_options::overwrite_existing);

    size_t on_page = 0;
    const std::vector<std::string> expected = without_greeting(output.lines, c.greeting, on_page);
    terminal term(checkout);
    std::vector<std::string> screen;
    std::vector<std::string> shown;
    size_t on_screen = 0;
    // Now and then bpftrace attaches its probes and none of them sees the
    // program, which runs as if untraced: then the screen shows only that
    // the probes were attached, and the greeting. That run is made again, a
    // few times at most, as the page tells a person to.
    const bool can_see_nothing = expected.size() > 1;
    may_meet(release_word("bpftrace"), {"bpftrace-names-an-address"});
    if (can_see_nothing) {
        may_meet(release_word("bpftrace"), {"bpftrace-sees-nothing"});
    }
    int run = 0;
    with_retries(3, [&](bool last, std::optional<sighting> &cut_short) {
        const std::string window = "trace-" + std::to_string(++run);
        ASSERT_TRUE(term.open(window, text)) << "tmux could not start a terminal";
        std::string status;
        const bool ended =
            term.wait_for([&] { return !(status = term.exit_status(window)).empty(); }, run_time);
        screen = term.screen(window);
        ASSERT_TRUE(ended) << "bpftrace did not end within " << run_time.count() * time_factor
                           << " s; the terminal shows:\n"
                           << text_of(screen);
        EXPECT_EQ(status, "0") << "bpftrace did not end well";
        std::erase_if(screen, [](const std::string &line) { return line.starts_with("Pane is dead"); });
        keep(kept_file("bpftrace-screen"), text_of(screen, ""));
        on_screen = 0;
        shown = without_greeting(screen, c.greeting, on_screen);
        std::erase_if(shown, is_noise);
        if (!last && can_see_nothing && shown.size() == 1 && same_trace_line(expected[0], shown[0]) &&
            on_screen == on_page) {
            // What bpftrace left on the screen, its machine's lines aside.
            std::vector<std::string> left = screen;
            std::erase_if(left, is_noise);
            std::string seen;
            for (std::string line : left) {
                line.erase(line.find_last_not_of(' ') + 1);
                seen += line + "\n";
            }
            cut_short = sighting{.fault = "bpftrace-sees-nothing", .tool = "bpftrace", .seen = seen};
        }
    });
    EXPECT_EQ(on_screen, on_page) << "the program's greeting, \"" << c.greeting << "\", shows " << on_screen
                                  << " times at the start of a line; the page has it " << on_page;
    const size_t common = std::min(shown.size(), expected.size());
    for (size_t i = 0; i < common; ++i) {
        EXPECT_TRUE(same_trace_line(expected[i], shown[i]))
            << output.page << " shows:\n  " << expected[i] << "\nthe terminal shows:\n  " << shown[i]
            << "\nall of it:\n"
            << text_of(screen);
    }
    EXPECT_EQ(shown.size(), expected.size()) << "the page and the terminal show different numbers of lines; "
                                                "the terminal shows:\n"
                                             << text_of(screen);
}

INSTANTIATE_TEST_SUITE_P(commands, trace_test, testing::ValuesIn(trace_cases()));

// What bpftrace of each release that the legs run showed for the page's
// traces, recorded in tests/recorded as bpftrace-<release>-<trace>-<run>.log
// (the run's name with hyphens for spaces) from the screens that
// INTRO_KEEP_ALL keeps: read as a run's screen is read, each shows the
// page's output, in its release's forms. A recording does not say whether
// its machine had tracefs, so the lines of a machine without it are noise
// in every one.
TEST(trace_readers, each_recorded_screen_shows_the_pages_output_on_its_release)
{
    const std::vector<page> pages = guide_pages();
    const std::vector<trace_case> cases = trace_cases();
    std::set<std::string> recorded;
    for (const auto &named :
         recorded_files(std::regex(R"(bpftrace-(\d+\.\d+)-(greet|exit|compute)-(.+)\.log)"))) {
        const std::filesystem::path &path = named.first;
        const std::vector<std::string> &m = named.second;
        SCOPED_TRACE("tests/recorded/" + path.filename().string());
        const std::string release = "bpftrace-" + m[1];
        const auto c = std::ranges::find_if(cases, [&](const trace_case &t) {
            return t.trace == m[2] && std::regex_replace(t.run, std::regex(" "), "-") == m[3];
        });
        ASSERT_NE(c, cases.end()) << "no trace of the page's is " << m[2] << ", " << m[3];
        recorded.insert(release);
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        size_t on_page = 0;
        const std::vector<std::string> expected = without_greeting(
            marked_block(pages, "trace " + c->trace + ": " + c->run).lines, c->greeting, on_page);
        size_t on_screen = 0;
        std::vector<std::string> shown = without_greeting(lines_of(text.str()), c->greeting, on_screen);
        std::erase_if(shown, [&](const std::string &line) { return trace_noise(line, release, false); });
        EXPECT_EQ(on_screen, on_page) << "the greeting";
        ASSERT_EQ(shown.size(), expected.size()) << text.str();
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_TRUE(same_trace_line(expected[i], shown[i], release))
                << "the page shows:\n  " << expected[i] << "\nthe recording:\n  " << shown[i];
        }
    }
    const std::vector<std::string> run = releases_of("bpftrace");
    EXPECT_EQ(recorded, std::set<std::string>(run.begin(), run.end()))
        << "the releases recorded in tests/recorded, against those that tests/releases.hpp gives";
}

// Every trace that the page marks is run above, each with all its runs.
TEST(trace, every_command_it_marks_is_run)
{
    std::multiset<std::string> run;
    for (const trace_case &c : trace_cases()) {
        if (!run.contains(c.trace + ": command")) {
            run.insert(c.trace + ": command");
        }
        run.insert(c.trace + ": " + c.run);
    }
    EXPECT_EQ(marks(std::regex("<!-- trace (.+) -->")), run);
}

} // namespace
