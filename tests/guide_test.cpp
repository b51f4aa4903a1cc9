// The guide, README.md and the pages of doc/, as a reader follows it: every
// debugger session that it shows done the way it tells a person to do it,
// the start line run in a terminal, each command typed at the debugger's
// prompt, and the rendered screen compared with the transcript line by line;
// and every link between its pages followed. Each session is three kinds of
// indented block, each after a marker line: "<!-- session gdb: start -->"
// (the shell command), "... commands -->" (what the person types) and
// "... transcript -->" (what the terminal then shows). A page may break a
// session's commands and transcript into several blocks, each after its
// marker, to say something between them; they are read as one.

#include "debug_runs.hpp"
#include "differences.hpp"
#include "engine.hpp"
#include "guide.hpp"
#include "known_faults.hpp"
#include "process.hpp"
#include "screen.hpp"
#include "server.hpp"
#include "transcript.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

// The noise rules and the masks, on lines that the debuggers of each
// release print, and on lines like them that are no noise: none of these
// is dropped, and each known fault's line is told by its entry. The lines
// of the debug files that gdb reads from a server are noise on this
// machine, whose packages vary, and not in the container page's image,
// which that page shows; Debian 12's traceback and lldb 14's answer to the
// status line's setting are on the pages, and no noise anywhere.
TEST(guide_readers, noise_and_masks_take_the_lines_of_each_release_and_no_others)
{
    constexpr std::string_view lost = "lldb-14-and-19-say-a-connection-is-lost";
    const std::string own = "machine-turns-randomisation-off";
    const std::string keeps = "machine-keeps-randomisation";
    const std::string image = "machine-container";
    struct noise_case {
        std::string line;
        std::vector<std::string> noise_on; // the machines on which it is dropped, of these three
        std::string_view fault;            // the known fault whose line it is, or none
    };
    const std::vector<noise_case> cases{
        {.line = "error: lost connection", .noise_on = {own, keeps, image}, .fault = lost},
        {.line = "warning: Error disabling address space randomization: Operation not permitted",
         .noise_on = {keeps, image},
         .fault = ""},
        {.line = "Reading /lib/x86_64-linux-gnu/libc.so.6 from remote target...",
         .noise_on = {own, keeps},
         .fault = ""},
        {.line = "Reading symbols from target:/usr/lib/debug/.build-id/2f/5a1c.debug...",
         .noise_on = {own, keeps},
         .fault = ""},
        {.line = "(No debugging symbols found in target:/lib/x86_64-linux-gnu/libc.so.6)",
         .noise_on = {own, keeps},
         .fault = ""},
        {.line = "Traceback (most recent call last):", .noise_on = {}, .fault = ""},
        {.line = "ModuleNotFoundError: No module named 'lldb.embedded_interpreter'",
         .noise_on = {},
         .fault = ""},
        {.line = "error: invalid value path 'show-statusline'", .noise_on = {}, .fault = ""},
        {.line = "(lldb) quit", .noise_on = {}, .fault = ""},
        {.line = "error: lost connection to the server", .noise_on = {}, .fault = ""},
        {.line = "Reading symbols from build/default/intro...", .noise_on = {}, .fault = ""},
        {.line = "warning: Error disabling address space randomization: Function not implemented",
         .noise_on = {},
         .fault = ""},
        {.line = "error: invalid host:port specification: '[127.0.0.1]'", .noise_on = {}, .fault = ""},
        {.line = "ERROR: failed to detach probe: uprobe:build/default/intro:greet",
         .noise_on = {},
         .fault = ""},
    };
    for (const noise_case &c : cases) {
        EXPECT_EQ(noise_fault(c.line), c.fault) << c.line;
        for (const std::string &machine : {own, keeps, image}) {
            EXPECT_EQ(is_noise(c.line, machine), std::ranges::find(c.noise_on, machine) != c.noise_on.end())
                << c.line << " on " << machine;
        }
    }
    // What gdb says through a server of the loader's debug symbols holds
    // only as libc6-dbg, which brings them, is installed or not.
    struct symbols_case {
        std::string line;
        std::string libc;
        bool holds = false;
    };
    const std::vector<symbols_case> symbols_cases{
        {.line = "Reading symbols from /usr/lib/debug/.build-id/7e/bc65e5.debug...",
         .libc = "libc6-dbg-installed",
         .holds = true},
        {.line = "Reading symbols from /usr/lib/debug/.build-id/7e/bc65e5.debug...",
         .libc = "libc6-dbg-absent"},
        {.line = "(No debugging symbols found in target:/lib64/ld-linux-x86-64.so.2)",
         .libc = "libc6-dbg-absent",
         .holds = true},
        {.line = "(No debugging symbols found in target:/lib64/ld-linux-x86-64.so.2)",
         .libc = "libc6-dbg-installed"},
    };
    for (const symbols_case &c : symbols_cases) {
        const difference *row = noise_row(c.line, own);
        ASSERT_NE(row, nullptr) << c.line;
        EXPECT_EQ(names_release(*row, c.libc), c.holds) << c.line << " with " << c.libc;
    }
    const paths here{.programs = {"/tmp/a checkout/build/default/intro"}, .checkouts = {"/tmp/a checkout"}};
    const std::vector<std::pair<std::string, std::string>> masks{
        {"Process 31776 exited with status = 9 (0x00000009)", "Process _ exited with status = 9 (0x_)"},
        {"Current executable set to '/tmp/a checkout/build/default/intro' (x86_64).",
         "Current executable set to '<program>' (x86_64)."},
        {"Breakpoint 1 at 0x11f7: file /tmp/a checkout/src/intro.cpp, line 33.",
         "Breakpoint 1 at 0x_: file <checkout>/src/intro.cpp, line 33."},
        {"Listening on port 41235", "Listening on port _"},
        {"==27608==ERROR: AddressSanitizer: stack-buffer-overflow",
         "==_==ERROR: AddressSanitizer: stack-buffer-overflow"},
        {"libasan.so.8`__asan::ReportGenericError(pc=93997161517906, bp=140721039663216, sp=140721039663208, "
         "addr=140721039663305, is_write=true, access_size=1) at asan_report.cpp:479:1",
         "libasan.so.8`__asan::ReportGenericError(pc=_, bp=_, sp=_, addr=_, is_write=true, "
         "access_size=1) at asan_report.cpp:479:1"},
        {"Remote debugging from host 10.88.0.1, port 48422", "Remote debugging from host _, port _"},
        {"Reading /usr/lib/debug/.build-id/fb/51d226e64a47c7bbfe72bb94203c2eae0cf185.debug from remote "
         "target...",
         "Reading /usr/lib/debug/.build-id/_.debug from remote target..."},
        {"Reading /lib/x86_64-linux-gnu/.debug/03384c2e3c38887dd3ba5a24b2e18c17e2f0e0.debug from remote "
         "target...",
         "Reading /lib/x86_64-linux-gnu/.debug/_.debug from remote target..."},
        // The sanitizer's own lines are the rows' to give by release, and
        // stay; the gap that a tab leaves after gdb's line number is one.
        {"    #1 0x7f3a1c2d3290 in __asan_report_load1 ../../../../src/libsanitizer/asan/asan_rtl.cpp:131",
         "    #1 0x_ in __asan_report_load1 ../../../../src/libsanitizer/asan/asan_rtl.cpp:131"},
        {"warning: 133    ../../../../src/libsanitizer/asan/asan_rtl.cpp: No such file or directory",
         "warning: 133 ../../../../src/libsanitizer/asan/asan_rtl.cpp: No such file or directory"},
        {"125     ../../../../src/libsanitizer/asan/asan_rtl.cpp: No such file or directory.",
         "125 ../../../../src/libsanitizer/asan/asan_rtl.cpp: No such file or directory."}};
    for (const auto &[line, as_masked] : masks) {
        EXPECT_EQ(masked(line, here), as_masked) << line;
    }
}

// gdb's frame lines, as it breaks them at 80 columns, are read whole; other
// indented lines stay as they are.
TEST(guide_readers, gdbs_frame_lines_broken_at_a_narrow_terminal_are_read_whole)
{
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases{
        {{"Run till exit from #0  0x0000555555555228 in greet (",
          "    name=0x7fffffffedcb \"Zelvaine\") at /tmp/a/src/intro.cpp:36"},
         {"Run till exit from #0  0x0000555555555228 in greet (name=0x7fffffffedcb \"Zelvaine\") at "
          "/tmp/a/src/intro.cpp:36"}},
        {{"0x000055555555528c in main (argc=2, argv=0x7fffffffeb68)", "    at /tmp/a/src/intro.cpp:42"},
         {"0x000055555555528c in main (argc=2, argv=0x7fffffffeb68) at /tmp/a/src/intro.cpp:42"}},
        {{"  This frame has 1 object(s):", "    [32, 41) 'copy' (line 36)"},
         {"  This frame has 1 object(s):", "    [32, 41) 'copy' (line 36)"}},
        {{"* thread #1, name = 'intro', stop reason = breakpoint 1.1 (",
          "     frame #0: 0x0000559bb1e7c1f7 intro`::greet(name=\"Zelvaine\")"},
         {"* thread #1, name = 'intro', stop reason = breakpoint 1.1 (",
          "     frame #0: 0x0000559bb1e7c1f7 intro`::greet(name=\"Zelvaine\")"}},
    };
    for (const auto &[screen, read] : cases) {
        EXPECT_EQ(shown(screen, "machine-turns-randomisation-off"), read) << screen.front();
    }
}

