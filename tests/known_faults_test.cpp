// The list of known faults: each entry has its heading on the reference
// page, which names its releases, and each heading there has its entry; a
// listed form met on a release that the list does not name for it fails.
// And the report of those met, and each test's time.

#include "guide.hpp"
#include "known_faults.hpp"
#include "process.hpp"
#include "releases.hpp"
#include "wait.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// The anchors of the headings under the reference page's "Known faults",
// each with the text under it.
std::map<std::string, std::string> reference_faults()
{
    std::map<std::string, std::string> faults;
    std::map<std::string, int> seen;
    bool in_section = false;
    std::string *text = nullptr;
    for (const page &p : guide_pages()) {
        if (p.name != "doc/reference.md") {
            continue;
        }
        for (const std::string &line : p.lines) {
            if (line.starts_with("## ")) {
                in_section = line == "## Known faults";
                text = nullptr;
            } else if (in_section && line.starts_with("### ")) {
                text = &faults[anchor_of(line.substr(4), seen)];
            } else if (text != nullptr) {
                *text += line + "\n";
            }
        }
    }
    return faults;
}

TEST(known_faults, each_has_its_place_on_the_reference_page_and_each_place_its_entry)
{
    const std::map<std::string, std::string> reference = reference_faults();
    ASSERT_FALSE(reference.empty()) << "doc/reference.md has no headings under ## Known faults";
    std::set<std::string> listed;
    for (const known_fault_entry &entry : known_faults) {
        const std::string name(entry.name);
        EXPECT_TRUE(listed.insert(name).second) << name << " is listed twice";
        const auto place = reference.find(name);
        if (place == reference.end()) {
            ADD_FAILURE() << name << " has no heading under doc/reference.md's Known faults";
            continue;
        }
        // The page names each release that bounds the entry, by its number.
        std::istringstream words{std::string(entry.releases)};
        for (std::string word; words >> word;) {
            EXPECT_EQ(bound_wrong(word), "") << name;
            const std::size_t dots = word.find("..");
            const std::optional<release_parts> first = parts_of(word.substr(0, dots));
            std::vector<std::string> numbers{first ? first->number : word};
            if (dots != std::string::npos && dots + 2 < word.size()) {
                numbers.push_back(word.substr(dots + 2));
            }
            for (const std::string &number : numbers) {
                EXPECT_TRUE(std::regex_search(place->second,
                                              std::regex("\\b" + replace_all(number, ".", "\\.") + "\\b")))
                    << "doc/reference.md#" << name << " does not name release " << number << " (" << word
                    << ")";
            }
        }
        EXPECT_FALSE(entry.form.empty() || entry.todo.empty()) << name;
    }
    for (const auto &[anchor, text] : reference) {
        EXPECT_TRUE(listed.contains(anchor))
            << "doc/reference.md#" << anchor << " is on no entry of the list";
    }
}

TEST(known_faults, a_listed_form_on_another_release_fails_naming_the_entry)
{
    // lldb-dap 21 ends cleanly, as the page says.
    EXPECT_NONFATAL_FAILURE(
        EXPECT_FALSE(known_fault_on({.fault = "lldbs-adapters-crash-on-disconnect",
                                     .tool = "lldb-dap",
                                     .seen = "pure virtual method called"},
                                    "lldb-dap-21")),
        "known fault lldbs-adapters-crash-on-disconnect "
        "(doc/reference.md#lldbs-adapters-crash-on-disconnect), which "
        "the list gives for lldb-dap-14..19 only, not lldb-dap-21: pure virtual method called");
    // A release whose word no tool said is no release of the list's.
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(known_fault_on({.fault = "bpftrace-sees-nothing",
                                                         .tool = "bpftrace",
                                                         .seen = "Attached 3 probes\nHello Zelvaine!"},
                                                        "")),
                            "not bpftrace of unknown release");
    EXPECT_NONFATAL_FAILURE(
        EXPECT_FALSE(known_fault_on({.fault = "no-such-fault", .tool = "gdb", .seen = ""}, "gdb-13")),
        "no known fault is named 'no-such-fault'");
}

// The release word of a recording in tests/recorded, by its file's name:
// the tool and its release first, as the list's words give them (lldb's
// gui is lldb's), then what it recorded: lldb-dap-19-server-known-name.log,
// nvim-0.10-known-name.log, lldb-gui-14-at-the-end.log, lldb-mcp-22-calls.log
// (lldb's MCP server is lldb's too). Empty for a name
// of no such form.
std::string recording_release(const std::string &file)
{
    static const std::regex named(
        R"((gdb|lldb-dap|lldb-server|lldb|vim|nvim|bpftrace|code-server)-(?:gui-|mcp-)?(\d+(?:\.\d+)?)(?:-.+)?\.log)");
    std::smatch m;
    return std::regex_match(file, m, named) ? m[1].str() + "-" + m[2].str() : "";
}

// What a recording holds of the tool's own output: of an adapter's
// exchange, the messages that the adapter sent ("<-- "), one to a line,
// without the test's requests; of any other tool, all of it.
std::string tools_own(bool of_an_adapter, const std::string &recording)
{
    if (!of_an_adapter) {
        return recording;
    }
    std::string sent;
    for (const std::string &line : lines_of(recording)) {
        if (line.starts_with("<-- ")) {
            sent += line.substr(4) + "\n";
        }
    }
    return sent;
}

TEST(known_faults, a_recording_is_of_the_release_that_its_name_gives)
{
    for (const auto &[file, release] : std::vector<std::pair<std::string, std::string>>{
             {"gdb-13-known-name.log", "gdb-13"},
             {"lldb-gui-21.log", "lldb-21"},
             {"lldb-gui-14-at-the-end.log", "lldb-14"},
             {"lldb-dap-19-server-other-name.log", "lldb-dap-19"},
             {"nvim-0.10-known-name.log", "nvim-0.10"},
             {"bpftrace-0.23-trace.log", "bpftrace-0.23"},
             {"lldb-known-name.log", ""},
             {"notes.txt", ""}}) {
        EXPECT_EQ(recording_release(file), release) << file;
    }
}

