#pragma once

// The faults of particular releases of the tools that the tests accept, in
// one list. Each entry is a heading of doc/reference.md's "Known faults",
// by its anchor, and bounds the releases that have it, in the words of
// tests/releases.hpp. A test says first which entries it may meet, on the releases it
// runs (may_meet), and the run's report has them as expected; a test that
// meets a listed fault's form asks known_fault(): on a release that the
// entry names, the fault is accepted and goes into the run's report; on
// any other, it fails the test, naming the entry. Each retry, of a test's
// attempt or of a step inside a driver that it runs, goes through
// retry_for() and names its entry. When a
// release leaves support, its words leave the list; when a new one shows
// an old fault, the failure says which entry to extend.

#include "process.hpp"
#include "releases.hpp"
#include "report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

struct known_fault_entry {
    std::string_view name;     // its heading's anchor on doc/reference.md
    std::string_view releases; // the releases that have it, bounded as tests/releases.hpp says
    std::string_view form;     // what the tests accept of it, in words
    std::string_view matcher;  // a line of what a test saw of it, as an ECMAScript regular expression
    std::string_view sample;   // what a test saw of it, as a run's report gave it
    std::string_view todo;     // what a person does when it strikes
};

// Termdebug's screen, read as drawn, colours and all, rows parted by
// newlines: gdb's window at the top, then the program's, whose status
// line names it, then the source window. A source row is a sign column
// of two characters, the line's number and its text; a current line's
// text starts on a ground of its own, whatever its colour.
#define TERMDEBUG_SGR R"((?:\x1b\[[0-9;]*m)*)"
// Rows after the one before: any, or none that starts as the row given.
#define TERMDEBUG_ROWS R"((?:\n[^\n]*)*)"
#define TERMDEBUG_ROWS_BUT(row) R"((?:\n(?!)" row R"()[^\n]*)*)"
// A row of gdb's window, to where its text starts: Neovim 0.7 numbers them.
#define TERMDEBUG_GDB_ROW TERMDEBUG_SGR R"((?: *\d+ )" TERMDEBUG_SGR ")?"
// gdb's word of a stop's frame, ending in its file and line, and the
// source line that gdb prints under it.
#define TERMDEBUG_FRAME(line) R"([^\n]* at )" TERMDEBUG_SGR R"(/[^\n]*:)" TERMDEBUG_SGR line TERMDEBUG_SGR
#define TERMDEBUG_GDB_SOURCE(line) R"(\n)" TERMDEBUG_GDB_ROW line TERMDEBUG_SGR R"( {2,}[^\n]*)"
// The status line of the program's window, which Termdebug names.
#define TERMDEBUG_PROGRAM R"(\n[^\n]*(?:debugged[ -]program|;#gdb program)[^\n]*)"
// A row of the source window, to where the line's text starts: its sign
// column, by the pattern given, and the line's number.
#define TERMDEBUG_SOURCE_ROW(sign, line) TERMDEBUG_SGR sign TERMDEBUG_SGR " +" line " " TERMDEBUG_SGR
#define TERMDEBUG_GROUND R"(\x1b\[(?:4[0-7]|10[0-7]|48;5;\d+|48;2;\d+;\d+;\d+)m)"
// Each form is read from its first row down, so that it is told at once
// from what is not such a screen. A stop unmarked: gdb's last frame, its
// line the group that line names, and then no row of the source window
// that marks that line current.
#define TERMDEBUG_LAST_FRAME(line)                                                                           \
    TERMDEBUG_FRAME(R"((\d+))")                                                                              \
    TERMDEBUG_GDB_SOURCE(line) TERMDEBUG_ROWS_BUT(TERMDEBUG_FRAME(R"(\d+)") "(?:\\n|$)")
#define TERMDEBUG_CURRENT(line) TERMDEBUG_SOURCE_ROW(R"((?:\d\d|\d |  ))", line) TERMDEBUG_GROUND
#define TERMDEBUG_UNMARKED(line)                                                                             \
    TERMDEBUG_LAST_FRAME(line) TERMDEBUG_PROGRAM TERMDEBUG_ROWS_BUT(TERMDEBUG_CURRENT(line))
// A breakpoint with no sign: gdb's word of breakpoint N at line L (the
// groups that n and line name), its stop there, and the source window's
// row of L current with its sign column empty.
#define TERMDEBUG_SET                                                                                        \
    TERMDEBUG_GDB_ROW R"(Breakpoint (\d+) at [^\n]*, line )" TERMDEBUG_SGR R"((\d+))" TERMDEBUG_SGR
#define TERMDEBUG_STOP(n, line) R"(\n)" TERMDEBUG_GDB_ROW "Breakpoint " n ", " TERMDEBUG_FRAME(line)
// The rest of a row, and any rows after it.
#define TERMDEBUG_REST R"([^\n]*)" TERMDEBUG_ROWS
#define TERMDEBUG_NO_SIGN(line) R"(\n)" TERMDEBUG_SOURCE_ROW("  ", line) TERMDEBUG_GROUND TERMDEBUG_REST
#define TERMDEBUG_TO_THE_SOURCE TERMDEBUG_ROWS TERMDEBUG_PROGRAM TERMDEBUG_ROWS
#define TERMDEBUG_UNSIGNED(n, line)                                                                          \
    TERMDEBUG_SET R"(\.)" TERMDEBUG_ROWS TERMDEBUG_STOP(n, line)                                             \
    TERMDEBUG_TO_THE_SOURCE TERMDEBUG_NO_SIGN(line)