// A tab that tmux 3.7 keeps goes to the next stop of 8 columns, but no
// further than the row's last column, where a terminal of 80 columns stops
// it: gdb's eighth byte of a row of x/8xb stands there.
TEST(guide_readers, a_tab_stops_at_the_last_column_of_its_row)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"0x2010 <_ZL6folded>:\t0x19\t0xaa\t0xae\t0x39\t0xe7\t0xa7\t0x99\t0xd2",
         "0x2010 <_ZL6folded>:    0x19    0xaa    0xae    0x39    0xe7    0xa7    0x99   0xd2"},
        {"0x7fffffffe84b: 0x5a\t0x65", "0x7fffffffe84b: 0x5a    0x65"},
        {std::string(79, 'x') + "\ty", std::string(79, 'x') + "y"},
        {std::string(85, 'x') + "\ty", std::string(85, 'x') + "   y"},
    };
    for (const auto &[line, as_shown] : cases) {
        EXPECT_EQ(expanded_tabs(line, learners_terminal.columns), as_shown) << line;
    }
    EXPECT_EQ(expanded_tabs(std::string(76, 'x') + "\ty"), std::string(76, 'x') + "    y");
}

// The registers that a newer sanitizer gives are one line, whatever their
// values, and the lines around them stay as they are.
TEST(guide_readers, a_reports_registers_are_read_as_one_line)
{
    const std::vector<std::string> report{
        "    #4 0x5611480fe0e0 in _start (intro+0x10e0)",
        "",
        "==664==Register values:",
        std::string("rax = 0x0000000000000000  rbx = 0x0000000000000000  ") +
            "rcx = 0x0000561148100d00  rdx = 0x0000000000000000  ",
        std::string(" r8 = 0x00007f7dbf38af40   r9 = 0x00000000000000f9  ") +
            "r10 = 0x0000000000000022  r11 = 0x0000000000000246  ",
        "AddressSanitizer can not provide additional info.",
        "rax = 0x1"};
    const shaped read = report_shape(report, true);
    EXPECT_EQ(read.lines,
              (std::vector<std::string>{"    #4 0x5611480fe0e0 in _start (intro+0x10e0)", "",
                                        "==664==Register values: (the registers)",
                                        "AddressSanitizer can not provide additional info.", "rax = 0x1"}));
    EXPECT_EQ(read.from, (std::vector<size_t>{0, 1, 2, 5, 6}));
}

// The C library's frames under main, in lldb's backtrace and in the
// sanitizer's report, are taken by their number where they are in the
// form that the machine's libc6-dbg gives, named by their sources with it
// and by an offset without it, and stay otherwise; the program's _start,
// whatever its offset, is taken on either. main's own frame and those above
// it, and lldb's frame lines elsewhere, stay as they are.
TEST(guide_readers, frames_below_main_are_read_by_their_number_in_the_machines_form)
{
    const std::string greet =
        "    frame #5: 0x000055c55fe10352 intro`::greet(name=\"Zelvaine\") at intro.cpp:39:17";
    const std::string in_main =
        "    frame #6: 0x000055c55fe1043b intro`main(argc=2, argv=0x00007ffdcd82af38) at intro.cpp:47:10";
    const std::string lldb_named =
        std::string(
            "    frame #7: 0x00007fea2bc4524a libc.so.6`__libc_start_call_main(main=(intro`main at ") +
        "intro.cpp:45:1), argc=2, argv=0x00007ffdcd82af38) at libc_start_call_main.h:58:16";
    const std::string lldb_unnamed =
        "    frame #7: 0x00007f2a4e22924a libc.so.6`___lldb_unnamed_symbol3139 + 122";
    const std::string lldb_start = "    frame #8: 0x000055c55fe10111 intro`_start + 33";
    const std::string report_main = "    #1 0x557d6b6c143a in main /home/you/intro/src/intro.cpp:47";
    const std::string report_named =
        "    #2 0x7fcf30845249 in __libc_start_call_main ../sysdeps/nptl/libc_start_call_main.h:58";
    const std::string report_unnamed = "    #2 0x7f9a49a33fb9  (/usr/lib/x86_64-linux-gnu/libc.so.6+0x29fb9) "
                                       "(BuildId: a226e0f150be89099d375c6b865b1dba794648ae)";
    const std::string report_exported = "    #3 0x7f9a49a340d6 in __libc_start_main "
                                        "(/usr/lib/x86_64-linux-gnu/libc.so.6+0x2a0d6)";
    const std::string report_start =
        "    #4 0x558763414110 in _start (/tmp/a checkout/build/default/intro+0x1110) "
        "(BuildId: 2cdf8a16025edd38e34dc960fdab694087e1995e)";
    const std::string frame_7 = "    frame #7 (the C library's start-up)";
    const std::string frame_8 = "    frame #8 (the C library's start-up)";
    struct frames_case {
        std::vector<std::string> screen;
        bool libc_symbols = false;
        std::vector<std::string> read;
    };
    const std::vector<frames_case> cases{
        {.screen = {greet, in_main, lldb_named, lldb_start, "(lldb) frame select 5"},
         .libc_symbols = true,
         .read = {greet, in_main, frame_7, frame_8, "(lldb) frame select 5"}},
        {.screen = {in_main, lldb_unnamed, lldb_start},
         .libc_symbols = false,
         .read = {in_main, frame_7, frame_8}},
        // Each form on the machine of the other stays, and so differs from
        // the page.
        {.screen = {in_main, lldb_named, lldb_start},
         .libc_symbols = false,
         .read = {in_main, lldb_named, frame_8}},
        {.screen = {in_main, lldb_unnamed}, .libc_symbols = true, .read = {in_main, lldb_unnamed}},
        {.screen = {report_main, report_named, report_start},
         .libc_symbols = true,
         .read = {report_main, "    #2 (the C library's start-up)", "    #4 (the C library's start-up)"}},
        {.screen = {report_main, report_unnamed, report_exported, report_start},
         .libc_symbols = false,
         .read = {report_main, "    #2 (the C library's start-up)", "    #3 (the C library's start-up)",
                  "    #4 (the C library's start-up)"}},
        {.screen = {report_main, report_unnamed, report_exported},
         .libc_symbols = true,
         .read = {report_main, report_unnamed, report_exported}},
        {.screen = {report_main, report_named}, .libc_symbols = false, .read = {report_main, report_named}},
        // A stop in main, and the source after it.
        {.screen = {"  * frame #0: 0x0000556bf9dc628c intro`main(argc=2, argv=0x00007fff2e99c8e8) at "
                    "intro.cpp:42:16",
                    "   39   int main(int argc, char **argv)",
                    "    frame #1: 0x00007fea2bc4524a libc.so.6`abort + 1"},
         .libc_symbols = false,
         .read = {"  * frame #0: 0x0000556bf9dc628c intro`main(argc=2, argv=0x00007fff2e99c8e8) at "
                  "intro.cpp:42:16",
                  "   39   int main(int argc, char **argv)",
                  "    frame #1: 0x00007fea2bc4524a libc.so.6`abort + 1"}},
    };
    for (const frames_case &c : cases) {
        EXPECT_EQ(report_shape(c.screen, c.libc_symbols).lines, c.read)
            << c.screen.at(1) << (c.libc_symbols ? " with" : " without") << " libc6-dbg";
    }
}

// A port that no program holds now, closed again for the server to take:
// the kernel's pick for a socket bound to port 0, or, below a limit, the
// first free one of some picked at random under it.
int free_port(int below = 0)
{
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (below != 0) {
            address.sin_port =
                htons(static_cast<uint16_t>(20000 + random() % static_cast<unsigned>(below - 20000)));
        }
        socklen_t size = sizeof address;
        // NOLINTNEXTLINE(*-reinterpret-cast): the socket interface takes the address as a sockaddr
        auto *as_socket = reinterpret_cast<sockaddr *>(&address);
        const bool bound = bind(fd, as_socket, size) == 0 && getsockname(fd, as_socket, &size) == 0;
        (void)close(fd);
        if (bound) {
            return ntohs(address.sin_port);
        }
    }
    ADD_FAILURE() << "no free port on the loopback address";
    return 0;
}

// Whether a program listens on the port on the loopback address, or on
// every address as gdbserver does, as the kernel lists it: a server can take
// a connection from then on.
bool listening(int port, const std::string &table = "/proc/net/tcp")
{
    std::ifstream tcp(table);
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

// The network of a server in a container that listens on the port there,
// by its namespace ("net:[4026532551]"); empty while there is none. The
// engine itself may hold the port on this side from the start.
std::string server_in_a_container(int port)
{
    const std::string ours = std::filesystem::read_symlink("/proc/self/ns/net").string();
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::error_code gone;
        std::string net = std::filesystem::read_symlink(entry.path() / "ns/net", gone).string();
        if (std::getline(comm, name) && (name == "gdbserver" || name == "lldb-server") && !gone &&
            net != ours && listening(port, (entry.path() / "net/tcp").string())) {
            return net;
        }
    }
    return {};
}

// Whether the program runs in the container whose network that is.
struct network {
    std::string name;
};

bool runs_in(const network &net, const std::string &program)
{
    std::error_code ignored;
    const std::filesystem::path file = std::filesystem::canonical(program, ignored);
    return std::ranges::any_of(std::filesystem::directory_iterator("/proc"), [&](const auto &entry) {
        std::error_code gone;
        return std::filesystem::read_symlink(entry.path() / "exe", gone) == file && !gone &&
               std::filesystem::read_symlink(entry.path() / "ns/net", gone).string() == net.name && !gone;
    });
}

// What the comparison of a session says of a screen against a small page
// of a made-up checkout, every failure in one text; empty where it passes.
std::string said_of_a_small_page(const std::string &who, const std::vector<std::string> *lines,
                                 const std::vector<std::string> &screen,
                                 const std::function<std::string(std::string_view)> &release_of)
{
    const paths here{.programs = {"/tmp/a checkout/build/default/intro"}, .checkouts = {"/tmp/a checkout"}};
    const block page{.page = "doc/a-page.md", .at = {}, .lines = *lines};
    std::string said;
    for (const std::string &failure :
         failures_said([&] { expect_shows(who, page, screen, here, release_of); })) {
        said += failure + "\n";
    }
    return said;
}

// A screen against a small page, compared on a release, and the failure
// that the comparison says of it.
struct shows_case {
    std::string what;
    std::string who;
    const std::vector<std::string> *page = nullptr;
    std::vector<std::string> screen;
    std::string release;
    std::string failure; // empty where the screen is the page's
};