// Each entry's matcher finds its fault in the entry's sample, and in no
// recording of what a release that the entry does not name printed, of
// whatever tool: a debugger's batch run, a gui's or an editor's screen, an
// adapter's messages, a trace.
TEST(known_faults, each_matcher_finds_its_sample_and_nothing_in_a_clean_recording)
{
    std::map<std::string, std::string> recordings; // by file, each with its release's word
    for (const auto &file :
         std::filesystem::directory_iterator(std::string(SOURCE_DIR) + "/tests/recorded")) {
        const std::string name = file.path().filename().string();
        recordings[name] = recording_release(name);
        EXPECT_FALSE(recordings[name].empty())
            << "tests/recorded/" << name << " does not say by its name which tool and release it recorded";
    }
    ASSERT_FALSE(recordings.empty()) << "tests/recorded holds no recording";
    for (const known_fault_entry &entry : known_faults) {
        EXPECT_FALSE(line_of_fault(entry, entry.sample).empty())
            << entry.name << "'s matcher (" << entry.matcher << ") does not find its sample:\n"
            << entry.sample;
        for (const auto &[file, release] : recordings) {
            if (lists_release(entry.name, release)) {
                continue;
            }
            std::ifstream in(std::string(SOURCE_DIR) + "/tests/recorded/" + file);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(line_of_fault(entry, tools_own(release.starts_with("lldb-dap-"), text.str())), "")
                << entry.name << "'s matcher (" << entry.matcher << ") finds its fault in tests/recorded/"
                << file << ", of " << release << ", which the entry does not name";
        }
    }
}

// What a test took for a fault, where no line of it has the entry's form,
// fails, naming the entry and its matcher.
TEST(known_faults, a_sighting_without_the_entrys_form_fails)
{
    EXPECT_NONFATAL_FAILURE(
        EXPECT_FALSE(known_fault_on(
            {.fault = "lldbs-gui-runs-past-main", .tool = "lldb", .seen = "stopped in greet at f"},
            "lldb-14")),
        "what was taken for the known fault lldbs-gui-runs-past-main has no line of its form");
}

// A matcher takes the tool's own words for its fault, and not what the
// tool says of another: where the fault is what a screen lacks, the whole
// screen.
TEST(known_faults, a_matcher_takes_its_faults_own_words_and_no_others)
{
    struct seen_case {
        std::string_view fault;
        std::string seen;
        bool is_it = false;
    };
    const std::vector<seen_case> cases{
        {.fault = "bpftrace-sees-nothing",
         .seen = "Attaching 3 probes...\nI don't know you!\n\n",
         .is_it = true},
        {.fault = "bpftrace-sees-nothing", .seen = "Attached 3 probes\nHello Zelvaine!", .is_it = true},
        // A probe's line, before or after the greeting, is no such screen.
        {.fault = "bpftrace-sees-nothing",
         .seen = "Attaching 3 probes...\ngreet(Zelvaine)\nHello Zelvaine!",
         .is_it = false},
        {.fault = "bpftrace-sees-nothing",
         .seen = "Attaching 3 probes...\nHello Zelvaine!\nexit 0",
         .is_it = false},
        {.fault = "bpftrace-sees-nothing", .seen = "Attaching 3 probes...", .is_it = false},
        // A quick input still open, its row not shown, is another fault.
        {.fault = "vs-codes-quick-input-closes-as-the-workspace-loads",
         .seen =
             R"({"row":"intro.cpp","step":"opening src/intro.cpp","widget":{"value":"src/intro.cpp","visible":true}})",
         .is_it = false},
        {.fault = "vs-codes-quick-input-closes-as-the-workspace-loads",
         .seen =
             R"({"row":"Debug: Select and Start Debugging","step":"starting intro: lldb-dap","widget":{"value":">Debug: Select and Start Debugging","visible":false}})",
         .is_it = true},
        // lldb-vscode's crash report, sent as the console's output, is it;
        // the program's own output saying the same, or a line of the dump
        // after the report, is not.
        {.fault = "lldb-crashes-as-it-launches-or-quits",
         .seen =
             R"~({"body":{"category":"console","output":"PLEASE submit a bug report to https://github.com/llvm/llvm-project/issues/ and include the crash backtrace.\n"},"event":"output","seq":0,"type":"event"})~",
         .is_it = true},
        // As the adapter read it from its own stderr, in one piece with what followed.
        {.fault = "lldb-crashes-as-it-launches-or-quits",
         .seen =
             R"~({"body":{"category":"console","output":"PLEASE submit a bug report to https://github.com/llvm/llvm-project/issues/ and include the crash backtrace.\nStack dump:\n0.\t"},"event":"output","seq":0,"type":"event"})~",
         .is_it = true},
        {.fault = "lldb-crashes-as-it-launches-or-quits",
         .seen =
             R"~({"body":{"category":"stdout","output":"PLEASE submit a bug report to https://github.com/llvm/llvm-project/issues/ and include the crash backtrace.\n"},"event":"output","seq":0,"type":"event"})~",
         .is_it = false},
        {.fault = "lldb-crashes-as-it-launches-or-quits",
         .seen =
             R"~({"body":{"category":"console","output":" #0 0x00007f292baa5291 llvm::sys::PrintStackTrace(llvm::raw_ostream&, int) (/lib/x86_64-linux-gnu/libLLVM-14.so.1+0xea5291)"},"event":"output","seq":0,"type":"event"})~",
         .is_it = false},
    };
    for (const seen_case &c : cases) {
        EXPECT_EQ(shows_fault(c.fault, c.seen), c.is_it) << c.fault << " in:\n" << c.seen;
    }
}

// A recording of tests/recorded, whole.
std::string recorded(const std::string &file)
{
    std::ifstream in(std::string(SOURCE_DIR) + "/tests/recorded/" + file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << "tests/recorded/" << file << " is missing or empty";
    return text.str();
}

// The faults that the tools show by what they draw or send, read from
// their recorded screens and messages: each entry takes its tool's screen
// or messages where they show its fault, and the same tool's where they
// show another stop or another failure.

// A tool's screen or messages, and whether they show the fault.
struct read_case {
    std::string_view fault;
    std::string seen;
    bool is_it = false;
};

// Each case's screen or messages read for its fault: it is the fault, or
// not, as the case says.
void expect_each_read_as_given(const std::vector<read_case> &cases)
{
    for (const read_case &c : cases) {
        EXPECT_EQ(shows_fault(c.fault, c.seen), c.is_it) << c.fault << " in:\n" << c.seen;
    }
}

// The rows of a screen from the last that matches the pattern, down.
std::string from_the_last(const std::string &screen, std::string_view pattern)
{
    const std::vector<std::string> rows = lines_of(screen);
    size_t last = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (std::regex_search(rows[i], std::regex(pattern.begin(), pattern.end()))) {
            last = i;
        }
    }
    std::string from;
    for (size_t i = last; i < rows.size(); ++i) {
        from += rows[i] + "\n";
    }
    return from;
}

