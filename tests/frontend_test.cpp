// The frontends of doc/frontends.md that keep the source in view, gdb's TUI,
// cgdb, Vim's and Neovim's Termdebug and Emacs's gdb, started at a terminal
// as the page gives them and driven as a person drives them: each command
// of the page typed once the screen has settled, and the screen that the
// frontend draws read after each. Each frontend is a start line after
// "<!-- frontend cgdb: start -->" and the screen at the breakpoint after
// "... at the breakpoint -->"; the commands, after
// "<!-- frontends: commands -->", are the same for all. lldb's gui, which
// is lldb's own, has steps of its own.

#include "debug_runs.hpp"
#include "differences.hpp"
#include "guide.hpp"
#include "known_faults.hpp"
#include "process.hpp"
#include "releases.hpp"
#include "report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{

// How a frontend marks a source line, on the rows it draws: group 1 of each
// pattern is the line's text, colours and all.
struct frontend {
    const char *name = nullptr;       // its name on the page
    const char *tool = nullptr;       // the command whose release has its known faults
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
    // A file written into the tests' fresh HOME, so that the frontend starts
    // there as in a person's HOME where it has run before: its path and text.
    std::pair<const char *, const char *> home_file{};
};

std::ostream &operator<<(std::ostream &os, const frontend &f)
{
    return os << f.name;
}

// Escape sequences that set colours or attributes.
#define SGR R"((?:\x1b\[[0-9;]*m)*)"

// Vim's and Neovim's Termdebug: the sign column, the line's number, and
// the line's text. The current line's text is on the ground that Termdebug
// gives it: light blue in Vim, dark blue in Neovim, and on the releases
// that the table of differences names, the ground that it gives. The sign
// column is read as a breakpoint's number of one or two digits, or none:
// what a release draws there is held to the page where its screen is, by
// the table's rows for Vim and Neovim, so the reader takes either on
// every release alike.
#define SIGN R"((?:\d\d|\d |  ))"
#define TERMDEBUG_CURRENT(ground) "^" SGR SIGN SGR R"( +\d+ )" SGR R"(\x1b\[)" ground R"(m(.*)$)"
constexpr const char *vim_current = TERMDEBUG_CURRENT("48;5;81");
constexpr const char *neovim_current = TERMDEBUG_CURRENT("44");

// The frontend as its release draws it: its current line on the ground
// that a row of the table gives for that release, where one does (the row
// of the frontend's "current line", whose page is the ground's escape
// parameters and whose shown is the release's), and the row, if any.
std::pair<frontend, const difference *> as_its_release_draws(const frontend &f)
{
    static std::map<std::string, std::string> patterns; // by row, each row's own current line
    const std::string release = release_word(f.tool);
    const std::string in = std::string(f.name) + " current line";
    std::vector<const difference *> rows = differences_in(in, difference_kind::variant);
    expect_rows(rows, [&](std::string_view) { return std::string(release); });
    for (const difference *row : rows) {
        if (!names_release(*row, release)) {
            continue;
        }
        const std::string base(f.current);
        const std::string ground = R"(\x1b\[)" + std::string(row->page) + "m";
        const size_t at = base.rfind(ground);
        if (at == std::string::npos) {
            ADD_FAILURE() << f.name << "'s current line has no ground " << row->page << " for " << in;
            break;
        }
        std::string &pattern = patterns[std::string(row->shown)];
        pattern = base.substr(0, at) + R"(\x1b\[)" + std::string(row->shown) + "m" +
                  base.substr(at + ground.size());
        frontend drawn = f;
        drawn.current = pattern.c_str();
        return {drawn, row};
    }
    return {f, nullptr};
}
// Termdebug types at gdb's first prompt to open its own channel to gdb, and
// the prompt after that is the person's: the one after "New UI allocated".
// Neovim numbers gdb's rows too.
constexpr const char *termdebug_ready = R"(New UI allocated\n(?: *\d+ )?\(gdb\)\n)";
constexpr const char *termdebug_breakpoint = R"(^(?:\x1b\[[0-9;]*m)+(?:\d\d|\d ))" SGR R"( +\d+ (.*)$)";

const std::vector<frontend> &frontends()
{
    static const std::vector<frontend> all{
        {.name = "gdb tui",
         .tool = "gdb",
         .colours = false,
         .current = R"(^│(?:B\+|  )>\s+\d+ (.*?)│$)",
         .breakpoint = R"(^│B\+.\s+\d+ (.*?)│$)"},
        // cgdb colours a breakpoint's number bold red, and draws an arrow
        // after the current line's.
        {.name = "cgdb",
         .tool = "cgdb",
         .colours = true,
         .current = "^" SGR R"(\d+)" SGR "├───>" SGR "(.*)$",
         .breakpoint = R"(^\x1b\[1m\x1b\[31m\d+)" SGR "(?:│|├───>)(.*)$"},
        // Vim's source window shows a breakpoint's number in the sign
        // column, coloured, before the line's number, and the current line's
        // text on a ground of its own.
        {.name = "vim",
         .tool = "vim",
         .colours = true,
         .current = vim_current,
         .breakpoint = termdebug_breakpoint,
         .ready = termdebug_ready,
         .leave = {":qa", "Enter"}},
        // Neovim's gdb window starts in Normal mode, so i comes first, and
        // stays once gdb has gone, in Terminal mode. Its signs are Vim's;
        // the page shows 0.10's, with breakpoint 1 as 01, where 0.7 shows 1
        // or, having lost the breakpoint, nothing.
        {.name = "neovim",
         .tool = "nvim",
         .colours = true,
         .current = neovim_current,
         .breakpoint = termdebug_breakpoint,
         .ready = termdebug_ready,
         .enter = {"i"},
         .leave = {"C-\\", "C-n", ":qa", "Enter"},
         .ended = R"(\[Process exited 0\])"},
        // Emacs's source window has a margin, where a breakpoint's line
        // shows B, and draws the current line's arrow over the start of its
        // text. Once gdb has quit, Emacs stays, showing gdb's buffer.
        {.name = "emacs",
         .tool = "emacs",
         .colours = false,
         .current = R"(^(?:B |  )=>(.*)$)",
         .breakpoint = R"(^B (?:=>|  )(.*)$)",
         .ready = R"(\(Debugger:run \[ready\]\))",
         .leave = {"C-x", "C-c"},
         .ended = R"((^|\n)Debugger finished\n)",
         .beside = true,
         // Emacs compiles its libraries to native code the first time it
         // loads them, and keeps what it compiled in HOME. In the tests'
         // fresh HOME it would compile them again at every start, behind the
         // screen: seconds of work for a core each, and files left in /tmp.
         .home_file = {".emacs.d/early-init.el", "(setq native-comp-deferred-compilation nil)\n"}}};
    return all;
}