// Each case's screen compared with its page on its made-up release: it
// passes, or fails saying the case's failure.
void expect_each_said_as_given(const std::vector<shows_case> &cases)
{
    const report_apart report("readers report.txt"); // its releases are made up
    for (const shows_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string said =
            said_of_a_small_page(c.who, c.page, c.screen, [&](std::string_view) { return c.release; });
        if (c.failure.empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find(c.failure), std::string::npos) << said;
        }
    }
}

// The comparison of a session, on small pages: a line that lldb may print
// after the stop it races, but before its next prompt, is taken there on
// any release, and fails after the prompt or missing, saying where.
TEST(guide_readers, a_session_takes_a_late_line_only_before_the_next_prompt)
{
    const std::vector<std::string> resumed{"(lldb) process continue",
                                           "Process 7 resuming",
                                           "Process 7 stopped",
                                           "* thread #1, stop reason = watchpoint 1",
                                           "(lldb) frame variable length",
                                           "(const size_t) length = 21"};
    const std::vector<std::string> launched{
        "(lldb) process launch", "Process 7 launched: '/home/you/intro/build/default/intro' (x86_64)",
        "Process 7 stopped", "* thread #1, name = 'intro', stop reason = breakpoint 1.1",
        "(lldb) expression zel()"};
    // The launched line as this checkout's run shows it.
    const std::string here_launched = "Process 7 launched: '/tmp/a checkout/build/default/intro' (x86_64)";
    expect_each_said_as_given({
        {.what = "resuming in its place",
         .who = "lldb",
         .page = &resumed,
         .screen = resumed,
         .release = "lldb-14",
         .failure = ""},
        {.what = "resuming after the stop",
         .who = "lldb",
         .page = &resumed,
         .screen = {resumed[0], resumed[2], resumed[3], resumed[1], resumed[4], resumed[5]},
         .release = "lldb-14",
         .failure = ""},
        {.what = "resuming after the next prompt",
         .who = "lldb",
         .page = &resumed,
         .screen = {resumed[0], resumed[2], resumed[3], resumed[4], resumed[1], resumed[5]},
         .release = "lldb-22",
         .failure = "which the terminal does not show before its next prompt"},
        {.what = "resuming never",
         .who = "lldb",
         .page = &resumed,
         .screen = {resumed[0], resumed[2], resumed[3]},
         .release = "lldb-19",
         .failure = "which the terminal does not show before its next prompt"},
        {.what = "launched after the stop",
         .who = "lldb",
         .page = &launched,
         .screen = {launched[0], launched[2], launched[3], here_launched, launched[4]},
         .release = "lldb-14",
         .failure = ""},
        {.what = "launched within the stop",
         .who = "lldb",
         .page = &launched,
         .screen = {launched[0], launched[2], here_launched, launched[3], launched[4]},
         .release = "lldb-21",
         .failure = ""},
        {.what = "launched after the next prompt",
         .who = "lldb",
         .page = &launched,
         .screen = {launched[0], launched[2], launched[3], launched[4], here_launched},
         .release = "lldb-19",
         .failure = "which the terminal does not show before its next prompt"},
        {.what = "launched, another program",
         .who = "lldb",
         .page = &launched,
         .screen = {launched[0], launched[2], launched[3],
                    "Process 7 launched: '/tmp/a checkout/build/default/no-source' (x86_64)", launched[4]},
         .release = "lldb-19",
         .failure = "which the terminal does not show before its next prompt"},
    });
}

// The comparison of a session, on small pages: the loader's names, by
// lldb's release and by whether the machine has libc's debug symbols for
// gdb, are each taken on the releases that its row names and fail
// elsewhere, saying so; the loader's place in another library fails.
TEST(guide_readers, a_session_takes_the_loaders_names_only_as_their_rows_say)
{
    const std::vector<std::string> held{"(lldb) gdb-remote 127.0.0.1:2345", "Process 9 stopped",
                                        "    frame #0: 0x00007ffff7fe4b70 ld-linux-x86-64.so.2`_start"};
    const std::vector<std::string> gdb_held{
        "(gdb) target remote :2345", "0x00007ffff7fe4340 in ?? () from target:/lib64/ld-linux-x86-64.so.2"};
    expect_each_said_as_given({
        {.what = "the loader by a number",
         .who = "lldb",
         .page = &held,
         .screen = {held[0], held[1],
                    "    frame #0: 0x00007ffff7fe4b70 ld-linux-x86-64.so.2`___lldb_unnamed_symbol286 + 768"},
         .release = "lldb-19",
         .failure = ""},
        {.what = "the loader by a number, on lldb 14",
         .who = "lldb",
         .page = &held,
         .screen = {held[0], held[1],
                    "    frame #0: 0x00007ffff7fe4b70 ld-linux-x86-64.so.2`___lldb_unnamed_symbol286 + 768"},
         .release = "lldb-14",
         .failure = "gives for lldb-19 only, not lldb-14"},
        {.what = "the loader by its address",
         .who = "lldb",
         .page = &held,
         .screen =
             {held[0], held[1],
              "    frame #0: 0x00007ffff7fe4b70 ld-linux-x86-64.so.2`___lldb_unnamed_symbol_1da30 + 720"},
         .release = "lldb-21",
         .failure = ""},
        {.what = "the loader unnamed",
         .who = "lldb",
         .page = &held,
         .screen = {held[0], held[1], "    frame #0: 0x00007ffff7fe4b70"},
         .release = "lldb-22",
         .failure = ""},
        {.what = "the loader unnamed, on lldb 19",
         .who = "lldb",
         .page = &held,
         .screen = {held[0], held[1], "    frame #0: 0x00007ffff7fe4b70"},
         .release = "lldb-19",
         .failure = "gives for lldb-21.. only, not lldb-19"},
        {.what = "the loader in another library",
         .who = "lldb",
         .page = &held,
         .screen = {held[0], held[1],
                    "    frame #0: 0x00007ffff7fe4b70 libc.so.6`___lldb_unnamed_symbol286 + 768"},
         .release = "lldb-19",
         .failure = "the terminal shows:"},
        {.what = "gdb's loader with libc's debug symbols",
         .who = "gdb",
         .page = &gdb_held,
         .screen = {gdb_held[0], "0x00007ffff7fe4340 in _start () from target:/lib64/ld-linux-x86-64.so.2"},
         .release = "libc6-dbg-installed",
         .failure = ""},
        {.what = "gdb's loader named without libc's debug symbols",
         .who = "gdb",
         .page = &gdb_held,
         .screen = {gdb_held[0], "0x00007ffff7fe4340 in _start () from target:/lib64/ld-linux-x86-64.so.2"},
         .release = "libc6-dbg-absent",
         .failure = "gives for libc6-dbg-installed only, not libc6-dbg-absent"},
    });
}

// The comparison of a session, on a small page: lldb's start, which
// differs by release, is taken on the releases that its rows name and
// fails elsewhere, saying so.
TEST(guide_readers, a_session_takes_lldbs_start_only_as_its_rows_say)
{
    // Debian 12's lldb starts with a traceback, and lldb 14 and 19 answer
    // the status line's setting; the later releases print neither.
    const std::vector<std::string> started{"Traceback (most recent call last):",
                                           "  File \"<string>\", line 1, in <module>",
                                           "ModuleNotFoundError: No module named 'lldb.embedded_interpreter'",
                                           "(lldb) settings set show-statusline false",
                                           "error: invalid value path 'show-statusline'",
                                           "(lldb) breakpoint set -n greet"};
    const std::vector<std::string> untraced(started.begin() + 3, started.end());
    const std::vector<std::string> quiet{started[3], started[5]};
    expect_each_said_as_given({
        {.what = "lldb 14's start",
         .who = "lldb",
         .page = &started,
         .screen = started,
         .release = "lldb-14",
         .failure = ""},
        {.what = "lldb 19's start, without the traceback",
         .who = "lldb",
         .page = &started,
         .screen = untraced,
         .release = "lldb-19",
         .failure = ""},
        {.what = "lldb 21's start, without either",
         .who = "lldb",
         .page = &started,
         .screen = quiet,
         .release = "lldb-21",
         .failure = ""},
        {.what = "lldb 14's start without the traceback",
         .who = "lldb",
         .page = &started,
         .screen = untraced,
         .release = "lldb-14",
         .failure = "gives for lldb-19.. only, not lldb-14"},
        {.what = "lldb 19's start without the answer to the setting",
         .who = "lldb",
         .page = &started,
         .screen = quiet,
         .release = "lldb-19",
         .failure = "gives for lldb-21.. only, not lldb-19"},
    });
}