// lldb-dap's releases are LLVM's, lldb-vscode 14 among them; Vim's,
// Neovim's and bpftrace's are their first two numbers. Debian's archive has
// none: its word names the suite that was being fetched. A sighting is
// accepted only where one of its lines matches the entry's matcher whole,
// and each matcher matches its sample and no clean recording.
inline constexpr std::array known_faults{
    // Told by Termdebug's screen: gdb's window shows the stop whole while
    // the source window marks no line current there; or gdb set a
    // breakpoint and stopped at it, and its line is current with no sign.
    known_fault_entry{
        .name = "termdebug-misses-a-stop",
        .releases = "vim-9.0.. nvim-0.7..",
        .form = "the source window marks no current line after a stop that gdb's console shows, or no "
                "breakpoint's sign after gdb set it",
        .matcher = TERMDEBUG_UNMARKED(R"(\1)") "|" TERMDEBUG_UNSIGNED(R"(\2)", R"(\3)"),
        // Vim 9.0 after finish on a busy machine, the program given no
        // name: gdb shows main's frame, and the source window marks no line.
        .sample =
            "\x1b[34m0x000055555555528c\x1b[39m in \x1b[33mmain\x1b[39m (\x1b[36margc\x1b[39m=1, "
            "\x1b[36margv\x1b[39m=0x7fffffffea18) at \x1b[32m/tmp/td62 repro/intro "
            "src/src/intro.cpp\x1b[39m:42\n"
            "42          greet(name)();\n"
            "Value returned is $3 = (void (*)(void)) 0x5555555551d0 <idky()>\n"
            "(gdb)\n"
            "\x1b[1m\x1b[97m\x1b[42m!gdb [running]                                                           "
            "                                                                                                "
            "             1,1            Top\n"
            "\x1b[0m\x1b[39m\x1b[49m\n"
            "\n"
            "\n"
            "\n"
            "\n"
            "\n"
            "\n"
            "\n"
            "\n"
            "\n"
            "\n"
            "\n"
            "\n"
            "\n"
            "\n"
            "\x1b[97m\x1b[42mdebugged program [active]                                                       "
            "                                                                                                "
            "      0,0-1          All\n"
            "\x1b[39m\x1b[47m \x1b[1m\x1b[97m\x1b[48;5;242m Step \x1b[0m\x1b[39m\x1b[47m  "
            "\x1b[1m\x1b[97m\x1b[48;5;242m Next \x1b[0m\x1b[39m\x1b[47m  \x1b[1m\x1b[97m\x1b[48;5;242m "
            "Finish \x1b[0m\x1b[39m\x1b[47m  \x1b[1m\x1b[97m\x1b[48;5;242m Cont \x1b[0m\x1b[39m\x1b[47m  "
            "\x1b[1m\x1b[97m\x1b[48;5;242m Stop \x1b[0m\x1b[39m\x1b[47m  \x1b[1m\x1b[97m\x1b[48;5;242m Eval "
            "\x1b[0m\x1b[39m\x1b[47m\n"
            "\x1b[34m\x1b[48;5;248m  \x1b[38;5;130m\x1b[49m 27 \x1b[39m}\n"
            "\x1b[34m\x1b[48;5;248m  \x1b[38;5;130m\x1b[49m 28\n"
            "\x1b[34m\x1b[48;5;248m  \x1b[38;5;130m\x1b[49m 29 \x1b[34m// Not const: the type matches the "
            "argv string it is given.\n"
            "\x1b[48;5;248m  \x1b[38;5;130m\x1b[49m 30 \x1b[34m// cppcheck-suppress constParameterPointer\n"
            "\x1b[48;5;248m  \x1b[38;5;130m\x1b[49m 31 \x1b[39mgreeting_fn greet(\x1b[32mchar\x1b[39m "
            "*name)\n"
            "\x1b[34m\x1b[48;5;248m  \x1b[38;5;130m\x1b[49m 32 \x1b[39m{\n"
            "\x1b[101m1 \x1b[38;5;130m\x1b[49m 33 \x1b[39m    \x1b[38;5;130mif\x1b[39m (name == "
            "\x1b[31mnullptr\x1b[39m) {\n"
            "\x1b[34m\x1b[48;5;248m  \x1b[38;5;130m\x1b[49m 34 \x1b[39m        \x1b[38;5;130mreturn\x1b[39m "
            "idky;\n"
            "\x1b[34m\x1b[48;5;248m  \x1b[38;5;130m\x1b[49m 35 \x1b[39m    }\n"
            "\x1b[34m\x1b[48;5;248m  \x1b[38;5;130m\x1b[49m 36 \x1b[39m    \x1b[38;5;130mreturn\x1b[39m "
            "std::strcmp(name, known_name) == \x1b[31m0\x1b[39m ? zel : idky;\n"
            "\x1b[34m\x1b[48;5;248m  \x1b[38;5;130m\x1b[49m 37 \x1b[39m}\n"
            "\x1b[34m\x1b[48;5;248m  \x1b[38;5;130m\x1b[49m 38\n"
            "\x1b[34m\x1b[48;5;248m  \x1b[38;5;130m\x1b[49m 39 \x1b[32mint\x1b[39m main(\x1b[32mint\x1b[39m "
            "argc, \x1b[32mchar\x1b[39m **argv)\n"
            "\x1b[34m\x1b[48;5;248m  \x1b[38;5;130m\x1b[49m 40 \x1b[39m{\n"
            "\x1b[7m/tmp/td62 repro/intro src/src/intro.cpp                                                  "
            "                                                                                             "
            "33,5           86%\n",
        .todo = "type up and down at gdb's prompt; quit and start again if it still shows none"},
    // Told by its screen: the breakpoint's line current with no sign, as
    // above; or Neovim's error about the sign or the message, each a row.
    known_fault_entry{
        .name = "neovim-07s-termdebug-loses-the-source-or-the-breakpoint",
        .releases = "nvim-0.7",
        .form = "no sign for a breakpoint that gdb set, or an error about its sign (E885, or E474 where "
                "the source's path holds a space) or its message (DecodeMessage), read in two parts, and a "
                "wait for Enter",
        .matcher = TERMDEBUG_UNSIGNED(
            R"(\1)",
            R"(\2)") "|"
                     R"~(E885: Not possible to change sign debugBreakpoint.*|DecodeMessage\(\): missing quote in.*)~"
                     R"~(|Error detected while processing function (?:\S+\.\.)?<SNR>\d+_PlaceSign:)~",
        // Neovim 0.7 at greet's breakpoint, recorded in
        // tests/recorded/nvim-0.7-known-name.log: line 33 current, its sign
        // column empty.
        .sample =
            "\x1b[93m  6 \x1b[39mBreakpoint 1 at \x1b[34m0x11f7\x1b[39m: file "
            "\x1b[32m/home/you/intro/src/intro.cpp\x1b[39m, line 33.\n"
            "\x1b[93m  7 \x1b[39m(gdb) run\n"
            "\x1b[93m  8 \x1b[39mStarting program: \x1b[32m/tmp/intro-home-tPSMSI/checkout neovim known "
            "name/build/default/intro\x1b[39m Zelvaine\n"
            "\x1b[93m  9 \x1b[39m[Thread debugging using libthread_db enabled]\n"
            "\x1b[93m 10 \x1b[39mUsing host libthread_db library "
            "\"\x1b[32m/lib/x86_64-linux-gnu/libthread_db.so.1\x1b[39m\".\n"
            "\x1b[93m 11 \x1b[39m\n"
            "\x1b[93m 12 \x1b[39mBreakpoint 1, \x1b[33mgreet\x1b[39m (\x1b[36mname\x1b[39m=0x7fffffffed0d "
            "\"Zelvaine\") at \x1b[32m/home/you/intro/src/intro.cpp\x1b[39m:33\n"
            "\x1b[93m 13 \x1b[39m33          if (name == nullptr) {\n"
            "\x1b[93m 14 \x1b[39m(gdb) \x1b[7m \x1b[0m\x1b[39m\x1b[49m\n"
            "\x1b[93m 15 \x1b[39m\n"
            "\x1b[93m 16 \x1b[39m\n"
            "\x1b[1;7mterm://~/checkout neovim known name//1254:/usr/bin/gdb                                 "
            "                                                                                               "
            "14,0-1         All\n"
            "\x1b[0m\x1b[93m\x1b[49m  1 \x1b[39mwarning: GDB: Failed to set controlling terminal: Operation "
            "not permitted\n"
            "\x1b[93m  2 \x1b[39m\n"
            "\x1b[93m  3 \x1b[39m\n"
            "\x1b[93m  4 \x1b[39m\n"
            "\x1b[93m  5 \x1b[39m\n"
            "\x1b[93m  6 \x1b[39m\n"
            "\x1b[93m  7 \x1b[39m\n"
            "\x1b[93m  8 \x1b[39m\n"
            "\x1b[93m  9 \x1b[39m\n"
            "\x1b[93m 10 \x1b[39m\n"
            "\x1b[93m 11 \x1b[39m\n"
            "\x1b[93m 12 \x1b[39m\n"
            "\x1b[93m 13 \x1b[39m\n"
            "\x1b[93m 14 \x1b[39m\n"
            "\x1b[93m 15 \x1b[39m\n"
            "\x1b[7mterm://~/checkout neovim known name//1249:tail -f /dev/null;#gdb program                 "
            "                                                                                             "
            "1,1            All\n"
            "\x1b[0m\x1b[96m\x1b[48;5;242m  \x1b[93m\x1b[49m 26 \x1b[39m    "
            "(\x1b[38;5;121mvoid\x1b[39m)std::printf(stranger_greeting);\n"
            "\x1b[96m\x1b[48;5;242m  \x1b[93m\x1b[49m 27 \x1b[39m}\n"
            "\x1b[96m\x1b[48;5;242m  \x1b[93m\x1b[49m 28\n"
            "\x1b[96m\x1b[48;5;242m  \x1b[93m\x1b[49m 29 \x1b[96m// Not const: the type matches the argv "
            "string it is given.\n"
            "\x1b[48;5;242m  \x1b[93m\x1b[49m 30 \x1b[96m// cppcheck-suppress constParameterPointer\n"
            "\x1b[48;5;242m  \x1b[93m\x1b[49m 31 \x1b[39mgreeting_fn greet(\x1b[38;5;121mchar\x1b[39m "
            "*name)\n"
            "\x1b[96m\x1b[48;5;242m  \x1b[93m\x1b[49m 32 \x1b[39m{\n"
            "\x1b[96m\x1b[48;5;242m  \x1b[93m\x1b[49m 33 \x1b[39m\x1b[44m    \x1b[93mif\x1b[39m (name == "
            "\x1b[95mnullptr\x1b[39m) {\n"
            "\x1b[96m\x1b[48;5;242m  \x1b[93m\x1b[49m 34 \x1b[39m        \x1b[93mreturn\x1b[39m idky;\n"
            "\x1b[96m\x1b[48;5;242m  \x1b[93m\x1b[49m 35 \x1b[39m    }\n"
            "\x1b[96m\x1b[48;5;242m  \x1b[93m\x1b[49m 36 \x1b[39m    \x1b[93mreturn\x1b[39m "
            "std::strcmp(name, known_name) == \x1b[95m0\x1b[39m ? zel : idky;\n"
            "\x1b[96m\x1b[48;5;242m  \x1b[93m\x1b[49m 37 \x1b[39m}\n"
            "\x1b[96m\x1b[48;5;242m  \x1b[93m\x1b[49m 38\n"
            "\x1b[96m\x1b[48;5;242m  \x1b[93m\x1b[49m 39 \x1b[38;5;121mint\x1b[39m "
            "main(\x1b[38;5;121mint\x1b[39m argc, \x1b[38;5;121mchar\x1b[39m **argv)\n"
            "\x1b[96m\x1b[48;5;242m  \x1b[93m\x1b[49m 40 \x1b[39m{\n"
            "\x1b[7m/home/you/intro/src/intro.cpp                                                            "
            "                                                                                           33,1 "
            "          86%\n"
            "\x1b[0;1m\x1b[39m\x1b[49m-- TERMINAL --\x1b[0m\x1b[39m\x1b[49m\n",
        .todo = "wait for gdb's prompt after New UI allocated before typing; press Enter at the error"},
    known_fault_entry{.name = "lldbs-status-line-cuts-into-what-is-drawn",
                      .releases = "lldb-21..",
                      .form = "the last line, (lldb) quit, drawn twice as lldb exits",
                      // The screen's last two lines, as lldb left them.
                      .matcher = R"~(\(lldb\) quit\n\(lldb\) quit)~",
                      .sample = "(lldb) quit\n(lldb) quit",
                      .todo = "none: it does no harm"},
    // Told by the screen that it leaves, from the command typed: a stop's
    // source lines, and under them only the status line, with no prompt.
    // The sample is lldb 21's stop at step out as its recording shows it,
    // with the status line that the strike left under it.
    known_fault_entry{
        .name = "lldb-21-loses-its-prompt-after-a-stop",
        .releases = "lldb-21",
        .form = "after a stop, the status line redrawn and no prompt under the stop's lines",
        .matcher =
            R"~(\(lldb\) [^\n]*(?:\n[^\n]*)*\n(?:-> |   )\d+ [^\n]*(?:\n *)*\n\S+ │ \S+:\d+:\d+ │ [^\n]+)~",
        .sample = "(lldb) thread step-out\n"
                  "Process 218 stopped\n"
                  "* thread #1, name = 'intro', stop reason = step out\n"
                  "Return value: (greeting_fn) $4 = 0x000055b67ea051b5 (intro`::zel() at intro.cpp:20:1)\n"
                  "\n"
                  "    frame #0: 0x000055b67ea0528f intro`main(argc=2, argv=0x00007ffc218cecc8) at "
                  "intro.cpp:42:16\n"
                  "   39   int main(int argc, char **argv)\n"
                  "   40   {\n"
                  "   41       char *name = argc >= 2 ? argv[1] : nullptr; // NOLINT(*-pointer-arithmetic): "
                  "argv is a C array\n"
                  "-> 42       greet(name)();\n"
                  "                       ^\n"
                  "   43       return 0;\n"
                  "   44   }\n"
                  "\n"
                  "intro │ intro.cpp:42:16 │ step out",
        .todo = "start the session again; the test types it again, once"},
    // Told by the gui's screen after f: its status row, the last, says
    // that the process exited, where main was to be current.
    known_fault_entry{.name = "lldbs-gui-runs-past-main",
                      .releases = "lldb-14..",
                      .form = "f runs the program to its end, which the gui's status row says",
                      .matcher = R"~(Process: +\d+ +exited with status = 0)~",
                      .sample = "Process: 16129     exited with status = 0",
                      .todo = "quit and start again; the test starts the steps again, once"},
    // Told by the gui's screen after c: the line where step-in stopped is
    // still the current one, named as that stop.
    known_fault_entry{.name = "lldbs-gui-does-not-continue",
                      .releases = "lldb-14..",
                      .form = "c leaves the line current; it is pressed again, up to three times",
                      .matcher = R"~(x +\d+ x`.* <<< Thread 1: step in *x.*)~",
                      .sample = "x 21 x`    (void)std::printf(known_greeting);                               "
                                "                                                              <<< Thread 1: "
                                "step inxx                                      x",
                      .todo = "press c again"},
    known_fault_entry{
        .name = "lldb-crashes-as-it-launches-or-quits",
        .releases = "lldb-14 lldb-22.. lldb-dap-14",
        .form = "LLVM's PLEASE submit a bug report, or the C library's word of corrupted memory, "
                "as lldb launches the program or quits; from lldb-vscode 14, the report sent as the "
                "console's output before the first stop, its output then closed",
        .matcher =
            R"~( *(?:PLEASE submit a bug report to \S+ and include the crash backtrace\.|free\(\): corrupted unsorted chunks|corrupted double-linked list))~"
            R"~(|\{"body":\{"category":"console","output":"(?:[^"\\]|\\.)*PLEASE submit a bug report to [^"\\]* and include the crash backtrace\.\\n(?:[^"\\]|\\.)*"\},"event":"output"[^\n]*\})~",
        // lldb's, then the adapter's: a run of lldb-vscode 14 through a
        // platform sent the report, its stack dump in the next messages,
        // just after it answered configurationDone.
        .sample =
            "  (lldb) process kill\n  Process 14903 exited with status = 9 (0x00000009)\n  (lldb) quit\n"
            "  corrupted double-linked list\n  PLEASE submit a bug report to "
            "https://github.com/llvm/llvm-project/issues/ and include the crash backtrace.\n  Stack dump:\n"
            R"~({"command":"configurationDone","request_seq":4,"seq":0,"success":true,"type":"response"})~"
            "\n"
            R"~({"body":{"category":"console","output":"PLEASE submit a bug report to https://github.com/llvm/llvm-project/issues/ and include the crash backtrace.\n"},"event":"output","seq":0,"type":"event"})~"
            "\n"
            R"~({"body":{"category":"console","output":" #0 0x00007f292baa5291 llvm::sys::PrintStackTrace(llvm::raw_ostream&, int) (/lib/x86_64-linux-gnu/libLLVM-14.so.1+0xea5291)"},"event":"output","seq":0,"type":"event"})~",
        .todo = "start it again; the tests start the session again, once"},
    known_fault_entry{
        .name = "lldb-mcp-with-no-lldb-serving-starts-its-own",
        .releases = "lldb-22..",
        .form = "lldb-mcp, started where no lldb serves MCP, prints an lldb's (lldb) protocol start MCP "
                "and its listeners on the loopback address, and answers no request",
        .matcher = R"~(\(lldb\) protocol start MCP)~",
        .sample = "(lldb) protocol start MCP\n"
                  "MCP server started with connection listeners: connection://[::1]:41205, "
                  "connection://[127.0.0.1]:41205\n",
        .todo = "start lldb with its server first, then the assistant's server again"},
    known_fault_entry{
        .name = "debian-12s-lldb-prints-a-python-traceback",
        .releases = "lldb-14",
        .form = "the three lines of the traceback ending in ModuleNotFoundError: No module named "
                "'lldb.embedded_interpreter', as lldb starts",
        .matcher =
            R"~(Traceback \(most recent call last\):|  File "<string>", line 1, in <module>|ModuleNotFoundError: No module named 'lldb\.embedded_interpreter')~",
        .sample = "Traceback (most recent call last):\n  File \"<string>\", line 1, in <module>\n"
                  "ModuleNotFoundError: No module named 'lldb.embedded_interpreter'\n",
        .todo = "none: it does no harm"},
    known_fault_entry{.name = "lldb-14-and-19-say-a-connection-is-lost",
                      .releases = "lldb-14..19 lldb-server-14..19",
                      .form = "error: lost connection, as lldb or the platform ends a session",
                      .matcher = R"~(error: lost connection)~",
                      .sample = "in the server's window:\nerror: lost connection",
                      .todo = "none: it does no harm"},
    known_fault_entry{
        .name = "lldb-server-as-a-platform-crashes-as-it-exits",
        .releases = "lldb-server-14..19",
        .form = "after lldb-server exiting..., a failed assertion, libstdc++'s terminate or pure virtual "
                "call, the C library's word of a corrupted heap, or LLVM's stack dump (and a hang until it "
                "is killed); or, with nothing more printed, death by SIGSEGV",
        // What lldb-server wrote on stderr from its "lldb-server exiting..."
        // on, whole: a line of the crash after it. A segmentation fault of
        // lldb-server 14 comes after LLVM's handlers are gone, so it prints
        // nothing, and only its death tells: the signal's name, as the shell
        // that ran it puts it under the server's last line, and nothing else.
        .matcher =
            R"~(lldb-server exiting\.\.\.(?:\n[^\n]*)*\n(?:lldb-server: [^\n]*: Assertion `[^\n]*' failed\.)~"
            R"~(|pure virtual method called|terminate called (?:without an active exception|recursively))~"
            R"~(|malloc_consolidate\(\): invalid chunk size|free\(\): [^\n]*|corrupted [^\n]*)~"
            R"~(|Stack dump:|PLEASE submit a bug report to [^\n]*)(?:\n[^\n]*)*)~"
            R"~(|lldb-server exiting\.\.\.\nSegmentation fault)~",
        // lldb-server 14's stderr, as a run's report gave it.
        .sample =
            "lldb-server exiting...\nlldb-server: pthread_mutex_lock.c:94: "
            "___pthread_mutex_lock: Assertion `mutex->__data.__owner == 0' failed.\npure virtual method "
            "called\nterminate called without an active exception\n",
        .todo = "none for the session just ended; kill a server that hangs"},
    known_fault_entry{
        .name = "lldb-server-by-the-path-of-its-link-cannot-launch",
        .releases = "lldb-server-14..19",
        .form = "at process launch, error: invalid host:port specification: '[127.0.0.1]' (14) or "
                "error: unable to launch a GDB server on the machine (19), the platform started "
                "as /usr/bin/lldb-server",
        .matcher =
            R"~(error: invalid host:port specification: '\[127\.0\.0\.1\]'|error: unable to launch a GDB server on '[^']*')~",
        .sample = "started as /usr/bin/lldb-server:\nerror: invalid host:port specification: '[127.0.0.1]'",
        .todo = "start it by its bare name, or by its own file in /usr/lib/llvm-NN/bin"},
    known_fault_entry{
        .name = "gdb-13s-hardware-watchpoint-misses-writes-going-back",
        .releases = "gdb-13",
        .form = "going back over a recording, a hardware watchpoint stops at no write, and the replay "
                "runs back to where the recording began",
        .matcher = R"(No more reverse-execution history\.)",
        .sample = "Hardware watchpoint 3: differ\n"
                  "\n"
                  "No more reverse-execution history.\n"
                  "greet (name=0x7fffffffe838 \"Zelvaine-the-Magnificent\") at "
                  "/work/main/build/check/tests/planted/far-name/src/intro.cpp:33\n"
                  "33\t    if (name == nullptr) {\n",
        .todo = "set can-use-hw-watchpoints 0 before the watchpoint, as the steps that go back do"},
    known_fault_entry{
        .name = "lldbs-core-shows-the-programs-constants-empty",
        .releases = "lldb-14..19",
        .form = "from a core, frame variable shows a constant of the program's file as an empty string",
        .matcher = R"~(\(const const char\[\d+\]\) ::\w+ = "")~",
        .sample = "(lldb) memory read -s1 -c9 -fc &known_name\n"
                  "0x55db3adb5020: Zelvaine\\0\n"
                  "(lldb) frame variable known_name\n"
                  "(const const char[9]) ::known_name = \"\"\n",
        .todo = "read its bytes with memory read, as the core-alone exercise's hint does"},
    known_fault_entry{
        .name = "lldbs-adapters-crash-on-disconnect",
        .releases = "lldb-dap-14..19",
        .form = "SIGABRT on disconnect, its words libstdc++'s terminate or a pure virtual call on stderr, "
                "or these, the C library's and LLVM's sent as stderr's or the console's output; or no word, "
                "the program's exit and the session's end sent from the last continue on, with or without "
                "the answers to continue and to disconnect",
        // What the adapter wrote on stderr (lldb-vscode 14), or sent as the
        // output of its stderr (lldb-dap 19) or of the debugger's console
        // (lldb-vscode 14 through a server), a message of it, which may hold
        // more than a line or part of one. Or, where it wrote nothing, what
        // it sent from the last continue on, all of it, and the signal that
        // ended it as the C library names it, as a shell prints it: events,
        // the program's exit and then the session's end among them, with the
        // continue's answer before the end or, late (a busy run), after it,
        // and then the disconnect's where it came at all. A
        // whole session starts with another answer, and a clean end has no
        // signal, so the matcher takes neither.
        .matcher =
            R"~(terminate called without an active exception|terminate called recursively|pure virtual method called)~"
            R"~(|\{"body":\{"category":"(?:stderr|console)","output":"[^\n]*(?:free\(\): invalid pointer|pure virtual method called)~"
            R"~(|terminate called (?:without an active exception|recursively))~"
            R"~(|PLEASE submit a bug report to [^"]* and include the crash backtrace\.)[^\n]*"\},"event":"output"[^\n]*\})~"
            R"~(|(?:(?:\{[^\n]*"type":"event"\}|\{[^\n]*"command":"continue"[^\n]*"type":"response"\})\n)*)~"
            R"~(\{[^\n]*"event":"exited"[^\n]*\}(?:\n(?:\{[^\n]*"type":"event"\}|\{[^\n]*"command":"continue"[^\n]*"type":"response"\}))*)~"
            R"~(\n\{[^\n]*"event":"terminated"[^\n]*\}(?:\n\{[^\n]*"type":"event"\})*)~"
            R"~((?:\n\{[^\n]*"command":"continue"[^\n]*"type":"response"\})?(?:\n\{"command":"disconnect"[^\n]*\})?)~"
            R"~(\nAborted)~",
        // What an adapter of those releases sent from the last continue on,
        // as a run's report gave it: it then closed its output, its stderr
        // empty, and ended by SIGABRT.
        .sample = R"~({"body":{"exitCode":0},"event":"exited","seq":0,"type":"event"})~"
                  "\n"
                  R"~({"event":"terminated","seq":0,"type":"event"})~"
                  "\n"
                  "Aborted\n",
        .todo = "none: end the session"},
    known_fault_entry{
        .name = "lldbs-adapters-show-a-servers-first-stop-twice",
        .releases = "lldb-dap-14 lldb-dap-21..",
        .form = "the server's first stop shown again, as entry or exception, after continue",
        // The server's first stop, and that stop again, as the adapter sent
        // both; the sample is lldb-dap 21's, recorded.
        .matcher =
            R"~((?=[^\n]*"event":"stopped")\{[^\n]*"reason":"(?:entry|exception)"[^\n]*\}\n(?=[^\n]*"event":"stopped")\{[^\n]*"reason":"(?:entry|exception)"[^\n]*\})~",
        .sample =
            R"~({"body":{"allThreadsStopped":true,"description":"signal SIGSTOP","preserveFocusHint":false,"reason":"exception","threadCausedFocus":true,"threadId":2831},"event":"stopped","seq":0,"type":"event"})~"
            "\n"
            R"~({"body":{"allThreadsStopped":true,"description":"signal SIGSTOP","preserveFocusHint":false,"reason":"exception","threadCausedFocus":true,"threadId":2831},"event":"stopped","seq":0,"type":"event"})~",
        .todo = "continue again"},
    known_fault_entry{
        .name = "lldbs-adapters-stop-with-no-reason-through-a-server",
        .releases = "lldb-dap-14..19",
        .form = "a stop with no reason and no frames or only the loader's, then at times signal SIGSTOP or "
                "an exception "
                "with no description, or a step in _dl_start or the loader's functions that it calls",
        .matcher =
            R"~((?:(?!"reason").)*"event":"stopped"(?:(?!"reason").)*)~"
            R"~(|(?:(?!"description").)*"reason":"exception"(?:(?!"description").)*)~"
            R"~(|(?=[^\n]*"event":"stopped")(?:(?!"reason")[^\n])*\n[^\n]*"description":"signal SIGSTOP"[^\n]*"reason":"exception"[^\n]*)~"
            // A step that stopped in the loader's start, told by
            // the stack that the adapter gave for it: _dl_start, or,
            // on a busy machine, the loader's main called from it, or
            // the function in which the loader tells a debugger of
            // its libraries, called from that main.
            R"~(|\{"body":\{"stackFrames":\[(?:\{[^{}]*"name":"(?:__GI__dl_debug_state|dl_main|_dl_sysdep_start|_dl_start_final)"[^{}]*(?:\{[^{}]*\}[^{}]*)?\},)*)~"
            R"~(\{[^{}]*"name":"_dl_start".*"command":"stackTrace".*)~",
        .sample =
            R"~({"body":{"allThreadsStopped":true,"preserveFocusHint":false,"reason":"exception","threadCausedFocus":true,"threadId":1085},"event":"stopped","seq":0,"type":"event"})~",
        .todo = "continue from it"},
    known_fault_entry{
        .name = "lldb-vscode-14-loses-the-dynamic-loader",
        .releases = "lldb-dap-14",
        .form = "through a platform or a server, the program runs to its end, stops at greet's breakpoint "
                "outside greet, or knows no abs at greet",
        // What the adapter sent: from the launch to the program's exit,
        // no stop at a breakpoint; a stop at greet's breakpoint whose stack
        // trace does not start in greet (in the loader, as a busy run
        // recorded, tests/recorded/lldb-dap-14-platform-no-argument-loader-stop.log);
        // or its answer to abs. What
        // VS Code's driver read of Call Stack: stops at _start only, and
        // then the end.
        .matcher =
            R"~((?:(?![^\n]*"reason":"breakpoint")[^\n]*\n)+\{[^\n]*"event":"exited"[^\n]*\}(?:\n(?![^\n]*"event":"stopped")[^\n]*)*)~"
            R"~(|(?=[^\n]*"event":"stopped")\{[^\n]*"reason":"breakpoint"[^\n]*\}\n(?!\{"body":\{"stackFrames":\[\{[^{}]*"name":"(?:::)?greet\b)\{[^\n]*"command":"stackTrace"[^\n]*\})~"
            R"~(|\{[^\n]*"command":"evaluate"[^\n]*use of undeclared identifier 'abs'[^\n]*\})~"
            R"~(|\{.*"error":"[^"]*: the session ended before it stopped".*"stops":\[\{"stack":\["_start[^"]*"\]\}(?:,\{"stack":\["_start[^"]*"\]\})*\].*\})~",
        .sample =
            R"~({"began":{"going on from the stop at _start 1":24536,"going on from the stop at _start _start 1":24353,"logging in":1210,"looking for Restricted Mode":7423,"opening Run and Debug":8326,"opening src/intro.cpp":8528,"opening the workspace":2471,"setting a breakpoint on line 33 in the gutter":14337,"starting intro: lldb-vscode 14, through lldb-server":15548},"console":[],"ended":false,"error":"going on from the stop at _start 1: the session ended before it stopped","restricted":true,"restricted_at_the_stop":false,"steps":[],"stops":[{"stack":["_start _start 1"]},{"stack":["_start 1"]}],"trust":{"buttons":["Manage","Cancel","Trust Folder & Continue"],"question":"Do you trust the authors of the files in this folder?"}})~",
        .todo = "start the session again; the test does so, once"},
    known_fault_entry{.name = "bpftrace-names-an-address",
                      .releases = "bpftrace-0.17..",
                      .form = "an action's name given as an address, where the program had ended",
                      .matcher = R"~(greet\(.*\) returned 0x[0-9a-f]+)~",
                      .sample = "greet(Zelvaine) returned 0x55d4c5a661b5",
                      .todo = "none: the page names each action in a probe of its own"},
    // Told by the screen that it leaves: the attach line and the
    // program's greeting, whichever it is, and nothing between or after.
    known_fault_entry{.name = "bpftrace-sees-nothing",
                      .releases = "bpftrace-0.23",
                      .form = "Attaching 3 probes... and the greeting, and no probe's line",
                      .matcher =
                          R"~(Attach(?:ing|ed) 3 probes(?:\.\.\.)?\n(?:Hello Zelvaine!|I don't know you!))~",
                      .sample = "Attaching 3 probes...\nHello Zelvaine!\n",
                      .todo = "run the command again; the test types it again, up to twice"},
    // Told by bpftrace's own numbers for one process: a probe on main
    // that prints pid and cpid gives the machine's pid and the namespace's
    // cpid, so /pid == cpid/ never holds. The sample is Debian 12's, under
    // unshare --pid --fork --mount-proc.
    known_fault_entry{.name = "bpftrace-017-sees-nothing-in-a-pid-namespace",
                      .releases = "bpftrace-0.17",
                      .form = "in a PID namespace of its own, a process's pid and cpid differ, so no probe "
                              "kept to the program sees it; the traces are skipped",
                      .matcher = R"~(main: pid (\d+), cpid (?!\1$)\d+)~",
                      .sample = "Attaching 1 probe...\nmain: pid 31059, cpid 3\n",
                      .todo = "run bpftrace on the machine, outside the container"},
    // What the editor's quick input held as the driver gave up waiting
    // for its row: its widget, hidden again, as the driver read it.
    known_fault_entry{
        .name = "vs-codes-quick-input-closes-as-the-workspace-loads",
        .releases = "code-server-4.139..",
        .form = "the quick input, opened and filled as the workspace still loads, closes again before "
                "the row asked for shows",
        .matcher = R"~(\{"row":"[^"]+","step":"[^"]+","widget":\{"value":"[^"]*","visible":false\}\})~",
        .sample =
            R"~({"row":"intro.cpp","step":"opening src/intro.cpp","widget":{"value":"src/intro.cpp","visible":false}})~",
        .todo = "open it again and type again; the driver does, up to three times"},
    known_fault_entry{.name = "debians-archive-fails-a-download",
                      .releases = "debian-archive-bookworm debian-archive-trixie",
                      .form = "apt's Failed to fetch, naming a file of the archive's dists or pool, as "
                              "mmdebstrap or podman build makes an image of the suite",
                      .matcher = R"~(.*[EW]: Failed to fetch \S+/(?:dists|pool)/.*)~",
                      // The mirror's address stands as the-mirror.
                      .sample = "E: Failed to fetch http://the-mirror/debian/pool/main/g/gcc-12/"
                                "cpp-12_12.2.0-14+deb12u1_amd64.deb  Connection failed [IP: 127.0.0.1 9]",
                      .todo = "run the command again; the tests make the image again, once"},
};