// Whether the frontend may miss one of gdb's stops and mark no current line,
// as the list of known faults gives its release: Termdebug reads gdb's
// messages as they come, and takes each piece it reads for a line. Where it
// may, a screen that shows such a miss is taken as the fault, and told so.
bool loses_stops(const frontend &f)
{
    static std::map<std::string, bool> by_tool;
    const auto [known, added] = by_tool.try_emplace(f.tool, false);
    if (added) {
        known->second = lists_release("termdebug-misses-a-stop", release_word(f.tool));
    }
    return known->second;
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
                    (loses_stops(f) && still && current.empty()));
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
        // the source: nothing is marked at all. A Termdebug may also have
        // misread gdb's word of the breakpoint, and marks none.
        return awaited{.what = "greet's first statement current, and its breakpoint marked",
                       .shown = [&f, first, current_is](const std::vector<std::string> &drawn,
                                                        const std::string &text, bool still) {
                           const std::vector<std::string> breakpoints = marked(drawn, f.breakpoint);
                           return current_is(first, R"(Breakpoint 1, greet \()")(drawn, text, still) &&
                                  (breakpoints == std::vector<std::string>{first} ||
                                   (loses_stops(f) && breakpoints.empty()));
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
                        (loses_stops(f) && still));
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

// Whether a row of the screen is the page's row, or the form of it that
// the table of differences gives for the frontend's release.
bool same_row(const frontend &f, const std::string &expected, std::string row)
{
    row.erase(row.find_last_not_of(" │") + 1);
    return same_line(f.name, expected, row, host_release);
}

// The program as the page's start lines give it, and the start line for the
// run, as the page tells a person to change it; empty if the line does not
// give the program once.
constexpr const char *as_given = "build/default/intro Zelvaine";

std::string start_line(const block &start, const debug_case &run)
{
    std::string line = start.lines.empty() ? "" : start.lines[0];
    const size_t at_program = line.find(as_given);
    if (at_program == std::string::npos || line.find(as_given, at_program + 1) != std::string::npos) {
        return "";
    }
    std::string program = "build/default/intro";
    for (const std::string &arg : run.args) {
        program += " " + arg;
    }
    return line.replace(at_program, std::string(as_given).size(), program);
}

// A checkout of the frontend's own for the run, where the page's path
// leads to the program under test.
std::string checkout_for(const std::string &name, const debug_case &run)
{
    std::string checkout = test_home() + "/checkout " + name + " " + run.what;
    std::filesystem::create_directories(checkout + "/build/default");
    std::error_code ignored;
    std::filesystem::remove(checkout + "/build/default/intro", ignored);
    std::filesystem::create_symlink(INTRO_PATH, checkout + "/build/default/intro");
    return checkout;
}

// Reads the screen until it has stopped changing and shows what is awaited,
// keeping the last reading in seen; false if it never did in time. The
// test is told whether the screen has stood still for a while: a known
// fault's form is taken only then, so that a frontend that is merely slow
// is not taken for one that lost a stop.
template <typename Screen>
bool settle(const terminal &term, const std::function<Screen()> &read, Screen &seen,
            const std::function<bool(const Screen &, bool still)> &shown)
{
    std::optional<Screen> before;
    auto since = std::chrono::steady_clock::now();
    return term.wait_for([&] {
        seen = read();
        const auto now = std::chrono::steady_clock::now();
        const bool same = before == seen;
        if (!same) {
            since = now;
        }
        before = seen;
        return same && shown(seen, now - since > std::chrono::seconds{3});
    });
}

using frontend_run = std::tuple<frontend, debug_case>;

class frontend_test : public testing::TestWithParam<frontend_run>
{
};

// The page's commands for the frontends, and the frontend's screen at the
// breakpoint.
struct frontend_page {
    block commands;
    block screen;
};

// The rows as drawn, colours and all, one to a line: what a Termdebug's
// known faults are told by.
std::string rows_as_drawn(const std::vector<std::string> &drawn)
{
    std::string rows;
    for (const std::string &row : drawn) {
        rows += row + "\n";
    }
    return rows;
}

// The rows from the last that the pattern finds down, as drawn: gdb's last
// word of a stop or of a breakpoint, and what the editor drew of it below.
// A screen with none is given whole.
std::string from_the_last(const std::vector<std::string> &drawn, const char *pattern)
{
    const std::regex row(pattern);
    size_t from = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
        if (std::regex_search(drawn[i], row)) {
            from = i;
        }
    }
    return rows_as_drawn({drawn.begin() + static_cast<std::ptrdiff_t>(from), drawn.end()});
}

// A frame's file and line, as gdb ends the row that names a stop's frame.
constexpr const char *gdbs_frame = R"( at )" SGR R"(/.*:)" SGR R"(\d+)" SGR "$";
// gdb's word of a breakpoint set.
constexpr const char *gdbs_breakpoint = R"(Breakpoint \d+ at .*, line )";