// The lines of the sanitizer's own sources, as gdb and lldb name them at
// its report: the page's are GCC 12's, and each later release's are taken
// only on the releases that their rows name, with the rows of the
// debugger's release over the rest of the line; a line that a release
// moves otherwise fails, naming the rows to extend.
TEST(guide_readers, the_sanitizers_own_lines_are_taken_by_the_release_of_gcc)
{
    const report_apart report("sanitizer lines report.txt"); // its releases are made up
    const std::string at = "Breakpoint 1, __asan::__asan_report_store1 (addr=140737488347977) at "
                           "../../../../src/libsanitizer/asan/asan_rtl.cpp:";
    const std::string missing =
        "     ../../../../src/libsanitizer/asan/asan_rtl.cpp: No such file or directory";
    const std::vector<std::string> gdb_page{at + "125", "125" + missing + "."};
    const std::string die = "libasan.so.8`__sanitizer::Die() at sanitizer_termination.cpp:55:30";
    const std::string scope =
        "libasan.so.8`__asan::ScopedInErrorReport::~ScopedInErrorReport(this=0x00007ffc2b94d406) "
        "at asan_report.cpp:";
    const std::string error =
        "libasan.so.8`__asan::ReportGenericError(pc=<unavailable>, bp=140721039663216, sp=140721039663208, "
        "addr=140721039663305, is_write=true, access_size=1, exp=<unavailable>, fatal=<unavailable>) at "
        "asan_report.cpp:479:1";
    const std::string error_16 =
        "libasan.so.8`__asan::ReportGenericError(pc=93997161517906, bp=140721039663216, sp=140721039663208, "
        "addr=140721039663305, is_write=true, access_size=1, fatal=true, exp=<unavailable>) at "
        "asan_report.cpp:";
    const std::string store =
        "libasan.so.8`__asan::__asan_report_store1(addr=<unavailable>) at asan_rtl.cpp:";
    const std::vector<std::string> lldb_page{
        "  * frame #0: 0x00007fcf30ac22e0 libasan.so.8`__asan::(anonymous)() at asan_rtl.cpp:43:23",
        "    frame #1: 0x00007fcf30ae2b83 " + die, "    frame #2: 0x00007fcf30ac1f5e " + scope + "190:10",
        "    frame #3: 0x00007fcf30ac14c6 " + error, "    frame #4: 0x00007fcf30ac26cf " + store + "125:1"};
    // GCC 16's runtime under lldb 21, which selects frame 1.
    const auto lldb_16 = [&](const std::string &scope_line, const std::string &error_line) {
        return std::vector<std::string>{
            "    frame #0: 0x00007f1627b30f10 libasan.so.8`__asan::(anonymous)() at asan_rtl.cpp:44:23",
            "  * frame #1: 0x00007f1627b5998e " + die,
            "    frame #2: 0x00007f1627b309bf " + scope + scope_line,
            "    frame #3: 0x00007f1627b2ff03 " + error_16 + error_line,
            "    frame #4: 0x00007f1627b3136f " + store + "133:1"};
    };
    struct lines_case {
        std::string what;
        std::string who;
        const std::vector<std::string> *page = nullptr;
        std::vector<std::string> screen;
        std::map<std::string, std::string, std::less<>> releases; // by tool
        std::string failure;                                      // empty where the screen is the page's
    };
    const std::vector<lines_case> cases{
        {.what = "GCC 12's under gdb 13",
         .who = "gdb",
         .page = &gdb_page,
         .screen = gdb_page,
         .releases = {{"gdb", "gdb-13"}, {"g++", "g++-12"}},
         .failure = ""},
        {.what = "GCC 14's under gdb 16, which warns",
         .who = "gdb",
         .page = &gdb_page,
         .screen = {at + "133", "warning: 133" + missing.substr(1)},
         .releases = {{"gdb", "gdb-16"}, {"g++", "g++-14"}},
         .failure = ""},
        {.what = "GCC 14's lines on GCC 12",
         .who = "gdb",
         .page = &gdb_page,
         .screen = {at + "133", "133" + missing + "."},
         .releases = {{"gdb", "gdb-13"}, {"g++", "g++-12"}},
         .failure =
             "the row sanitizer-line-store-in-gdb of tests/differences.hpp gives for g++-14.. only, not "
             "g++-12"},
        {.what = "a line that a new GCC moves",
         .who = "gdb",
         .page = &gdb_page,
         .screen = {at + "140", "warning: 140" + missing.substr(1)},
         .releases = {{"gdb", "gdb-18"}, {"g++", "g++-17"}},
         .failure = "only the line of the sanitizer's own source differs, which moves with g++'s release: "
                    "extend the row of tests/differences.hpp that gives it (sanitizer-line-store-in-gdb, "
                    "sanitizer-line-store-missing-in-gdb)"},
        {.what = "GCC 12's under lldb 14",
         .who = "lldb",
         .page = &lldb_page,
         .screen = lldb_page,
         .releases = {{"lldb", "lldb-14"}, {"g++", "g++-12"}},
         .failure = ""},
        {.what = "GCC 16's under lldb 21",
         .who = "lldb",
         .page = &lldb_page,
         .screen = lldb_16("221:10", "536:1"),
         .releases = {{"lldb", "lldb-21"}, {"g++", "g++-16"}},
         .failure = ""},
        {.what = "GCC 14's scope line on GCC 16",
         .who = "lldb",
         .page = &lldb_page,
         .screen = lldb_16("192:10", "536:1"),
         .releases = {{"lldb", "lldb-21"}, {"g++", "g++-16"}},
         .failure =
             "the row sanitizer-line-scope-gcc-14-in-lldb of tests/differences.hpp gives for g++-14 only, "
             "not g++-16"},
        {.what = "an error line that a new GCC moves",
         .who = "lldb",
         .page = &lldb_page,
         .screen = lldb_16("221:10", "540:1"),
         .releases = {{"lldb", "lldb-22"}, {"g++", "g++-17"}},
         .failure = "sanitizer-line-error-gcc-16-in-lldb"},
    };
    for (const lines_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string said = said_of_a_small_page(c.who, c.page, c.screen, [&](std::string_view tool) {
            const auto found = c.releases.find(tool);
            return found == c.releases.end() ? std::string() : found->second;
        });
        if (c.failure.empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find(c.failure), std::string::npos) << said;
        }
    }
}

// The fewest lines that the terminal can show for the transcript's first
// lines, as far as the variants shorten them.
size_t fewest_lines(const std::string &who, const std::vector<std::string> &lines, size_t count)
{
    std::vector<size_t> fewest(count + 1, 0);
    for (size_t i = 1; i <= count; ++i) {
        fewest[i] = fewest[i - 1] + 1;
        for (const difference &v : differences) {
            const auto spans = static_cast<size_t>(std::ranges::count(v.page, '\n')) + 1;
            if (spans > i) {
                continue;
            }
            const std::string text = lines_for(v, who, lines, i - spans);
            if (!text.empty() && text.find(v.page) != std::string::npos) {
                fewest[i] = std::min(fewest[i], fewest[i - spans] + lines_of(std::string(v.shown)).size());
            }
        }
    }
    return fewest[count];
}

// Where lldb's status line is the screen's last row, and no prompt stands
// above it after the lines of a stop: the screen from the last command
// typed, as lldb drew it, for the known fault's matcher to read; otherwise
// empty.
std::string prompt_lost(const std::vector<std::string> &screen)
{
    static const std::regex status_line(R"(\S+ │ \S+:\d+:\d+ │ .+)");
    std::vector<std::string> rows;
    std::ranges::copy_if(screen, std::back_inserter(rows), [](const std::string &row) {
        return row.find_first_not_of(' ') != std::string::npos;
    });
    if (rows.size() < 2 || !std::regex_match(rows.back(), status_line) ||
        rows[rows.size() - 2].starts_with("(lldb)")) {
        return {};
    }
    size_t typed = screen.size();
    while (typed > 0 && !screen[typed - 1].starts_with("(lldb) ")) {
        --typed;
    }
    std::string drawn;
    for (size_t row = typed == 0 ? 0 : typed - 1; row < screen.size(); ++row) {
        drawn += screen[row] + "\n";
    }
    return drawn;
}

// lldb 21's lost prompt is told by its status line with the stop's lines
// above it, as the list's sample shows them; a prompt above it, or no
// status line, is no such fault.
TEST(guide_readers, a_lost_prompt_is_told_only_under_lldbs_status_line)
{
    const known_fault_entry &lost = *known_fault_named("lldb-21-loses-its-prompt-after-a-stop");
    const std::vector<std::string> sample = lines_of(std::string(lost.sample));
    ASSERT_GE(sample.size(), 3U);
    const std::vector<std::string> before_it{"   31   greeting_fn greet(char *name)", "(lldb) finish",
                                             "error: invalid command"};
    const auto with = [](std::vector<std::string> rows, const std::vector<std::string> &end) {
        rows.insert(rows.end(), end.begin(), end.end());
        return rows;
    };
    const std::string told = prompt_lost(with(before_it, sample));
    EXPECT_EQ(line_of_fault(lost, told), lost.sample);
    std::vector<std::string> prompted = sample;
    prompted.insert(prompted.end() - 2, "(lldb) ");
    EXPECT_EQ(prompt_lost(prompted), "");
    EXPECT_EQ(prompt_lost(std::vector<std::string>(sample.begin(), sample.end() - 1)), "");
    // The status line under what is not a stop's source line, such as an
    // error, is another fault than the list's.
    EXPECT_EQ(line_of_fault(
                  lost, prompt_lost({"(lldb) thread step-out", "error: invalid thread", "", sample.back()})),
              "");
}

// With a fault that the guide plants: the sanitizer page's, or an exercise's.
constexpr build overflowing{.program = PLANTED_DIR "/overflow/build/default/intro",
                            .sources = PLANTED_DIR "/overflow"};
constexpr build no_name{.program = PLANTED_DIR "/no-name/build/default/intro",
                        .sources = PLANTED_DIR "/no-name"};
constexpr build near_name{.program = PLANTED_DIR "/near-name/build/default/intro",
                          .sources = PLANTED_DIR "/near-name"};
constexpr build spoiled{.program = PLANTED_DIR "/spoiled/build/default/intro",
                        .sources = PLANTED_DIR "/spoiled"};
constexpr build core_alone{.program = PLANTED_DIR "/core-alone/build/default/intro",
                           .sources = PLANTED_DIR "/core-alone"};
constexpr build far_name{.program = PLANTED_DIR "/far-name/build/default/intro",
                         .sources = PLANTED_DIR "/far-name"};
constexpr build hides{.program = PLANTED_DIR "/hides/build/default/intro", .sources = PLANTED_DIR "/hides"};
// The program as it ships, with the exercise's program that has no source
// in view beside it.
constexpr build no_source{.program = INTRO_PATH, .sources = SOURCE_DIR, .beside = NO_SOURCE_PATH};

// The name that the program is given in the run that leaves the core.
constexpr const char *core_name = "Zelvaine";

