// The debugger sessions that README.md shows, run the way it says to start
// them and compared with what it shows, line by line. Each session is three
// indented blocks, each after a marker line: "<!-- session gdb: start -->" (the
// shell command), "... commands -->" (what the user pastes) and
// "... transcript -->" (what the terminal then shows).

#include "debug_runs.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// What the README calls the checkout and the program; its transcripts show
// these where the debugger prints the real ones.
constexpr const char *readme_checkout = "/home/you/intro";
constexpr const char *readme_program = "build/default/intro";

struct block {
    size_t first = 0; // README line number of the block's first line
    std::vector<std::string> lines;
};

// The indented block that follows the marker line, without its indent.
block marked_block(const std::vector<std::string> &readme, const std::string &marker)
{
    block b;
    auto at = std::find(readme.begin(), readme.end(), "<!-- " + marker + " -->");
    if (at == readme.end()) {
        return b;
    }
    for (++at; at != readme.end() && at->empty(); ++at) {
    }
    b.first = static_cast<size_t>(at - readme.begin()) + 1;
    for (; at != readme.end(); ++at) {
        if (at->starts_with("    ")) {
            b.lines.push_back(at->substr(4));
        } else if (at->empty() && at + 1 != readme.end() && (at + 1)->starts_with("    ")) {
            b.lines.emplace_back();
        } else {
            break;
        }
    }
    return b;
}

// The words of a shell command line that uses only spaces and single quotes.
std::vector<std::string> words_of(const std::string &command)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool any = false;
    for (char ch : command) {
        if (ch == '\'') {
            quoted = !quoted;
            any = true;
        } else if (ch == ' ' && !quoted) {
            if (any) {
                words.push_back(word);
            }
            word.clear();
            any = false;
        } else {
            word += ch;
            any = true;
        }
    }
    if (any) {
        words.push_back(word);
    }
    return words;
}

// A line as a terminal shows it: tabs to the next multiple of 8, no trailing blanks.
std::string as_shown(const std::string &line)
{
    std::string shown;
    for (char ch : line) {
        if (ch == '\t') {
            shown.append(8 - shown.size() % 8, ' ');
        } else {
            shown += ch;
        }
    }
    shown.erase(shown.find_last_not_of(' ') + 1);
    return shown;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// What the README says will differ: addresses (null stays), paths and process ids.
std::string masked(std::string line, bool from_readme)
{
    const std::string program =
        from_readme ? std::string(readme_checkout) + "/" + readme_program : INTRO_PATH;
    line = replace_all(line, program, "<program>");
    if (from_readme) {
        line = replace_all(line, readme_program, "<program>");
    }
    line = replace_all(line, from_readme ? readme_checkout : SOURCE_DIR, "<checkout>");
    line = masked_addresses(line);
    return std::regex_replace(line, std::regex("([Pp]rocess) \\d+"), "$1 _");
}

// Lines that the README says some machines add: gdb's where a container
// forbids turning off address-space randomisation, and lldb's on Debian 12.
bool is_noise(const std::string &line)
{
    static const std::vector<std::string> noise{
        "warning: Error disabling address space randomization: Operation not permitted",
        "Traceback (most recent call last):", "  File \"<string>\", line 1, in <module>",
        "ModuleNotFoundError: No module named 'lldb.embedded_interpreter'"};
    return std::find(noise.begin(), noise.end(), line) != noise.end();
}

std::vector<std::string> readme_lines()
{
    std::ifstream in(std::string(SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    return lines_of(text.str());
}

class readme_test : public testing::TestWithParam<std::string>
{
};

TEST_P(readme_test, session_prints_what_the_readme_shows)
{
    const std::string debugger = GetParam();
    const std::vector<std::string> readme = readme_lines();
    const block start = marked_block(readme, "session " + debugger + ": start");
    const block commands = marked_block(readme, "session " + debugger + ": commands");
    const block transcript = marked_block(readme, "session " + debugger + ": transcript");
    ASSERT_EQ(start.lines.size(), 1U) << "README.md: no one-line start block for " << debugger;
    ASSERT_FALSE(commands.lines.empty()) << "README.md: no commands block for " << debugger;
    ASSERT_FALSE(transcript.lines.empty()) << "README.md: no transcript block for " << debugger;

    // VAR=value words first, as the shell takes them, then the debugger's own.
    std::vector<std::string> words = words_of(start.lines[0]);
    const auto assignments = std::find_if(
        words.begin(), words.end(), [](const std::string &w) { return w.find('=') == std::string::npos; });
    std::vector<std::string> env = environment_with({words.begin(), assignments});
    words.erase(words.begin(), assignments);
    ASSERT_FALSE(words.empty());
    ASSERT_EQ(words[0], debugger) << start.lines[0];
    std::replace(words.begin(), words.end(), std::string(readme_program), std::string(INTRO_PATH));

    // gdb runs each pasted line as it arrives at its prompt; echo shows the
    // line after the prompt as the terminal would. lldb shows it by itself.
    std::vector<std::string> pasted;
    for (const std::string &command : commands.lines) {
        if (debugger == "gdb") {
            pasted.insert(pasted.end(), {"-ex", "echo (gdb) " + replace_all(command, "\\", "\\\\") + "\\n"});
        }
        pasted.insert(pasted.end(), {debugger == "gdb" ? "-ex" : "-o", command});
    }
    if (debugger == "lldb") {
        pasted.emplace_back("--batch");
    }
    words.insert(words.begin() + 1, pasted.begin(), pasted.end());
    std::vector<char *> envp = argv_of(env);
    const std::vector<std::string> args(words.begin() + 1, words.end());
    const result r = finish(spawn(words[0], args, out_to::pipe_with_stderr, "", envp.data()));
    EXPECT_TRUE(exited_zero(r.status)) << r.out;

    // gdb wraps a long frame line before " at", as wide as the paths make it.
    std::vector<std::string> shown;
    for (const std::string &line : lines_of(r.out)) {
        if (line.starts_with("    at ") && !shown.empty()) {
            shown.back() += line.substr(3);
        } else if (!is_noise(line)) {
            shown.push_back(as_shown(line));
        }
    }
    const size_t common = std::min(shown.size(), transcript.lines.size());
    for (size_t i = 0; i < common; ++i) {
        ASSERT_EQ(masked(transcript.lines[i], true), masked(shown[i], false))
            << "README.md line " << transcript.first + i << " shows:\n  " << transcript.lines[i] << "\n"
            << debugger << " prints:\n  " << shown[i];
    }
    ASSERT_EQ(shown.size(), transcript.lines.size())
        << "README.md line " << transcript.first + common << ": the transcript and " << debugger
        << " part here; the longer goes on with:\n  "
        << (common < shown.size() ? shown[common] : transcript.lines[common]);
}

INSTANTIATE_TEST_SUITE_P(sessions, readme_test, testing::Values("gdb", "lldb"));

} // namespace