#undef TERMDEBUG_UNSIGNED
#undef TERMDEBUG_TO_THE_SOURCE
#undef TERMDEBUG_NO_SIGN
#undef TERMDEBUG_REST
#undef TERMDEBUG_STOP
#undef TERMDEBUG_SET
#undef TERMDEBUG_UNMARKED
#undef TERMDEBUG_CURRENT
#undef TERMDEBUG_LAST_FRAME
#undef TERMDEBUG_GROUND
#undef TERMDEBUG_SOURCE_ROW
#undef TERMDEBUG_PROGRAM
#undef TERMDEBUG_GDB_SOURCE
#undef TERMDEBUG_FRAME
#undef TERMDEBUG_GDB_ROW
#undef TERMDEBUG_ROWS_BUT
#undef TERMDEBUG_ROWS
#undef TERMDEBUG_SGR

// The line of what was seen that shows the fault as its entry's matcher
// finds it, whole; empty where none does. A matcher of more than one line
// is of a fault told by what is missing from a screen, or by messages in
// their order: it may match the whole of what was seen, its blank rows at
// the end left out, and where it does not, one line of it as any matcher
// does. The entry is one of the list.
inline std::string line_of_fault(const known_fault_entry &entry, std::string_view seen)
{
    // Compiled once: the tests ask of every line of a screen as they wait.
    static const std::vector<std::regex> compiled = [] {
        std::vector<std::regex> all(known_faults.size());
        std::ranges::transform(known_faults, all.begin(),
                               [](const known_fault_entry &e) { return std::regex(std::string(e.matcher)); });
        return all;
    }();
    const std::regex &matcher = compiled.at(static_cast<size_t>(&entry - known_faults.data()));
    if (entry.matcher.find("\\n") != std::string_view::npos) {
        std::string whole(seen);
        while (!whole.empty() && (whole.back() == '\n' || whole.back() == ' ')) {
            whole.pop_back();
        }
        if (std::regex_match(whole, matcher)) {
            return whole;
        }
    }
    std::istringstream lines{std::string(seen)};
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, matcher)) {
            return line;
        }
    }
    return "";
}

