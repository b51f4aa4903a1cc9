// The frontends of doc/frontends.md that keep the source in view, gdb's TUI,
// cgdb, Vim's and Neovim's Termdebug and Emacs's gdb, started at a terminal
// as the page gives them and driven as a person drives them: each command
// of the page typed once the screen has settled, and the screen that the
// frontend draws read after each. Each frontend is a start line after
// "<!-- frontend cgdb: start -->" and the screen at the breakpoint after
// "... at the breakpoint -->"; the commands, after
// "<!-- frontends: commands -->", are the same for all.

#include "debug_runs.hpp"
#include "guide.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

namespace
{

// How a frontend marks a source line, on the rows it draws: group 1 of each
// pattern is the line's text, colours and all.
struct frontend {
    const char *name = nullptr;       // its name on the page
    bool colours = false;             // whether its marks are colours, read with the rows' escape sequences
    const char *current = nullptr;    // a row showing the current line
    const char *breakpoint = nullptr; // a row showing a line with a breakpoint
    // The screen once gdb's console takes commands: by default, gdb's
    // prompt alone on its row.
    const char *ready = R"((^|\n)\(gdb\)\n)";
    std::vector<std::string> enter{}; // the keys that give gdb's console the typing, if it starts without
    std::vector<std::string> leave{}; // the keys that leave it once gdb has quit, where it stays
    const char *ended = nullptr;      // what it shows once gdb has quit, if more than no gdb prompt
    bool beside = false;              // whether it may draw windows side by side, parted by '|'
    // Whether it may miss one of gdb's stops and mark no current line: Vim's
    // Termdebug reads gdb's messages as they come, and a message split
    // between two reads, as on a busy machine, is lost.
    bool loses_stops = false;
    // Where other releases draw a row differently from the page: a row of
    // the page with a pattern replaced by its format may stand for it.
    std::vector<std::pair<const char *, const char *>> other_forms{};
    // Whether this release may mark no breakpoint: Neovim 0.7's Termdebug
    // misreads gdb's word of a new breakpoint, more often than not.
    std::function<bool()> may_lose_breakpoints = [] { return false; };
};

std::ostream &operator<<(std::ostream &os, const frontend &f)
{
    return os << f.name;
}

// Escape sequences that set colours or attributes.
#define SGR R"((?:\x1b\[[0-9;]*m)*)"

// Vim's and Neovim's Termdebug: the sign column, the line's number, and
// the line's text. The current line's text is on the ground that Termdebug
// gives it: light blue in Vim, dark blue in Neovim, in true colour from
// Neovim 0.12 on.
#define SIGN R"((?:\d\d|\d |  ))"
constexpr const char *termdebug_current =
    "^" SGR SIGN SGR R"( +\d+ )" SGR R"(\x1b\[(?:48;5;81|44|48;2;0;0;139)m(.*)$)";
// Termdebug types at gdb's first prompt to open its own channel to gdb, and
// the prompt after that is the person's: the one after "New UI allocated".
// Neovim numbers gdb's rows too.
constexpr const char *termdebug_ready = R"(New UI allocated\n(?: *\d+ )?\(gdb\)\n)";
constexpr const char *termdebug_breakpoint = R"(^(?:\x1b\[[0-9;]*m)+(?:\d\d|\d ))" SGR R"( +\d+ (.*)$)";

// The first line that the command writes, or empty.
std::string first_line(const std::string &program, const std::vector<std::string> &args)
{
    const std::vector<std::string> lines =
        lines_of(finish(spawn(program, args, out_to::pipe_with_stderr), std::chrono::seconds{60}).out);
    return lines.empty() ? "" : lines[0];
}

const std::vector<frontend> &frontends()
{
    static const std::vector<frontend> all{
        {.name = "gdb tui",
         .colours = false,
         .current = R"(^│(?:B\+|  )>\s+\d+ (.*?)│$)",
         .breakpoint = R"(^│B\+.\s+\d+ (.*?)│$)",
         // gdb 16 and later leave one space between a line's number and its text, not two.
         .other_forms = {{R"(^(│.{3}\s+\d+) )", "$1"}}},
        // cgdb colours a breakpoint's number bold red, and draws an arrow
        // after the current line's.
        {.name = "cgdb",
         .colours = true,
         .current = "^" SGR R"(\d+)" SGR "├───>" SGR "(.*)$",
         .breakpoint = R"(^\x1b\[1m\x1b\[31m\d+)" SGR "(?:│|├───>)(.*)$"},
        // Vim's source window shows a breakpoint's number in the sign
        // column, coloured, before the line's number, and the current line's
        // text on a ground of its own.
        {.name = "vim",
         .colours = true,
         .current = termdebug_current,
         .breakpoint = termdebug_breakpoint,
         .ready = termdebug_ready,
         .leave = {":qa", "Enter"},
         .loses_stops = true,
         // Vim 9.1 and later show breakpoint 1 as 01.
         .other_forms = {{R"(^1 )", "01"}}},
        // Neovim's gdb window starts in Normal mode, so i comes first, and
        // stays once gdb has gone, in Terminal mode. Its signs are Vim's;
        // the page shows 0.10's, with breakpoint 1 as 01, where 0.7 shows 1
        // or, having lost the breakpoint, nothing.
        {.name = "neovim",
         .colours = true,
         .current = termdebug_current,
         .breakpoint = termdebug_breakpoint,
         .ready = termdebug_ready,
         .enter = {"i"},
         .leave = {"C-\\", "C-n", ":qa", "Enter"},
         .ended = R"(\[Process exited 0\])",
         .loses_stops = true,
         .other_forms = {{R"(^01)", "1 "}, {R"(^01)", "  "}},
         .may_lose_breakpoints = [] { return first_line("nvim", {"--version"}).starts_with("NVIM v0.7."); }},
        // Emacs's source window has a margin, where a breakpoint's line
        // shows B, and draws the current line's arrow over the start of its
        // text. Once gdb has quit, Emacs stays, showing gdb's buffer.
        {.name = "emacs",
         .colours = false,
         .current = R"(^(?:B |  )=>(.*)$)",
         .breakpoint = R"(^B (?:=>|  )(.*)$)",
         .ready = R"(\(Debugger:run \[ready\]\))",
         .leave = {"C-x", "C-c"},
         .ended = R"((^|\n)Debugger finished\n)",
         .beside = true}};
    return all;
}

// The rows of windows drawn side by side, as Emacs draws them on a wide
// screen, as the rows of one window after those of the other: each row is
// parted at the column, counted in characters, where most rows have the
// border. Rows drawn across the screen, such as mode lines, stay whole.
std::vector<std::string> one_after_another(const std::vector<std::string> &drawn)
{
    // Where each character of the row starts, in bytes: a UTF-8 character's
    // first byte tells its length.
    const auto starts = [](const std::string &row) {
        std::vector<size_t> at;
        for (size_t i = 0; i < row.size();) {
            at.push_back(i);
            const auto lead = static_cast<unsigned char>(row[i]);
            i += lead < 0xC0U ? 1 : lead < 0xE0U ? 2 : lead < 0xF0U ? 3 : 4;
        }
        return at;
    };
    std::map<size_t, size_t> rows_with_border_at;
    for (const std::string &row : drawn) {
        const std::vector<size_t> at = starts(row);
        for (size_t column = 0; column < at.size(); ++column) {
            if (row[at[column]] == '|') {
                ++rows_with_border_at[column];
            }
        }
    }
    const auto most =
        std::ranges::max_element(rows_with_border_at, {}, &std::pair<const size_t, size_t>::second);
    if (most == rows_with_border_at.end() || most->second * 2 < drawn.size()) {
        return drawn;
    }
    std::vector<std::string> left;
    std::vector<std::string> right;
    for (const std::string &row : drawn) {
        const std::vector<size_t> at = starts(row);
        if (most->first < at.size() && row[at[most->first]] == '|') {
            std::string part = row.substr(0, at[most->first]);
            part.erase(part.find_last_not_of(' ') + 1);
            left.push_back(part);
            right.push_back(row.substr(at[most->first] + 1));
        } else {
            left.push_back(row);
        }
    }
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// The rows without colours, for reading text and for a failure's message.
std::string plain(const std::vector<std::string> &drawn)
{
    std::string text;
    for (const std::string &row : drawn) {
        text += std::regex_replace(row, std::regex(SGR), "") + "\n";
    }
    return text;
}

// The rows with their escape sequences shown, for a failure's message.
std::string with_escapes(const std::vector<std::string> &drawn)
{
    std::string text;
    for (const std::string &row : drawn) {
        text += std::regex_replace(row, std::regex("\x1b"), "^[") + "\n";
    }
    return text;
}

// The text of each line that the rows mark by the pattern, without colours
// and trimmed.
std::vector<std::string> marked(const std::vector<std::string> &drawn, const char *pattern)
{
    const std::regex mark(pattern);
    std::vector<std::string> lines;
    for (const std::string &row : drawn) {
        std::smatch m;
        if (std::regex_search(row, m, mark)) {
            std::string text = plain({m[1].str()});
            text.erase(text.find_last_not_of(" \n") + 1);
            text.erase(0, text.find_first_not_of(' '));
            lines.push_back(text);
        }
    }
    return lines;
}

// What the screen shows once a command has done its work, and how that reads.
struct awaited {
    std::string what;
    // Told whether the screen has stood still for a while: a known fault's
    // form is taken only then, so that a frontend that is merely slow is not
    // taken for one that lost a stop.
    std::function<bool(const std::vector<std::string> &drawn, const std::string &text, bool still)> shown;
};

// The statement at which greet's breakpoint stops.
constexpr const char *greets_first = "if (name == nullptr) {";

// What each command of the page is to show, for the run.
std::optional<awaited> after(const std::string &command, const frontend &f, const debug_case &run)
{
    // The statement marked as the current line, once gdb's console shows the
    // stop; or, where the frontend is known to lose a stop, none marked.
    const auto current_is = [&f](const std::string &statement, const std::string &stop) {
        return [&f, statement, stop](const std::vector<std::string> &drawn, const std::string &text,
                                     bool still) {
            const std::vector<std::string> current = marked(drawn, f.current);
            return std::regex_search(text, std::regex(stop)) &&
                   (current == std::vector<std::string>{statement} ||
                    (f.loses_stops && still && current.empty()));
        };
    };
    const std::string first = greets_first;
    const auto says = [](const std::string &pattern) {
        return [pattern](const std::vector<std::string> &, const std::string &text, bool) {
            return std::regex_search(masked_addresses(text), std::regex(pattern));
        };
    };
    if (command.starts_with("break ")) {
        return awaited{.what = "the breakpoint set",
                       .shown = says(R"(Breakpoint 1 at 0x_: file .*/src/intro\.cpp, line \d+\.)")};
    }
    if (command == "run") {
        // Where the frontend lost this first stop, it has not even opened
        // the source: nothing is marked at all.
        const bool unmarked = f.may_lose_breakpoints();
        return awaited{
            .what = "greet's first statement current, and its breakpoint marked",
            .shown = [&f, first, current_is, unmarked](const std::vector<std::string> &drawn,
                                                       const std::string &text, bool still) {
                const std::vector<std::string> breakpoints = marked(drawn, f.breakpoint);
                return current_is(first, R"(Breakpoint 1, greet \()")(drawn, text, still) &&
                       (breakpoints == std::vector<std::string>{first} || (breakpoints.empty() && unmarked) ||
                        (f.loses_stops && still && breakpoints.empty() && marked(drawn, f.current).empty()));
            }};
    }
    if (command == "up") {
        return awaited{.what = "main's frame selected", .shown = says(R"(#1  0x_ in main \()")};
    }
    if (command == "down") {
        // The frontend may lose this stop as well, and go on marking main's
        // call: then it is asked again.
        return awaited{
            .what = "greet's frame selected again",
            .shown = [&f, first](const std::vector<std::string> &drawn, const std::string &text, bool still) {
                return std::regex_search(text, std::regex(R"(#0  greet \()")) &&
                       (marked(drawn, f.current) == std::vector<std::string>{first} ||
                        (f.loses_stops && still));
            }};
    }
    if (command == "print name") {
        // The names are letters only: nothing in them for the pattern to read.
        const std::string name = run.args.empty() ? "0x0" : "0x_ \"" + run.args[0] + "\"";
        return awaited{.what = "name printed", .shown = says(R"(\$1 = )" + name + "\n")};
    }
    if (command == "print known_name") {
        return awaited{.what = "known_name printed", .shown = says(R"(\$2 = "Zelvaine")")};
    }
    if (command == "finish") {
        const std::string returned =
            std::string(R"(Value returned is \$3 = .* <)") + run.action + R"((?:\(\))?>)";
        return awaited{.what = std::string("main's call current, and ") + run.action + " returned",
                       .shown = [current_is, returned](const std::vector<std::string> &drawn,
                                                       const std::string &text, bool still) {
                           return current_is("greet(name)();", "Value returned is")(drawn, text, still) &&
                                  std::regex_search(text, std::regex(returned));
                       }};
    }
    if (command == "step") {
        return awaited{.what = std::string(run.action) + "'s printf current",
                       .shown = current_is(run.action_prints,
                                           std::string(run.action) + R"( \(\) at .*/src/intro\.cpp:\d+)")};
    }
    if (command == "continue") {
        // The greeting as the program wrote it, wherever the frontend shows
        // the program's output, and gdb's word on the exit.
        const std::string greeting = run.greeting;
        return awaited{.what = "the greeting and a normal exit",
                       .shown = [greeting](const std::vector<std::string> &, const std::string &text, bool) {
                           return written(text, greeting.c_str()) == 1 &&
                                  std::regex_search(
                                      text, std::regex(R"(\[Inferior 1 \(process \d+\) exited normally\])"));
                       }};
    }
    return std::nullopt;
}

// Whether a row of the screen is the page's row, or one of its other forms.
bool same_row(const frontend &f, const std::string &expected, std::string row)
{
    row.erase(row.find_last_not_of(" │") + 1);
    return row == expected || std::ranges::any_of(f.other_forms, [&](const auto &form) {
               return std::regex_replace(expected, std::regex(form.first), form.second) == row;
           });
}

using frontend_run = std::tuple<frontend, debug_case>;

class frontend_test : public testing::TestWithParam<frontend_run>
{
};

TEST_P(frontend_test, draws_what_the_page_shows)
{
    const frontend &f = std::get<0>(GetParam());
    const debug_case &run = std::get<1>(GetParam());
    const std::vector<page> pages = guide_pages();
    const block start = marked_block(pages, std::string("frontend ") + f.name + ": start");
    const block screen = marked_block(pages, std::string("frontend ") + f.name + ": at the breakpoint");
    const block commands = marked_block(pages, "frontends: commands");
    ASSERT_EQ(start.lines.size(), 1U) << "the guide has no one-line start block for " << f.name;
    ASSERT_FALSE(screen.lines.empty()) << "the guide shows no screen for " << f.name;
    ASSERT_FALSE(commands.lines.empty()) << "the guide has no commands for the frontends";

    // The start line for this run, as the page tells a person to change it.
    const std::string as_given = "build/default/intro Zelvaine";
    std::string line = start.lines[0];
    const size_t at_program = line.find(as_given);
    ASSERT_TRUE(at_program != std::string::npos && line.find(as_given, at_program + 1) == std::string::npos)
        << start.where(0) << " does not run " << as_given << " once";
    std::string program = "build/default/intro";
    for (const std::string &arg : run.args) {
        program += " " + arg;
    }
    line.replace(at_program, as_given.size(), program);

    const std::string checkout = test_home() + "/checkout " + f.name + " " + run.what;
    std::filesystem::create_directories(checkout + "/build/default");
    std::error_code ignored;
    std::filesystem::remove(checkout + "/build/default/intro", ignored);
    std::filesystem::create_symlink(INTRO_PATH, checkout + "/build/default/intro");

    // A terminal as a person's is: one that draws lines as lines, in UTF-8.
    terminal term(checkout, child_environment({"LC_ALL=C.UTF-8"}));
    ASSERT_TRUE(term.open("frontend", line)) << "tmux could not start a terminal";

    // Each command is typed once the screen has shown what the one before
    // it was to show, and has stopped changing.
    std::vector<std::string> drawn;
    std::string text;
    const auto settled = [&](const awaited &goal) {
        std::vector<std::string> before;
        auto since = std::chrono::steady_clock::now();
        return wait_for([&] {
            drawn = term.rows_shown("frontend", f.colours);
            if (f.beside) {
                drawn = one_after_another(drawn);
            }
            text = plain(drawn);
            const auto now = std::chrono::steady_clock::now();
            if (drawn != before) {
                since = now;
            }
            const bool same = drawn == before;
            before = drawn;
            return same && goal.shown(drawn, text, now - since > std::chrono::seconds{3});
        });
    };
    ASSERT_TRUE(settled({.what = "the prompt",
                         .shown = [&f](const auto &, const std::string &t,
                                       bool) { return std::regex_search(t, std::regex(f.ready)); }}))
        << f.name << " never showed gdb's prompt:\n"
        << text;
    if (!f.enter.empty()) {
        term.press("frontend", f.enter);
    }
    for (const std::string &command : commands.lines) {
        term.type("frontend", command);
        if (command == "quit") {
            if (!f.leave.empty()) {
                ASSERT_TRUE(settled({.what = "gdb gone",
                                     .shown =
                                         [&f](const auto &, const std::string &t, bool) {
                                             return f.ended != nullptr
                                                        ? std::regex_search(t, std::regex(f.ended))
                                                        : t.find("(gdb)") == std::string::npos;
                                         }}))
                    << "gdb did not end in " << f.name << ":\n"
                    << text;
                term.press("frontend", f.leave);
            }
            break;
        }
        const std::optional<awaited> goal = after(command, f, run);
        if (!goal.has_value()) {
            ADD_FAILURE() << commands.page << ": the test does not know what " << command << " is to show";
            return;
        }
        ASSERT_TRUE(settled(*goal)) << f.name << " never showed " << goal->what << " after " << command
                                    << "; the screen:\n"
                                    << (f.colours ? with_escapes(drawn) : text);
        // Where the frontend lost the first stop, its source window is
        // empty: as the page tells a person, up and down at gdb's prompt
        // tell it of greet's frame again, until it marks greet's line.
        for (int again = 1;
             command == "run" && marked(drawn, f.current) != std::vector<std::string>{greets_first};
             ++again) {
            ASSERT_LE(again, 5) << f.name << " never showed the first stop; the screen:\n"
                                << (f.colours ? with_escapes(drawn) : text);
            for (const char *move : {"up", "down"}) {
                term.type("frontend", move);
                ASSERT_TRUE(settled(*after(move, f, run)))
                    << f.name << " never showed " << after(move, f, run)->what << " after " << move
                    << "; the screen:\n"
                    << (f.colours ? with_escapes(drawn) : text);
            }
        }
        // The page shows the screen at the breakpoint for the known name.
        if (command == "run" && run.args == std::vector<std::string>{"Zelvaine"}) {
            const std::vector<std::string> shown = lines_of(text);
            auto at = shown.begin();
            for (size_t i = 0; i < screen.lines.size(); ++i) {
                const std::string &expected = screen.lines[i];
                at = std::find_if(at, shown.end(),
                                  [&](const std::string &row) { return same_row(f, expected, row); });
                ASSERT_TRUE(at != shown.end()) << screen.where(i) << " shows:\n  " << expected
                                               << "\nwhich the screen does not show in that order:\n"
                                               << text;
            }
        }
    }
    std::string status;
    EXPECT_TRUE(wait_for([&] { return !(status = term.exit_status("frontend")).empty(); }))
        << f.name << " did not end after quit; the screen:\n"
        << plain(term.rows_shown("frontend"));
    EXPECT_EQ(status, "0") << f.name << " did not end well";
}

INSTANTIATE_TEST_SUITE_P(runs, frontend_test,
                         testing::Combine(testing::ValuesIn(frontends()), testing::ValuesIn(debug_runs())));

} // namespace