// Termdebug at greet's breakpoint, recorded: Neovim 0.7 with the
// breakpoint's sign lost, Vim 9.2 with it shown; each to be read from
// gdb's word of the breakpoint, and from its stop, down, as the frontends'
// test gives them. Line 33 current, and as a missed stop leaves it.
struct termdebug_screens {
    std::string frame;
    std::string word;
    std::string nvim;
    std::string vim;
    std::string nvim_unmarked;
    std::string vim_unmarked;
    // As gdb had not stopped: its stop's two rows gone.
    std::string nvim_no_stop;
    // After up, where gdb shows main's frame and the source window still
    // marks greet's line.
    std::string up_source;
    // Neovim 0.7 at its error placing the sign, the source at a path with
    // a space, read as the test reads text, without colours: gdb's window
    // shows no stop, and no stop is missed.
    std::string sign_error;
};

termdebug_screens recorded_termdebug_screens()
{
    termdebug_screens s;
    const std::string sgr = R"((?:\x1b\[[0-9;]*m)*)";
    s.frame = " at " + sgr + "/.*:" + sgr + R"(\d+)" + sgr + "$";
    s.word = R"(Breakpoint \d+ at .*, line )";
    s.nvim = recorded("nvim-0.7-known-name.log");
    s.vim = recorded("vim-9.2-known-name.log");
    const std::string nvim_ground = "\x1b[39m\x1b[44m    \x1b[93mif";
    const std::string vim_ground = "\x1b[48;5;81m    \x1b[38;5;130mif";
    EXPECT_NE(s.nvim.find(nvim_ground), std::string::npos);
    EXPECT_NE(s.vim.find(vim_ground), std::string::npos);
    s.nvim_unmarked = replace_all(s.nvim, nvim_ground, "\x1b[39m    \x1b[93mif");
    s.vim_unmarked = replace_all(s.vim, vim_ground, "    \x1b[38;5;130mif");
    for (const std::string &row : lines_of(s.nvim_unmarked)) {
        if (row.find("Breakpoint 1, ") == std::string::npos &&
            row.find("33          if") == std::string::npos) {
            s.nvim_no_stop += row + "\n";
        }
    }
    const std::string after_up = replace_all(
        replace_all(from_the_last(s.vim, s.frame), "greet\x1b[39m (", "main\x1b[39m ("), ":33\n", ":42\n");
    s.up_source = replace_all(after_up, "\n33          ", "\n42          ");
    s.sign_error = std::regex_replace(recorded("nvim-0.7-known-name-sign-error.log"), std::regex(sgr), "");
    return s;
}

// Termdebug's screens, Neovim 0.7's and Vim 9.2's: a stop missed where
// the source window does not mark the current line, and not where it
// does, whatever the sign column shows, nor where gdb never stopped;
// Neovim 0.7's breakpoint sign lost at the current line, or its error
// placing the sign.
TEST(known_faults, a_termdebug_screen_is_read_for_its_own_fault)
{
    const auto [frame, word, nvim, vim, nvim_unmarked, vim_unmarked, nvim_no_stop, up_source, sign_error] =
        recorded_termdebug_screens();
    expect_each_read_as_given({
        {.fault = "termdebug-misses-a-stop", .seen = from_the_last(nvim_unmarked, frame), .is_it = true},
        {.fault = "termdebug-misses-a-stop", .seen = from_the_last(vim_unmarked, frame), .is_it = true},
        {.fault = "termdebug-misses-a-stop", .seen = up_source, .is_it = true},
        // Neovim 0.7 on a busy machine, the first stop missed: the source
        // window empty, from gdb's stop down as the test gave it.
        {.fault = "termdebug-misses-a-stop",
         .seen = recorded("nvim-0.7-known-name-first-stop-missed.log"),
         .is_it = true},
        // The stop marked, whatever the sign column shows, is no missed stop.
        {.fault = "termdebug-misses-a-stop", .seen = from_the_last(nvim, frame), .is_it = false},
        {.fault = "termdebug-misses-a-stop", .seen = from_the_last(vim, frame), .is_it = false},
        {.fault = "termdebug-misses-a-stop", .seen = from_the_last(nvim_no_stop, frame), .is_it = false},
        {.fault = "termdebug-misses-a-stop", .seen = nvim_no_stop, .is_it = false},
        // gdb's frame without the source line that it prints under it.
        {.fault = "termdebug-misses-a-stop",
         .seen = replace_all(from_the_last(vim_unmarked, frame), "\n33          ", "\n"),
         .is_it = false},
        {.fault = "termdebug-misses-a-stop", .seen = from_the_last(nvim, word), .is_it = true},
        {.fault = "termdebug-misses-a-stop", .seen = from_the_last(vim, word), .is_it = false},
        {.fault = "neovim-07s-termdebug-loses-the-source-or-the-breakpoint",
         .seen = from_the_last(nvim, word),
         .is_it = true},
        // A sign lost where the line is not current, or gdb never stopped,
        // is not this.
        {.fault = "neovim-07s-termdebug-loses-the-source-or-the-breakpoint",
         .seen = from_the_last(nvim_unmarked, word),
         .is_it = false},
        {.fault = "neovim-07s-termdebug-loses-the-source-or-the-breakpoint",
         .seen = from_the_last(nvim_no_stop, word),
         .is_it = false},
        {.fault = "neovim-07s-termdebug-loses-the-source-or-the-breakpoint",
         .seen = from_the_last(vim, word),
         .is_it = false},
        {.fault = "neovim-07s-termdebug-loses-the-source-or-the-breakpoint",
         .seen = sign_error,
         .is_it = true},
        {.fault = "termdebug-misses-a-stop", .seen = sign_error, .is_it = false},
        {.fault = "neovim-07s-termdebug-loses-the-source-or-the-breakpoint",
         .seen = replace_all(sign_error, "_PlaceSign:", "_HandleCursor:"),
         .is_it = false},
    });
}

// lldb 14's gui, recorded at the program's end and after a step in: the
// run past main is the screen at the end, the continue not taken is the
// screen after step in, and neither is the other's; nor is a step out.
TEST(known_faults, lldbs_gui_screen_is_read_for_its_own_fault)
{
    const std::string end = recorded("lldb-gui-14-at-the-end.log");
    const std::string step_in = recorded("lldb-gui-14-after-step-in.log");
    expect_each_read_as_given({
        {.fault = "lldbs-gui-runs-past-main", .seen = end, .is_it = true},
        {.fault = "lldbs-gui-runs-past-main", .seen = step_in, .is_it = false},
        {.fault = "lldbs-gui-does-not-continue", .seen = step_in, .is_it = true},
        {.fault = "lldbs-gui-does-not-continue", .seen = end, .is_it = false},
        {.fault = "lldbs-gui-does-not-continue",
         .seen = replace_all(step_in, "step in", "step out"),
         .is_it = false},
    });
}

