// The debugger sessions that README.md shows, done the way it tells a person
// to do them: the start line run in a terminal, each command typed at the
// debugger's prompt, and the rendered screen compared with the transcript line
// by line. Each session is three indented blocks, each after a marker line:
// "<!-- session gdb: start -->" (the shell command), "... commands -->" (what
// the person types) and "... transcript -->" (what the terminal then shows).

#include "debug_runs.hpp"
#include "process.hpp"
#include "server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

// What the README calls the checkout and the program; its transcripts show
// these where the debugger prints the real ones.
constexpr const char *readme_checkout = "/home/you/intro";
constexpr const char *readme_program = "build/default/intro";

// The terminal: wide enough that no line of a session wraps, tall enough that
// gdb never pages, and colour-capable as terminals say they are.
constexpr int columns = 200;
constexpr int rows = 50;
constexpr const char *terminal_type = "tmux-256color";

// How long a debugger may take to answer one command before the test gives
// up: on a busy machine, lldb 22 has taken over 20 s to connect to a server.
constexpr std::chrono::seconds answer_time{45};

struct block {
    size_t first = 0; // README line number of the block's first line
    std::vector<std::string> lines;
};

// The indented block that follows the marker line, without its indent.
block marked_block(const std::vector<std::string> &readme, const std::string &marker)
{
    block b;
    auto at = std::ranges::find(readme, "<!-- " + marker + " -->");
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

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The line as the terminal shows it: tmux 3.7 keeps the tabs that a program
// wrote, where earlier ones kept the spaces that they show as.
std::string expanded_tabs(const std::string &line)
{
    std::string text;
    for (const char ch : line) {
        if (ch == '\t') {
            text.append(8 - text.size() % 8, ' ');
        } else {
            text += ch;
        }
    }
    return text;
}

// A terminal of the test's own: a tmux server on its own socket with no user
// configuration, one pane running a shell command line. Ending it kills
// whatever still runs in the pane, then the server.
class terminal
{
  public:
    explicit terminal(std::filesystem::path directory)
        : directory_(std::move(directory)), socket_(test_home() + "/tmux-" + std::to_string(getpid()))
    {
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
    }

    // Opens a window of that name running the shell command line; false
    // when tmux could not.
    bool open(const std::string &window, const std::string &command)
    {
        // The shell notes how the line ended: tmux, loaded, can be slow to.
        const std::string line = command + "\necho $? >'" + status(window) + "'";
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
            args.insert(args.end(), {";", "new-session", "-d", "-s", "intro", "-x", std::to_string(columns),
                                     "-y", std::to_string(rows)});
        } else {
            args = {"new-window", "-d", "-t", "intro:"};
        }
        args.insert(args.end(), {"-n", window, "-c", directory_.string(), line});
        windows_.push_back(window);
        return tmux(args);
    }

    // Types text and Enter in the window, as a person does.
    void type(const std::string &window, const std::string &text)
    {
        EXPECT_TRUE(tmux({"send-keys", "-t", target(window), "-l", text})) << text;
        EXPECT_TRUE(tmux({"send-keys", "-t", target(window), "Enter"}));
    }

    // Every line of the window's session so far, long lines joined where the
    // terminal wrapped them, without trailing blanks: the lines that
    // scrolled away and the rows of the screen down to the cursor's. A
    // debugger may draw on the rows below, as lldb 21 draws its status line
    // on the last.
    std::vector<std::string> screen(const std::string &window)
    {
        // One tmux command line, so that the rows and the cursor are of one moment.
        std::vector<std::string> lines =
            lines_of(output({"capture-pane", "-t", target(window), "-p", "-J", "-S", "-", "-E", "-", ";",
                             "display-message", "-t", target(window), "-p", "#{pane_height} #{cursor_y}"}));
        std::istringstream cursor(lines.empty() ? "" : lines.back());
        size_t height = 0;
        size_t row = 0;
        if (!(cursor >> height >> row) || row >= height || lines.size() < height - row) {
            ADD_FAILURE() << "tmux did not show the screen and its cursor";
            return {};
        }
        lines.resize(lines.size() - (height - row)); // the cursor's numbers and the rows below it
        for (std::string &line : lines) {
            line = expanded_tabs(line);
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
    std::vector<std::string> windows_;

    [[nodiscard]] std::string status(const std::string &window) const
    {
        return socket_ + "." + window + ".status";
    }

    static std::string target(const std::string &window)
    {
        return "intro:" + window;
    }

    std::string output(const std::vector<std::string> &args)
    {
        std::vector<std::string> all{"-S", socket_};
        all.insert(all.end(), args.begin(), args.end());
        return finish(spawn("tmux", all)).out;
    }

    bool tmux(const std::vector<std::string> &args)
    {
        std::vector<std::string> all{"-S", socket_};
        all.insert(all.end(), args.begin(), args.end());
        const result r = finish(spawn("tmux", all));
        return exited_zero(r.status);
    }

    std::string query(const std::string &window, const std::string &format)
    {
        std::string value = output({"display-message", "-t", target(window), "-p", format});
        value.erase(value.find_last_not_of('\n') + 1);
        return value;
    }
};

// Calls done until it is true or time runs out; true when it came true.
bool wait_for(const std::function<bool()> &done, std::chrono::seconds limit = answer_time)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// What the README says will differ: addresses (null stays), paths and process ids.
// The paths that stand for the program and for the checkout.
struct paths {
    std::vector<std::string> programs;
    std::vector<std::string> checkouts;
};

std::string masked(std::string line, const paths &where)
{
    for (const std::string &program : where.programs) {
        line = replace_all(line, program, "<program>");
    }
    for (const std::string &checkout : where.checkouts) {
        line = replace_all(line, checkout, "<checkout>");
    }
    line = masked_addresses(line);
    line = std::regex_replace(line, std::regex("(pid =|[Pp]rocess|port) \\d+"), "$1 _");
    // Where a server holds the program, in the dynamic loader: gdb names the
    // place with libc's debug symbols installed, lldb 14 so too, lldb 19 by
    // a number, lldb 21 by its address or not at all.
    line = std::regex_replace(line, std::regex(R"(0x_ in (?:\?\?|_start) \(\) from target:)"),
                              "0x_ in <loader> () from target:");
    line = std::regex_replace(
        line,
        std::regex(
            R"(^( +frame #0: 0x_)(?: ld-linux-x86-64\.so\.2`(?:_start|___lldb_unnamed_symbol(?:\d+|_[0-9a-f]+) \+ \d+))?$)"),
        "$1 <loader>");
    // What lldb's platform says of the machine it runs on.
    line = std::regex_replace(line, std::regex(R"(^( *(?:OS Version|Hostname|Kernel):) .*)"), "$1 _");
    line = std::regex_replace(line, std::regex(R"(^Disconnected from ".*"$)"), R"(Disconnected from "_")");
    return std::regex_replace(line, std::regex(R"(127\.0\.0\.1:\d+)"), "127.0.0.1:_");
}

// Lines that the README says some machines add: gdb's where a container
// forbids turning off address-space randomisation, lldb's on Debian 12, and
// lldb's before 21 to a setting of 21's;
// and those it leaves out, which vary from machine to machine: one for each
// file that gdb reads from a server, and on the debug symbols it finds.
bool is_noise(const std::string &line)
{
    static const std::vector<std::string> noise{
        "warning: Error disabling address space randomization: Operation not permitted",
        "Traceback (most recent call last):", "  File \"<string>\", line 1, in <module>",
        "ModuleNotFoundError: No module named 'lldb.embedded_interpreter'",
        // lldb 14 and 19, which have no status line to turn off, and
        // whose platform says so as it ends
        "error: invalid value path 'show-statusline'", "error: lost connection"};
    static const std::regex from_server(
        R"(Reading \S+ from remote target\.\.\.|Reading symbols from /usr/lib/debug/\S+\.\.\.|\(No debugging symbols found in target:\S+\))");
    return std::ranges::find(noise, line) != noise.end() || std::regex_match(line, from_server);
}

// The screen as the transcript shows it: without the noise, and with gdb's
// frame lines whole where it put " at ..." on a line of its own.
std::vector<std::string> shown(const std::vector<std::string> &screen)
{
    std::vector<std::string> lines;
    for (const std::string &line : screen) {
        if (line.starts_with("    at ") && !lines.empty()) {
            lines.back() += line.substr(3);
        } else if (!is_noise(line)) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Where the debuggers of Debian 12 and later releases show a line
// differently, the README shows Debian 12's and says how the others differ:
// the text in the first column may stand as the text in the second.
struct variant {
    const char *debugger;
    const char *readme;
    const char *other;
};
constexpr std::array<variant, 3> variants{
    {{.debugger = "gdb",
      .readme = R"("/lib/x86_64-linux-gnu/libthread_db.so.1")",
      .other = R"("/usr/lib/x86_64-linux-gnu/libthread_db.so.1")"},
     {.debugger = "lldb", .readme = "intro`::greet(name=", .other = "intro`greet(name="},
     {.debugger = "lldb", .readme = "status = 9 (0x00000009)", .other = "status = 9 (0x00000009) killed"}}};

std::vector<std::string> readme_lines()
{
    std::ifstream in(std::string(SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    return lines_of(text.str());
}

// A port that no program holds now: the kernel's pick for a socket bound
// to port 0, closed again for the server to take.
int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // NOLINTNEXTLINE(*-reinterpret-cast): the socket interface takes the address as a sockaddr
    auto *as_socket = reinterpret_cast<sockaddr *>(&address);
    const bool bound = bind(fd, as_socket, size) == 0 && getsockname(fd, as_socket, &size) == 0;
    (void)close(fd);
    EXPECT_TRUE(bound) << "no free port on the loopback address";
    return bound ? ntohs(address.sin_port) : 0;
}

// Whether a program listens on the port on the loopback address, or on
// every address as gdbserver does, as the kernel lists it: a server can take
// a connection from then on.
bool listening(int port)
{
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::array<char, 8> hex{};
    (void)std::snprintf(hex.data(), hex.size(), ":%04X", static_cast<unsigned>(port));
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string address;
        std::string remote;
        std::string state;
        if (!(fields >> slot >> address >> remote >> state) || state != "0A") {
            continue;
        }
        if (address == std::string("0100007F") + hex.data() ||
            address == std::string("00000000") + hex.data()) {
            return true;
        }
    }
    return false;
}

// What a debugger or server printed, masked as the README says it differs,
// compared with the README's transcript line by line.
void expect_shows(const std::string &who, const block &transcript, const std::vector<std::string> &screen,
                  const paths &here)
{
    const paths readme{.programs = {std::string(readme_checkout) + "/" + readme_program, readme_program},
                       .checkouts = {readme_checkout}};
    const size_t common = std::min(screen.size(), transcript.lines.size());
    for (size_t i = 0; i < common; ++i) {
        const std::string &line = transcript.lines[i];
        const std::string actual = masked(screen[i], here);
        bool same = masked(line, readme) == actual;
        for (const variant &v : variants) {
            same = same || (who.starts_with(v.debugger) && line.find(v.readme) != std::string::npos &&
                            masked(replace_all(line, v.readme, v.other), readme) == actual);
        }
        ASSERT_TRUE(same) << "README.md line " << transcript.first + i << " shows:\n  " << line << "\n"
                          << "the terminal shows:\n  " << screen[i];
    }
    ASSERT_EQ(screen.size(), transcript.lines.size())
        << "README.md line " << transcript.first + common << ": the transcript and the terminal part here; "
        << (common < screen.size() ? "the terminal" : "the README") << " goes on with:\n  "
        << (common < screen.size() ? screen[common] : transcript.lines[common]);
}

// The last lines of a screen, for a failure's message.
std::string last_lines(const std::vector<std::string> &lines)
{
    std::string text;
    for (size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i) {
        text += "  " + lines[i] + "\n";
    }
    return text;
}

// The window's screen once its command line has ended, without tmux's note.
std::vector<std::string> final_screen(terminal &term, const std::string &window, bool ended)
{
    std::vector<std::string> screen = shown(term.screen(window));
    while (!screen.empty() &&
           (screen.back().empty() || (ended && screen.back().starts_with("Pane is dead")))) {
        screen.pop_back();
    }
    return screen;
}

// The command line with lldb and lldb-server as configure found them, where
// LLVM's tools have only versioned names (lldb-22) and the README tells a
// user to type those.
std::string with_lldb_found(const std::string &line)
{
    const std::string lldb = LLDB;
    if (lldb.substr(lldb.rfind('/') + 1) == "lldb") {
        return line;
    }
    const std::string server =
        std::regex_replace(line, std::regex(R"((^|\s)lldb-server(\s))"), "$1'" LLDB_SERVER "'$2");
    return std::regex_replace(server, std::regex(R"((^|\s)lldb(\s))"), "$1'" LLDB "'$2");
}

class readme_test : public testing::TestWithParam<std::string>
{
};

// A session of a debugger, gdb (also recording the run) or lldb, or of one through a server,
// gdbserver or lldb-server: then the README also gives the server's command
// line ("<!-- session gdbserver: server -->") and what its terminal shows
// ("... server transcript -->"), and the test runs the server in a terminal
// of its own on a free port where the README says 2345.
TEST_P(readme_test, session_at_a_terminal_shows_what_the_readme_shows)
{
    const std::string &session = GetParam();
    const std::string debugger = session.starts_with("gdb") ? "gdb" : "lldb";
    const bool through_server = session.find("server") != std::string::npos;
    const std::string prompt = "(" + debugger + ")";
    const std::vector<std::string> readme = readme_lines();
    block start = marked_block(readme, "session " + session + ": start");
    block commands = marked_block(readme, "session " + session + ": commands");
    const block transcript = marked_block(readme, "session " + session + ": transcript");
    block server = marked_block(readme, "session " + session + ": server");
    const block server_transcript = marked_block(readme, "session " + session + ": server transcript");
    ASSERT_EQ(start.lines.size(), 1U) << "README.md: no one-line start block for " << session;
    ASSERT_FALSE(commands.lines.empty()) << "README.md: no commands block for " << session;
    ASSERT_FALSE(transcript.lines.empty()) << "README.md: no transcript block for " << session;
    if (session == "lldb-server" && !randomisation_can_be_turned_off()) {
        GTEST_SKIP() << lldb_server_refused;
    }
    if (through_server) {
        ASSERT_EQ(server.lines.size(), 1U) << "README.md: no one-line server block for " << session;
        ASSERT_FALSE(server_transcript.lines.empty()) << "README.md: no server transcript for " << session;
    }

    // The transcript line on which each command is typed; the debugger may
    // show lines of its own at a prompt before them.
    std::vector<size_t> typed_at;
    size_t next = 0;
    for (const std::string &command : commands.lines) {
        const std::string typed = std::string(prompt).append(" ").append(command);
        while (next < transcript.lines.size() && transcript.lines[next] != typed) {
            ++next;
        }
        ASSERT_LT(next, transcript.lines.size())
            << "README.md line " << transcript.first << ": the transcript has no " << typed
            << " in the commands' order";
        typed_at.push_back(next++);
    }

    // The start line runs as the README has it, in a checkout whose program
    // is the one under test.
    const std::string checkout = test_home() + "/checkout " + session;
    std::filesystem::create_directories(checkout + "/build/default");
    std::error_code ignored;
    std::filesystem::remove(checkout + "/" + readme_program, ignored);
    std::filesystem::create_symlink(INTRO_PATH, checkout + "/" + readme_program);
    const std::vector<std::string> programs{checkout + "/" + readme_program, INTRO_PATH, readme_program};
    // The sources are in this checkout, the programs run in the test's.
    const paths here{.programs = programs, .checkouts = {SOURCE_DIR, checkout}};

    terminal term(checkout);
    if (through_server) {
        const std::string port = std::to_string(free_port());
        const std::string address = "127.0.0.1:" + port;
        server.lines[0] = with_lldb_found(replace_all(server.lines[0], "127.0.0.1:2345", address));
        for (std::string &line : commands.lines) {
            line = replace_all(line, "127.0.0.1:2345", address);
        }
        ASSERT_TRUE(term.open("server", server.lines[0])) << "tmux could not start a terminal";
        const bool up =
            wait_for([&] { return listening(std::stoi(port)) || !term.exit_status("server").empty(); });
        ASSERT_TRUE(up && term.exit_status("server").empty())
            << session << " did not listen on port " << port << "; its terminal ends with:\n"
            << last_lines(term.screen("server"));
    }
    ASSERT_TRUE(term.open("debugger", with_lldb_found(start.lines[0]))) << "tmux could not start a terminal";

    // Each command is typed once the screen has come as far as the transcript
    // line it is typed on and shows the bare prompt. Through a server, the
    // program is to run at some prompt as a process of the server's.
    bool typed_all = true;
    bool served = false;
    for (size_t i = 0; i < commands.lines.size() && typed_all; ++i) {
        const bool ready = wait_for([&] {
            const std::vector<std::string> screen = shown(term.screen("debugger"));
            return screen.size() >= typed_at[i] + 1 && screen.back() == prompt;
        });
        served = served || (through_server && session_runs(term.leader("server"), INTRO_PATH));
        if (ready) {
            term.type("debugger", commands.lines[i]);
        } else {
            ADD_FAILURE() << debugger << " did not come to its prompt for README.md line "
                          << transcript.first + typed_at[i] << " within " << answer_time.count()
                          << " s; the terminal ends with:\n"
                          << last_lines(term.screen("debugger"));
            typed_all = false;
        }
    }
    // After the last command the debugger ends, and the server with it; one
    // that hangs is not waited for twice.
    std::string status;
    const bool ended =
        typed_all && wait_for([&] { return !(status = term.exit_status("debugger")).empty(); });
    EXPECT_TRUE(!typed_all || status == "0") << debugger << " did not end well after the last command";
    std::vector<std::string> screen = final_screen(term, "debugger", ended);
    // lldb 21, on a busy machine, may draw its prompt line once more as it
    // quits: the session's last line, "(lldb) quit", twice.
    const std::string quit = prompt + " quit";
    if (ended && transcript.lines.back() == quit && screen.size() >= 2 && screen.back() == quit &&
        screen[screen.size() - 2] == quit) {
        screen.pop_back();
    }
    expect_shows(debugger, transcript, screen, here);
    if (through_server) {
        EXPECT_TRUE(served) << "the program never ran as a process of " << session;
        std::string server_status;
        const bool server_ended =
            ended && wait_for([&] { return !(server_status = term.exit_status("server")).empty(); });
        EXPECT_TRUE(!ended || server_status == "0") << session << " did not end well after the debugger";
        expect_shows(session, server_transcript, final_screen(term, "server", server_ended), here);
    }
}

INSTANTIATE_TEST_SUITE_P(sessions, readme_test,
                         testing::Values("gdb", "gdb record", "lldb", "gdbserver", "lldb-server",
                                         "lldb-server platform"));

} // namespace