// Why the kernel here writes no core as the file "core" in the directory
// where the program runs, as the pages' steps and their `ls core*` expect;
// empty where it does.
std::string why_no_core_file_here()
{
    const auto first_line = [](const char *file) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        return line;
    };
    const std::string pattern = first_line("/proc/sys/kernel/core_pattern");
    if (pattern != "core") {
        return "the kernel writes cores as '" + pattern +
               "' (kernel.core_pattern), not as the file core where the program runs";
    }
    if (first_line("/proc/sys/kernel/core_uses_pid") == "1") {
        return "the kernel names each core core.PID (kernel.core_uses_pid is 1), not core";
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_max != RLIM_INFINITY) {
        return "the hard limit on the size of a core is not unlimited, and `ulimit -c unlimited` cannot "
               "raise it";
    }
    return {};
}

// The core that an exercise's page makes, its command typed at a terminal
// in the checkout as a learner types it: the file "core" there, which the
// command must leave. Empty where it does or where the kernel here writes
// no such file (then its reason), else what went wrong, as a failure.
struct page_core {
    std::string skipped;
    std::string failed;
};

page_core core_by_the_page(const std::string &checkout, const char *report)
{
    if (const std::string why = why_no_core_file_here(); !why.empty()) {
        return {.skipped = why, .failed = ""};
    }
    // A core that an earlier run left would stand for one that this
    // command failed to make.
    std::error_code ignored;
    std::filesystem::remove(checkout + "/core", ignored);
    const block command = marked_block(guide_pages(), "report " + std::string(report) + ": command");
    if (command.lines.size() != 1) {
        return {.skipped = "",
                .failed = "the guide has no one-line command for the report " + std::string(report)};
    }
    terminal term(checkout);
    if (!term.open("shell", command.lines[0])) {
        return {.skipped = "", .failed = "tmux could not start a terminal"};
    }
    std::string status;
    const bool ended = term.wait_for([&] { return !(status = term.exit_status("shell")).empty(); });
    if (!ended || !std::filesystem::exists(checkout + "/core")) {
        return {.skipped = "",
                .failed = command.where(0) + " left no core in " + checkout + " (status " +
                          (ended ? status : "none: it did not end") + "); the terminal ends with:\n" +
                          last_lines(term.screen("shell"))};
    }
    return {};
}

// A core of the program, stopped in zel as the core file's steps stop it,
// written by the kernel where they leave it: the file "core" at the top of
// the checkout. Empty where it is, else why the kernel wrote none there.
std::string made_core(const std::string &checkout)
{
    const std::optional<result> died = run_to_a_core(checkout + "/" + readme_program, core_name, checkout);
    if (!died.has_value()) {
        return "the size of a core cannot be unlimited here, as `ulimit -c unlimited` sets it";
    }
    if (!std::filesystem::exists(checkout + "/core")) {
        std::ifstream pattern("/proc/sys/kernel/core_pattern");
        std::string how;
        std::getline(pattern, how);
        return "the kernel wrote no file named core where the program ran (kernel.core_pattern is '" + how +
               "'); gdb said:\n" + died->out;
    }
    return {};
}

// The kernel keeps only the first 79 bytes of the command line in a core
// (ELF_PRARGSZ, 80 with the terminating NUL), which gdb shows as it opens
// the core: where the checkout's path is long, that line ends before the
// name. The line cut where the kernel cuts it stands for the whole line that
// the page shows.
std::vector<std::string> as_the_page_gives_the_core(std::vector<std::string> screen,
                                                    const std::string &checkout)
{
    constexpr size_t kept_bytes = 79;
    const std::string command_line = checkout + "/" + readme_program + " " + core_name;
    if (command_line.size() > kept_bytes) {
        const std::string cut = "Core was generated by `" + command_line.substr(0, kept_bytes) + "'.";
        std::ranges::replace(screen, cut, "Core was generated by `" + command_line + "'.");
    }
    return screen;
}

// How a session reaches the program: the debugger starts it, or a server
// that the page starts in a terminal of its own holds it (gdbserver,
// lldb-server, lldb-server as a platform), or the debugger opens the core
// that a run left; in the container page's image, or on this machine.
enum class route : std::uint8_t { local, server, platform, core };

// A session that the guide shows, as the page's markers name it, with what
// it needs: the build it debugs, its route, whether it runs in the
// container page's image, and whether it needs the machine to let a
// debugger turn address-space randomisation off. A core's session opens
// the core that the report of that name makes, where one is named, else
// the core file's steps' own. The page, the debugger and the commands come
// from the page itself.
struct typed_session {
    const char *name = nullptr;
    const build *program = &shipped;
    route by = route::local;
    bool in_container = false;
    bool needs_randomisation_off = false;
    const char *core_by = nullptr;
};

std::ostream &operator<<(std::ostream &os, const typed_session &s)
{
    return os << '"' << s.name << '"';
}

const std::vector<typed_session> &typed_sessions()
{
    static const std::vector<typed_session> all{
        {.name = "first look"},
        {.name = "tutorial gdb"},
        {.name = "tutorial lldb"},
        {.name = "sanitizer gdb", .program = &overflowing},
        {.name = "sanitizer lldb", .program = &overflowing},
        {.name = "no-name gdb", .program = &no_name},
        {.name = "no-name lldb", .program = &no_name},
        {.name = "near-name gdb", .program = &near_name},
        {.name = "near-name lldb", .program = &near_name},
        {.name = "spoiled gdb", .program = &spoiled},
        {.name = "spoiled lldb", .program = &spoiled},
        {.name = "core-alone gdb", .program = &core_alone, .by = route::core, .core_by = "core-alone"},
        {.name = "core-alone lldb", .program = &core_alone, .by = route::core, .core_by = "core-alone"},
        {.name = "far-name gdb", .program = &far_name},
        {.name = "far-name lldb", .program = &far_name},
        {.name = "hides gdb", .program = &hides},
        {.name = "hides lldb from a shell", .program = &hides},
        {.name = "hides lldb", .program = &hides},
        {.name = "hides core gdb", .program = &hides, .by = route::core, .core_by = "hides-core"},
        {.name = "hides core lldb", .program = &hides, .by = route::core, .core_by = "hides-core"},
        {.name = "no-source gdb", .program = &no_source},
        {.name = "no-source lldb", .program = &no_source},
        {.name = "breakpoints gdb"},
        {.name = "breakpoints lldb"},
        {.name = "changing gdb"},
        {.name = "changing lldb"},
        {.name = "machine gdb"},
        {.name = "machine lldb"},
        {.name = "gdb"},
        {.name = "gdb record"},
        {.name = "lldb"},
        {.name = "gdbserver", .by = route::server},
        // lldb-server launches the program with randomisation off, and
        // cannot launch it where that is refused.
        {.name = "lldb-server", .by = route::server, .needs_randomisation_off = true},
        {.name = "lldb-server platform", .by = route::platform},
        {.name = "core", .by = route::core},
        {.name = "container gdb", .in_container = true},
        {.name = "container lldb", .in_container = true},
        {.name = "container gdbserver", .by = route::server, .in_container = true},
        {.name = "container lldb-server platform", .by = route::platform, .in_container = true},
    };
    return all;
}

class guide_test : public testing::TestWithParam<typed_session>
{
};

// A session of a debugger, gdb (also recording the run) or lldb, or of one through a server,
// gdbserver or lldb-server: then the guide also gives the server's command
// line ("<!-- session gdbserver: server -->") and what its terminal shows
// ("... server transcript -->"), and the test runs the server in a terminal
// of its own on a free port where the guide says 2345.
// lldb's crash as the list knows it: LLVM's report, or the C library's
// word of the memory it found corrupted.
bool lldb_crashed(const std::vector<std::string> &screen)
{
    return std::ranges::any_of(screen, [](const std::string &line) {
        return shows_fault("lldb-crashes-as-it-launches-or-quits", line);
    });
}

// A command of a session, and the debugger's prompt that it is typed at.
struct command_at {
    std::string prompt;
    std::string command;
};

// What the command is typed after on a transcript's line: the debugger's
// prompt, or a question of gdb's that the command answers, as gdb asks
// before it changes a run ("Make greet(char*) return now? (y or n) y"), without
// the space after it, as the screen shows it. Empty where the line is not
// that command typed there.
std::string typed_after(const command_at &typed, const std::string &line)
{
    const std::string tail = " " + typed.command;
    if (!line.ends_with(tail)) {
        return {};
    }
    std::string before = line.substr(0, line.size() - tail.size());
    return before == typed.prompt || before.ends_with("? (y or n)") ? before : std::string();
}

// A command is typed at the prompt, or answers a question; a line that
// merely ends as the command does is neither.
TEST(guide_readers, a_command_is_typed_at_the_prompt_or_answers_a_question)
{
    struct typed_case {
        std::string line;
        std::string command;
        std::string after;
    };
    const std::vector<typed_case> cases{
        {.line = "(gdb) run", .command = "run", .after = "(gdb)"},
        {.line = "Start it from the beginning? (y or n) y",
         .command = "y",
         .after = "Start it from the beginning? (y or n)"},
        {.line = "Make greet return now? (y or n) y",
         .command = "y",
         .after = "Make greet return now? (y or n)"},
        {.line = "(gdb) y", .command = "y", .after = "(gdb)"},
        {.line = "(lldb) run", .command = "run", .after = ""},
        {.line = "(gdb) rerun", .command = "run", .after = ""},
        {.line = "Starting program: /tmp/a checkout/build/default/intro Bob", .command = "Bob", .after = ""},
        {.line = "Make greet(char*) return now? (y or n) n", .command = "y", .after = ""},
    };
    for (const typed_case &c : cases) {
        EXPECT_EQ(typed_after({.prompt = "(gdb)", .command = c.command}, c.line), c.after) << c.line;
    }
}

// A session's blocks on its page, read and checked: the debugger that its
// start line runs, its prompt, and the transcript line on which each
// command is typed, with what it is typed after there, the prompt or a
// question; the debugger may show lines of its own at a prompt before them.
struct session_page {
    block start;
    block commands;
    block transcript;
    block server;
    block server_transcript;
    std::string debugger;
    std::string prompt;
    std::vector<size_t> typed_at;
    std::vector<std::string> asked;
};