// The word of a tool's release, as the list names it, from what the tool
// said of its version, the first line that says it (lldb in a container
// may print Debian 12's traceback first): lldb-14, lldb-dap-19, gdb-16,
// nvim-0.10, bpftrace-0.23. Empty where it said none.
inline std::string release_in(const std::string &tool, const result &said)
{
    const bool llvm = tool.starts_with("lldb");
    const std::regex number(tool == "gdb" || tool == "g++" ? R"(\) (\d+)\.)"
                            : llvm                         ? R"(version (\d+)\.)"
                                                           : R"((\d+\.\d+))");
    std::smatch m;
    return std::regex_search(said.out, m, number) ? tool + "-" + m[1].str() : "";
}

// What the tool asks to say its version, as a command line.
inline std::vector<std::string> version_command(const std::string &tool)
{
    if (tool == "lldb-server") {
        return {tool, "version"};
    }
    return {tool, "--version"};
}

// The word of the release of a tool that the tests run here, asked once
// for the test program. LLVM's tools live in a directory named by their
// release, which lldb-vscode 14 says in no other way.
inline std::string release_word(const std::string &tool)
{
    static std::map<std::string, std::string> asked;
    if (const auto found = asked.find(tool); found != asked.end()) {
        return found->second;
    }
    const std::map<std::string, const char *> llvm{
        {"lldb", LLDB}, {"lldb-dap", LLDB_DAP}, {"lldb-server", LLDB_SERVER}};
    std::string word;
    if (const auto found = llvm.find(tool); found != llvm.end()) {
        std::error_code unknown;
        const std::string file = std::filesystem::canonical(found->second, unknown).string();
        std::smatch m;
        word = std::regex_search(file, m, std::regex(R"(/llvm-(\d+)/)")) ? tool + "-" + m[1].str() : "";
    } else {
        const std::vector<std::string> command = version_command(tool);
        word = release_in(
            tool, finish(spawn(command[0], {command.begin() + 1, command.end()}, out_to::pipe_with_stderr),
                         std::chrono::seconds{60}));
    }
    return asked.emplace(tool, word).first->second;
}

