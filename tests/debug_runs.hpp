#pragma once

// The runs that each debugger goes through, and what stepping through them shows.

#include "process.hpp"
#include "releases.hpp"
#include "report.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

struct debug_case {
    const char *what = nullptr;
    std::vector<std::string> args;
    const char *action = nullptr;
    const char *greeting = nullptr;
    const char *greet_returns = nullptr; // the statement that greet returns by
    const char *action_prints = nullptr; // the statement that the action prints with
};

inline std::ostream &operator<<(std::ostream &os, const debug_case &c)
{
    return os << c.what;
}

inline std::vector<debug_case> debug_runs()
{
    const char *compares = "return std::strcmp(name, known_name) == 0 ? zel : idky;";
    return {{.what = "known name",
             .args = {"Zelvaine"},
             .action = "zel",
             .greeting = "Hello Zelvaine!",
             .greet_returns = compares,
             .action_prints = "(void)std::printf(known_greeting);"},
            {.what = "other name",
             .args = {"Bob"},
             .action = "idky",
             .greeting = "I don't know you!",
             .greet_returns = compares,
             .action_prints = "(void)std::printf(stranger_greeting);"},
            {.what = "no argument",
             .args = {},
             .action = "idky",
             .greeting = "I don't know you!",
             .greet_returns = "return idky;",
             .action_prints = "(void)std::printf(stranger_greeting);"}};
}

// "function: statement" for each line that stepping from main to its end stops at.
inline std::vector<std::string> expected_steps(const debug_case &c)
{
    const std::string action = c.action;
    return {"main: char *name = argc >= 2 ? argv[1] : nullptr;",
            "main: greet(name)();",
            "greet: if (name == nullptr) {",
            std::string("greet: ") + c.greet_returns,
            "greet: }",
            action + ": " + c.action_prints,
            action + ": }",
            "main: return 0;",
            "main: }"};
}