void read_session_page(const typed_session &needs, session_page &p)
{
    const std::string session = needs.name;
    const bool through_server = needs.by == route::server || needs.by == route::platform;
    const std::vector<page> pages = guide_pages();
    p.start = marked_block(pages, "session " + session + ": start");
    p.commands = marked_block(pages, "session " + session + ": commands");
    p.transcript = marked_block(pages, "session " + session + ": transcript");
    p.server = marked_block(pages, "session " + session + ": server");
    p.server_transcript = marked_block(pages, "session " + session + ": server transcript");
    ASSERT_EQ(p.start.lines.size(), 1U) << "the guide has no one-line start block for " << session;
    // The debugger is the command that the start line runs, after any
    // variables it sets, or the one that it runs in a container.
    std::istringstream words(p.start.lines[0]);
    std::string &debugger = p.debugger;
    while (words >> debugger && (debugger.find('=') != std::string::npos ||
                                 (needs.in_container && debugger != "gdb" && debugger != "lldb"))) {
    }
    ASSERT_TRUE(debugger == "gdb" || debugger == "lldb")
        << p.start.where(0) << " starts neither gdb nor lldb";
    p.prompt = "(" + debugger + ")";
    ASSERT_FALSE(p.commands.lines.empty()) << "the guide has no commands block for " << session;
    ASSERT_FALSE(p.transcript.lines.empty()) << "the guide has no transcript block for " << session;
    if (needs.needs_randomisation_off && !randomisation_can_be_turned_off()) {
        GTEST_SKIP() << lldb_server_refused;
    }
    if (through_server) {
        ASSERT_EQ(p.server.lines.size(), 1U) << "the guide has no one-line server block for " << session;
        ASSERT_FALSE(p.server_transcript.lines.empty())
            << "the guide has no server transcript for " << session;
    }
    size_t next = 0;
    for (const std::string &command : p.commands.lines) {
        while (next < p.transcript.lines.size() &&
               typed_after({.prompt = p.prompt, .command = command}, p.transcript.lines[next]).empty()) {
            ++next;
        }
        ASSERT_LT(next, p.transcript.lines.size())
            << p.transcript.where(0) << ": the transcript has no " << p.prompt << " " << command
            << ", nor a question answered " << command << ", in the commands' order";
        p.asked.push_back(typed_after({.prompt = p.prompt, .command = command}, p.transcript.lines[next]));
        p.typed_at.push_back(next++);
    }
}

// The checkout that a session runs in, and the paths that stand for it:
// a container's sessions share the one that the page builds in it. The
// core that the session reads is made first, as its route gives it.
void set_up_checkout(const typed_session &needs, std::string &checkout, paths &here)
{
    const std::string session = needs.name;
    const bool in_container = needs.in_container;
    checkout = test_home() + "/checkout " + session;
    if (in_container) {
        const std::string refused = container_refused();
        if (!refused.empty()) {
            GTEST_SKIP() << refused;
        }
        checkout = CONTAINER_CHECKOUT;
        here = {.programs = {checkout + "/" + readme_program, readme_program}, .checkouts = {checkout}};
    } else {
        here = made_checkout(checkout, *needs.program);
    }
    // The name that a program without its source greets is the reader's to
    // find: the page writes "<the name>" wherever the debugger shows it.
    if (needs.program->beside != nullptr) {
        const std::string name = greeted_name(needs.program->beside);
        ASSERT_FALSE(name.empty());
        here.stand_ins.emplace_back(name, "<the name>");
    }
    if (needs.by == route::core && needs.core_by != nullptr) {
        const page_core made = core_by_the_page(checkout, needs.core_by);
        ASSERT_TRUE(made.failed.empty()) << made.failed;
        if (!made.skipped.empty()) {
            GTEST_SKIP() << made.skipped;
        }
    } else if (needs.by == route::core) {
        const std::string why = made_core(checkout);
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
}

// The server of a session through one, started in its own window on ports
// of its own, which the page's commands are given in place of its own; a
// container's network, where the server runs in one.
void start_server(terminal &term, const typed_session &needs, session_page &p, std::string &server_net)
{
    const std::string session = needs.name;
    const bool in_container = needs.in_container;
    block &server = p.server;
    block &commands = p.commands;
    // The page's ports, 2345 and for a platform's gdbserver 2346, each
    // wherever it stands.
    const std::string port = std::to_string(free_port());
    // lldb-server takes a gdbserver port only below 49152, where the
    // kernel's picks may not be.
    const std::string second_port = std::to_string(free_port(49152));
    const auto with_ports = [&](const std::string &line) {
        const std::string marked = std::regex_replace(
            std::regex_replace(line, std::regex(R"(\b2345\b)"), "\x01"), std::regex(R"(\b2346\b)"), "\x02");
        return replace_all(replace_all(marked, "\x01", port), "\x02", second_port);
    };
    server.lines[0] = with_ports(server.lines[0]);
    for (std::string &line : commands.lines) {
        line = with_ports(line);
    }
    if (!in_container) {
        server.lines[0] = with_lldb_found(server.lines[0]);
    }
    ASSERT_TRUE(term.open("server", server.lines[0])) << "tmux could not start a terminal";
    const bool up = wait_for([&] {
        if (in_container) {
            server_net = server_in_a_container(std::stoi(port));
            return !server_net.empty() || !term.exit_status("server").empty();
        }
        return listening(std::stoi(port)) || !term.exit_status("server").empty();
    });
    ASSERT_TRUE(up && term.exit_status("server").empty())
        << session << " did not listen on port " << port << "; its terminal ends with:\n"
        << last_lines(final_screen(term, "server", !term.exit_status("server").empty()));
}

// The server's end after the debugger's, and its window compared with the
// page's server transcript: lldb-server as a platform may crash as it
// exits, a known fault.
void expect_server_ends(terminal &term, const typed_session &needs, const block &server_transcript,
                        const paths &here, bool ended)
{
    const std::string session = needs.name;
    const bool in_container = needs.in_container;
    std::string server_status;
    // lldb-server as a platform may crash as it exits, as the guide
    // says: the shell's status for SIGABRT or SIGSEGV, or LLVM's stack
    // dump and no end; the crash's own lines come after its last, and
    // what the server's window shows from that line on tells it.
    const bool platform = needs.by == route::platform;
    const auto crashed = [&](const std::vector<std::string> &lines) {
        const auto exiting = std::ranges::find(lines, "lldb-server exiting...");
        return std::find(exiting, lines.end(), "Stack dump:") != lines.end();
    };
    const bool server_ended = ended && term.wait_for([&] {
        server_status = term.exit_status("server");
        return !server_status.empty() || (platform && crashed(term.screen("server")));
    });
    std::vector<std::string> server_screen = final_screen(term, "server", server_ended, in_container);
    const auto exiting = std::ranges::find(server_screen, "lldb-server exiting...");
    std::string after_exiting;
    for (auto line = exiting; line != server_screen.end(); ++line) {
        after_exiting += *line + "\n";
    }
    constexpr std::string_view crash = "lldb-server-as-a-platform-crashes-as-it-exits";
    if (platform && server_status != "0" && shows_fault(crash, after_exiting) &&
        known_fault_on({.fault = crash, .tool = "lldb-server", .seen = after_exiting},
                       row_release("lldb-server", in_container))) {
        server_status = "0";
        server_screen.erase(exiting + 1, server_screen.end());
    }
    EXPECT_TRUE(!ended || server_status == "0") << session << " did not end well after the debugger";
    expect_shows(session, server_transcript, server_screen, here,
                 [&](std::string_view tool) { return row_release(tool, in_container); });
}

// The faults that lldb's and lldb-server's windows may show, each on the
// release that the window runs; lldb's release, where lldb is the
// session's debugger.
std::string may_meet_in_the_windows(const typed_session &needs, const std::string &debugger,
                                    bool debugger_inside)
{
    const std::string session = needs.name;
    const bool through_server = needs.by == route::server || needs.by == route::platform;
    std::string lldb_release = debugger == "lldb" ? row_release("lldb", debugger_inside) : "";
    if (debugger == "lldb") {
        may_meet(lldb_release,
                 {"lldb-crashes-as-it-launches-or-quits", "lldb-21-loses-its-prompt-after-a-stop",
                  "lldbs-status-line-cuts-into-what-is-drawn", "lldb-14-and-19-say-a-connection-is-lost"});
    }
    if (through_server && session.find("lldb-server") != std::string::npos) {
        const std::string server_release = row_release("lldb-server", needs.in_container);
        may_meet(server_release, {"lldb-14-and-19-say-a-connection-is-lost"});
        if (needs.by == route::platform) {
            may_meet(server_release, {"lldb-server-as-a-platform-crashes-as-it-exits"});
        }
    }
    return lldb_release;
}

// How the debugger's window ended: its checkout, whether it ended, and
// lldb's release.
struct window_end {
    std::string checkout;
    bool ended = false;
    std::string lldb_release;
};

// The debugger's window once it ended, as the page's transcript reads it.
std::vector<std::string> debugger_screen(terminal &term, const typed_session &needs, const session_page &p,
                                         const window_end &end)
{
    const bool debugger_inside =
        needs.in_container && needs.by != route::server && needs.by != route::platform;
    std::vector<std::string> screen =
        final_screen(term, "debugger", end.ended, debugger_inside, needs.in_container);
    // lldb 21, on a busy machine, may draw its prompt line once more as it
    // quits: the session's last line, "(lldb) quit", twice.
    const std::string quit = p.prompt + " quit";
    if (end.ended && p.transcript.lines.back() == quit && screen.size() >= 2 && screen.back() == quit &&
        screen[screen.size() - 2] == quit &&
        known_fault_on({.fault = "lldbs-status-line-cuts-into-what-is-drawn",
                        .tool = "lldb",
                        .seen = screen[screen.size() - 2] + "\n" + screen.back()},
                       end.lldb_release)) {
        screen.pop_back();
    }
    if (needs.by == route::core && needs.core_by == nullptr) {
        screen = as_the_page_gives_the_core(screen, end.checkout);
    }
    return screen;
}

// The session typed at a terminal and compared with the page. cut_short
// says where lldb crashed as it now and then does, and the session went no
// further.
void type_session(const typed_session &needs, std::optional<sighting> &cut_short)
{
    const std::string session = needs.name;
    const bool through_server = needs.by == route::server || needs.by == route::platform;
    const bool in_container = needs.in_container;
    session_page p;
    read_session_page(needs, p);
    if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped()) {
        return;
    }
    const std::string &debugger = p.debugger;
    const block &commands = p.commands;
    const block &transcript = p.transcript;
    std::string checkout;
    paths here;
    set_up_checkout(needs, checkout, here);
    if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped()) {
        return;
    }

    terminal term(checkout, in_container ? engine_environment() : child_environment());
    std::string server_net; // a container's
    if (through_server) {
        start_server(term, needs, p, server_net);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
    ASSERT_TRUE(term.open("debugger", with_lldb_found(p.start.lines[0])))
        << "tmux could not start a terminal";
    const bool debugger_inside = in_container && !through_server;
    const std::string lldb_release = may_meet_in_the_windows(needs, debugger, debugger_inside);

    // Each command is typed once the screen has come as far as the transcript
    // line it is typed on and shows the bare prompt. Through a server, the
    // program is to run at some prompt as a process of the server's.
    bool typed_all = true;
    bool served = false;
    const std::string machine = row_release(machine_tool, in_container);
    const auto lldb_crashed_here = [&] {
        const std::vector<std::string> screen = term.screen("debugger");
        if (debugger != "lldb" || !lldb_crashed(screen)) {
            return false;
        }
        cut_short = sighting{.fault = "lldb-crashes-as-it-launches-or-quits",
                             .tool = "lldb",
                             .seen = last_lines(screen),
                             .release = lldb_release};
        return true;
    };
    // The prompt that a command is typed at stays on its row, with the
    // command after it, so the next prompt is on a row below it. Until
    // then, the screen that tmux shows may still be the one from before
    // the command was read, with the old prompt last, and a command typed
    // there would reach the debugger while the last one runs.
    size_t rows_at_prompt = 0;
    for (size_t i = 0; i < commands.lines.size() && typed_all; ++i) {
        const bool ready = term.wait_for([&] {
            const std::vector<std::string> screen = shown(term.screen("debugger"), machine);
            if (debugger == "lldb" && lldb_crashed(screen)) {
                return true;
            }
            if (screen.size() < std::max(rows_at_prompt + 1,
                                         fewest_lines(debugger, transcript.lines, p.typed_at[i] + 1)) ||
                screen.back() != p.asked[i]) {
                return false;
            }
            rows_at_prompt = screen.size();
            return true;
        });
        if (lldb_crashed_here()) {
            return;
        }
        served =
            served || (through_server && (in_container ? runs_in({server_net}, here.programs[0])
                                                       : session_runs(term.leader("server"), INTRO_PATH)));
        if (ready) {
            term.type("debugger", commands.lines[i]);
        } else if (const std::string lost = prompt_lost(term.screen("debugger"));
                   debugger == "lldb" && !lost.empty()) {
            keep(kept_file("lldb-screen-without-its-prompt"), lost);
            cut_short = sighting{.fault = "lldb-21-loses-its-prompt-after-a-stop",
                                 .tool = "lldb",
                                 .seen = lost,
                                 .release = lldb_release};
            return;
        } else {
            ADD_FAILURE() << debugger << " did not come to its prompt for " << transcript.where(p.typed_at[i])
                          << " within " << answer_time.count() * time_factor
                          << " s; the terminal ends with:\n"
                          << last_lines(term.screen("debugger"));
            typed_all = false;
        }
    }
    // After the last command the debugger ends, and the server with it; one
    // that hangs is not waited for twice.
    std::string status;
    const bool ended = typed_all && term.wait_for([&] {
        return !(status = term.exit_status("debugger")).empty() ||
               (debugger == "lldb" && lldb_crashed(term.screen("debugger")));
    });
    if (status != "0" && lldb_crashed_here()) {
        return;
    }
    EXPECT_TRUE(!typed_all || status == "0") << debugger << " did not end well after the last command";
    const std::vector<std::string> screen =
        debugger_screen(term, needs, p, {.checkout = checkout, .ended = ended, .lldb_release = lldb_release});
    expect_shows(debugger, transcript, screen, here,
                 [&](std::string_view tool) { return row_release(tool, debugger_inside); });
    if (through_server) {
        EXPECT_TRUE(served) << "the program never ran as a process of " << session;
        expect_server_ends(term, needs, p.server_transcript, here, ended);
    }
}