// Where a command's screen was taken only as a frontend that loses stops
// shows it, which of the known faults it is: a stop left unmarked, shown
// as it stood still, or a breakpoint left unmarked at a marked stop. Each
// is told by the screen from the row where its form starts: a stop left
// unmarked from gdb's last stop down, so that a breakpoint's lost sign
// above it does not pass for it, and a breakpoint's sign lost from gdb's
// word of the breakpoint down. Each screen is kept, as what a strike
// looked like.
void expect_only_known_faults(const frontend &f, const std::string &command, const awaited &goal,
                              const std::vector<std::string> &drawn)
{
    // Neovim 0.7 misreads gdb's word of a new breakpoint more often than
    // not; any Termdebug may lose it as it loses a stop.
    if (command == "run" && marked(drawn, f.breakpoint).empty() && !marked(drawn, f.current).empty()) {
        constexpr std::string_view misread = "neovim-07s-termdebug-loses-the-source-or-the-breakpoint";
        const std::string seen = from_the_last(drawn, gdbs_breakpoint);
        keep(kept_file("frontend-sign-lost"), seen);
        EXPECT_TRUE(known_fault(
            {.fault = lists_release(misread, release_word(f.tool)) ? misread : "termdebug-misses-a-stop",
             .tool = f.tool,
             .seen = seen}));
    }
    if (!goal.shown(drawn, plain(drawn), false)) {
        const std::string seen = from_the_last(drawn, gdbs_frame);
        keep(kept_file("frontend-stop-missed-after-" + command), seen);
        EXPECT_TRUE(known_fault({.fault = "termdebug-misses-a-stop", .tool = f.tool, .seen = seen}));
    }
}

// The frontend's file in the tests' fresh HOME, if it has one, so that it
// starts there as in a person's HOME where it has run before.
void write_the_home_file(const frontend &f)
{
    if (f.home_file.first != nullptr) {
        const std::filesystem::path file = std::filesystem::path(test_home()) / f.home_file.first;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << f.home_file.second;
    }
}

// A frontend's terminal, and the screen that it last drew there: its rows,
// colours and all where the frontend marks lines by colour, one window
// after another where it draws them side by side, and their plain text.
class frontend_terminal
{
  public:
    // A terminal as a person's is: one that draws lines as lines, in UTF-8.
    frontend_terminal(const frontend &f, const debug_case &run)
        : term_(checkout_for(f.name, run), child_environment({"LC_ALL=C.UTF-8"}), wide_terminal),
          colours_(f.colours), beside_(f.beside)
    {
    }

    terminal &term()
    {
        return term_;
    }
    [[nodiscard]] const std::vector<std::string> &drawn() const
    {
        return drawn_;
    }
    [[nodiscard]] const std::string &text() const
    {
        return text_;
    }

    // Reads the screen until it has shown what the goal awaits and has
    // stopped changing; false if it never did in time.
    bool settled(const awaited &goal)
    {
        return settle<std::vector<std::string>>(
            term_,
            [this] {
                std::vector<std::string> rows = term_.rows_shown("frontend", colours_);
                return beside_ ? one_after_another(rows) : rows;
            },
            drawn_,
            [&](const std::vector<std::string> &rows, bool still) {
                text_ = plain(rows);
                return goal.shown(rows, text_, still);
            });
    }

    // The screen as last read, for a failure's message: with its escape
    // sequences where the frontend's marks are colours.
    [[nodiscard]] std::string what_shows() const
    {
        return colours_ ? with_escapes(drawn_) : text_;
    }

  private:
    terminal term_;
    bool colours_;
    bool beside_;
    std::vector<std::string> drawn_;
    std::string text_;
};

// Waits for gdb's prompt in the frontend, and gives gdb's console the
// typing where the frontend starts without.
void await_gdbs_console(frontend_terminal &screen, const frontend &f)
{
    ASSERT_TRUE(screen.settled({.what = "the prompt",
                                .shown = [&f](const auto &, const std::string &t,
                                              bool) { return std::regex_search(t, std::regex(f.ready)); }}))
        << f.name << " never showed gdb's prompt:\n"
        << screen.text();
    if (!f.enter.empty()) {
        screen.term().press("frontend", f.enter);
    }
}

// Once quit is typed, leaves the frontend where it stays after gdb has
// gone.
void leave_once_gdb_has_gone(frontend_terminal &screen, const frontend &f)
{
    if (!f.leave.empty()) {
        ASSERT_TRUE(screen.settled({.what = "gdb gone",
                                    .shown =
                                        [&f](const auto &, const std::string &t, bool) {
                                            return f.ended != nullptr
                                                       ? std::regex_search(t, std::regex(f.ended))
                                                       : t.find("(gdb)") == std::string::npos;
                                        }}))
            << "gdb did not end in " << f.name << ":\n"
            << screen.text();
        screen.term().press("frontend", f.leave);
    }
}

// Once a command of the page is typed, the screen shows what it is to
// show, or a frontend that loses stops shows it as the known faults say.
void expect_shown_after(frontend_terminal &screen, const frontend &f, const std::string &command,
                        const awaited &goal)
{
    // Neovim 0.7's Termdebug, misreading a breakpoint's message that it
    // read in two parts, may stop at an error about its sign or the
    // message and wait for Enter, as a person then presses: until then
    // it draws nothing new, not even gdb's stop.
    const auto sign_error = [&f](const std::string &t) {
        return loses_stops(f) && t.find("Press ENTER or type command to continue") != std::string::npos &&
               shows_fault("neovim-07s-termdebug-loses-the-source-or-the-breakpoint", t);
    };
    bool ok =
        screen.settled({.what = goal.what, .shown = [&](const auto &d, const std::string &t, bool still) {
                            return goal.shown(d, t, still) || sign_error(t);
                        }});
    if (ok && sign_error(screen.text())) {
        ASSERT_TRUE(known_fault({.fault = "neovim-07s-termdebug-loses-the-source-or-the-breakpoint",
                                 .tool = f.tool,
                                 .seen = screen.text()}));
        screen.term().press("frontend", {"Enter"});
        ok = screen.settled(goal);
    }
    ASSERT_TRUE(ok) << f.name << " never showed " << goal.what << " after " << command << "; the screen:\n"
                    << screen.what_shows();
    expect_only_known_faults(f, command, goal, screen.drawn());
}