inline const known_fault_entry *known_fault_named(std::string_view name)
{
    const auto *found = std::ranges::find(known_faults, name, &known_fault_entry::name);
    return found == known_faults.end() ? nullptr : found;
}

// Whether what was seen shows the fault of that name, by its entry's matcher.
inline bool shows_fault(std::string_view name, const std::string &seen)
{
    const known_fault_entry *entry = known_fault_named(name);
    return entry != nullptr && !line_of_fault(*entry, seen).empty();
}

// Whether the entry of that name holds the release, by its word, within
// its bounds.
inline bool lists_release(std::string_view name, const std::string &release)
{
    const known_fault_entry *entry = known_fault_named(name);
    return entry != nullptr && bounds_hold(entry->releases, release);
}

// The faults that the running test said it may meet, each with its
// release, as test, entry and release parted by tabs.
inline std::set<std::string> &faults_armed()
{
    static std::set<std::string> armed;
    return armed;
}

inline std::string armed_key(std::string_view fault, std::string_view release)
{
    return test_name() + '\t' + std::string(fault) + '\t' + std::string(release);
}

// Says, before the test looks, that it may meet the known faults named on
// the tool's release, as its word says: each that the list gives for that
// release goes into the report as expected, and where no test of the run
// meets it there, the run's end names it (KPASS). So the run's
// expectations are what the tests that ran armed, whatever CTest selected;
// a sighting of a fault that the test did not arm fails.
inline void may_meet(const std::string &release, std::initializer_list<std::string_view> faults)
{
    for (const std::string_view fault : faults) {
        if (known_fault_named(fault) == nullptr) {
            ADD_FAILURE() << "no known fault is named " << fault;
            continue;
        }
        faults_armed().insert(armed_key(fault, release));
        if (lists_release(fault, release)) {
            report_expected(fault, release);
        }
    }
}