// The values of known_name, known_greeting and stranger_greeting, as a debugger prints them.
inline std::vector<std::string> constant_values()
{
    return {R"("Zelvaine")", R"("Hello Zelvaine!")", R"("I don't know you!")"};
}

// Runs debugger on the program with the given arguments, the leak checker off:
// its options, then each command after command_flag, then program_flag, the
// program and its arguments.
inline result run_debugger(const std::string &debugger, std::vector<std::string> options,
                           const std::string &command_flag, const std::vector<std::string> &commands,
                           const std::string &program_flag, const std::vector<std::string> &program_args)
{
    for (const std::string &command : commands) {
        options.insert(options.end(), {command_flag, command});
    }
    options.insert(options.end(), {program_flag, INTRO_PATH});
    options.insert(options.end(), program_args.begin(), program_args.end());
    result r = finish(spawn(debugger, options, out_to::pipe, "", debugger_environment()));
    options.insert(options.begin(), debugger);
    keep_run(debugger.substr(debugger.rfind('/') + 1), options, r);
    return r;
}

// What a debugger showed of a run, read from its output with addresses masked.
struct transcript {
    std::vector<std::string> hits;    // the frames it stopped in at breakpoints
    std::vector<std::string> reasons; // lldb: why it stopped, from the marker on
    std::vector<std::string> values;  // printed values, in order
    std::vector<std::string> returns; // lldb: the actions step-out returned
    std::vector<std::string> exits;   // gdb: "output|how", lldb: the exit status
    std::vector<std::string> steps;   // "function: statement" of each stop from the marker on
};

// gdb's output; the steps are those after the marker line.
inline transcript read_gdb(const std::string &out, const char *marker)
{
    const std::regex hit(R"(Breakpoint \d+, (.*))");
    const std::regex in_source(R"( at .*/src/intro\.cpp:\d+$)");
    const std::regex value(R"((?:Value returned is )?\$\d+ = (.*))");
    const std::regex exit(R"((.*)\[Inferior 1 \(process \d+\) (.*)\])");
    const std::regex frame(R"((?:Breakpoint \d+, )?(?:0x_ in )?(\w+) \(.*\) at (.+):\d+)");
    const std::regex line(R"(\d+\t\s*(.*?)\s*(?://.*)?)");

    transcript t;
    std::string function;
    bool stepping = false;
    for (const std::string &text : lines_of(out)) {
        std::smatch m;
        if (std::regex_match(text, m, hit)) {
            // A stop outside the program's source keeps its location, so it shows.
            t.hits.push_back(std::regex_replace(m[1].str(), in_source, ""));
        } else if (std::regex_match(text, m, value)) {
            t.values.push_back(m[1]);
        } else if (std::regex_match(text, m, exit)) {
            t.exits.push_back(m[1].str() + "|" + m[2].str());
        }
        stepping = stepping || text == marker;
        if (!stepping) {
            continue;
        }
        if (std::regex_match(text, m, frame)) {
            function = m[2].str().ends_with("/src/intro.cpp") ? m[1].str() : m[1].str() + " in " + m[2].str();
        } else if (std::regex_match(text, m, line)) {
            t.steps.push_back(function + ": " + m[1].str());
        }
    }
    return t;
}

// lldb's output; the reasons and steps are those after the command marker.
// A function's name is read apart from its global scope: lldb 14 writes
// intro`::greet where later releases write intro`greet in a frame, and
// lldb 21 still intro`::zel in a return value; either is the program's one
// function, so the reader takes both on every release alike, and the
// sessions hold each release's form to the page by the table's rows.
inline transcript read_lldb(const std::string &out, const char *marker)
{
    const std::regex command(R"(\(lldb\) (.*))");
    const std::regex stop(R"(\* thread #1, name = '.*', stop reason = (.*))");
    const std::regex frame(R"(\s*frame #0: 0x_ ([\w.]+)`(?:::)?(\w+)(\(.*\)) at ([^:]+):\d+:\d+)");
    const std::regex line(R"(-> +\d+\s+(.*?)\s*(?://.*)?)");
    const std::regex value(R"(\(.*?\) (\S+) = (.*))");
    const std::regex returned(
        R"(Return value: \(greeting_fn\) \$\d+ = 0x_ \(intro`(?:::)?(\w+)\(\) at intro\.cpp:\d+:\d+\))");
    const std::regex exit(R"(Process \d+ exited with status = (\d+) .*)");

    transcript t;
    std::string reason;
    std::string function;
    bool stepping = false;
    for (const std::string &text : lines_of(out)) {
        std::smatch m;
        if (std::regex_match(text, m, command)) {
            stepping = stepping || m[1] == marker;
        } else if (std::regex_match(text, m, stop)) {
            reason = m[1];
            if (stepping) {
                t.reasons.push_back(reason);
            }
        } else if (std::regex_match(text, m, frame)) {
            const bool own = m[1] == "intro" && m[4] == "intro.cpp";
            function = own ? m[2].str() : m[1].str() + "`" + m[2].str();
            if (reason.starts_with("breakpoint")) {
                t.hits.push_back(function + m[3].str());
            }
        } else if (std::regex_match(text, m, line)) {
            if (stepping) {
                t.steps.push_back(function + ": " + m[1].str());
            }
        } else if (std::regex_match(text, m, returned)) {
            t.returns.push_back(m[1]);
        } else if (std::regex_match(text, m, exit)) {
            t.exits.push_back(m[1]);
        } else if (std::regex_match(text, m, value)) {
            t.values.push_back(m[2]);
        }
    }
    return t;
}

// How often the greeting shows in a debugger's output as the program wrote
// it, not as a constant's value, which the debugger prints quoted.
inline size_t written(const std::string &text, const char *greeting)
{
    const auto count = [&](const std::string &needle) {
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            ++n;
        }
        return n;
    };
    return count(greeting) - count('"' + std::string(greeting) + '"');
}

// Addresses change from run to run, so each shows as 0x_; a null one stays.
inline std::string masked_addresses(const std::string &text)
{
    return std::regex_replace(text, std::regex("0x(?!0+\\b)[0-9a-f]{4,}"), "0x_");
}

