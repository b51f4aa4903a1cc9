// The assistant page, doc/assistant.md, as a learner follows it: lldb's MCP
// server started as the page starts it, in a terminal of its own, who can
// reach it as the page says, and a client of the official MCP library (run
// by Node.js, installed from tests/package-lock.json) playing the assistant
// through each configuration entry that the page gives, call for call.

#include "debug_runs.hpp"
#include "differences.hpp"
#include "guide.hpp"
#include "known_faults.hpp"
#include "process.hpp"
#include "report.hpp"
#include "transcript.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

// Why this lldb serves no MCP; empty where it does, from lldb 21 on.
std::string serves_no_mcp()
{
    const std::string release = release_word("lldb");
    std::smatch m;
    if (std::regex_match(release, m, std::regex(R"(lldb-(\d+))")) && std::stoi(m[1]) >= 21) {
        return {};
    }
    return (release.empty() ? std::string("this lldb") : release) + " serves no MCP: lldb 21 and later do";
}

// The page's block, every line of it, failing where it has none.
block page_block(const std::string &marker)
{
    block b = marked_block(guide_pages(), "assistant: " + marker);
    EXPECT_FALSE(b.lines.empty()) << "doc/assistant.md has no block after <!-- assistant: " << marker
                                  << " -->";
    return b;
}

// The page's user's home, where the tests' own stands: the socket's folder.
std::string at_home(std::string line)
{
    return replace_all(std::move(line), "/home/you/.lldb", test_home() + "/.lldb");
}

// lldb started by the page's lines in a terminal of the test's own, in a
// checkout of the program, once it says where its server listens: what it
// showed then, compared with the page's block, and the listener's words.
struct served {
    std::unique_ptr<terminal> term;
    paths here;
    std::string listener;
};

served serve(const std::string &form)
{
    served s;
    const block start = page_block(form);
    block started = page_block(form + " started");
    for (std::string &line : started.lines) {
        line = at_home(line);
    }
    const std::string checkout = test_home() + "/checkout assistant";
    s.here = made_checkout(checkout, shipped);
    // Under Debian's umask, which the page says the socket's mode comes
    // from, whatever the test's own.
    std::string lines = "umask 022\n";
    for (const std::string &line : start.lines) {
        lines += with_lldb_found(line) + "\n";
    }
    s.term = std::make_unique<terminal>(checkout);
    EXPECT_TRUE(s.term->open("lldb", lines));
    const std::regex listening_on(R"(MCP server started with connection listeners: (.*))");
    std::vector<std::string> screen;
    const bool up = s.term->wait_for([&] {
        screen = s.term->screen("lldb");
        return !screen.empty() && screen.back() == "(lldb)" &&
               std::ranges::any_of(screen,
                                   [&](const std::string &l) { return l.starts_with("Current executable"); });
    });
    EXPECT_TRUE(up) << "lldb did not start its server as " << start.where(0) << " starts it:\n"
                    << last_lines(screen);
    screen.pop_back();
    // The port, which the kernel picks, as the page gives it.
    std::smatch page_port;
    const std::string page_text = started.lines.size() > 1 ? started.lines[1] : "";
    const bool has_port = std::regex_search(page_text, page_port, std::regex(R"(\]:(\d+))"));
    for (std::string &line : screen) {
        std::smatch m;
        if (std::regex_match(line, m, listening_on)) {
            s.listener = m[1];
        }
        if (has_port) {
            line = std::regex_replace(line, std::regex(R"(\]:\d+)"), "]:" + page_port[1].str());
        }
    }
    expect_shows("mcp", started, screen, s.here, host_release);
    return s;
}

// What the kernel lists of the sockets that listen on the port, over IPv4
// and IPv6: each one's local address, in the table's hexadecimal.
std::vector<std::string> listening_addresses(int port)
{
    std::vector<std::string> found;
    std::array<char, 8> hex{};
    (void)std::snprintf(hex.data(), hex.size(), ":%04X", static_cast<unsigned>(port));
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot;
            std::string address;
            std::string remote;
            std::string state;
            if ((fields >> slot >> address >> remote >> state) && state == "0A" &&
                address.ends_with(hex.data())) {
                found.push_back(address.substr(0, address.size() - 5));
            }
        }
    }
    return found;
}