// The messages that an adapter's recorded log has it send, one to a line.
std::vector<std::string> sent_in(const std::string &file)
{
    std::vector<std::string> sent;
    for (const std::string &line : lines_of(recorded(file))) {
        if (line.starts_with("<-- ")) {
            sent.push_back(line.substr(4));
        }
    }
    return sent;
}

// What lldb-vscode 14 sent, launching through a platform, from the
// launch on: the stop at greet's breakpoint, its stack, the answer to
// abs, and the exit.
struct platform_run {
    std::string stop;
    std::string stack;
    std::string answer;
    // All of it; and as a run that never stopped at greet would have it.
    std::string whole;
    std::string without_the_stop;
    // greet's stack as the loader's.
    std::string loader_stack;
};

platform_run recorded_platform_run()
{
    const std::vector<std::string> sent = sent_in("lldb-dap-14-platform-known-name.log");
    const auto first = [&](const std::string &part) {
        const auto found = std::ranges::find_if(
            sent, [&](const std::string &m) { return m.find(part) != std::string::npos; });
        EXPECT_NE(found, sent.end()) << part;
        return found == sent.end() ? std::string() : *found;
    };
    platform_run run;
    run.stop = first(R"("reason":"breakpoint")");
    run.stack = first(R"("command":"stackTrace")");
    run.answer = first(R"("result":"5")");
    for (const std::string &m : sent) {
        run.whole += m + "\n";
        if (m != run.stop) {
            run.without_the_stop += m + "\n";
        }
    }
    run.loader_stack = replace_all(replace_all(run.stack, "::greet(char *)", "_dl_start"), R"("main")",
                                   R"("_dl_start_user")");
    return run;
}

// As a busy run recorded it losing the loader: greet's breakpoint taken
// in the loader, with main below.
struct stop_and_stack {
    std::string stop;
    std::string stack;
};

stop_and_stack recorded_stop_in_the_loader()
{
    stop_and_stack lost;
    for (const std::string &line : lines_of(recorded("lldb-dap-14-platform-no-argument-loader-stop.log"))) {
        if (line.find(R"("reason":"breakpoint")") != std::string::npos && lost.stop.empty()) {
            lost.stop = line.substr(4);
        } else if (line.find(R"("stackFrames")") != std::string::npos && lost.stack.empty()) {
            lost.stack = line.substr(4);
        }
    }
    return lost;
}

// lldb-vscode 14 through a platform: the dynamic loader lost where the
// run never stops at greet, where greet's breakpoint is taken in the
// loader, or where abs is unknown at the stop; not a run that stops at
// greet, nor another name unknown.
TEST(known_faults, an_adapters_messages_are_read_for_a_lost_dynamic_loader)
{
    const auto [stop, stack, answer, whole, without_the_stop, loader_stack] = recorded_platform_run();
    const auto [lost_stop, lost_stack] = recorded_stop_in_the_loader();
    const std::string abs_unknown =
        R"({"command":"evaluate","message":"error: <user expression 0>:1:29: use of undeclared identifier 'abs'","request_seq":19,"seq":0,"success":false,"type":"response"})";
    expect_each_read_as_given({
        {.fault = "lldb-vscode-14-loses-the-dynamic-loader", .seen = whole, .is_it = false},
        {.fault = "lldb-vscode-14-loses-the-dynamic-loader", .seen = without_the_stop, .is_it = true},
        {.fault = "lldb-vscode-14-loses-the-dynamic-loader", .seen = stop + "\n" + stack, .is_it = false},
        {.fault = "lldb-vscode-14-loses-the-dynamic-loader",
         .seen = stop + "\n" + loader_stack,
         .is_it = true},
        {.fault = "lldb-vscode-14-loses-the-dynamic-loader",
         .seen = lost_stop + "\n" + lost_stack,
         .is_it = true},
        {.fault = "lldb-vscode-14-loses-the-dynamic-loader", .seen = answer, .is_it = false},
        {.fault = "lldb-vscode-14-loses-the-dynamic-loader", .seen = abs_unknown, .is_it = true},
        // Another name unknown at the stop is no lost libc.
        {.fault = "lldb-vscode-14-loses-the-dynamic-loader",
         .seen = replace_all(abs_unknown, "'abs'", "'f'"),
         .is_it = false},
    });
}