// The text with its last from, if any, replaced by to.
inline std::string replace_last(std::string text, const std::string &from, const std::string &to)
{
    const size_t at = text.rfind(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// What a debugger of each release showed of the tests' own runs, kept as
// INTRO_KEEP_ALL keeps it and recorded in tests/recorded as
// <debugger>-<release>-<run>.log, the run's name with hyphens for spaces:
// each file's release, the run, and what the debugger wrote.
struct recorded_run {
    std::string file;
    std::string release;
    debug_case run;
    result said;
};

// The files of tests/recorded whose names match, each with the groups of
// its name, in the order of their names.
inline std::vector<std::pair<std::filesystem::path, std::vector<std::string>>>
recorded_files(const std::regex &name)
{
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> found;
    for (const auto &entry :
         std::filesystem::directory_iterator(std::string(SOURCE_DIR) + "/tests/recorded")) {
        const std::string file = entry.path().filename().string();
        std::smatch m;
        if (std::regex_match(file, m, name)) {
            found.emplace_back(entry.path(), std::vector<std::string>(m.begin(), m.end()));
        }
    }
    std::ranges::sort(found);
    return found;
}

inline std::vector<recorded_run> recorded_runs(const std::string &debugger)
{
    std::vector<recorded_run> found;
    for (const auto &recorded : recorded_files(std::regex(debugger + R"(-(\d+)-(.+)\.log)"))) {
        const std::filesystem::path &path = recorded.first;
        const std::vector<std::string> &m = recorded.second;
        const std::string file = path.filename().string();
        const std::vector<debug_case> runs = debug_runs();
        const auto run = std::ranges::find_if(runs, [&](const debug_case &c) {
            return std::regex_replace(c.what, std::regex(" "), "-") == m[2];
        });
        EXPECT_NE(run, runs.end()) << file << " is of no run of the tests";
        if (run == runs.end()) {
            continue;
        }
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        std::smatch kept;
        const bool whole = std::regex_search(
            all, kept,
            std::regex(R"(^command: .*\nstatus: (-?\d+)\n--- stdout\n([\s\S]*)\n--- stderr\n([\s\S]*)$)"));
        EXPECT_TRUE(whole) << file << " is not in the form that the tests keep";
        found.push_back(
            {.file = file,
             .release = m[1],
             .run = *run,
             .said = {.out = kept[2], .err = kept[3], .status = whole ? std::stoi(kept[1]) : -1}});
    }
    return found;
}

// What the failures that a check reports say, caught rather than failing
// the test: for a form that the check must reject.
template <typename Check> std::vector<std::string> failures_said(const Check &check)
{
    testing::TestPartResultArray failures;
    {
        const testing::ScopedFakeTestPartResultReporter catcher(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        check();
    }
    std::vector<std::string> said;
    said.reserve(static_cast<size_t>(failures.size()));
    for (int i = 0; i < failures.size(); ++i) {
        said.emplace_back(failures.GetTestPartResult(i).message());
    }
    return said;
}

// How many failures a check of what a debugger said reports, caught.
template <typename Check> size_t failures_of(const Check &check)
{
    return failures_said(check).size();
}

// A file of .vscode/, read as the editor reads it: comments allowed.
inline nlohmann::json editor_file(const std::string &name)
{
    std::ifstream in(std::string(SOURCE_DIR) + "/.vscode/" + name);
    return nlohmann::json::parse(in, nullptr, true, true);
}

// The configuration of that name in .vscode/launch.json, as the editor
// expands it for a checkout at SOURCE_DIR whose program is the one under
// test; with a port, one that connects to a server there instead of 2345;
// with a workspace, as the editor expands it for a checkout there.
inline nlohmann::json launch_configuration(const std::string &name, int port = 0,
                                           const std::string &workspace = "")
{
    const nlohmann::json launch = editor_file("launch.json");
    const nlohmann::json &all = launch.at("configurations");
    const auto config =
        std::ranges::find_if(all, [&](const nlohmann::json &c) { return c.value("name", "") == name; });
    if (config == all.end()) {
        ADD_FAILURE() << ".vscode/launch.json has no configuration named " << name;
        return nlohmann::json::object();
    }
    std::string text = config->dump();
    if (workspace.empty()) {
        text =
            std::regex_replace(text, std::regex(R"(\$\{workspaceFolder\}/build/default/intro)"), INTRO_PATH);
    }
    text = std::regex_replace(text, std::regex(R"(\$\{workspaceFolder\})"),
                              workspace.empty() ? std::string(SOURCE_DIR) : workspace);
    if (port != 0) {
        text = std::regex_replace(text, std::regex(R"((127\.0\.0\.1:|"gdb-remote-port":)2345\b)"),
                                  "$01" + std::to_string(port));
    }
    return nlohmann::json::parse(text);
}

// Each change of what a debugger said, its last from replaced by to, fails
// the check that what it said passes.
inline void expect_each_change_fails(const result &said,
                                     const std::vector<std::pair<std::string, std::string>> &changes,
                                     const std::function<void(const result &)> &check)
{
    for (const auto &[from, to] : changes) {
        result changed = said;
        changed.out = replace_last(changed.out, from, to);
        EXPECT_NE(changed.out, said.out) << from;
        EXPECT_GT(failures_of([&] { check(changed); }), 0U)
            << "read as the run with " << from << " changed to " << to;
    }
}

// Each recorded run of the debugger, one for each release that the legs
// run, reads as its run by the check, and with each of its changes does
// not. The check is given the recording and what it is to read.
using changes_of_a_run = std::vector<std::pair<std::string, std::string>>;
inline void
expect_each_recording_reads_as_its_run(const std::string &debugger,
                                       const std::function<changes_of_a_run(const recorded_run &)> &changes,
                                       const std::function<void(const recorded_run &, const result &)> &check)
{
    std::set<std::string> releases;
    for (const recorded_run &recorded : recorded_runs(debugger)) {
        SCOPED_TRACE(recorded.file);
        releases.insert(recorded.release);
        check(recorded, recorded.said);
        expect_each_change_fails(recorded.said, changes(recorded),
                                 [&](const result &changed) { check(recorded, changed); });
    }
    EXPECT_EQ(releases, release_numbers(debugger))
        << "the releases recorded in tests/recorded, against those that tests/releases.hpp gives";
}

// The program run under gdb to zel and there killed by SIGABRT, as the core
// file's steps stop it, in the directory given, where the kernel writes a
// core if it writes one where the program runs; what gdb said. The core's
// size limit is raised first, as `ulimit -c unlimited` raises it: nothing
// runs where it cannot be.
inline std::optional<result> run_to_a_core(const std::string &program, const std::string &name,
                                           const std::string &directory)
{
    const rlimit unlimited{.rlim_cur = RLIM_INFINITY, .rlim_max = RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &unlimited) != 0) {
        return std::nullopt;
    }
    return finish(
        spawn("gdb",
              {"-batch", "-nx", "-iex", "set disable-randomization off", "-ex", "set cwd " + directory, "-ex",
               "break zel", "-ex", "run", "-ex", "signal SIGABRT", "--args", program, name},
              out_to::pipe, "", child_environment({"ASAN_OPTIONS=detect_leaks=0:disable_coredump=0"})));
}

// A core of the program killed at zel, as run_to_a_core makes it, in a
// temporary folder of its own: the folder, for the test to remove, the one
// core in it, and what gdb said of the run. None, and the test failed
// saying why, where the core's size cannot be raised or the kernel wrote
// no core there, or more than one.
struct made_core {
    std::string dir;
    std::string core;
    result run;
};

inline std::optional<made_core> core_of_a_run(const std::string &program, const std::string &name)
{
    std::string dir = testing::TempDir() + "intro-core-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        ADD_FAILURE() << "no temporary folder as " << dir;
        return std::nullopt;
    }
    const std::optional<result> ran = run_to_a_core(program, name, dir);
    if (!ran.has_value()) {
        ADD_FAILURE() << "the core's size cannot be raised, as `ulimit -c unlimited`";
        return std::nullopt;
    }
    std::vector<std::string> cores;
    std::ranges::transform(
        std::filesystem::directory_iterator(dir), std::back_inserter(cores),
        [](const std::filesystem::directory_entry &entry) { return entry.path().string(); });
    if (cores.size() != 1) {
        ADD_FAILURE() << "the kernel wrote no core, or more, into " << dir << ":\n" << ran->out;
        return std::nullopt;
    }
    return made_core{.dir = dir, .core = cores.front(), .run = *ran};
}