// Whether what the test saw may be the known fault that it names, on the
// tool's release as its word says: if so, it is reported as met, or as the
// reason for a retry; if not, the test fails, naming the entry and what was
// seen.
inline bool known_fault_on(const sighting &met, const std::string &release, bool retry = false)
{
    const known_fault_entry *entry = known_fault_named(met.fault);
    if (entry == nullptr) {
        ADD_FAILURE() << "no known fault is named '" << met.fault << "'"
                      << (retry ? "; a retry names the entry of the fault that it gets past" : "") << ": "
                      << met.seen;
        return false;
    }
    if (line_of_fault(*entry, met.seen).empty()) {
        ADD_FAILURE() << "what was taken for the known fault " << met.fault << " has no line of its form ("
                      << entry->matcher << "), kept with the list in tests/known_faults.hpp: " << met.seen;
        return false;
    }
    if (!lists_release(met.fault, release)) {
        ADD_FAILURE() << "this is the known fault " << met.fault << " (doc/reference.md#" << met.fault
                      << "), which the list gives for " << entry->releases << " only, not "
                      << (release.empty() ? met.tool + " of unknown release" : release) << ": " << met.seen;
        return false;
    }
    if (!faults_armed().contains(armed_key(met.fault, release))) {
        ADD_FAILURE() << "the test met the known fault " << met.fault << " on " << release
                      << " without first saying that it may (may_meet), so a run in which it does not "
                         "strike would not name it: "
                      << met.seen;
        return false;
    }
    report_sighting(met, release, retry);
    return true;
}

