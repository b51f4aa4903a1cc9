// The program debugged where it was not built: built in one checkout, whose
// path its debug information names, and run from a copy of the tree at another
// path, the first gone. gdb and lldb find the sources when told where, as the
// README says; untold, they stop at the same lines but show none.

#include "debug_runs.hpp"
#include "process.hpp"
#include "report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// A way of telling a debugger where the sources are now, or none.
struct source_route {
    const char *what = nullptr;
    bool lldb = false;
    std::string setting; // the command, empty for none
};

std::ostream &operator<<(std::ostream &os, const source_route &r)
{
    return os << r.what;
}

struct elsewhere_case {
    source_route route;
    debug_case run;
};

std::ostream &operator<<(std::ostream &os, const elsewhere_case &c)
{
    return os << c.route << ", " << c.run;
}

std::vector<elsewhere_case> elsewhere_cases()
{
    // The paths hold spaces, so each is quoted, as a person types it.
    const std::string from = std::string("\"") + BUILT_CHECKOUT + '"';
    const std::string to = std::string("\"") + MOVED_CHECKOUT + '"';
    const std::vector<source_route> routes{
        {.what = "gdb, substitute-path", .lldb = false, .setting = "set substitute-path " + from + " " + to},
        {.what = "gdb, directory", .lldb = false, .setting = "directory " + to + "/src"},
        {.what = "gdb, untold", .lldb = false, .setting = ""},
        {.what = "lldb, source-map",
         .lldb = true,
         .setting = "settings set target.source-map " + from + " " + to},
        {.what = "lldb, untold", .lldb = true, .setting = ""}};
    std::vector<elsewhere_case> cases;
    for (const source_route &route : routes) {
        std::ranges::transform(debug_runs(), std::back_inserter(cases), [&](const debug_case &run) {
            return elsewhere_case{.route = route, .run = run};
        });
    }
    return cases;
}

// Every line that stepping from main to its end stops at, as the debugger
// shows it, with its exit and what it printed.
result step_through(const source_route &route, const debug_case &c, size_t steps)
{
    std::vector<std::string> commands;
    if (!route.setting.empty()) {
        commands.push_back(route.setting);
    }
    std::vector<std::string> options;
    std::string program_flag;
    std::string debugger;
    if (route.lldb) {
        debugger = LLDB;
        options = {"--batch", "--no-lldbinit"};
        commands.insert(commands.end(),
                        {"settings set target.disable-aslr false",
                         "settings set target.process.thread.step-avoid-libraries libasan.so.8",
                         "breakpoint set -n main", "process launch"});
        commands.insert(commands.end(), steps - 1, "thread step-in");
        program_flag = "--";
    } else {
        debugger = "gdb";
        options = {"-batch", "-nx", "-iex", "set disable-randomization off"};
        commands.insert(commands.end(),
                        {"skip -gfi libsanitizer/*/*", "break main", "echo --- stepping\\n", "run"});
        commands.insert(commands.end(), steps - 1, "step");
        program_flag = "--args";
    }
    commands.emplace_back("continue");
    for (const std::string &command : commands) {
        options.insert(options.end(), {route.lldb ? "-o" : "-ex", command});
    }
    options.insert(options.end(), {program_flag, std::string(MOVED_CHECKOUT) + "/build/default/intro"});
    options.insert(options.end(), c.args.begin(), c.args.end());
    result r = finish(spawn(debugger, options, out_to::pipe, "", debugger_environment()));
    options.insert(options.begin(), debugger);
    keep_run(route.lldb ? "lldb" : "gdb", options, r);
    return r;
}

class elsewhere_test : public testing::TestWithParam<elsewhere_case>
{
};

TEST_P(elsewhere_test, shows_the_source_only_where_told)
{
    const source_route &route = GetParam().route;
    const debug_case &c = GetParam().run;
    ASSERT_FALSE(std::filesystem::exists(BUILT_CHECKOUT)) << "the checkout it was built in is still there";
    ASSERT_TRUE(std::filesystem::exists(std::string(MOVED_CHECKOUT) + "/src/intro.cpp"));

    std::vector<std::string> steps = expected_steps(c);
    if (route.lldb) {
        // lldb also stops where greet returns to, mid-line, before the action is called.
        steps.insert(std::ranges::find(steps, "greet: }") + 1, "main: greet(name)();");
    }
    const result r = step_through(route, c, steps.size());
    const std::string out = masked_addresses(r.out);
    const transcript shown =
        route.lldb ? read_lldb(out, "breakpoint set -n main") : read_gdb(out, "--- stepping");
    EXPECT_TRUE(exited_zero(r.status)) << r.out << r.err;
    EXPECT_EQ(shown.exits,
              (route.lldb ? std::vector<std::string>{"0"}
                          : std::vector<std::string>{std::string(c.greeting) + "|exited normally"}))
        << r.out << r.err;
    if (!route.setting.empty()) {
        EXPECT_EQ(shown.steps, steps) << r.out << r.err;
        return;
    }
    // Untold, the debugger stops all the same but shows no line of the source.
    for (const std::string &step : steps) {
        const std::string statement = step.substr(step.find(": ") + 2);
        EXPECT_TRUE(statement == "}" || out.find(statement) == std::string::npos) << statement << "\n" << out;
    }
}

INSTANTIATE_TEST_SUITE_P(runs, elsewhere_test, testing::ValuesIn(elsewhere_cases()));

} // namespace