// Where the frontend lost the first stop, its source window is empty: as
// the page tells a person, up and down at gdb's prompt tell it of greet's
// frame again, until it marks greet's line. cut_short tells where a
// frontend that loses stops never marked it, in a session that is not the
// last; in the last, read_in_gdbs_window tells that the stop was read in
// gdb's window instead.
void until_greets_line_is_marked(frontend_terminal &screen, const frontend &f, const debug_case &run,
                                 bool last_session, std::optional<sighting> &cut_short,
                                 bool &read_in_gdbs_window)
{
    for (int again = 1; marked(screen.drawn(), f.current) != std::vector<std::string>{greets_first};
         ++again) {
        if (again > 5 && loses_stops(f)) {
            if (!last_session) {
                cut_short = sighting{.fault = "termdebug-misses-a-stop",
                                     .tool = f.tool,
                                     .seen = from_the_last(screen.drawn(), gdbs_frame)};
                return;
            }
            // gdb's window, scrolled on by the rounds, ends with greet's frame.
            ASSERT_TRUE(std::regex_search(
                screen.text(), std::regex(R"(#0  greet \(name=.*\n.*33\s+if \(name == nullptr\))")))
                << f.name << " never showed the first stop, and neither did gdb's window:\n"
                << screen.text();
            ASSERT_TRUE(known_fault({.fault = "termdebug-misses-a-stop",
                                     .tool = f.tool,
                                     .seen = from_the_last(screen.drawn(), gdbs_frame)}));
            read_in_gdbs_window = true;
            return;
        }
        ASSERT_LE(again, 5) << f.name << " never showed the first stop; the screen:\n" << screen.what_shows();
        for (const char *move : {"up", "down"}) {
            const std::optional<awaited> moved = after(move, f, run);
            if (!moved.has_value()) {
                FAIL() << "the test does not know what " << move << " is to show";
            }
            screen.term().type("frontend", move);
            expect_shown_after(screen, f, move, *moved);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// The page's screen at the breakpoint: each of its lines on the screen, in
// the page's order.
void expect_the_pages_screen(const frontend_terminal &screen, const frontend &f, const block &page_screen)
{
    keep(kept_file("frontend-at-the-breakpoint"), rows_as_drawn(screen.drawn()));
    const std::vector<std::string> shown = lines_of(screen.text());
    auto at = shown.begin();
    for (size_t i = 0; i < page_screen.lines.size(); ++i) {
        const std::string &expected = page_screen.lines[i];
        at =
            std::find_if(at, shown.end(), [&](const std::string &row) { return same_row(f, expected, row); });
        ASSERT_TRUE(at != shown.end()) << page_screen.where(i) << " shows:\n  " << expected
                                       << "\nwhich the screen does not show in that order:\n"
                                       << screen.text();
    }
}

// The frontend, quit, ends well.
void expect_the_frontend_ends_well(terminal &term, const frontend &f)
{
    std::string status;
    EXPECT_TRUE(term.wait_for([&] { return !(status = term.exit_status("frontend")).empty(); }))
        << f.name << " did not end after quit; the screen:\n"
        << plain(term.rows_shown("frontend"));
    EXPECT_EQ(status, "0") << f.name << " did not end well";
}

// One session of the page's commands for the run, in a terminal of its
// own. cut_short tells where a frontend that loses stops never showed the
// first one, up and down as often as they were typed, and the session went
// no further. In the last session that the page has a person start,
// such a stop is read in gdb's window instead, as the page then says, and
// the session goes on.
void frontend_session(const frontend &f, const debug_case &run, const std::string &line,
                      const frontend_page &page, bool last_session, std::optional<sighting> &cut_short)
{
    write_the_home_file(f);
    frontend_terminal screen(f, run);
    ASSERT_TRUE(screen.term().open("frontend", line)) << "tmux could not start a terminal";

    // Each command is typed once the screen has shown what the one before
    // it was to show, and has stopped changing.
    await_gdbs_console(screen, f);
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    for (const std::string &command : page.commands.lines) {
        screen.term().type("frontend", command);
        if (command == "quit") {
            leave_once_gdb_has_gone(screen, f);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
            break;
        }
        const std::optional<awaited> goal = after(command, f, run);
        if (!goal.has_value()) {
            ADD_FAILURE() << page.commands.page << ": the test does not know what " << command
                          << " is to show";
            return;
        }
        expect_shown_after(screen, f, command, *goal);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        if (command != "run") {
            continue;
        }
        bool read_in_gdbs_window = false;
        until_greets_line_is_marked(screen, f, run, last_session, cut_short, read_in_gdbs_window);
        if (cut_short.has_value() || testing::Test::HasFatalFailure()) {
            return;
        }
        // The page shows the screen at the breakpoint for the known name.
        if (run.args == std::vector<std::string>{"Zelvaine"} && !read_in_gdbs_window) {
            expect_the_pages_screen(screen, f, page.screen);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
    expect_the_frontend_ends_well(screen.term(), f);
}

TEST_P(frontend_test, draws_what_the_page_shows)
{
    const std::pair<frontend, const difference *> as_drawn = as_its_release_draws(std::get<0>(GetParam()));
    const frontend &f = as_drawn.first;
    const difference *ground = as_drawn.second;
    const debug_case &run = std::get<1>(GetParam());
    const std::vector<page> pages = guide_pages();
    const block start = marked_block(pages, std::string("frontend ") + f.name + ": start");
    const block screen = marked_block(pages, std::string("frontend ") + f.name + ": at the breakpoint");
    const block commands = marked_block(pages, "frontends: commands");
    ASSERT_EQ(start.lines.size(), 1U) << "the guide has no one-line start block for " << f.name;
    ASSERT_FALSE(screen.lines.empty()) << "the guide shows no screen for " << f.name;
    ASSERT_FALSE(commands.lines.empty()) << "the guide has no commands for the frontends";

    const std::string line = start_line(start, run);
    ASSERT_FALSE(line.empty()) << start.where(0) << " does not run " << as_given << " once";

    // A Termdebug that never shows the first stop is started again, in a
    // new session, twice at the most.
    may_meet(release_word(f.tool),
             {"termdebug-misses-a-stop", "neovim-07s-termdebug-loses-the-source-or-the-breakpoint"});
    with_retries(3, [&](bool last, std::optional<sighting> &cut_short) {
        frontend_session(f, run, line, {.commands = commands, .screen = screen}, last, cut_short);
    });
    // The release's ground was the one on which the stops were read.
    if (ground != nullptr && !testing::Test::HasFailure()) {
        EXPECT_TRUE(difference_holds(*ground, release_word(f.tool), f.current));
    }
}

INSTANTIATE_TEST_SUITE_P(runs, frontend_test,
                         testing::Combine(testing::ValuesIn(frontends()), testing::ValuesIn(debug_runs())));

// lldb's gui, typed at lldb's prompt and driven by keys of its own. The page
// gives its steps after "<!-- frontend lldb gui: steps -->": a command
// typed at the prompt after "(lldb) ", or a key, by tmux's name for it, and
// what it does.
struct gui_step {
    std::string typed{}; // the command typed at the prompt, if it is one
    std::string key{};   // else the key pressed
};

std::vector<gui_step> gui_steps(const block &steps)
{
    std::vector<gui_step> all;
    for (const std::string &line : steps.lines) {
        if (line.starts_with("(lldb) ")) {
            all.push_back({.typed = line.substr(std::string("(lldb) ").size())});
        } else {
            all.push_back({.key = line.substr(0, line.find(' '))});
        }
    }
    return all;
}

// What the terminal shows of lldb: the screen's rows, colours and all, and
// the session down to the cursor, which waits at lldb's prompt.
struct lldb_screen {
    std::vector<std::string> rows;
    std::vector<std::string> session;
    bool operator==(const lldb_screen &) const = default;
};

// The gui draws its borders and marks with the terminal's line-drawing
// characters, which tmux gives as the letters that stand for them, and
// newer tmux with the shifts out and in around them; the page shows them
// as a person sees them.
constexpr std::array<std::pair<const char *, const char *>, 3> line_drawing{
    {{"│", "x"}, {"─", "q"}, {"◆", "`"}}};

// The gui's windows at the left, from the top of the Sources window down,
// Variables below it: each row without colours and cut before the Sources
// window's right border, and the same row as drawn. None where the gui is
// not open.
struct gui_view {
    std::vector<std::string> rows;
    std::vector<std::string> coloured;
};

std::optional<gui_view> gui_open(const std::vector<std::string> &drawn)
{
    std::vector<std::string> text;
    text.reserve(drawn.size());
    std::ranges::transform(drawn, std::back_inserter(text), [](const std::string &row) {
        return std::regex_replace(row, std::regex(SGR), "");
    });
    const auto top =
        std::ranges::find_if(text, [](const std::string &row) { return row.starts_with("lqq<Sources>"); });
    if (top == text.end()) {
        return std::nullopt;
    }
    const size_t right = top->find('k');
    gui_view view;
    for (auto row = top; row != text.end(); ++row) {
        std::string cut = row->substr(0, right);
        cut.erase(cut.find_last_not_of(' ') + 1);
        view.rows.push_back(cut);
    }
    view.coloured.assign(drawn.end() - static_cast<std::ptrdiff_t>(view.rows.size()), drawn.end());
    return view;
}

// The lines that the Sources window marks current, each with the stop that
// it names there ("breakpoint 1.1").
std::vector<std::pair<std::string, std::string>> gui_current(const gui_view &view)
{
    static const std::regex mark(R"(^x +\d+ x`\s*(.*?) *<<< Thread 1: (.*?)$)");
    std::vector<std::pair<std::string, std::string>> lines;
    for (const std::string &row : view.rows) {
        std::smatch m;
        if (std::regex_match(row, m, mark)) {
            lines.emplace_back(m[1], m[2]);
        }
    }
    return lines;
}

// The lines whose numbers the Sources window shows on a white ground, for
// their breakpoints.
std::vector<std::string> gui_breakpoints(const gui_view &view)
{
    static const std::regex number_on_white("^" SGR "x" SGR R"(\x1b\[30m\x1b\[47m +\d+ )");
    static const std::regex line(R"(^x +\d+ x.\s*(.*?)(?: *<<< Thread 1: .*)?$)");
    std::vector<std::string> lines;
    for (size_t i = 0; i < view.rows.size(); ++i) {
        std::smatch m;
        if (std::regex_search(view.coloured[i], number_on_white) && std::regex_match(view.rows[i], m, line)) {
            lines.push_back(m[1]);
        }
    }
    return lines;
}

// The Variables window's entries, each as "(type) name = value".
std::vector<std::string> gui_variables(const gui_view &view)
{
    std::vector<std::string> entries;
    for (const std::string &row : view.rows) {
        if (row.starts_with("x `q")) {
            entries.push_back(row.substr(std::string("x `q").size()));
        }
    }
    return entries;
}

// Whether the gui, at the breakpoint in greet, marks greet's breakpoint and
// shows, in the Variables window, the name and the one that the program
// knows.
bool shows_greets_breakpoint(const gui_view &view, const debug_case &run)
{
    const std::vector<std::string> variables = gui_variables(view);
    const std::string name =
        "(char *) name = " + (run.args.empty() ? "0x0000000000000000" : "0x_ \"" + run.args[0] + "\"");
    return gui_breakpoints(view) == std::vector<std::string>{greets_first} &&
           std::ranges::any_of(variables,
                               [&](const std::string &v) { return masked_addresses(v) == name; }) &&
           std::ranges::count(variables, R"((const const char[9]) ::known_name "Zelvaine")") == 1;
}

// What lldb wrote after the command, once it waits at its prompt again, the
// gui closed; none until then.
std::optional<std::string> answered(const lldb_screen &shown, const std::string &command)
{
    if (gui_open(shown.rows).has_value() || shown.session.empty() || shown.session.back() != "(lldb)") {
        return std::nullopt;
    }
    const std::string all = "\n" + plain(shown.session);
    const std::string echo = "\n(lldb) " + command + "\n";
    const size_t at = all.rfind(echo);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const size_t from = at + echo.size();
    return all.substr(from, all.size() - from - std::string("(lldb)\n").size());
}

// The statement that lldb's listing of the source marks "->".
std::string listed_current(const std::string &text)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(R"((?:^|\n)-> +\d+ +(.*?) *(?:\n|$))")) ? m[1].str() : "";
}

// The row of the page as the test reads the screen: line-drawing characters
// as tmux gives them, and the gap before the stop's name shortened.
std::string as_read(std::string row)
{
    for (const auto &[drawn, letter] : line_drawing) {
        row = replace_all(row, drawn, letter);
    }
    // The gui draws the stop's name at the Sources window's right edge, so
    // the gap before it is as long as the line is short of that edge: the
    // window's width, not the release, sets it, and the page, narrower,
    // shows two spaces.
    return masked_addresses(std::regex_replace(row, std::regex(" {2,}<<< "), "  <<< "));
}

class lldb_gui_test : public testing::TestWithParam<debug_case>
{
};

// The page's steps for lldb's gui, and its screen at the breakpoint.
struct gui_page {
    block steps;
    block screen;
};

// lldb's gui in a terminal of its own, as a session drives it: the screen
// as last read, and whether it had then stood still for a while.
class gui_terminal
{
  public:
    // Curses holds a lone Escape for a second, by default, in case a key's
    // sequence follows; tmux sends each key whole, so 25 ms is enough.
    explicit gui_terminal(const debug_case &run)
        : term_(checkout_for("lldb gui", run), child_environment({"LC_ALL=C.UTF-8", "ESCDELAY=25"}),
                wide_terminal)
    {
    }

    terminal &term()
    {
        return term_;
    }
    [[nodiscard]] const lldb_screen &shown() const
    {
        return shown_;
    }
    [[nodiscard]] bool still() const
    {
        return still_;
    }

    // Reads the screen until it has stopped changing and shows the goal;
    // false if it never did in time.
    bool settled(const std::function<bool(const lldb_screen &)> &goal)
    {
        return settle<lldb_screen>(
            term_, [this] { return read(); }, shown_,
            [&](const lldb_screen &s, bool now_still) {
                still_ = now_still;
                return goal(s);
            });
    }

    // The screen and the session as last read, for a failure's message.
    [[nodiscard]] std::string what_shows() const
    {
        return plain(shown_.rows) + "\nand the session:\n" + plain(shown_.session);
    }

  private:
    lldb_screen read()
    {
        lldb_screen now{.rows = term_.rows_shown("lldb", true), .session = term_.screen("lldb")};
        for (std::string &row : now.rows) {
            std::erase_if(row, [](char c) { return c == '\x0e' || c == '\x0f'; });
        }
        return now;
    }

    terminal term_;
    lldb_screen shown_;
    bool still_ = false;
};

// Where the steps have brought the gui: the stop that it is to mark, as the
// steps before made it, and whether it has yet been opened.
struct gui_progress {
    std::pair<std::string, std::string> stop;
    bool first_look = true;
};

// Whether the gui marks the stop current, and that stop alone.
bool gui_at(const lldb_screen &s, const std::pair<std::string, std::string> &stop)
{
    const std::optional<gui_view> view = gui_open(s.rows);
    return view.has_value() && gui_current(*view) == std::vector{stop};
}

// The gui once the program has ended: its status line, the last row, says
// so, and no line is current.
bool gui_ended(const lldb_screen &s)
{
    const std::optional<gui_view> view = gui_open(s.rows);
    return view.has_value() && gui_current(*view).empty() &&
           std::regex_search(view->rows.back(), std::regex(R"(exited with status = 0$)"));
}

// lldb 22 as it crashed, once, launching the program on a busy machine:
// LLVM's word of the crash and its stack.
bool gui_crashed(const lldb_screen &s)
{
    return std::ranges::any_of(s.session, [](const std::string &l) {
        return shows_fault("lldb-crashes-as-it-launches-or-quits", l);
    });
}

// lldb 14 opens the gui under a help window, which any key closes.
bool gui_help(const lldb_screen &s)
{
    return plain(s.rows).find("[Press any key to exit]") != std::string::npos;
}

// What a command typed at lldb's prompt is to answer, and the stop it
// makes, where it makes one; none for a command that the test does not
// know.
std::optional<std::function<bool(const std::string &)>>
gui_command_says(const std::string &command, const debug_case &run, gui_progress &progress)
{
    if (command.starts_with("breakpoint set ")) {
        return [](const std::string &t) {
            return std::regex_search(
                t,
                // greet with its global scope or without: one function, as
                // a release writes it.
                std::regex(
                    R"(Breakpoint 1: where = intro`(?:::)?greet\(char \*\) \+ \d+ at intro\.cpp:\d+:\d+, address = 0x)"));
        };
    }
    if (command == "process launch") {
        progress.stop = {greets_first, "breakpoint 1.1"};
        return [](const std::string &t) {
            return t.find("stop reason = breakpoint 1.1") != std::string::npos &&
                   listed_current(t) == greets_first;
        };
    }
    if (command == "thread info") {
        const std::string returned =
            std::string(R"(Return value: \(greeting_fn\) \$0 = 0x[0-9a-f]+ \(intro`(?:::)?)") + run.action +
            R"(\(\) at intro\.cpp:\d+:\d+\))";
        return [returned](const std::string &t) { return std::regex_search(t, std::regex(returned)); };
    }
    if (command == "thread step-in") {
        progress.stop = {run.action_prints, "step in"};
        return [&run](const std::string &t) {
            return t.find("stop reason = step in") != std::string::npos &&
                   listed_current(t) == run.action_prints;
        };
    }
    if (command.starts_with("settings set ")) {
        return [](const std::string &) { return true; };
    }
    return std::nullopt;
}

// What the screen is to show once the step is taken; none for a step that
// the test does not know, which it says.
std::optional<std::function<bool(const lldb_screen &)>> gui_goal(const gui_step &step, const debug_case &run,
                                                                 const block &steps, gui_progress &progress,
                                                                 const gui_terminal &gui)
{
    if (step.typed == "gui") {
        const bool first = progress.first_look;
        progress.first_look = false;
        return [&run, &progress, first](const lldb_screen &s) {
            const std::optional<gui_view> view = gui_open(s.rows);
            if (!view.has_value() || gui_current(*view) != std::vector{progress.stop}) {
                return false;
            }
            return !first || shows_greets_breakpoint(*view, run);
        };
    }
    if (!step.typed.empty()) {
        const std::string command = step.typed;
        const auto answer = gui_command_says(command, run, progress);
        if (!answer.has_value()) {
            ADD_FAILURE() << steps.page << ": the test does not know what " << command << " is to show";
            return std::nullopt;
        }
        return [command, says = *answer](const lldb_screen &s) {
            const std::optional<std::string> text = answered(s, command);
            return text.has_value() && text->find("error:") == std::string::npos && says(*text);
        };
    }
    if (step.key == "f") {
        progress.stop = {"greet(name)();", "step out"};
        return [&progress](const lldb_screen &s) { return gui_at(s, progress.stop) || gui_ended(s); };
    }
    if (step.key == "c") {
        // Now and then the gui does not move at all: c is pressed again
        // once the screen has stood still at the stop.
        return [&progress, &gui](const lldb_screen &s) {
            return gui_ended(s) || (gui_at(s, progress.stop) && gui.still());
        };
    }
    if (step.key == "Escape") {
        return [](const lldb_screen &s) { return answered(s, "gui").has_value(); };
    }
    ADD_FAILURE() << steps.page << ": the test does not know what the key " << step.key << " is to do";
    return std::nullopt;
}

// The page shows the gui at the breakpoint: its lines, each in the
// windows and in the page's order.
void expect_the_pages_gui(const lldb_screen &shown, const block &screen)
{
    const std::optional<gui_view> view = gui_open(shown.rows);
    ASSERT_TRUE(view.has_value());
    std::string drawn;
    for (const std::string &row : shown.rows) {
        drawn += row + "\n";
    }
    keep(kept_file("lldb-gui-at-the-breakpoint"), drawn);
    std::vector<std::string> windows = view.value_or(gui_view{}).rows;
    for (std::string &row : windows) {
        row = as_read(row);
    }
    auto at = windows.begin();
    for (size_t i = 0; i < screen.lines.size(); ++i) {
        const std::string expected = as_read(screen.lines[i]);
        at = std::find_if(at, windows.end(), [&](const std::string &row) {
            return same_line("lldb gui", expected, row, host_release);
        });
        ASSERT_TRUE(at != windows.end()) << screen.where(i) << " shows:\n  " << screen.lines[i]
                                         << "\nwhich the screen does not show in that order:\n"
                                         << plain(shown.rows);
    }
}

// Presses c again while the gui has not gone on from the stop, as it now
// and then does not, up to three times in all.
void continue_again(gui_terminal &gui, const std::function<bool(const lldb_screen &)> &goal,
                    const std::string &doing)
{
    for (int again = 1; !gui_ended(gui.shown()); ++again) {
        ASSERT_LT(again, 3) << "the gui did not continue after c three times; the screen:\n"
                            << gui.what_shows();
        ASSERT_TRUE(known_fault(
            {.fault = "lldbs-gui-does-not-continue", .tool = "lldb", .seen = plain(gui.shown().rows)}));
        gui.term().press("lldb", {"c"});
        ASSERT_TRUE(gui.settled(goal)) << "lldb never showed what " << doing << " was to show; the screen:\n"
                                       << gui.what_shows();
    }
}

// Takes one of the page's steps, other than quit, and holds the screen to
// what it is to show. cut_short tells where lldb cut the session short.
void take_gui_step(gui_terminal &gui, const gui_step &step,
                   const std::function<bool(const lldb_screen &)> &goal, const debug_case &run,
                   const gui_page &page, const gui_progress &progress, std::optional<sighting> &cut_short)
{
    const std::string doing = step.typed.empty() ? "pressing " + step.key : "typing " + step.typed;
    if (step.typed.empty()) {
        gui.term().press("lldb", {step.key});
    } else {
        gui.term().type("lldb", step.typed);
    }
    const bool launch = step.typed == "process launch";
    ASSERT_TRUE(gui.settled([&](const lldb_screen &s) {
        return gui_help(s) || goal(s) || (launch && gui_crashed(s));
    })) << "lldb never showed what "
        << doing << " was to show; the screen:\n"
        << gui.what_shows();
    // What the gui drew after each key, as a recording of the release's
    // screens where the run keeps all.
    if (!step.key.empty() || step.typed == "gui") {
        keep(kept_file("lldb-gui-after-" + (step.key.empty() ? step.typed : step.key)),
             plain(gui.shown().rows));
    }
    if (step.key == "f" && gui_ended(gui.shown())) {
        cut_short =
            sighting{.fault = "lldbs-gui-runs-past-main", .tool = "lldb", .seen = plain(gui.shown().rows)};
        return;
    }
    if (launch && gui_crashed(gui.shown())) {
        cut_short = sighting{
            .fault = "lldb-crashes-as-it-launches-or-quits", .tool = "lldb", .seen = gui.what_shows()};
        return;
    }
    if (step.key == "c") {
        continue_again(gui, goal, doing);
        return;
    }
    if (step.typed == "gui" && gui_help(gui.shown())) {
        gui.term().press("lldb", {"Escape"});
        ASSERT_TRUE(gui.settled(goal)) << "lldb never showed what " << doing << " was to show; the screen:\n"
                                       << gui.what_shows();
    }
    // The page shows the gui at the breakpoint for the known name.
    if (step.typed == "gui" && progress.stop.second == "breakpoint 1.1" &&
        run.args == std::vector<std::string>{"Zelvaine"}) {
        expect_the_pages_gui(gui.shown(), page.screen);
    }
}

// lldb, quit, ends well, and writes the program's greeting out once as it
// quits.
void expect_lldb_greets_as_it_quits(terminal &term, const debug_case &run)
{
    std::string status;
    EXPECT_TRUE(term.wait_for([&] { return !(status = term.exit_status("lldb")).empty(); }))
        << "lldb did not end after quit; the screen:\n"
        << plain(term.rows_shown("lldb"));
    EXPECT_EQ(status, "0") << "lldb did not end well";
    const std::vector<std::string> session = term.screen("lldb");
    const auto quit = std::ranges::find(session, "(lldb) quit");
    ASSERT_TRUE(quit != session.end()) << "lldb's session does not show quit:\n" << plain(session);
    EXPECT_EQ(written(plain(std::vector<std::string>(quit, session.end())), run.greeting), 1U)
        << "lldb did not write the greeting once as it quit:\n"
        << plain(session);
}

// One session of the page's steps for the run, in a terminal of its own.
// cut_short tells where lldb cut the session short in one of the ways it
// now and then does on a busy machine, and the session went no further.
void gui_session(const debug_case &run, const std::string &line, const gui_page &page,
                 std::optional<sighting> &cut_short)
{
    gui_terminal gui(run);
    ASSERT_TRUE(gui.term().open("lldb", with_lldb_found(line))) << "tmux could not start a terminal";
    ASSERT_TRUE(gui.settled([](const lldb_screen &s) {
        return !s.session.empty() && s.session.back() == "(lldb)";
    })) << "lldb never showed its prompt:\n"
        << gui.what_shows();
    gui_progress progress;
    for (const gui_step &step : gui_steps(page.steps)) {
        if (step.typed == "quit") {
            gui.term().type("lldb", step.typed);
            break;
        }
        // The goal is made first: it may name the stop that the step makes.
        const auto goal = gui_goal(step, run, page.steps, progress, gui);
        if (!goal.has_value()) {
            return;
        }
        take_gui_step(gui, step, *goal, run, page, progress, cut_short);
        if (cut_short.has_value() || testing::Test::HasFatalFailure()) {
            return;
        }
    }
    expect_lldb_greets_as_it_quits(gui.term(), run);
}

TEST_P(lldb_gui_test, draws_what_the_page_shows)
{
    const debug_case &run = GetParam();
    const std::vector<page> pages = guide_pages();
    const block start = marked_block(pages, "frontend lldb gui: start");
    const block screen = marked_block(pages, "frontend lldb gui: at the breakpoint");
    const block steps = marked_block(pages, "frontend lldb gui: steps");
    ASSERT_EQ(start.lines.size(), 1U) << "the guide has no one-line start block for lldb's gui";
    ASSERT_FALSE(screen.lines.empty()) << "the guide shows no screen for lldb's gui";
    ASSERT_FALSE(steps.lines.empty()) << "the guide has no steps for lldb's gui";
    const std::string line = start_line(start, run);
    ASSERT_FALSE(line.empty()) << start.where(0) << " does not run " << as_given << " once";

    // On a busy machine the gui's step out may miss main and run the
    // program to its end, and lldb 22 may crash as it launches the program:
    // then the steps are taken again, in a new session.
    may_meet(release_word("lldb"), {"lldbs-gui-runs-past-main", "lldb-crashes-as-it-launches-or-quits",
                                    "lldbs-gui-does-not-continue"});
    with_retries(3, [&](bool, std::optional<sighting> &cut_short) {
        gui_session(run, line, {.steps = steps, .screen = screen}, cut_short);
    });
}

INSTANTIATE_TEST_SUITE_P(runs, lldb_gui_test, testing::ValuesIn(debug_runs()));

// The gui at greet's breakpoint as each release's lldb drew it, for the
// known name, recorded: it reads as that stop; and without the current
// line's mark, the white ground of breakpoints, a variable or the Sources
// window, it does not.
TEST(lldb_gui_views, each_release_reads_as_the_stop_in_greet_and_a_changed_one_does_not)
{
    const debug_case known = debug_runs()[0];
    std::set<std::string> releases;
    for (const auto &[path, m] : recorded_files(std::regex(R"(lldb-gui-(\d+)\.log)"))) {
        SCOPED_TRACE(path.filename().string());
        releases.insert(m[1]);
        std::ifstream in(path);
        std::vector<std::string> drawn;
        for (std::string row; std::getline(in, row);) {
            drawn.push_back(row);
        }
        const std::optional<gui_view> view = gui_open(drawn);
        if (!view.has_value()) {
            ADD_FAILURE() << "no Sources window";
            continue;
        }
        EXPECT_EQ(gui_current(*view),
                  (std::vector<std::pair<std::string, std::string>>{{greets_first, "breakpoint 1.1"}}));
        EXPECT_TRUE(shows_greets_breakpoint(*view, known));
        EXPECT_FALSE(shows_greets_breakpoint(*view, debug_runs()[1])) << "read as the stop for another name";
        for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"<<< Thread 1: breakpoint 1.1", "                            "},
                 {"\x1b[30m\x1b[47m", ""},
                 {"::known_name", "::other_name"},
                 {"<Sources>", "<Source>"}}) {
            std::vector<std::string> changed = drawn;
            bool replaced = false;
            for (std::string &row : changed) {
                replaced = replaced || row.find(from) != std::string::npos;
                row = replace_all(row, from, to);
            }
            EXPECT_TRUE(replaced) << from;
            const std::optional<gui_view> seen = gui_open(changed);
            EXPECT_FALSE(seen.has_value() && gui_current(*seen) == gui_current(*view) &&
                         shows_greets_breakpoint(*seen, known))
                << "read as the stop with " << from << " changed";
        }
    }
    EXPECT_EQ(releases, release_numbers("lldb"))
        << "the releases recorded in tests/recorded, against those that tests/releases.hpp gives";
}

// Each frontend that the page gives a start line for is driven.
TEST(frontends, every_frontend_it_marks_is_driven)
{
    std::multiset<std::string> driven{"lldb gui"};
    std::ranges::transform(frontends(), std::inserter(driven, driven.end()), &frontend::name);
    EXPECT_EQ(marks(std::regex("<!-- frontend (.+): start -->")), driven);
}

} // namespace