// A session in which lldb crashed is typed again, once, in a new terminal.
TEST_P(guide_test, session_at_a_terminal_shows_what_the_guide_shows)
{
    with_retries(2, [&](bool, std::optional<sighting> &cut_short) { type_session(GetParam(), cut_short); });
}

// The sessions of the container page, or the others.
std::vector<typed_session> sessions_in(bool container)
{
    std::vector<typed_session> chosen = typed_sessions();
    std::erase_if(chosen, [&](const typed_session &s) { return s.in_container != container; });
    return chosen;
}

// The container page's sessions apart, so that a filter can leave them out
// (container/*).
INSTANTIATE_TEST_SUITE_P(sessions, guide_test, testing::ValuesIn(sessions_in(false)));
INSTANTIATE_TEST_SUITE_P(container, guide_test, testing::ValuesIn(sessions_in(true)));

// Every session that a page marks is typed by the test above, and stands once.
TEST(guide, every_session_it_marks_is_typed)
{
    std::multiset<std::string> typed;
    std::ranges::transform(typed_sessions(), std::inserter(typed, typed.end()), &typed_session::name);
    const std::multiset<std::string> marked = marks(std::regex("<!-- session (.+): start -->"));
    for (const std::string &name : marked) {
        EXPECT_TRUE(typed.contains(name))
            << "a page marks the session \"" << name
            << "\", which typed_sessions() in tests/guide_test.cpp does not give";
    }
    for (const std::string &name : typed) {
        EXPECT_EQ(marked.count(name), 1U) << "typed_sessions() in tests/guide_test.cpp gives \"" << name
                                          << "\", which the pages mark " << marked.count(name) << " times";
    }
}

// A command as the reference's table names it: its first word, without a
// gdb format (x/9xb is x), or its first two for gdb's info, set, show and
// target and for lldb's commands that take a subcommand.
std::string command_of(std::string_view debugger, const std::string &line)
{
    static const std::set<std::string> gdb_two{"info", "set", "show", "target"};
    static const std::set<std::string> lldb_two{"breakpoint", "frame",    "memory",    "platform",
                                                "process",    "register", "settings",  "source",
                                                "target",     "thread",   "watchpoint"};
    std::istringstream words(line);
    std::string first;
    std::string second;
    words >> first >> second;
    if (debugger == "gdb") {
        first.resize(std::min(first.size(), first.find('/')));
    }
    const bool two = (debugger == "gdb" ? gdb_two : lldb_two).contains(first) && !second.empty();
    return two ? first + " " + second : first;
}

// Each debugger's commands: "gdb break", "lldb process launch".
using commands_by_page = std::map<std::string, std::set<std::string>>;

// What the guide's sessions type at a prompt, by the page that types it:
// each session's commands, the frontends' gdb commands and what lldb's gui
// steps type at lldb's prompt.
commands_by_page typed_commands()
{
    const std::vector<page> pages = guide_pages();
    commands_by_page typed;
    for (const typed_session &session : typed_sessions()) {
        const block start = marked_block(pages, "session " + std::string(session.name) + ": start");
        const block commands = marked_block(pages, "session " + std::string(session.name) + ": commands");
        const std::string debugger = start.lines.at(0).find("lldb") != std::string::npos ? "lldb" : "gdb";
        for (const std::string &line : commands.lines) {
            typed[debugger + " " + command_of(debugger, line)].insert(commands.page);
        }
    }
    const block frontends = marked_block(pages, "frontends: commands");
    for (const std::string &line : frontends.lines) {
        typed["gdb " + command_of("gdb", line)].insert(frontends.page);
    }
    const block gui = marked_block(pages, "frontend lldb gui: steps");
    for (const std::string &line : gui.lines) {
        if (line.starts_with("(lldb) ")) {
            typed["lldb " + command_of("lldb", line.substr(7))].insert(gui.page);
        }
    }
    return typed;
}