// Whether another user of the machine, nobody, can connect to the socket:
// a child of this test as that user tries. Only root can be another user.
bool nobody_connects(const sockaddr *address, socklen_t size)
{
    const pid_t child = fork();
    if (child == 0) {
        const int fd = socket(address->sa_family, SOCK_STREAM, 0);
        _exit(setgid(65534) == 0 && setuid(65534) == 0 && fd != -1 && connect(fd, address, size) == 0 ? 0
                                                                                                      : 1);
    }
    int status = 0;
    (void)waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The TCP form listens on the loopback address alone, and every user of
// the machine can connect to it, as the page says.
TEST(assistant, a_tcp_server_listens_on_the_loopback_address_alone_for_every_user)
{
    if (const std::string why = serves_no_mcp(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const served s = serve("tcp");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(s.listener, m, std::regex(R"(connection://\[([^\]]+)\]:(\d+))")))
        << "lldb said it listens on " << s.listener;
    const int port = std::stoi(m[2]);
    const std::vector<std::string> addresses = listening_addresses(port);
    ASSERT_FALSE(addresses.empty()) << "nothing listens on port " << port;
    for (const std::string &address : addresses) {
        EXPECT_TRUE(address == "0100007F" || address == "00000000000000000000000001000000")
            << "lldb's server listens on " << address << " (as /proc/net lists it), not the loopback address";
    }
    if (getuid() != 0) {
        GTEST_SKIP() << "whether another user can connect is asked as root only";
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // NOLINTNEXTLINE(*-reinterpret-cast): the socket interface takes the address as a sockaddr
    EXPECT_TRUE(nobody_connects(reinterpret_cast<const sockaddr *>(&address), sizeof address))
        << "another user could not connect to the port, where the page says every user can";
}

// The file socket is the user's alone: no one else may write to it, and
// another user cannot connect.
TEST(assistant, a_file_socket_is_the_users_alone)
{
    if (const std::string why = serves_no_mcp(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const served s = serve("file socket");
    ASSERT_TRUE(s.listener.starts_with("unix-connect://")) << "lldb said it listens on " << s.listener;
    const std::string path = s.listener.substr(std::string_view("unix-connect://").size());
    struct stat file = {};
    ASSERT_EQ(stat(path.c_str(), &file), 0) << path;
    EXPECT_TRUE(S_ISSOCK(file.st_mode)) << path;
    EXPECT_EQ(file.st_mode & 07777U, 0755U) << path << " is not srwxr-xr-x, as the page shows it";
    if (getuid() != 0) {
        GTEST_SKIP() << "whether another user can connect is asked as root only";
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path) << path;
    std::ranges::copy(path, std::begin(address.sun_path));
    // NOLINTNEXTLINE(*-reinterpret-cast): the socket interface takes the address as a sockaddr
    EXPECT_FALSE(nobody_connects(reinterpret_cast<const sockaddr *>(&address), sizeof address))
        << "another user connected to " << path;
}

// A configuration entry of the page: the command that the assistant starts
// and its arguments, as this machine runs them; empty where the entry is
// none that the page can give.
struct entry_command {
    std::string command;
    std::vector<std::string> args;
};

entry_command command_of_entry(const block &config)
{
    std::string text;
    for (const std::string &line : config.lines) {
        text += line + "\n";
    }
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        ADD_FAILURE() << config.where(0) << " is no JSON";
        return {};
    }
    const nlohmann::json servers =
        parsed.contains("servers") ? parsed["servers"] : parsed.value("mcpServers", nlohmann::json());
    if (!servers.contains("lldb")) {
        ADD_FAILURE() << config.where(0) << " has no entry named lldb";
        return {};
    }
    const nlohmann::json &server = servers["lldb"];
    if (parsed.contains("servers")) {
        EXPECT_EQ(server.value("type", ""), "stdio") << config.where(0);
    }
    entry_command e{.command = server.value("command", ""), .args = {}};
    for (const nlohmann::json &arg : server.value("args", nlohmann::json::array())) {
        e.args.push_back(at_home(arg.get<std::string>()));
    }
    EXPECT_FALSE(e.command.empty()) << config.where(0) << " names no command";
    // Empty where LLVM ships none.
    if (e.command == "lldb-mcp") {
        e.command = LLDB_MCP;
    }
    return e;
}

// Why the client cannot play the assistant here through the entry's
// command, empty where it can; the install of the MCP client library goes
// into folder.
std::string why_no_client(const std::string &command, std::string &folder)
{
    if (std::string why = serves_no_mcp(); !why.empty()) {
        return why;
    }
    if (command.empty()) {
        return release_word("lldb") + " ships no lldb-mcp: LLVM 22 and later do";
    }
    if (command == "nc" && !on_path("nc")) {
        return "nc is not installed (apt-get install netcat-openbsd)";
    }
    if (!on_path("node")) {
        return "Node.js is not installed (apt-get install nodejs)";
    }
    // An install that is there whole is taken without npm: CI's roots have
    // none, and are lent the install made outside them.
    cached made = cached_install("", true, std::chrono::seconds{60});
    if (made.folder.empty()) {
        if (!on_path("npm")) {
            return "npm is not installed (apt-get install npm), and no install of the MCP client library is "
                   "there";
        }
        made = cached_install("", false, std::chrono::seconds{600});
        if (made.unfetched) {
            return "npm could not fetch the MCP client library:\n" + made.said;
        }
        EXPECT_FALSE(made.folder.empty()) << "tests/cached-install.sh could not install tests/:\n"
                                          << made.said;
    }
    folder = made.folder;
    return folder.empty() ? "no install of the MCP client library" : "";
}

// The calls of the page's transcript, as this release makes them, in the
// page's order of the arguments, which the client writes back.
nlohmann::ordered_json pages_calls(const block &transcript)
{
    const std::string lldb_release = host_release("lldb");
    nlohmann::ordered_json calls = nlohmann::ordered_json::array();
    for (size_t i = 0; i < transcript.lines.size(); ++i) {
        std::string line = transcript.lines[i];
        if (!line.starts_with("→ ")) {
            continue;
        }
        for (const difference *row : differences_in("mcp", difference_kind::form)) {
            if (names_release(*row, lldb_release)) {
                line = std::regex_replace(line, pattern_of(*row), std::string(row->shown));
            }
        }
        std::smatch m;
        if (!std::regex_match(line, m, std::regex(R"(→ (\S+) (\{.*\}))"))) {
            ADD_FAILURE() << transcript.where(i) << " is no call";
            continue;
        }
        calls.push_back({{"name", m[1].str()}, {"arguments", nlohmann::ordered_json::parse(m[2].str())}});
    }
    return calls;
}

// What the client said, playing the assistant through the entry's command
// at the lldb that serves: the tools, a blank line, and each call with
// lldb's answer; empty where it failed, which fails the test.
std::vector<std::string> client_said(const entry_command &e, const std::string &folder, const block &config)
{
    const nlohmann::ordered_json task{{"modules", folder + "/node_modules/"},
                                      {"command", e.command},
                                      {"args", e.args},
                                      {"calls", pages_calls(page_block("transcript"))},
                                      // Still running, or stopped with no
                                      // thread shown yet, as a busy leg of
                                      // lldb 22 answered once.
                                      {"again", R"(is running\.|^Process \d+ stopped\s*$)"},
                                      // A minute, as a busy leg of lldb 22 took
                                      // more than 20 s to reach the stop.
                                      {"tries", 300 * TEST_TIME_FACTOR}};
    const std::vector<std::string> client{found_on_path("node"),
                                          std::string(SOURCE_DIR) + "/tests/assistant.mjs", task.dump()};
    const result r =
        finish(spawn(client[0], {client.begin() + 1, client.end()}, out_to::pipe, "", child_environment()),
               answer_time);
    keep_run("assistant", client, r);
    if (!exited_zero(r.status)) {
        ADD_FAILURE() << "the client, through " << config.where(0) << ", failed:\n" << r.out << r.err;
        return {};
    }
    return lines_of(r.out);
}

// The client's tools and calls, compared with the page's blocks, as the
// release at hand gives them, where the release is lldb's.
void expect_pages_calls(const std::vector<std::string> &said, const paths &here,
                        const std::function<std::string(std::string_view)> &release_of)
{
    const auto gap = std::ranges::find(said, "");
    ASSERT_NE(gap, said.end()) << "the client listed no tools and made no call";
    expect_shows("mcp", page_block("tools"), {said.begin(), gap}, here, release_of);
    expect_shows("mcp", page_block("transcript"), {gap + 1, said.end()}, here, release_of);
}

// Each configuration entry of the page drives lldb, through the command
// that the assistant starts, to the stop that the page shows, call for call.
struct entry {
    std::string marker;
};

std::ostream &operator<<(std::ostream &os, const entry &e)
{
    return os << e.marker;
}

class assistant_entry : public testing::TestWithParam<entry>
{
};

TEST_P(assistant_entry, drives_lldb_to_the_pages_stop)
{
    const block config = page_block(GetParam().marker);
    const entry_command e = command_of_entry(config);
    std::string folder;
    if (const std::string why = why_no_client(e.command, folder); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const served s = serve("file socket");
    const std::vector<std::string> said = client_said(e, folder, config);
    ASSERT_FALSE(said.empty());
    expect_pages_calls(said, s.here, host_release);
}

INSTANTIATE_TEST_SUITE_P(entries, assistant_entry,
                         testing::Values(entry{"vscode lldb-mcp"}, entry{"vscode nc"},
                                         entry{"mcpServers lldb-mcp"}, entry{"mcpServers nc"}),
                         [](const testing::TestParamInfo<entry> &named) {
                             return replace_all(replace_all(named.param.marker, " ", "_"), "-", "_");
                         });

// What the assistant says is checked at the prompt of the terminal where
// lldb runs, as the page tells: the stop that the assistant made shows
// there, and the page's commands, typed there, answer as the page shows,
// the breakpoint the one that the assistant set and the name the one it
// read. Through the first entry that this machine can run.
TEST(assistant, what_it_says_is_checked_at_the_users_own_prompt)
{
    if (const std::string why = serves_no_mcp(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    entry_command e;
    block config;
    std::string folder;
    std::string why;
    for (const char *marker : {"vscode nc", "vscode lldb-mcp"}) {
        config = page_block(marker);
        e = command_of_entry(config);
        const std::string not_here = why_no_client(e.command, folder);
        if (not_here.empty()) {
            why.clear();
            break;
        }
        why += std::string(why.empty() ? "" : "; ") + "through " + marker + ", " + not_here;
    }
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    served s = serve("file socket");
    const block commands = page_block("check commands");
    const block transcript = page_block("check transcript");
    ASSERT_FALSE(client_said(e, folder, config).empty());
    // The stop, which lldb shows here as the assistant's launch reaches it,
    // then the prompt.
    const auto at_prompt = [&](const std::string &after) {
        std::vector<std::string> screen;
        const bool ready = s.term->wait_for([&] {
            screen = s.term->screen("lldb");
            return screen.size() > 1 && screen.back() == "(lldb)" &&
                   std::find(screen.begin(), screen.end() - 1, after) != screen.end() - 1;
        });
        EXPECT_TRUE(ready) << "lldb's prompt did not come back after " << after << ":\n"
                           << last_lines(screen);
        return ready;
    };
    ASSERT_TRUE(at_prompt("* thread #1, name = 'intro', stop reason = breakpoint 1.1"));
    for (const std::string &command : commands.lines) {
        s.term->type("lldb", command);
        ASSERT_TRUE(at_prompt("(lldb) " + command));
    }
    std::vector<std::string> screen = s.term->screen("lldb");
    const auto started = std::ranges::find_if(
        screen, [](const std::string &line) { return line.starts_with("Current executable set to"); });
    ASSERT_NE(started, screen.end());
    screen.erase(screen.begin(), started + 1);
    screen.pop_back(); // the prompt that waits
    expect_shows("lldb", transcript, screen, s.here, host_release);

    // quit, and y to lldb's question, end lldb and its server with it: the
    // socket's file stays, and takes no connection.
    const block quit = page_block("quit");
    ASSERT_EQ(quit.lines.size(), 2U) << quit.where(0);
    ASSERT_TRUE(quit.lines[0].starts_with("(lldb) ") && quit.lines[1].ends_with(" y")) << quit.where(0);
    const std::string asked = quit.lines[1].substr(0, quit.lines[1].size() - 2);
    s.term->type("lldb", quit.lines[0].substr(std::string_view("(lldb) ").size()));
    const bool asks = s.term->wait_for([&] {
        screen = s.term->screen("lldb");
        return screen.size() > 1 && screen.back() == asked && screen[screen.size() - 2] == quit.lines[0];
    });
    ASSERT_TRUE(asks) << quit.where(0) << " shows:\n  " << quit.lines[0] << "\n  " << asked
                      << "\nthe terminal shows:\n"
                      << last_lines(screen);
    s.term->type("lldb", "y");
    EXPECT_TRUE(s.term->wait_for([&] { return !s.term->exit_status("lldb").empty(); }))
        << "lldb did not end at y:\n"
        << last_lines(s.term->screen("lldb"));
    const std::string path = s.listener.substr(std::string_view("unix-connect://").size());
    EXPECT_TRUE(std::filesystem::exists(path)) << path << " went with lldb";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path) << path;
    std::ranges::copy(path, std::begin(address.sun_path));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // NOLINTNEXTLINE(*-reinterpret-cast): the socket interface takes the address as a sockaddr
    EXPECT_NE(connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0)
        << path << " takes connections after lldb ended";
    (void)close(fd);
}

// Lines with the port that the kernel picked for a listener as the page's
// block gives it.
std::vector<std::string> with_pages_port(std::vector<std::string> lines, const block &page)
{
    std::smatch page_port;
    const std::string last = page.lines.empty() ? "" : page.lines.back();
    EXPECT_TRUE(std::regex_search(last, page_port, std::regex(R"(\]:(\d+))")))
        << page.where(page.lines.size() - 1) << " gives no port";
    for (std::string &line : lines) {
        line = std::regex_replace(line, std::regex(R"(\]:\d+)"), "]:" + page_port[1].str());
    }
    return lines;
}

// Started with no lldb serving MCP, lldb-mcp 22 starts an lldb of its
// own, which serves MCP on the loopback address and reads the assistant's
// requests on its standard input as lldb commands: the assistant gets no
// answer and no tool, and what it reads is lldb's, as the page warns. The
// request is the first that an assistant sends.
TEST(assistant, lldb_mcp_with_no_lldb_serving_answers_no_request)
{
    if (const std::string why = serves_no_mcp(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (std::string(LLDB_MCP).empty()) {
        GTEST_SKIP() << release_word("lldb") << " ships no lldb-mcp: LLVM 22 and later do";
    }
    const std::string release = host_release("lldb");
    may_meet(release, {"lldb-mcp-with-no-lldb-serving-starts-its-own"});
    const block warned = page_block("lldb-mcp alone");
    std::error_code ignored;
    std::filesystem::remove_all(test_home() + "/.lldb", ignored);
    const child c = spawn(LLDB_MCP, {}, out_to::pipe, "", child_environment(), true);
    const std::string request =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":)"
        R"("2025-06-18","capabilities":{},"clientInfo":{"name":"intro-tests",)"
        R"("version":"1.0.0"}}})"
        "\n";
    EXPECT_EQ(write(c.in, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    (void)close(c.in);
    // Ended once it has said as many lines as the page shows, or answered:
    // where the request is read as a command, lldb-mcp may wait half a
    // minute before it ends.
    const result r = finish(c, answer_time, [&](const result &now) {
        const std::vector<std::string> lines = lines_of(now.out.substr(0, now.out.rfind('\n') + 1));
        return lines.size() >= warned.lines.size() ||
               std::ranges::any_of(lines, [](const std::string &line) { return line.starts_with("{"); });
    });
    keep_run("lldb-mcp alone", {LLDB_MCP}, r);
    std::vector<std::string> said = lines_of(r.out);
    for (const std::string &line : said) {
        EXPECT_FALSE(line.starts_with("{")) << "lldb-mcp answered the request:\n" << r.out;
    }
    if (shows_fault("lldb-mcp-with-no-lldb-serving-starts-its-own", r.out)) {
        EXPECT_TRUE(known_fault_on(
            {.fault = "lldb-mcp-with-no-lldb-serving-starts-its-own", .tool = "lldb", .seen = r.out},
            release));
    }
    said = with_pages_port(said, warned);
    ASSERT_GE(said.size(), warned.lines.size()) << "lldb-mcp said only:\n" << r.out << r.err;
    said.resize(warned.lines.size());
    expect_shows("mcp", warned, said, {}, host_release);
}

// What lldb 21 and 22 answered the client, recorded: each reads as the
// page's tools and calls, by the rows of its release, and a recording with
// an answer changed does not.
TEST(assistant_readers, each_releases_recorded_answers_read_as_the_pages_calls)
{
    const report_apart report("readers report.txt"); // not this machine's releases
    std::set<std::string> releases;
    for (const auto &[path, m] : recorded_files(std::regex(R"(lldb-mcp-(\d+)-calls\.log)"))) {
        SCOPED_TRACE(path.filename().string());
        releases.insert(m[1]);
        const std::string release = "lldb-" + m[1];
        std::ifstream in(path);
        std::vector<std::string> said;
        for (std::string line; std::getline(in, line);) {
            said.push_back(line);
        }
        const paths recorded_here{.programs = {"/root/intro/build/default/intro"},
                                  .checkouts = {"/root/intro"}};
        const auto release_of = [&](std::string_view tool) {
            return tool == "lldb" ? release : std::string();
        };
        expect_pages_calls(said, recorded_here, release_of);
        for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"\"Zelvaine\"", "\"Bob\""},
                 {"stop reason = breakpoint 1.1", "stop reason = signal SIGSTOP"}}) {
            std::vector<std::string> changed = said;
            bool replaced = false;
            for (std::string &line : changed) {
                replaced = replaced || line.find(from) != std::string::npos;
                line = replace_all(line, from, to);
            }
            EXPECT_TRUE(replaced) << from;
            EXPECT_GT(failures_of([&] { expect_pages_calls(changed, recorded_here, release_of); }), 0U)
                << "read as the page's calls with " << from << " changed";
        }
    }
    EXPECT_EQ(releases, (std::set<std::string>{"21", "22"})) << "the releases recorded in tests/recorded";
}

// What the terminal where lldb 21 and 22 ran showed at the check, recorded:
// each reads as the page's check, by the rows of its release, and with a
// line changed it does not.
TEST(assistant_readers, each_releases_recorded_check_reads_as_the_pages_check)
{
    const report_apart report("readers report.txt"); // not this machine's releases
    const block transcript = page_block("check transcript");
    std::set<std::string> releases;
    for (const auto &[path, m] : recorded_files(std::regex(R"(lldb-mcp-(\d+)-check\.log)"))) {
        SCOPED_TRACE(path.filename().string());
        releases.insert(m[1]);
        const std::string release = "lldb-" + m[1];
        std::ifstream in(path);
        std::vector<std::string> shown;
        bool started = false;
        for (std::string line; std::getline(in, line);) {
            if (started) {
                shown.push_back(expanded_tabs(line));
            }
            started = started || line.starts_with("Current executable set to");
        }
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), "(lldb)");
        shown.pop_back();
        const paths recorded_here{.programs = {"/root/intro/build/default/intro"},
                                  .checkouts = {"/root/intro"}};
        const auto release_of = [&](std::string_view tool) {
            return tool == "lldb" ? release : std::string();
        };
        expect_shows("lldb", transcript, shown, recorded_here, release_of);
        for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"hit count = 1", "hit count = 2"}, {"\"Zelvaine\"", "\"Bob\""}}) {
            std::vector<std::string> changed = shown;
            bool replaced = false;
            for (std::string &line : changed) {
                replaced = replaced || line.find(from) != std::string::npos;
                line = replace_all(line, from, to);
            }
            EXPECT_TRUE(replaced) << from;
            EXPECT_GT(
                failures_of([&] { expect_shows("lldb", transcript, changed, recorded_here, release_of); }),
                0U)
                << "read as the page's check with " << from << " changed";
        }
    }
    EXPECT_EQ(releases, (std::set<std::string>{"21", "22"})) << "the releases recorded in tests/recorded";
}

// What lldb-mcp 22 said with no lldb serving, recorded: it is the known
// fault, by its entry, and begins as the page's warning shows it.
TEST(assistant_readers, lldb_mcp_alone_recorded_reads_as_the_pages_warning)
{
    const report_apart report("readers report.txt"); // not this machine's release
    std::ifstream in(std::string(SOURCE_DIR) + "/tests/recorded/lldb-mcp-22-no-lldb.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(shows_fault("lldb-mcp-with-no-lldb-serving-starts-its-own", text.str())) << text.str();
    const block warned = page_block("lldb-mcp alone");
    std::vector<std::string> said = with_pages_port(lines_of(text.str()), warned);
    ASSERT_GE(said.size(), warned.lines.size()) << text.str();
    said.resize(warned.lines.size());
    expect_shows("mcp", warned, said, {}, [](std::string_view) { return std::string("lldb-22"); });
}

} // namespace
