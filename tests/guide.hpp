#pragma once

// The guide's pages as the tests read them, and the terminal that its
// sessions are typed at: README.md and the pages of doc/, the indented blocks
// that follow a marker line ("<!-- session gdb: start -->"), and a tmux
// terminal of the test's own, read as a person reads its screen.

#include "process.hpp"
#include "report.hpp"
#include "wait.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <utility>
#include <vector>

// A terminal's size, in columns and rows.
struct terminal_size {
    int columns;
    int rows;
};

// The size at which most terminals open and many learners keep them: the
// guide's sessions are typed there, long lines wrapping and gdb's pager
// stopping a long listing, as a learner sees them. The frontends draw their
// windows on a wide screen, as their page shows them.
inline constexpr terminal_size learners_terminal{.columns = 80, .rows = 24};
inline constexpr terminal_size wide_terminal{.columns = 200, .rows = 50};
// Colour-capable, as terminals say they are.
inline constexpr const char *terminal_type = "tmux-256color";

// A page of the guide, by its path from the top of the checkout.
struct page {
    std::string name;
    std::vector<std::string> lines;
};

// README.md, then the pages of doc/ in the order of their names.
inline std::vector<page> guide_pages()
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(std::string(SOURCE_DIR) + "/doc")) {
        if (entry.path().extension() == ".md") {
            names.push_back("doc/" + entry.path().filename().string());
        }
    }
    std::ranges::sort(names);
    names.insert(names.begin(), "README.md");
    std::vector<page> pages;
    for (const std::string &name : names) {
        std::ifstream in(std::string(SOURCE_DIR) + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        pages.push_back({.name = name, .lines = lines_of(text.str())});
    }
    return pages;
}

// The indented blocks after a marker, without their indent, one after
// another: the page, and the page's line number of each line.
struct block {
    std::string page;
    std::vector<size_t> at;
    std::vector<std::string> lines;

    // Where line i of the block stands, or where the block ends.
    [[nodiscard]] std::string where(size_t i) const
    {
        const size_t line = i < at.size() ? at[i] : (at.empty() ? 0 : at.back() + 1);
        return page + " line " + std::to_string(line);
    }
};

// Every indented block that follows a line holding just the marker, on the
// one page that holds it.
inline block marked_block(const std::vector<page> &pages, const std::string &marker)
{
    block b;
    const std::string line = "<!-- " + marker + " -->";
    for (const page &p : pages) {
        const auto begin = p.lines.begin();
        const auto end = p.lines.end();
        for (auto mark = std::find(begin, end, line); mark != end; mark = std::find(mark + 1, end, line)) {
            EXPECT_TRUE(b.page.empty() || b.page == p.name)
                << marker << " stands on " << b.page << " and " << p.name;
            b.page = p.name;
            auto at = mark + 1;
            for (; at != end && at->empty(); ++at) {
            }
            for (; at != end; ++at) {
                const auto number = static_cast<size_t>(at - begin) + 1;
                if (at->starts_with("    ")) {
                    b.lines.push_back(at->substr(4));
                } else if (at->empty() && at + 1 != end && (at + 1)->starts_with("    ")) {
                    b.lines.emplace_back();
                } else {
                    break;
                }
                b.at.push_back(number);
            }
        }
    }
    return b;
}

// The first group of every line of the guide that is the marker, once for
// each line.
inline std::multiset<std::string> marks(const std::regex &marker)
{
    std::multiset<std::string> found;
    for (const page &p : guide_pages()) {
        for (const std::string &line : p.lines) {
            std::smatch m;
            if (std::regex_match(line, m, marker)) {
                found.insert(m[1]);
            }
        }
    }
    return found;
}

// The anchor of a heading as forges and editors' previews make it: lower
// case, without punctuation, a hyphen for each space, and "-1", "-2" after
// a repeat.
inline std::string anchor_of(const std::string &heading, std::map<std::string, int> &seen)
{
    std::string anchor;
    for (const char ch : heading) {
        const auto byte = static_cast<unsigned char>(ch);
        if (std::isalnum(byte) != 0 || ch == '-' || ch == '_' || byte >= 0x80) {
            anchor += static_cast<char>(std::tolower(byte));
        } else if (ch == ' ') {
            anchor += '-';
        }
    }
    const int repeats = seen[anchor]++;
    return repeats == 0 ? anchor : anchor + "-" + std::to_string(repeats);
}

inline std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The line as the terminal shows it: tmux 3.7 keeps the tabs that a program
// wrote, where earlier ones kept the spaces that they show as. Where the
// line's rows are as wide as given, a tab goes no further than a row's last
// column, as a terminal's does, and what follows it stands there.
inline std::string expanded_tabs(const std::string &line, size_t columns = 0)
{
    std::string text;
    for (const char ch : line) {
        if (ch == '\t') {
            size_t width = 8 - text.size() % 8;
            if (columns != 0) {
                width = std::min(width, columns - 1 - text.size() % columns);
            }
            text.append(width, ' ');
        } else {
            text += ch;
        }
    }
    return text;
}