// lldb-dap 21 through a server, recorded: its first stop, the server's
// SIGSTOP, is the stop shown twice where it comes twice, not once nor
// before another stop; a stop with no reason is one that gives none, or
// greet's stack as the loader's, and not the server's stop alone nor
// greet's stack as lldb-vscode 14 sent it.
TEST(known_faults, an_adapters_stops_through_a_server_are_read_for_their_own_fault)
{
    const auto [stop, stack, answer, whole, without_the_stop, loader_stack] = recorded_platform_run();
    const std::vector<std::string> sent = sent_in("lldb-dap-21-server-known-name.log");
    std::vector<std::string> served;
    std::ranges::copy_if(sent, std::back_inserter(served), [](const std::string &m) {
        return m.find(R"("event":"stopped")") != std::string::npos;
    });
    ASSERT_GE(served.size(), 2U);
    const std::string server_stop = served[0];
    const std::string unreasoned =
        R"({"body":{"allThreadsStopped":true,"threadId":2831},"event":"stopped","seq":0,"type":"event"})";
    const std::string loader_main_stack =
        R"({"body":{"stackFrames":[{"column":3,"id":524288,"line":1876,"name":"dl_main","source":{"name":"rtld.c","path":"elf/elf/rtld.c"}},{"column":4,"id":524289,"line":140,"name":"_dl_sysdep_start","source":{"name":"dl-sysdep.c","path":"sysdeps/unix/sysv/linux/dl-sysdep.c"}},{"column":16,"id":524290,"line":497,"name":"_dl_start_final","source":{"name":"rtld.c","path":"elf/elf/rtld.c"}},{"column":10,"id":524291,"line":584,"name":"_dl_start","source":{"name":"rtld.c","path":"elf/elf/rtld.c"}},{"column":0,"id":524292,"line":0,"name":"_start","source":{"name":"_start","sourceReference":1}}],"totalFrames":5},"command":"stackTrace","request_seq":5,"seq":0,"success":true,"type":"response"})";
    const std::string loader_debug_state_stack =
        R"({"body":{"stackFrames":[{"column":1,"id":524288,"line":117,"name":"__GI__dl_debug_state","source":{"name":"dl-debug.c","path":"elf/elf/dl-debug.c"}},{"column":3,"id":524289,"line":2445,"name":"dl_main","source":{"name":"rtld.c","path":"elf/elf/rtld.c"}},{"column":4,"id":524290,"line":140,"name":"_dl_sysdep_start","source":{"name":"dl-sysdep.c","path":"sysdeps/unix/sysv/linux/dl-sysdep.c"}},{"column":16,"id":524291,"line":497,"name":"_dl_start_final","source":{"name":"rtld.c","path":"elf/elf/rtld.c"}},{"column":10,"id":524292,"line":584,"name":"_dl_start","source":{"name":"rtld.c","path":"elf/elf/rtld.c"}},{"column":0,"id":524293,"line":0,"name":"_start","source":{"name":"_start","sourceReference":1}}],"totalFrames":6},"command":"stackTrace","request_seq":5,"seq":0,"success":true,"type":"response"})";
    expect_each_read_as_given({
        {.fault = "lldbs-adapters-show-a-servers-first-stop-twice",
         .seen = server_stop + "\n" + served[1],
         .is_it = true},
        {.fault = "lldbs-adapters-show-a-servers-first-stop-twice", .seen = server_stop, .is_it = false},
        {.fault = "lldbs-adapters-show-a-servers-first-stop-twice",
         .seen = server_stop + "\n" + stop,
         .is_it = false},
        // The server's SIGSTOP is a stop that lldb's adapter gives no reason
        // for only after a stop with none.
        {.fault = "lldbs-adapters-stop-with-no-reason-through-a-server", .seen = server_stop, .is_it = false},
        {.fault = "lldbs-adapters-stop-with-no-reason-through-a-server",
         .seen = unreasoned + "\n" + server_stop,
         .is_it = true},
        {.fault = "lldbs-adapters-stop-with-no-reason-through-a-server", .seen = unreasoned, .is_it = true},
        {.fault = "lldbs-adapters-stop-with-no-reason-through-a-server", .seen = stack, .is_it = false},
        {.fault = "lldbs-adapters-stop-with-no-reason-through-a-server", .seen = loader_stack, .is_it = true},
        // lldb-vscode 14's step in the loader's main, on a busy machine
        // under the container's filter, as it gave the stack.
        {.fault = "lldbs-adapters-stop-with-no-reason-through-a-server",
         .seen = loader_main_stack,
         .is_it = true},
        {.fault = "lldbs-adapters-stop-with-no-reason-through-a-server",
         .seen = replace_all(loader_main_stack, R"("name":"_dl_start")", R"("name":"_dl_start_user")"),
         .is_it = false},
        // And in the loader's word to a debugger of its libraries, which
        // its main calls, on a busy machine.
        {.fault = "lldbs-adapters-stop-with-no-reason-through-a-server",
         .seen = loader_debug_state_stack,
         .is_it = true},
        {.fault = "lldbs-adapters-stop-with-no-reason-through-a-server",
         .seen =
             replace_all(loader_debug_state_stack, R"("name":"__GI__dl_debug_state")", R"("name":"greet")"),
         .is_it = false},
        {.fault = "lldbs-adapters-stop-with-no-reason-through-a-server",
         .seen = replace_all(loader_main_stack, R"("name":"dl_main")", R"("name":"greet")"),
         .is_it = false},
    });
}

// What an adapter sent from the test's last continue on, one to a line.
std::string sent_since_the_last_continue(const std::string &file)
{
    std::string since;
    for (const std::string &line : lines_of(recorded(file))) {
        if (line.starts_with("--> ") && line.find(R"("command":"continue")") != std::string::npos) {
            since.clear();
        } else if (line.starts_with("<-- ")) {
            since += line.substr(4) + "\n";
        }
    }
    return since;
}

// The messages, one to a line, but those with the part in them.
std::string without(const std::string &messages, std::string_view part)
{
    std::string kept;
    for (const std::string &line : lines_of(messages)) {
        kept += line.find(part) == std::string::npos ? line + "\n" : "";
    }
    return kept;
}