inline std::string release_of_sighting(const sighting &met)
{
    return met.release.empty() ? release_word(met.tool) : met.release;
}

inline bool known_fault(const sighting &met)
{
    return known_fault_on(met, release_of_sighting(met));
}

// The same, for a fault that the test gets past by starting again: the
// one way a retry goes into the report, whether with_retries starts the
// attempt again or a driver that the test runs tried a step again inside
// it and said so.
inline bool retry_for(const sighting &met)
{
    return known_fault_on(met, release_of_sighting(met), true);
}

// A test's attempt, tried again where a known fault cut it short, as a
// person would start again, up to attempts in all; the attempt sets
// cut_short to what it saw, and is told whether it is the last. Each
// retry goes into the report, and a fault that cuts every attempt short
// fails the test. Returns the sighting that caused the last retry, if any.
inline std::optional<sighting>
with_retries(int attempts, const std::function<void(bool last, std::optional<sighting> &)> &attempt)
{
    std::optional<sighting> caused;
    for (int n = 1; n <= attempts; ++n) {
        std::optional<sighting> cut_short;
        attempt(n == attempts, cut_short);
        if (!cut_short.has_value() || testing::Test::HasFatalFailure() || testing::Test::IsSkipped()) {
            break;
        }
        if (n == attempts) {
            ADD_FAILURE() << "the known fault " << cut_short->fault << " cut " << attempts
                          << " attempts in a row short:\n"
                          << cut_short->seen;
            break;
        }
        if (!retry_for(*cut_short)) {
            break;
        }
        caused = cut_short;
    }
    return caused;
}
