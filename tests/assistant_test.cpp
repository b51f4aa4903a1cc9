// The assistant page, doc/assistant.md, as a learner follows it: lldb's MCP
// server started as the page starts it, in a terminal of its own, who can
// reach it as the page says, and a client of the official MCP library (run
// by Node.js, installed from tests/package-lock.json) playing the assistant
// through each configuration entry that the page gives, call for call.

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
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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

// Each configuration entry of the page, the command that the assistant
// starts, with the calls that the page shows, as this release makes them.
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
    if (const std::string why = serves_no_mcp(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const block config = page_block(GetParam().marker);
    std::string text;
    for (const std::string &line : config.lines) {
        text += line + "\n";
    }
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << config.where(0) << " is no JSON";
    const nlohmann::json servers =
        parsed.contains("servers") ? parsed["servers"] : parsed.value("mcpServers", nlohmann::json());
    ASSERT_TRUE(servers.contains("lldb")) << config.where(0) << " has no entry named lldb";
    const nlohmann::json &server = servers["lldb"];
    if (parsed.contains("servers")) {
        EXPECT_EQ(server.value("type", ""), "stdio") << config.where(0);
    }
    std::string command = server.value("command", "");
    const nlohmann::json given = server.value("args", nlohmann::json::array());
    std::vector<std::string> args(given.size());
    std::ranges::transform(given, args.begin(),
                           [](const nlohmann::json &arg) { return at_home(arg.get<std::string>()); });
    if (command == "lldb-mcp") {
        if (std::string(LLDB_MCP).empty()) {
            GTEST_SKIP() << release_word("lldb") << " ships no lldb-mcp: LLVM 22 and later do";
        }
        command = LLDB_MCP;
    }
    if (command == "nc" && !on_path("nc")) {
        GTEST_SKIP() << "nc is not installed (apt-get install netcat-openbsd)";
    }
    if (!on_path("node") || !on_path("npm")) {
        GTEST_SKIP() << "npm is not installed (apt-get install npm)";
    }
    const cached made = cached_install("", false, std::chrono::seconds{600});
    if (made.unfetched) {
        GTEST_SKIP() << "npm could not fetch the MCP client library:\n" << made.said;
    }
    ASSERT_FALSE(made.folder.empty()) << "tests/cached-install.sh could not install tests/:\n" << made.said;

    const block tools = page_block("tools");
    const block transcript = page_block("transcript");
    const std::string lldb_release = host_release("lldb");
    // In the page's order of the arguments, which the client writes back.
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
        ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(→ (\S+) (\{.*\}))"))) << transcript.where(i);
        calls.push_back({{"name", m[1].str()}, {"arguments", nlohmann::ordered_json::parse(m[2].str())}});
    }
    const served s = serve("file socket");
    const nlohmann::ordered_json task{{"modules", made.folder + "/node_modules/"},
                                      {"command", command},
                                      {"args", args},
                                      {"calls", calls},
                                      {"again", "is running."},
                                      {"tries", 100 * TEST_TIME_FACTOR}};
    const std::vector<std::string> client{found_on_path("node"),
                                          std::string(SOURCE_DIR) + "/tests/assistant.mjs", task.dump()};
    const result r =
        finish(spawn(client[0], {client.begin() + 1, client.end()}, out_to::pipe, "", child_environment()),
               answer_time);
    keep_run("assistant", client, r);
    ASSERT_TRUE(exited_zero(r.status)) << "the client, through " << config.where(0) << ", failed:\n"
                                       << r.out << r.err;
    const std::vector<std::string> said = lines_of(r.out);
    const auto gap = std::ranges::find(said, "");
    ASSERT_NE(gap, said.end()) << r.out;
    expect_shows("mcp", tools, {said.begin(), gap}, s.here, host_release);
    expect_shows("mcp", transcript, {gap + 1, said.end()}, s.here, host_release);
}

INSTANTIATE_TEST_SUITE_P(entries, assistant_entry,
                         testing::Values(entry{"vscode lldb-mcp"}, entry{"vscode nc"},
                                         entry{"mcpServers lldb-mcp"}, entry{"mcpServers nc"}),
                         [](const testing::TestParamInfo<entry> &named) {
                             return replace_all(replace_all(named.param.marker, " ", "_"), "-", "_");
                         });

} // namespace