// An adapter's end, from the test's last continue on: its crash's words,
// on stderr or sent as its output, or an answer missing after the
// program's exit; not a clean end, another failure's words, or an end cut
// before the exit. Recorded: lldb-vscode 14's clean end, lldb-dap 19's
// crash after it answered the disconnect, lldb-dap 21's clean end.
TEST(known_faults, an_adapters_end_is_read_for_a_crash_on_disconnect)
{
    const std::string clean_end = sent_since_the_last_continue("lldb-dap-14-known-name.log");
    const std::string crashed_end = sent_since_the_last_continue("lldb-dap-19-known-name.log");
    const std::string newer_end = sent_since_the_last_continue("lldb-dap-21-known-name.log");
    const std::string unanswered_continue = without(clean_end, R"("command":"continue")");
    const std::string unanswered_disconnect = without(clean_end, R"("command":"disconnect")");
    // The signal that ended it, as the test gives it after what it sent.
    const std::string aborted = "Aborted\n";
    const std::string busy_end =
        R"({"body":{"category":"stdout","output":"I don't know you!"},"event":"output","seq":0,"type":"event"})"
        "\n"
        R"({"body":{"allThreadsContinued":true},"command":"continue","request_seq":30,"seq":0,"success":true,"type":"response"})"
        "\n"
        R"({"body":{"allThreadsContinued":true,"threadId":38863},"event":"continued","seq":0,"type":"event"})"
        "\n"
        R"({"body":{"exitCode":0},"event":"exited","seq":0,"type":"event"})"
        "\n"
        R"({"event":"terminated","seq":0,"type":"event"})"
        "\n"
        R"({"command":"disconnect","request_seq":31,"seq":0,"success":true,"type":"response"})"
        "\n";
    const std::string exit_before_the_answer =
        R"({"body":{"category":"stdout","output":"Hello Zelvaine!"},"event":"output","seq":0,"type":"event"})"
        "\n"
        R"({"body":{"exitCode":0},"event":"exited","seq":0,"type":"event"})"
        "\n"
        R"({"body":{"allThreadsContinued":true},"command":"continue","request_seq":31,"seq":0,"success":true,"type":"response"})"
        "\n"
        R"({"event":"terminated","seq":0,"type":"event"})"
        "\n";
    // lldb-dap 19's crash as a busy run in Debian 13's root sent it, two
    // lines of its stderr in one message.
    const std::string two_lines_at_once =
        R"({"body":{"category":"stderr","output":"free(): invalid pointer\nPLEASE submit a bug report to https://github.com/llvm/llvm-project/issues/ and include the crash backtrace.\n"},"event":"output","seq":0,"type":"event"})";
    const std::string lost_connection =
        R"({"body":{"category":"stderr","output":"error: lost connection\n"},"event":"output","seq":0,"type":"event"})";
    expect_each_read_as_given({
        {.fault = "lldbs-adapters-crash-on-disconnect", .seen = clean_end, .is_it = false},
        {.fault = "lldbs-adapters-crash-on-disconnect", .seen = newer_end, .is_it = false},
        {.fault = "lldbs-adapters-crash-on-disconnect", .seen = crashed_end, .is_it = true},
        {.fault = "lldbs-adapters-crash-on-disconnect",
         .seen = clean_end + "pure virtual method called\nterminate called recursively\n",
         .is_it = true},
        {.fault = "lldbs-adapters-crash-on-disconnect",
         .seen = clean_end + two_lines_at_once + "\n",
         .is_it = true},
        // lldb-vscode 14's through a server, its words sent as the console's.
        {.fault = "lldbs-adapters-crash-on-disconnect",
         .seen =
             clean_end +
             R"({"body":{"category":"console","output":"terminate called without an active exception\n"},"event":"output","seq":0,"type":"event"})"
             "\n",
         .is_it = true},
        {.fault = "lldbs-adapters-crash-on-disconnect",
         .seen =
             clean_end +
             R"({"body":{"category":"console","output":"error: lost connection\n"},"event":"output","seq":0,"type":"event"})"
             "\n",
         .is_it = false},
        // Where it wrote nothing, the signal tells it from a clean end:
        // no answer to continue, or to disconnect, or both answered.
        {.fault = "lldbs-adapters-crash-on-disconnect", .seen = unanswered_continue + aborted, .is_it = true},
        {.fault = "lldbs-adapters-crash-on-disconnect", .seen = unanswered_continue, .is_it = false},
        {.fault = "lldbs-adapters-crash-on-disconnect",
         .seen = unanswered_disconnect + aborted,
         .is_it = true},
        {.fault = "lldbs-adapters-crash-on-disconnect", .seen = unanswered_disconnect, .is_it = false},
        {.fault = "lldbs-adapters-crash-on-disconnect", .seen = clean_end + aborted, .is_it = true},
        {.fault = "lldbs-adapters-crash-on-disconnect", .seen = clean_end + "Killed\n", .is_it = false},
        // lldb-dap 19's on a busy machine: the continue's answer among
        // the events, both answered, nothing written.
        {.fault = "lldbs-adapters-crash-on-disconnect", .seen = busy_end + aborted, .is_it = true},
        // lldb-vscode 14's on a busy machine: the continue's answer between
        // the exit and the end, none to disconnect, nothing written.
        {.fault = "lldbs-adapters-crash-on-disconnect",
         .seen = exit_before_the_answer + aborted,
         .is_it = true},
        {.fault = "lldbs-adapters-crash-on-disconnect", .seen = exit_before_the_answer, .is_it = false},
        // A busy run's: the answer to continue came last, after the
        // session's end, and none to disconnect.
        {.fault = "lldbs-adapters-crash-on-disconnect",
         .seen =
             without(unanswered_disconnect, R"("command":"continue")") +
             R"({"body":{"allThreadsContinued":true},"command":"continue","request_seq":31,"seq":0,"success":true,"type":"response"})"
             "\n" +
             aborted,
         .is_it = true},
        {.fault = "lldbs-adapters-crash-on-disconnect",
         .seen =
             without(unanswered_disconnect, R"("command":"continue")") +
             R"({"body":{"allThreadsContinued":true},"command":"continue","request_seq":31,"seq":0,"success":true,"type":"response"})"
             "\n"
             R"({"event":"exited","seq":0,"type":"event"})"
             "\n" +
             aborted,
         .is_it = false},
        {.fault = "lldbs-adapters-crash-on-disconnect",
         .seen = without(unanswered_continue, R"("event":"exited")") + aborted,
         .is_it = false},
        {.fault = "lldbs-adapters-crash-on-disconnect",
         .seen = without(unanswered_disconnect, R"("event":"terminated")") + aborted,
         .is_it = false},
        {.fault = "lldbs-adapters-crash-on-disconnect",
         .seen = clean_end + lost_connection + "\n",
         .is_it = false},
        {.fault = "lldbs-adapters-crash-on-disconnect",
         .seen = clean_end + "error: lost connection\n",
         .is_it = false},
    });
}

// A test says first which faults it may meet, on the releases it runs:
// the report has each as expected where the list gives it for the release,
// whether or not it strikes; a sighting of one not said so fails, and one
// said so goes into the report with its release.
TEST(known_faults, a_test_says_what_it_may_meet_before_it_meets_it)
{
    const report_apart report("may meet report.txt");
    const sighting crash{.fault = "lldb-crashes-as-it-launches-or-quits",
                         .tool = "lldb",
                         .seen = "corrupted double-linked list"};
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(known_fault_on(crash, "lldb-14")),
                            "met the known fault lldb-crashes-as-it-launches-or-quits on lldb-14 without "
                            "first saying that it may (may_meet)");
    may_meet("lldb-14", {"lldb-crashes-as-it-launches-or-quits", "lldbs-gui-runs-past-main"});
    may_meet("lldb-19", {"lldb-crashes-as-it-launches-or-quits"}); // not a release of the entry's
    may_meet("lldb-14", {"lldbs-gui-runs-past-main"});             // said twice, written once
    EXPECT_NONFATAL_FAILURE(may_meet("lldb-14", {"no-such-fault"}), "no known fault is named no-such-fault");
    EXPECT_TRUE(known_fault_on(crash, "lldb-14"));
    EXPECT_EQ(report.lines(),
              (std::vector<std::string>{
                  "expected\tlldb-crashes-as-it-launches-or-quits\tlldb-14",
                  "expected\tlldbs-gui-runs-past-main\tlldb-14",
                  "fault\tlldb-crashes-as-it-launches-or-quits\tlldb-14\tcorrupted double-linked list",
              }));
}