// A terminal of the test's own: a tmux server on its own socket with no user
// configuration, one pane running a shell command line, in the environment
// given (the tests' own, by default). Ending it kills whatever still runs in
// the pane, then the server.
class terminal
{
  public:
    explicit terminal(std::filesystem::path directory,
                      std::vector<std::string> environment = child_environment(),
                      terminal_size size = learners_terminal)
        : directory_(std::move(directory)), socket_(test_home() + "/tmux-" + std::to_string(getpid())),
          environment_(std::move(environment)), size_(size), changes_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // What the windows show comes into their kept files, and how their
        // command lines ended into the status files beside the socket.
        EXPECT_NE(changes_, -1) << "inotify";
        (void)inotify_add_watch(changes_, kept_directory().c_str(), IN_MODIFY);
        (void)inotify_add_watch(changes_, test_home().c_str(), IN_CLOSE_WRITE);
    }
    terminal(const terminal &) = delete;
    terminal &operator=(const terminal &) = delete;
    ~terminal()
    {
        for (const std::string &window : windows_) {
            const pid_t pid = leader(window);
            if (pid != -1 && exit_status(window).empty()) {
                kill_session(pid);
            }
            std::error_code ignored;
            std::filesystem::remove(status(window), ignored);
        }
        (void)tmux({"kill-server"});
        std::error_code ignored;
        std::filesystem::remove(socket_, ignored);
        if (changes_ != -1) {
            (void)close(changes_);
        }
    }

    // Calls done until it is true or time runs out, as a window's output or
    // end changes what it looks at; true when it came true.
    bool wait_for(const std::function<bool()> &done, std::chrono::seconds limit = answer_time) const
    {
        return wait_until(done, deadline_after(limit), changes_);
    }

    // Opens a window of that name running the shell command line; false
    // when tmux could not.
    bool open(const std::string &window, const std::string &command)
    {
        // The shell notes how the line ended: tmux, loaded, can be slow to.
        const std::string line = command + "\necho $? >" + single_quoted(status(window));
        std::vector<std::string> args;
        if (windows_.empty()) {
            args = {"-f", "/dev/null", "start-server"};
            const std::vector<std::pair<std::string, std::string>> options{
                {"default-terminal", terminal_type},
                {"default-shell", "/bin/sh"},
                {"remain-on-exit", "on"},
                {"history-limit", "10000"}};
            for (const auto &[option, value] : options) {
                args.insert(args.end(), {";", "set", "-g", option, value});
            }
            args.insert(args.end(), {";", "new-session", "-d", "-s", "intro", "-x",
                                     std::to_string(size_.columns), "-y", std::to_string(size_.rows)});
        } else {
            args = {"new-window", "-d", "-t", "intro:"};
        }
        args.insert(args.end(), {"-n", window, "-c", directory_.string(), line});
        // Everything the window shows, as it comes, kept for a person to
        // read where the test fails: tmux starts the copy before the
        // shell has run.
        const std::string file = single_quoted(kept_file("terminal-" + window).string());
        args.insert(args.end(), {";", "pipe-pane", "-o", "-t", target(window), "cat >" + file});
        windows_.push_back(window);
        return tmux(args);
    }

    // Types text and Enter in the window, as a person does.
    void type(const std::string &window, const std::string &text)
    {
        EXPECT_TRUE(tmux({"send-keys", "-t", target(window), "-l", text})) << text;
        EXPECT_TRUE(tmux({"send-keys", "-t", target(window), "Enter"}));
    }

    // Presses keys in the window, each by tmux's name for it ("C-x", "Enter").
    void press(const std::string &window, const std::vector<std::string> &keys)
    {
        std::vector<std::string> args{"send-keys", "-t", target(window)};
        args.insert(args.end(), keys.begin(), keys.end());
        EXPECT_TRUE(tmux(args));
    }

    // The rows that the window shows now, as they are drawn, without trailing
    // blanks; with colours, each keeps the escape sequences that colour it.
    std::vector<std::string> rows_shown(const std::string &window, bool colours = false)
    {
        std::vector<std::string> args{"capture-pane", "-t", target(window), "-p"};
        if (colours) {
            args.emplace_back("-e");
        }
        std::vector<std::string> lines = lines_of(output(args));
        for (std::string &line : lines) {
            line = expanded_tabs(line);
            line.erase(line.find_last_not_of(' ') + 1);
        }
        return lines;
    }

    // Every line of the window's session so far, long lines joined where the
    // terminal wrapped them, without trailing blanks: the lines that
    // scrolled away and the rows of the screen down to the cursor's. A
    // debugger may draw on the rows below, as lldb 21 draws its status line
    // on the last. None while a program such as lldb's gui has the screen
    // to itself: the session is not on it, and its rows, drawn to the last
    // column, read as wrapped.
    std::vector<std::string> screen(const std::string &window)
    {
        // One tmux command line, so that the rows and the cursor are of one moment.
        std::vector<std::string> lines = lines_of(output(
            {"capture-pane", "-t", target(window), "-p", "-J", "-S", "-", "-E", "-", ";", "display-message",
             "-t", target(window), "-p", "#{pane_height} #{cursor_y} #{alternate_on}"}));
        std::istringstream cursor(lines.empty() ? "" : lines.back());
        size_t height = 0;
        size_t row = 0;
        int full_screen = 0;
        const bool told = static_cast<bool>(cursor >> height >> row >> full_screen);
        if (told && full_screen == 1) {
            return {};
        }
        if (!told || row >= height || lines.size() < height - row) {
            ADD_FAILURE() << "tmux did not show the screen and its cursor";
            return {};
        }
        lines.resize(lines.size() - (height - row)); // the cursor's numbers and the rows below it
        for (std::string &line : lines) {
            line = expanded_tabs(line, static_cast<size_t>(size_.columns));
            line.erase(line.find_last_not_of(' ') + 1);
        }
        return lines;
    }

    // The window's shell, which leads a session of its own: the debugger or
    // server, and the program it runs, are in it. -1 when tmux does not say.
    pid_t leader(const std::string &window)
    {
        const std::string pid = query(window, "#{pane_pid}");
        return pid.empty() ? -1 : std::stoi(pid);
    }

    // The window's command line's exit status once it has ended, else empty.
    [[nodiscard]] std::string exit_status(const std::string &window) const
    {
        std::ifstream in(status(window));
        std::string code;
        std::getline(in, code);
        return code;
    }

  private:
    std::filesystem::path directory_;
    std::string socket_;
    std::vector<std::string> environment_;
    terminal_size size_;
    std::vector<std::string> windows_;
    int changes_;

    [[nodiscard]] std::string status(const std::string &window) const
    {
        return socket_ + "." + window + ".status";
    }

    // A path as the shell reads it whole, whatever it holds: between single
    // quotes, each of its own quotes closed, escaped and opened again.
    static std::string single_quoted(const std::string &path)
    {
        return "'" + replace_all(path, "'", "'\\''") + "'";
    }

    static std::string target(const std::string &window)
    {
        return "intro:" + window;
    }

    std::string output(const std::vector<std::string> &args)
    {
        std::vector<std::string> all{"-S", socket_};
        all.insert(all.end(), args.begin(), args.end());
        return finish(spawn("tmux", all, out_to::pipe, "", environment_)).out;
    }

    bool tmux(const std::vector<std::string> &args)
    {
        std::vector<std::string> all{"-S", socket_};
        all.insert(all.end(), args.begin(), args.end());
        const result r = finish(spawn("tmux", all, out_to::pipe, "", environment_));
        return exited_zero(r.status);
    }

    std::string query(const std::string &window, const std::string &format)
    {
        std::string value = output({"display-message", "-t", target(window), "-p", format});
        value.erase(value.find_last_not_of('\n') + 1);
        return value;
    }
};