// The reference's table of commands lists every command that a session
// types, gdb's and lldb's, and no other; and each page that a row names
// types one of the row's commands.
TEST(guide, every_typed_command_is_in_the_table)
{
    const commands_by_page typed = typed_commands();
    const std::vector<page> pages = guide_pages();
    const auto reference = std::ranges::find(pages, std::string("doc/reference.md"), &page::name);
    ASSERT_NE(reference, pages.end());
    const auto heading = std::ranges::find(reference->lines, std::string("## Commands"));
    ASSERT_NE(heading, reference->lines.end()) << "doc/reference.md has no Commands section";
    const std::regex code("`([^`]+)`");
    const std::regex link(R"(\]\(([^)#]+)[^)]*\))");
    std::set<std::string> listed;
    size_t table_rows = 0;
    for (auto line = heading + 1; line != reference->lines.end() && !line->starts_with("## "); ++line) {
        std::vector<std::string> cells;
        std::istringstream row(*line);
        for (std::string cell; std::getline(row, cell, '|');) {
            cells.push_back(cell);
        }
        // "| To | gdb | lldb | Shown in |" splits into an empty cell and four.
        if (!line->starts_with("| ") || cells.size() != 5 || cells[1] == " To " ||
            cells[1].starts_with("---")) {
            continue;
        }
        ++table_rows;
        const std::string where = "doc/reference.md, the row for" + cells[1];
        std::set<std::string> row_commands;
        for (const auto &[debugger, column] : {std::pair{"gdb", 2}, std::pair{"lldb", 3}}) {
            const std::string &text = cells[static_cast<size_t>(column)];
            for (auto m = std::sregex_iterator(text.begin(), text.end(), code); m != std::sregex_iterator();
                 ++m) {
                const std::string command = std::string(debugger) + " " + command_of(debugger, (*m)[1]);
                EXPECT_TRUE(typed.contains(command)) << where << ": no session types " << command;
                row_commands.insert(command);
                listed.insert(command);
            }
        }
        const std::string &shown_in = cells[4];
        bool names_a_page = false;
        for (auto m = std::sregex_iterator(shown_in.begin(), shown_in.end(), link);
             m != std::sregex_iterator(); ++m) {
            names_a_page = true;
            const std::string name = "doc/" + (*m)[1].str();
            EXPECT_TRUE(std::ranges::any_of(row_commands,
                                            [&](const std::string &command) {
                                                return typed.contains(command) &&
                                                       typed.at(command).contains(name);
                                            }))
                << where << ": " << name << " types none of its commands";
        }
        EXPECT_TRUE(names_a_page) << where << " names no page";
    }
    EXPECT_GT(table_rows, 0U) << "doc/reference.md's Commands section has no table";
    for (const auto &[command, on] : typed) {
        EXPECT_TRUE(listed.contains(command)) << *on.begin() << " types " << command
                                              << ", which doc/reference.md's table of commands leaves out";
    }
}

// A planted fault as the pages show it to a user: the command that meets
// it, typed at a terminal in a checkout of the planted program, shows the
// page's transcript and nothing else, and ends with the page's status. A
// command that leaves a core as the file "core" needs a kernel that writes
// one so.
struct planted_report {
    const char *name = nullptr;
    const build *program = nullptr;
    const char *status = nullptr;
    bool leaves_a_core = false;
};

std::ostream &operator<<(std::ostream &os, const planted_report &r)
{
    return os << '"' << r.name << '"';
}

class guide_report : public testing::TestWithParam<planted_report>
{
};

TEST_P(guide_report, shows_what_the_page_shows)
{
    const planted_report &r = GetParam();
    const std::vector<page> pages = guide_pages();
    const block command = marked_block(pages, "report " + std::string(r.name) + ": command");
    const block report = marked_block(pages, "report " + std::string(r.name) + ": transcript");
    ASSERT_EQ(command.lines.size(), 1U)
        << "the guide has no one-line command block for the report " << r.name;
    ASSERT_FALSE(report.lines.empty()) << "the guide has no transcript of the report " << r.name;
    const std::string checkout = test_home() + "/checkout report " + r.name;
    const paths here = made_checkout(checkout, *r.program);
    if (r.leaves_a_core) {
        if (const std::string why = why_no_core_file_here(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        std::error_code ignored;
        std::filesystem::remove(checkout + "/core", ignored);
    }
    terminal term(checkout);
    ASSERT_TRUE(term.open("shell", command.lines[0])) << "tmux could not start a terminal";
    std::string status;
    const bool ended = term.wait_for([&] { return !(status = term.exit_status("shell")).empty(); });
    EXPECT_EQ(status, r.status) << command.where(0) << " did not end with the status that the page gives";
    expect_shows("shell", report, final_screen(term, "shell", ended), here, host_release);
}

// The sanitizer's fault, and the exercises' symptoms: a crash with no
// name, a near name greeted, a jump through a spoiled pointer, a core of a
// crash and nothing else, a far name
// greeted where a nearer one is not, and a crash at the terminal that
// gdb's run does not meet.
INSTANTIATE_TEST_SUITE_P(
    planted, guide_report,
    testing::Values(
        planted_report{.name = "overflow", .program = &overflowing, .status = "1"},
        planted_report{.name = "overflow-smaller", .program = &overflowing, .status = "0"},
        planted_report{.name = "overflow-control", .program = &overflowing, .status = "0"},
        planted_report{.name = "overflow-control-shorter", .program = &overflowing, .status = "0"},
        planted_report{.name = "no-name", .program = &no_name, .status = "1"},
        planted_report{.name = "near-name", .program = &near_name, .status = "0"},
        planted_report{.name = "spoiled", .program = &spoiled, .status = "1"},
        planted_report{.name = "core-alone", .program = &core_alone, .status = "0", .leaves_a_core = true},
        planted_report{.name = "far-name", .program = &far_name, .status = "0"},
        planted_report{.name = "far-name-control", .program = &far_name, .status = "0"},
        planted_report{.name = "hides", .program = &hides, .status = "1"},
        planted_report{.name = "hides-control", .program = &hides, .status = "0"},
        planted_report{.name = "hides-core", .program = &hides, .status = "0", .leaves_a_core = true},
        planted_report{.name = "no-source", .program = &no_source, .status = "0"}));

// A core that the kernel writes at the top of the checkout, as the core
// file's steps leave it, is one that git ignores.
TEST(guide, core_at_the_top_of_the_checkout_is_ignored)
{
    const result inside = finish(spawn("git", {"-C", SOURCE_DIR, "rev-parse", "--is-inside-work-tree"}));
    if (!exited_zero(inside.status)) {
        GTEST_SKIP() << SOURCE_DIR << " is not a git checkout";
    }
    for (const char *core : {"core", "core.4242"}) {
        const result ignored = finish(spawn("git", {"-C", SOURCE_DIR, "check-ignore", "-q", core}));
        EXPECT_TRUE(exited_zero(ignored.status))
            << "git does not ignore " << core << " at the top of the checkout";
    }
}

// The page's headings' anchors, and its links, outside code.
struct page_links {
    std::set<std::string> anchors;
    std::vector<std::pair<size_t, std::string>> links; // line number, target
};

page_links links_of(const page &p)
{
    page_links found;
    std::map<std::string, int> seen;
    const std::regex heading("#+ +(.*?) *#*");
    const std::regex code("`[^`]*`");
    const std::regex link(R"(\]\(([^)\s]+)\))");
    for (size_t i = 0; i < p.lines.size(); ++i) {
        const std::string &line = p.lines[i];
        std::smatch m;
        if (line.starts_with("    ")) {
            continue;
        }
        if (std::regex_match(line, m, heading)) {
            found.anchors.insert(anchor_of(m[1], seen));
        }
        const std::string text = std::regex_replace(line, code, "");
        for (auto l = std::sregex_iterator(text.begin(), text.end(), link); l != std::sregex_iterator();
             ++l) {
            found.links.emplace_back(i + 1, (*l)[1]);
        }
    }
    return found;
}

// Every link between the pages is relative and leads to a file of the
// checkout and, where it names one, to a heading of that page; and every
// page of doc/ is on the front page's map.
TEST(guide, links_lead_to_pages_and_headings)
{
    const std::vector<page> pages = guide_pages();
    std::map<std::string, page_links> by_name;
    for (const page &p : pages) {
        by_name[p.name] = links_of(p);
    }
    std::set<std::string> mapped;
    for (const page &p : pages) {
        for (const auto &[line, target] : by_name[p.name].links) {
            const std::string where = p.name + " line " + std::to_string(line) + ": " + target;
            const bool relative = target.find("://") == std::string::npos && !target.starts_with('/') &&
                                  !target.starts_with("mailto:");
            EXPECT_TRUE(relative) << where << " is not a relative link";
            if (!relative) {
                continue;
            }
            const size_t hash = target.find('#');
            const std::string file = target.substr(0, hash);
            const std::filesystem::path to =
                file.empty() ? std::filesystem::path(p.name)
                             : (std::filesystem::path(p.name).parent_path() / file).lexically_normal();
            EXPECT_TRUE(!to.string().starts_with("..") &&
                        std::filesystem::exists(std::filesystem::path(SOURCE_DIR) / to))
                << where << " leads to no file of the checkout";
            if (hash != std::string::npos) {
                const auto target_page = by_name.find(to.string());
                EXPECT_TRUE(target_page != by_name.end() &&
                            target_page->second.anchors.contains(target.substr(hash + 1)))
                    << where << " leads to no heading of a page";
            }
            if (p.name == "README.md") {
                mapped.insert(to.string());
            }
        }
    }
    for (const page &p : pages) {
        EXPECT_TRUE(p.name == "README.md" || mapped.contains(p.name))
            << p.name << " is not on README.md's map";
    }
}

// The course's pages stand in one order: the front page's map gives them in
// the order that the first session's "Where next" list does.
TEST(guide, the_map_and_the_first_session_give_one_reading_order)
{
    const std::vector<page> pages = guide_pages();
    const auto linked = [](const std::string &line) {
        const std::regex link(R"(\]\((?:doc/)?([a-z-]+\.md)\))");
        std::smatch m;
        return std::regex_search(line, m, link) ? m[1].str() : std::string();
    };
    std::vector<std::string> next;
    const page &tutorial = *std::ranges::find(pages, "doc/tutorial.md", &page::name);
    const auto where_next = std::ranges::find(tutorial.lines, "## Where next");
    ASSERT_NE(where_next, tutorial.lines.end()) << "doc/tutorial.md has no 'Where next'";
    for (auto at = where_next; at != tutorial.lines.end(); ++at) {
        if (!at->empty() && std::isdigit(static_cast<unsigned char>(at->front())) != 0 &&
            !linked(*at).empty()) {
            next.push_back(linked(*at));
        }
    }
    ASSERT_FALSE(next.empty()) << "doc/tutorial.md's 'Where next' links to no page";
    const std::set<std::string> course(next.begin(), next.end());
    std::vector<std::string> mapped;
    for (const std::string &line : pages.front().lines) {
        const std::string target = linked(line);
        if (line.starts_with("| ") && course.contains(target) &&
            std::ranges::find(mapped, target) == mapped.end()) {
            mapped.push_back(target);
        }
    }
    EXPECT_EQ(mapped, next) << "README.md's map, and the order of doc/tutorial.md's 'Where next'";
}

} // namespace