// A retry names the entry that it gets past, one that the test said it may
// meet: it goes into the report as a retry, with its release; one that
// names none, or an entry not said, fails and is not taken.
TEST(known_faults, a_retry_names_its_entry_or_fails)
{
    const report_apart report("retry report.txt");
    const auto attempts_with = [](const sighting &cut) {
        int made = 0;
        with_retries(3, [&](bool, std::optional<sighting> &cut_short) {
            if (++made == 1) {
                cut_short = cut;
            }
        });
        return made;
    };
    const sighting unnamed{.fault = "", .tool = "bpftrace", .seen = "Attaching 3 probes...\nHello Zelvaine!"};
    int made = 0;
    EXPECT_NONFATAL_FAILURE(made = attempts_with(unnamed),
                            "a retry names the entry of the fault that it gets past");
    EXPECT_EQ(made, 1) << "a retry that names no entry was taken";
    const sighting nothing{.fault = "bpftrace-sees-nothing",
                           .tool = "bpftrace",
                           .seen = "Attaching 3 probes...\nHello Zelvaine!",
                           .release = "bpftrace-0.23"};
    EXPECT_NONFATAL_FAILURE(made = attempts_with(nothing), "without first saying that it may");
    EXPECT_EQ(made, 1) << "a retry of an entry that the test did not say it may meet was taken";
    may_meet("bpftrace-0.23", {"bpftrace-sees-nothing"});
    EXPECT_EQ(attempts_with(nothing), 2);
    EXPECT_EQ(report.lines(),
              (std::vector<std::string>{"expected\tbpftrace-sees-nothing\tbpftrace-0.23",
                                        "retry\tbpftrace-sees-nothing\tbpftrace-0.23\tAttaching 3 "
                                        "probes...\\nHello Zelvaine!"}));
    // A fault that cuts every attempt short fails the test.
    EXPECT_NONFATAL_FAILURE(
        with_retries(2, [&](bool, std::optional<sighting> &cut_short) { cut_short = nothing; }),
        "cut 2 attempts in a row short");
}

// Each tool says its release in the form that the list's words take.
TEST(known_faults, each_tool_says_its_release)
{
    const std::vector<std::pair<std::string, std::string>> tools{{"lldb", R"(lldb-\d+)"},
                                                                 {"lldb-dap", R"(lldb-dap-\d+)"},
                                                                 {"lldb-server", R"(lldb-server-\d+)"},
                                                                 {"gdb", R"(gdb-\d+)"},
                                                                 {"vim", R"(vim-\d+\.\d+)"},
                                                                 {"nvim", R"(nvim-\d+\.\d+)"},
                                                                 {"bpftrace", R"(bpftrace-\d+\.\d+)"}};
    for (const auto &[tool, form] : tools) {
        if (!tool.starts_with("lldb") && !on_path(tool)) {
            continue;
        }
        const std::string word = release_word(tool);
        EXPECT_TRUE(std::regex_match(word, std::regex(form))) << tool << " said '" << word << "'";
    }
}

} // namespace