// The command line with lldb and lldb-server as configure found them, where
// LLVM's tools have only versioned names (lldb-22) and the guide tells a
// user to type those.
inline std::string with_lldb_found(const std::string &line)
{
    const std::string lldb = LLDB;
    if (lldb.substr(lldb.rfind('/') + 1) == "lldb") {
        return line;
    }
    const std::string server =
        std::regex_replace(line, std::regex(R"((^|\s)lldb-server(\s))"), "$1'" LLDB_SERVER "'$2");
    return std::regex_replace(server, std::regex(R"((^|\s)lldb(\s))"), "$1'" LLDB "'$2");
}

// Calls done until it is true or time runs out; true when it came true.
// For what a terminal shows, terminal::wait_for looks only as it changes.
inline bool wait_for(const std::function<bool()> &done, std::chrono::seconds limit = answer_time)
{
    return wait_until(done, deadline_after(limit));
}

// The name that the exercise's program without its source greets, found as
// the exercise's solution finds it: gdb stopped as same starts, whose second
// argument, in rsi, is the name that the program compares the one given
// with. Empty where gdb does not show it, and the test fails, saying what
// gdb showed.
inline std::string greeted_name(const std::string &program)
{
    const result said =
        finish(spawn("gdb",
                     {"-nx", "-batch", "-iex", "set debuginfod enabled off", "-ex", "break same", "-ex",
                      "run", "-ex", "x/s $rsi", "--args", program, "a stranger"},
                     out_to::pipe_with_stderr, "", debugger_environment()),
               std::chrono::seconds{60});
    static const std::regex string_at(R"re(0x[0-9a-f]+:\s+"(.+)")re");
    for (const std::string &line : lines_of(said.out)) {
        std::smatch m;
        if (std::regex_match(line, m, string_at)) {
            return m[1].str();
        }
    }
    ADD_FAILURE() << "gdb shows no string at rsi as same starts in " << program << ":\n" << said.out;
    return {};
}