namespace
{

// The end of a run sums the report up by entry and says where it is, and
// where what the failing tests saw is kept; CTest empties both as a run
// starts and runs the summing up as it ends.
TEST(test_report, the_end_of_a_run_says_how_often_each_fault_struck_and_where_the_report_is)
{
    const std::string directory = test_home() + "/report test";
    std::filesystem::create_directories(directory + "/kept");
    const std::string file = directory + "/test-report.txt";
    const auto summed = [&](const std::string &kept) {
        return finish(spawn("cmake",
                            {"-Dreport=" + file, "-Dkept=" + kept, "-P",
                             std::string(SOURCE_DIR) + "/tests/report.cmake"},
                            out_to::pipe_with_stderr),
                      std::chrono::seconds{60})
            .out;
    };
    const std::string none = summed(directory + "/none");
    EXPECT_NE(none.find("No known fault was met and no test retried; the report is " + file),
              std::string::npos)
        << none;
    EXPECT_EQ(none.find("kept in"), std::string::npos) << none;

    // What the tests wrote: a fault that struck twice, a retry, what the
    // tests that ran said they may meet, one entry on two releases, and the
    // rows of the table of differences that they compared by and met.
    const std::string greet_row = "lldb, variant: intro`::greet(name= => intro`greet(name=";
    const std::string killed_row = "lldb, variant: status = 9 (0x00000009) => status = 9 (0x00000009) killed";
    std::ofstream(file)
        << "fault\ta.x/1\tbpftrace-names-an-address\tbpftrace-0.23\tgreet(Zelvaine) returned 0x55d4c5a661b5\n"
        << "retry\tb.y\tlldbs-gui-runs-past-main\tlldb-14\tran the program to its end at f\n"
        << "fault\tc.z\tbpftrace-names-an-address\tbpftrace-0.23\tgreet(Bob) returned 0x55d4c5a661b5; and "
           "on\n"
        << "expected\tb.y\tlldbs-gui-runs-past-main\tlldb-14\n"
        << "expected\td.w\tlldbs-gui-runs-past-main\tlldb-19\n"
        << "expected\td.w\tlldbs-gui-does-not-continue\tlldb-14\n"
        << "expected\ta.x/1\tbpftrace-names-an-address\tbpftrace-0.23\n"
        << "row-expected\te.v\t" << greet_row << "\tlldb-19\n"
        << "row-expected\te.v\t" << killed_row << "\tlldb-19\n"
        << "row-met\te.v\t" << greet_row << "\tlldb-19\n"
        << "row-expected\tf.u\t" << greet_row << "\tlldb-21\n";
    const std::string two = summed(directory + "/kept");
    EXPECT_NE(two.find("3 in all, test by test in " + file + ":"), std::string::npos) << two;
    EXPECT_NE(two.find("  2 x fault bpftrace-names-an-address (bpftrace-0.23)\n"), std::string::npos) << two;
    EXPECT_NE(two.find("  1 x retry lldbs-gui-runs-past-main (lldb-14)\n"), std::string::npos) << two;
    EXPECT_NE(two.find("is kept in " + directory + "/kept"), std::string::npos) << two;
    // Of the faults that the tests said they may meet, by entry and
    // release, those that never struck: an entry that struck on one
    // release is named still for the other.
    EXPECT_NE(two.find("never struck in it (KPASS; the entry may be stale):\n"
                       "  lldbs-gui-does-not-continue (lldb-14)\n"
                       "  lldbs-gui-runs-past-main (lldb-19)\n"
                       "Rows"),
              std::string::npos)
        << two;
    // Each row, by release, as met or not.
    EXPECT_NE(two.find("met or never met in it:\n"
                       "  met        " +
                       greet_row + " (lldb-19)\n  never met  " + greet_row + " (lldb-21)\n  never met  " +
                       killed_row + " (lldb-19)\n"),
              std::string::npos)
        << two;

    std::ifstream custom(std::filesystem::path(TEST_REPORT).parent_path() / "CTestCustom.cmake");
    std::stringstream text;
    text << custom.rdbuf();
    for (const std::string &named :
         {std::string(TEST_REPORT), std::string(KEPT_DIR), std::string("report.cmake"),
          std::string("CTEST_CUSTOM_PRE_TEST"), std::string("CTEST_CUSTOM_POST_TEST")}) {
        EXPECT_NE(text.str().find(named), std::string::npos) << "CTestCustom.cmake does not name " << named;
    }
}

// A run starts by emptying what the last one kept, but where a test of the
// last run failed, its folder and report are kept beside the next runs, in
// place of an older failing run's, until another run has a test fail.
TEST(test_report, a_failing_runs_evidence_outlives_the_passing_runs_after_it)
{
    const std::filesystem::path directory = test_home() + "/runs";
    const std::filesystem::path kept = directory / "kept";
    const std::filesystem::path last_failed = directory / "kept-last-failed";
    const std::filesystem::path report = directory / "test-report.txt";
    const auto run = [&](const char *at) {
        return finish(
            spawn("cmake",
                  {"-Dreport=" + report.string(), "-Dkept=" + kept.string(), "-Dat=" + std::string(at), "-P",
                   std::string(SOURCE_DIR) + "/tests/report.cmake"},
                  out_to::pipe_with_stderr),
            std::chrono::seconds{60});
    };
    // A run in which a.x failed and b.y retried, then one in which c.z
    // only retried.
    const auto ran = [&](const std::vector<std::pair<std::string, std::string>> &files) {
        for (const auto &[test, file] : files) {
            std::filesystem::create_directories(kept / test);
            std::ofstream(kept / test / file) << "what " << test << " saw";
        }
        std::ofstream(report) << "retry\tb.y\tlldbs-gui-runs-past-main\tran the program to its end at f\n";
    };
    ran({{"a.x", "1-terminal-shell.log"}, {"a.x", "failures.txt"}, {"b.y", "1-terminal-shell.log"}});
    ASSERT_TRUE(exited_zero(run("start").status));
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_FALSE(std::filesystem::exists(report));
    EXPECT_TRUE(std::filesystem::exists(last_failed / "a.x" / "failures.txt"));
    EXPECT_TRUE(std::filesystem::exists(last_failed / "b.y" / "1-terminal-shell.log"));
    EXPECT_TRUE(std::filesystem::exists(last_failed / "test-report.txt"));

    ran({{"c.z", "1-terminal-shell.log"}});
    ASSERT_TRUE(exited_zero(run("start").status));
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_TRUE(std::filesystem::exists(last_failed / "a.x" / "failures.txt"));
    EXPECT_FALSE(std::filesystem::exists(last_failed / "c.z")) << "a run with no failure took the place";
    const std::string passed = run("end").out;
    EXPECT_NE(passed.find("The last run in which a test failed is kept in " + last_failed.string()),
              std::string::npos)
        << passed;

    ran({{"d.w", "failures.txt"}});
    const std::string failed = run("end").out;
    EXPECT_EQ(failed.find("The last run in which a test failed"), std::string::npos)
        << "a failing run's end points to an older one:\n"
        << failed;
    ASSERT_TRUE(exited_zero(run("start").status));
    EXPECT_TRUE(std::filesystem::exists(last_failed / "d.w" / "failures.txt"));
    EXPECT_FALSE(std::filesystem::exists(last_failed / "a.x")) << "an older failing run was kept too";
}

// Each test's time under CTest is the one its waits are bounded by: what
// the test learns from its environment is the limit that CTest holds it to,
// and the slot it takes is one of the slots file's.
TEST(test_time, is_ctests_limit_for_the_test)
{
    const char *given = std::getenv("INTRO_TEST_SECONDS");
    if (given == nullptr) {
        GTEST_SKIP() << "run by hand: CTest gives each test its time";
    }
    // Asked of the tests' own directory, which holds no CTestCustom.cmake:
    // the build's top would run the report's start and end again.
    const std::filesystem::path build = std::filesystem::path(TEST_REPORT).parent_path();
    const result listed = finish(spawn("ctest",
                                       {"--test-dir", (build / "tests").string(), "--show-only=json-v1", "-R",
                                        "^test_time\\.is_ctests_limit_for_the_test$"},
                                       out_to::pipe),
                                 std::chrono::seconds{60});
    const nlohmann::json shown = nlohmann::json::parse(listed.out, nullptr, false);
    ASSERT_TRUE(shown.is_object()) << "ctest said:\n" << listed.out << listed.err;
    const nlohmann::json tests = shown.value("tests", nlohmann::json::array());
    ASSERT_EQ(tests.size(), 1U) << listed.out << listed.err;
    std::map<std::string, nlohmann::json> properties;
    for (const nlohmann::json &property : tests[0].value("properties", nlohmann::json::array())) {
        properties[property.value("name", "")] = property["value"];
    }
    ASSERT_TRUE(properties.contains("TIMEOUT")) << tests[0].dump();
    EXPECT_EQ(std::strtol(given, nullptr, 10), properties["TIMEOUT"].get<long>());
    EXPECT_EQ(test_time(), std::chrono::seconds{properties["TIMEOUT"].get<long>()})
        << "the time that the test's waits are bounded by is not CTest's limit";

    // Under the check preset, CTest hands out the slots of the file that
    // configuring wrote: as many as CTEST_PARALLEL_LEVEL said as it
    // configured, else twice the cores that it could use, and at least 8,
    // whatever the run of ctest itself is given.
    const char *slot = std::getenv("CTEST_RESOURCE_GROUP_0_SLOTS");
    if (slot != nullptr) {
        EXPECT_STREQ(slot, "id:tests,slots:1");
        std::ifstream file(build / "test-slots.json");
        const nlohmann::json slots = nlohmann::json::parse(file, nullptr, false);
        const long handed = slots.is_object() ? slots["local"][0]["slots"][0].value("slots", 0L) : 0L;
        std::ifstream configured(build / "test-slots-configured.txt");
        std::string level;
        std::string cores;
        std::getline(configured, level);
        std::getline(configured, cores);
        if (!level.empty()) {
            EXPECT_EQ(handed, std::strtol(level.c_str(), nullptr, 10)) << slots.dump();
        } else {
            ASSERT_FALSE(cores.empty()) << "configuring wrote neither CTEST_PARALLEL_LEVEL nor the cores";
            EXPECT_EQ(handed, std::max(2 * std::strtol(cores.c_str(), nullptr, 10), 8L))
                << slots.dump() << ", configured on " << cores << " cores";
        }
    }
}

} // namespace
