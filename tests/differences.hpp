#pragma once

// Where what a tool prints differs from what a page shows, in one table:
// the pages show Debian 12's output, and each row says which other
// releases show a line otherwise, how, and where the guide says so. A row
// met on a release that it does not name fails the test, naming the row,
// as a known fault met on another release does; so a release that changes
// or drops such a line is told, not passed. When a release leaves support,
// its words leave the rows; when a new one differs, the failure says which
// row to extend, or that a row is missing.

#include "known_faults.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

enum class difference_kind : std::uint8_t {
    variant, // the page's text, over one or more lines, stands for the text shown
    form,    // a line of the page, the pattern replaced by the format, stands for the line shown
    noise,   // a line shown that the page leaves out, matching the pattern whole
    mask,    // a line shown, the pattern replaced by the format, stands for the page's line: a
             // line that changes from run to run or machine to machine within those releases, or
             // a part of a line that those releases move, whatever other rows make of the rest
    late,    // a line of the page, matching the pattern whole, that the tool may show after the
             // lines below it, as it races them, but before its next prompt
};

struct difference {
    std::string_view name;     // how the report and failures name it: short, kebab-case, unique
    std::string_view in;       // whose output: a debugger's session, a frontend's screen, a trace, an adapter
    std::string_view tool;     // the command whose release the row is bounded by
    std::string_view releases; // its releases that show it, bounded as tests/releases.hpp says
    difference_kind kind = difference_kind::variant;
    std::string_view page;  // the page's text, or a pattern on the page's line; for a mask, the format
    std::string_view shown; // the text that those releases show, or the format; for noise and a mask,
                            // the pattern on the line shown
    std::string_view why;   // the page and heading that say so
};

// The machine's own word, for the lines that a machine and not a release
// adds: whether it lets a debugger turn address-space randomisation off.
inline constexpr std::string_view machine_tool = "machine";

// The word of whether the machine has the C library's debug symbols,
// Debian's libc6-dbg: libc6-dbg-installed or libc6-dbg-absent. It changes
// what gdb names in the C library, on every release of gdb alike.
inline constexpr std::string_view libc_symbols_tool = "libc6-dbg";

inline constexpr std::array differences{
    // gdb's sessions.
    difference{.name = "gdb-thread-library-under-usr",
               .in = "gdb",
               .tool = "gdb",
               .releases = "gdb-18..",
               .kind = difference_kind::variant,
               .page = R"("/lib/x86_64-linux-gnu/libthread_db.so.1")",
               .shown = R"("/usr/lib/x86_64-linux-gnu/libthread_db.so.1")",
               .why = "doc/reference.md#what-differs-by-release"},
    // gdb 16 and later call the sanitizer's strcmp, where gdb 13 calls the
    // dynamic loader's; gdb 18 names its file under /usr.
    difference{.name = "gdb-calls-the-sanitizers-strcmp",
               .in = "gdb",
               .tool = "gdb",
               .releases = "gdb-16..",
               .kind = difference_kind::variant,
               .page = "strcmp in section .text of /lib64/ld-linux-x86-64.so.2",
               .shown = "strcmp in section .text of /lib/x86_64-linux-gnu/libasan.so.8",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "gdb-calls-the-sanitizers-strcmp-under-usr",
               .in = "gdb",
               .tool = "gdb",
               .releases = "gdb-16..",
               .kind = difference_kind::variant,
               .page = "strcmp in section .text of /lib64/ld-linux-x86-64.so.2",
               .shown = "strcmp in section .text of /usr/lib/x86_64-linux-gnu/libasan.so.8",
               .why = "doc/reference.md#what-differs-by-release"},
    // gdb 16 and later give the address where a step ends inside a line.
    difference{
        .name = "gdb-nexti-gives-the-address",
        .in = "gdb",
        .tool = "gdb",
        .releases = "gdb-16..",
        .kind = difference_kind::variant,
        .page = "36          return std::strcmp(name, known_name) == 0 ? zel : idky;",
        .shown =
            "0x000055555555521d      36          return std::strcmp(name, known_name) == 0 ? zel : idky;",
        .why = "doc/reference.md#what-differs-by-release"},
    // gdb 16 and later give no address where a watchpoint stops a replay
    // going back inside a line.
    difference{.name = "gdb-replay-watchpoint-gives-no-address",
               .in = "gdb",
               .tool = "gdb",
               .releases = "gdb-16..",
               .kind = difference_kind::variant,
               .page = "0x00005555555552bc in greet (name=",
               .shown = "greet (name=",
               .why = "doc/reference.md#what-differs-by-release"},
    // gdb 16 and later do not warn of the core's register section; gdb 18
    // numbers the core's thread and names each library whose symbols it
    // reads.
    difference{.name = "gdb-core-without-the-register-warning",
               .in = "gdb",
               .tool = "gdb",
               .releases = "gdb-16..",
               .kind = difference_kind::variant,
               .page = "\nwarning: Section `.reg-xstate/27608' in core file too small.",
               .shown = "",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "gdb-core-numbers-its-thread",
               .in = "gdb",
               .tool = "gdb",
               .releases = "gdb-18..",
               .kind = difference_kind::variant,
               .page = "[New LWP 27608]",
               .shown = "[New LWP 27608 (id 1)]\n"
                        "Reading symbols from /usr/lib/x86_64-linux-gnu/libasan.so.8...\n"
                        "Reading symbols from /usr/lib/x86_64-linux-gnu/libc.so.6...\n"
                        "(No debugging symbols found in /usr/lib/x86_64-linux-gnu/libc.so.6)\n"
                        "Reading symbols from /usr/lib/x86_64-linux-gnu/libm.so.6...\n"
                        "(No debugging symbols found in /usr/lib/x86_64-linux-gnu/libm.so.6)\n"
                        "Reading symbols from /usr/lib/x86_64-linux-gnu/libgcc_s.so.1...\n"
                        "(No debugging symbols found in /usr/lib/x86_64-linux-gnu/libgcc_s.so.1)\n"
                        "Reading symbols from /lib64/ld-linux-x86-64.so.2...\n"
                        "(No debugging symbols found in /lib64/ld-linux-x86-64.so.2)",
               .why = "doc/reference.md#what-differs-by-release"},
    // gdb 16 and later write the command line of a core's run as a shell
    // takes it back, a space within an argument escaped.
    difference{.name = "gdb-core-command-line-escaped",
               .in = "gdb",
               .tool = "gdb",
               .releases = "gdb-16..",
               .kind = difference_kind::variant,
               .page = "Core was generated by `build/default/intro Anna Maria'.",
               .shown = "Core was generated by `build/default/intro Anna\\ Maria'.",
               .why = "doc/reference.md#what-differs-by-release"},
    // GCC 16 loads known_name before the name for strcmp, and its main
    // calls through the pointer three bytes further on.
    difference{.name = "gcc-loads-known-name-first-in-gdb",
               .in = "gdb",
               .tool = "g++",
               .releases = "g++-16..",
               .kind = difference_kind::variant,
               .page = "   0x0000555555555207 <+28>:    mov    -0x8(%rbp),%rax\n"
                       "   0x000055555555520b <+32>:    lea    0xe0e(%rip),%rdx        # 0x555555556020 "
                       "<_ZL10known_name>",
               .shown = "   0x0000555555555207 <+28>:    lea    0xe12(%rip),%rdx        # 0x555555556020 "
                        "<_ZL10known_name>\n"
                        "   0x000055555555520e <+35>:    mov    -0x8(%rbp),%rax",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "gcc-main-calls-three-bytes-on",
               .in = "gdb",
               .tool = "g++",
               .releases = "g++-16..",
               .kind = difference_kind::variant,
               .page = "<main(int, char**)+89>",
               .shown = "<main(int, char**)+92>",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "gcc-loads-known-name-first-in-lldb",
               .in = "lldb",
               .tool = "g++",
               .releases = "g++-16..",
               .kind = difference_kind::variant,
               .page = "    0x55620a5f2207 <+28>: movq   -0x8(%rbp), %rax\n"
                       "    0x55620a5f220b <+32>: leaq   0xe0e(%rip), %rdx         ; known_name",
               .shown = "    0x55620a5f2207 <+28>: leaq   0xe12(%rip), %rdx ; known_name\n"
                        "    0x55620a5f220e <+35>: movq   -0x8(%rbp), %rax",
               .why = "doc/reference.md#what-differs-by-release"},
    // GCC 16 starts the far name's line 44 a byte earlier.
    difference{.name = "gcc-far-name-line-a-byte-earlier",
               .in = "lldb",
               .tool = "g++",
               .releases = "g++-16..",
               .kind = difference_kind::variant,
               .page = "+ 212 at intro.cpp:44:19, address = 0x00000000000012bf",
               .shown = "+ 211 at intro.cpp:44:19, address = 0x00000000000012be",
               .why = "doc/reference.md#what-differs-by-release"},
    // The sanitizer of GCC 16 gives the registers where a signal struck,
    // which the report's reader takes as one line.
    difference{.name = "gcc-sanitizer-gives-the-registers",
               .in = "shell",
               .tool = "g++",
               .releases = "g++-16..",
               .kind = difference_kind::variant,
               .page = "AddressSanitizer can not provide additional info.",
               .shown = "==24851==Register values: (the registers)\n"
                        "AddressSanitizer can not provide additional info.",
               .why = "doc/reference.md#what-differs-by-release"},
    // gdb 16 and later warn that a source is not there, where gdb 13 says so.
    difference{.name = "gdb-warns-of-a-missing-source",
               .in = "gdb",
               .tool = "gdb",
               .releases = "gdb-16..",
               .kind = difference_kind::form,
               .page = R"~(^(\d+ +\S+: No such file or directory)\.$)~",
               .shown = "warning: $1",
               .why = "doc/reference.md#what-differs-by-release"},
    // Through a server, gdb reads each file that it opens from the target,
    // as the sessions leave its sysroot at "target:", on every release and
    // machine alike: a line for each library and each place where it looks
    // for a debug file, which vary with the machine's packages, so the
    // pages of this machine leave them out. The container page's image has
    // the packages that the Containerfile gives it, and that page shows
    // them: the row holds on every machine but that one.
    difference{.name = "gdb-server-reads-files-from-the-target",
               .in = "gdb",
               .tool = machine_tool,
               .releases = "machine-turns-randomisation-off machine-keeps-randomisation",
               .kind = difference_kind::noise,
               .page = "",
               .shown = R"~(Reading \S+ from remote target\.\.\.)~",
               .why = "doc/server.md#gdbserver"},
    // The dynamic loader's debug symbols come with libc's, libc6-dbg: gdb
    // reads them where it is installed, and says that it found none where
    // it is not. The container page shows its image's, as above.
    difference{.name = "gdb-server-reads-libc-debug-symbols",
               .in = "gdb",
               .tool = libc_symbols_tool,
               .releases = "libc6-dbg-installed",
               .kind = difference_kind::noise,
               .page = "",
               .shown = R"~(Reading symbols from (?:target:)?/usr/lib/debug/\S+\.\.\.)~",
               .why = "doc/server.md#gdbserver"},
    difference{.name = "gdb-server-finds-no-debug-symbols",
               .in = "gdb",
               .tool = libc_symbols_tool,
               .releases = "libc6-dbg-absent",
               .kind = difference_kind::noise,
               .page = "",
               .shown = R"~(\(No debugging symbols found in target:\S+\))~",
               .why = "doc/server.md#gdbserver"},
    // Where a server holds the program, gdb names the dynamic loader's
    // start with libc's debug symbols installed, whatever its release.
    difference{.name = "gdb-server-loader-named-with-libc-symbols",
               .in = "gdb",
               .tool = libc_symbols_tool,
               .releases = "libc6-dbg-installed",
               .kind = difference_kind::mask,
               .page = "$1??$2",
               .shown = R"~(^(0x[0-9a-f]+ in )_start( \(\) from target:\S+)$)~",
               .why = "doc/server.md#gdbserver"},
    // Where a container forbids turning address-space randomisation off.
    difference{.name = "gdb-randomisation-kept",
               .in = "gdb",
               .tool = machine_tool,
               .releases = "machine-keeps-randomisation machine-container",
               .kind = difference_kind::noise,
               .page = "",
               .shown = "warning: Error disabling address space randomization: Operation not permitted",
               .why = "doc/container.md#debug-inside-it"},

    // The sanitizer's runtime of GCC 14 and later has the lines of its own
    // sources elsewhere than GCC 12's, as gdb names them where the report's
    // function stops: a mask, so that the line stays the page's for the
    // rows of gdb's release. A new release that moves them again fails on
    // the line, naming these rows.
    difference{.name = "sanitizer-line-store-in-gdb",
               .in = "gdb",
               .tool = "g++",
               .releases = "g++-14..",
               .kind = difference_kind::mask,
               .page = "asan_rtl.cpp:125",
               .shown = R"~(\basan_rtl\.cpp:133\b)~",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "sanitizer-line-store-missing-in-gdb",
               .in = "gdb",
               .tool = "g++",
               .releases = "g++-14..",
               .kind = difference_kind::mask,
               .page = "125$1",
               .shown = R"~(\b133( +\S+/asan_rtl\.cpp: No such file or directory))~",
               .why = "doc/reference.md#what-differs-by-release"},

    // lldb's sessions.
    difference{.name = "lldb-greet-without-colons",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-19..",
               .kind = difference_kind::variant,
               .page = "intro`::greet(name=",
               .shown = "intro`greet(name=",
               .why = "doc/reference.md#what-differs-by-release"},
    // A function of the file's own with arguments, as greet is; one with
    // none keeps its "::".
    difference{.name = "lldb-say-without-colons",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-19..",
               .kind = difference_kind::variant,
               .page = "intro`::say(greeting=",
               .shown = "intro`say(greeting=",
               .why = "doc/reference.md#what-differs-by-release"},
    // lldb 21 and later read from the program's file what a core does not
    // hold, the greeting's text among it.
    difference{.name = "lldb-core-greeting-read-from-the-file",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-21..",
               .kind = difference_kind::variant,
               .page = "intro`::say(greeting=\"\")",
               .shown = "intro`say(greeting=\"Hello Zelvaine!\")",
               .why = "doc/solutions.md#hidden-from-the-debugger"},
    difference{.name = "lldb-killed-status",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-19..",
               .kind = difference_kind::variant,
               .page = "status = 9 (0x00000009)",
               .shown = "status = 9 (0x00000009) killed",
               .why = "doc/reference.md#what-differs-by-release"},
    // lldb 14 and 19 print their stop at the sanitizer's report after a
    // prompt that they drew as the report came in; lldb 21 and later draw
    // no prompt there, and show the stop one frame further down.
    difference{.name = "lldb-sanitizer-stop-without-a-prompt",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-21..",
               .kind = difference_kind::variant,
               .page = "(lldb) AddressSanitizer report breakpoint hit.",
               .shown = "AddressSanitizer report breakpoint hit.",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "lldb-sanitizer-stop-in-die",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-21..",
               .kind = difference_kind::variant,
               .page =
                   "frame #0: 0x00007fcf30ac22e0 libasan.so.8`__asan::(anonymous)() at asan_rtl.cpp:43:23",
               .shown = "frame #1: 0x00007fcf30ac22e0 libasan.so.8`__sanitizer::Die() at "
                        "sanitizer_termination.cpp:55:30",
               .why = "doc/reference.md#what-differs-by-release"},
    // In the backtrace at the sanitizer's report, lldb 21 and later mark
    // frame 1 as the one selected, as they show the stop there.
    difference{
        .name = "lldb-sanitizer-backtrace-selects-die",
        .in = "lldb",
        .tool = "lldb",
        .releases = "lldb-21..",
        .kind = difference_kind::variant,
        .page = "  * frame #0: 0x00007fcf30ac22e0 libasan.so.8`__asan::(anonymous)() at asan_rtl.cpp:43:23\n"
                "    frame #1: 0x00007fcf30ae2b83 libasan.so.8`__sanitizer::Die() at "
                "sanitizer_termination.cpp:55:30",
        .shown = "    frame #0: 0x00007fcf30ac22e0 libasan.so.8`__asan::(anonymous)() at asan_rtl.cpp:43:23\n"
                 "  * frame #1: 0x00007fcf30ae2b83 libasan.so.8`__sanitizer::Die() at "
                 "sanitizer_termination.cpp:55:30",
        .why = "doc/reference.md#what-differs-by-release"},
    // The sanitizer's runtime of GCC 14 and later keeps other arguments of
    // its report's function where lldb can read them.
    difference{.name = "gcc-14-report-error-arguments",
               .in = "lldb",
               .tool = "g++",
               .releases = "g++-14",
               .kind = difference_kind::variant,
               .page = "ReportGenericError(pc=<unavailable>, bp=140721039663216, sp=140721039663208, "
                       "addr=140721039663305, is_write=true, access_size=1, exp=<unavailable>, "
                       "fatal=<unavailable>)",
               .shown = "ReportGenericError(pc=93997161517906, bp=140721039663216, sp=140721039663208, "
                        "addr=140721039663305, is_write=<unavailable>, access_size=1, fatal=true, "
                        "exp=<unavailable>)",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "gcc-16-report-error-arguments",
               .in = "lldb",
               .tool = "g++",
               .releases = "g++-16..",
               .kind = difference_kind::variant,
               .page = "ReportGenericError(pc=<unavailable>, bp=140721039663216, sp=140721039663208, "
                       "addr=140721039663305, is_write=true, access_size=1, exp=<unavailable>, "
                       "fatal=<unavailable>)",
               .shown = "ReportGenericError(pc=93997161517906, bp=140721039663216, sp=140721039663208, "
                        "addr=140721039663305, is_write=true, access_size=1, fatal=true, exp=<unavailable>)",
               .why = "doc/reference.md#what-differs-by-release"},
    // lldb 19 and later list where a watchpoint watches, not its value,
    // and say nothing more of it when it stops a step.
    difference{.name = "lldb-watchpoint-lists-its-resources",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-19..",
               .kind = difference_kind::variant,
               .page = "    new value: 0x00007ffc8a4e1861",
               .shown = "    watchpoint resources:\n       #0: addr = 0x7ffc8a4df498 size = 8",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "lldb-watchpoint-step-says-nothing",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-19..",
               .kind = difference_kind::variant,
               .page = "\nWatchpoint 1 hit:\nold value: 0x00007ffc8a4e1861\nnew value: 0x00007ffc8a4e1861",
               .shown = "",
               .why = "doc/reference.md#what-differs-by-release"},
    // lldb 19 and later name a fault at an address that nothing maps as
    // the kernel's siginfo does; lldb 21 and later write its address as an
    // assignment.
    difference{.name = "lldb-19-fault-reason",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-19",
               .kind = difference_kind::variant,
               .page = "signal SIGSEGV: invalid address (fault address: 0x0)",
               .shown = "signal SIGSEGV: address not mapped to object (fault address: 0x0)",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "lldb-21-fault-reason-and-address",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-21..",
               .kind = difference_kind::variant,
               .page = "signal SIGSEGV: invalid address (fault address: 0x0)",
               .shown = "signal SIGSEGV: address not mapped to object (fault address=0x0)",
               .why = "doc/reference.md#what-differs-by-release"},
    // Of a core's run, lldb 14 names only the signal that ended it; lldb 19
    // and later add the kernel's reason, and lldb 21 and later its address.
    difference{.name = "lldb-19-core-signal-reason",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-19",
               .kind = difference_kind::variant,
               .page = "* thread #1, name = 'intro', stop reason = signal SIGSEGV",
               .shown =
                   "* thread #1, name = 'intro', stop reason = signal SIGSEGV: address not mapped to object",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "lldb-21-core-signal-address",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-21..",
               .kind = difference_kind::variant,
               .page = "* thread #1, name = 'intro', stop reason = signal SIGSEGV",
               .shown =
                   "* thread #1, name = 'intro', stop reason = SIGSEGV: address not mapped to object (fault "
                   "address=0x1)",
               .why = "doc/reference.md#what-differs-by-release"},
    // The hidden fault's core, of a read at address 0.
    difference{.name = "lldb-21-core-signal-address-zero",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-21..",
               .kind = difference_kind::variant,
               .page = "* thread #1, name = 'intro', stop reason = signal SIGSEGV",
               .shown =
                   "* thread #1, name = 'intro', stop reason = SIGSEGV: address not mapped to object (fault "
                   "address=0x0)",
               .why = "doc/reference.md#what-differs-by-release"},
    // lldb 19 and later call a watchpoint on a value's change "m", list
    // where it watches after its value, and say it was hit as they set it;
    // lldb 21 and later do not say where the variable is declared.
    difference{.name = "lldb-19-change-watchpoint-type",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-19",
               .kind = difference_kind::variant,
               .page = "size = 8 state = enabled type = w",
               .shown = "size = 8 state = enabled type = m",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "lldb-change-watchpoint-hit-as-set",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-19..",
               .kind = difference_kind::variant,
               .page = "    new value: 0x0000557c45753230",
               .shown = "    watchpoint resources:\n"
                        "       #0: addr = 0x7ffe352e2a20 size = 8\n"
                        "Watchpoint 1 hit:\n"
                        "\n"
                        "new value: 0x0000557c45753230",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "lldb-21-change-watchpoint-no-declaration",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-21..",
               .kind = difference_kind::variant,
               .page =
                   "size = 8 state = enabled type = w\n    declare @ '/home/you/intro/src/intro.cpp:42:12'",
               .shown = "size = 8 state = enabled type = m",
               .why = "doc/reference.md#what-differs-by-release"},
    // lldb 19 and later put a disassembled instruction's comment one space
    // after it, where lldb 14 lines the comments up.
    difference{.name = "lldb-disassembly-comment-one-space",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-19..",
               .kind = difference_kind::form,
               .page = R"~(^((?:->)? +0x[0-9a-f]+ <\+\d+>:.*?) +; )~",
               .shown = "$1 ; ",
               .why = "doc/reference.md#what-differs-by-release"},
    // Where a server holds the program, in the dynamic loader, lldb 19
    // names the place by a number, and lldb 21 and later by its address or
    // not at all.
    difference{.name = "lldb-19-server-loader-numbered",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-19",
               .kind = difference_kind::mask,
               .page = "$1_start",
               .shown =
                   R"~(^( +frame #0: 0x[0-9a-f]+ ld-linux-x86-64\.so\.2`)___lldb_unnamed_symbol\d+ \+ \d+$)~",
               .why = "doc/server.md#lldb-server"},
    difference{
        .name = "lldb-21-server-loader-by-address",
        .in = "lldb",
        .tool = "lldb",
        .releases = "lldb-21..",
        .kind = difference_kind::mask,
        .page = "$1_start",
        .shown =
            R"~(^( +frame #0: 0x[0-9a-f]+ ld-linux-x86-64\.so\.2`)___lldb_unnamed_symbol_[0-9a-f]+ \+ \d+$)~",
        .why = "doc/server.md#lldb-server"},
    difference{.name = "lldb-21-server-loader-unnamed",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-21..",
               .kind = difference_kind::mask,
               .page = "$1 ld-linux-x86-64.so.2`_start",
               .shown = R"~(^( +frame #0: 0x[0-9a-f]+)$)~",
               .why = "doc/server.md#lldb-server"},
    // lldb says that the process resumes once the command has resumed it,
    // and says that it stopped as it hears so: where it stops at once, the
    // stop may come first. The two are lldb's own threads racing, so the
    // row holds for any release of it alike.
    difference{.name = "lldb-resuming-races-the-stop",
               .in = "lldb",
               .tool = "lldb",
               .releases = "any",
               .kind = difference_kind::late,
               .page = R"~(Process \d+ resuming)~",
               .shown = "",
               .why = "doc/terminal.md#lldb"},
    // Likewise lldb says that it launched the program once the command has
    // launched it, and a breakpoint that the program meets at once may be
    // heard of first, on any release alike.
    difference{.name = "lldb-launching-races-the-stop",
               .in = "lldb",
               .tool = "lldb",
               .releases = "any",
               .kind = difference_kind::late,
               .page = R"~(Process \d+ launched: '.*' \(x86_64\))~",
               .shown = "",
               .why = "doc/terminal.md#lldb"},
    // lldb 19 and later add the stack's "bp" and "sp" to the sanitizer's
    // report that lldb 14 gives.
    difference{.name = "lldb-sanitizer-info-bp-sp",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-19..",
               .kind = difference_kind::noise,
               .page = "",
               .shown = R"~(  "(?:bp|sp)": \d+,)~",
               .why = "doc/reference.md#what-differs-by-release"},
    // lldb 14 and 19 have no status line to turn off, and say so, as the
    // pages show; lldb 21 and later turn it off without a word.
    difference{.name = "lldb-statusline-off-quietly",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-21..",
               .kind = difference_kind::variant,
               .page = "error: invalid value path 'show-statusline'",
               .shown = "",
               .why = "doc/reference.md#what-differs-by-release"},
    // Debian 12's lldb starts with a traceback, as the pages show; the
    // later releases start without one.
    difference{.name = "lldb-start-without-a-traceback",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-19..",
               .kind = difference_kind::variant,
               .page = "Traceback (most recent call last):\n"
                       "  File \"<string>\", line 1, in <module>\n"
                       "ModuleNotFoundError: No module named 'lldb.embedded_interpreter'",
               .shown = "",
               .why = "doc/reference.md#debian-12s-lldb-prints-a-python-traceback"},
    // and five more as it loads a core.
    difference{.name = "lldb-core-without-tracebacks",
               .in = "lldb",
               .tool = "lldb",
               .releases = "lldb-19..",
               .kind = difference_kind::variant,
               .page = "Traceback (most recent call last):\n"
                       "  File \"<string>\", line 1, in <module>\n"
                       "NameError: name 'run_one_line' is not defined\n"
                       "Traceback (most recent call last):\n"
                       "  File \"<string>\", line 1, in <module>\n"
                       "NameError: name 'run_one_line' is not defined\n"
                       "Traceback (most recent call last):\n"
                       "  File \"<string>\", line 1, in <module>\n"
                       "NameError: name 'run_one_line' is not defined\n"
                       "Traceback (most recent call last):\n"
                       "  File \"<string>\", line 1, in <module>\n"
                       "NameError: name 'run_one_line' is not defined\n"
                       "Traceback (most recent call last):\n"
                       "  File \"<string>\", line 1, in <module>\n"
                       "NameError: name 'run_one_line' is not defined",
               .shown = "",
               .why = "doc/reference.md#debian-12s-lldb-prints-a-python-traceback"},

    // The lines of the sanitizer's own sources in lldb's frames at its
    // report, as GCC 14's and 16's runtimes have them: the death callback's
    // and the report's function's from GCC 14 on, the report's scope's and
    // its error's in each release. __sanitizer::Die() keeps its line.
    difference{.name = "sanitizer-line-callback-in-lldb",
               .in = "lldb",
               .tool = "g++",
               .releases = "g++-14..",
               .kind = difference_kind::mask,
               .page = "asan_rtl.cpp:43:23",
               .shown = R"~(\basan_rtl\.cpp:44:23\b)~",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "sanitizer-line-store-in-lldb",
               .in = "lldb",
               .tool = "g++",
               .releases = "g++-14..",
               .kind = difference_kind::mask,
               .page = "asan_rtl.cpp:125:1",
               .shown = R"~(\basan_rtl\.cpp:133:1\b)~",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "sanitizer-line-scope-gcc-14-in-lldb",
               .in = "lldb",
               .tool = "g++",
               .releases = "g++-14",
               .kind = difference_kind::mask,
               .page = "asan_report.cpp:190:10",
               .shown = R"~(\basan_report\.cpp:192:10\b)~",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "sanitizer-line-error-gcc-14-in-lldb",
               .in = "lldb",
               .tool = "g++",
               .releases = "g++-14",
               .kind = difference_kind::mask,
               .page = "asan_report.cpp:479:1",
               .shown = R"~(\basan_report\.cpp:497:1\b)~",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "sanitizer-line-scope-gcc-16-in-lldb",
               .in = "lldb",
               .tool = "g++",
               .releases = "g++-16..",
               .kind = difference_kind::mask,
               .page = "asan_report.cpp:190:10",
               .shown = R"~(\basan_report\.cpp:221:10\b)~",
               .why = "doc/reference.md#what-differs-by-release"},
    difference{.name = "sanitizer-line-error-gcc-16-in-lldb",
               .in = "lldb",
               .tool = "g++",
               .releases = "g++-16..",
               .kind = difference_kind::mask,
               .page = "asan_report.cpp:479:1",
               .shown = R"~(\basan_report\.cpp:536:1\b)~",
               .why = "doc/reference.md#what-differs-by-release"},

    // The frontends' screens: gdb 16 and later leave one space between a
    // line's number and its text in the TUI, not two; Vim 9.1 and later
    // show breakpoint 1 as 01, as Neovim 0.10 does, where Neovim 0.7 shows
    // 1 or, having lost the breakpoint, nothing.
    difference{.name = "gdb-tui-one-space-after-the-number",
               .in = "gdb tui",
               .tool = "gdb",
               .releases = "gdb-16..",
               .kind = difference_kind::form,
               .page = R"~(^(│.{3}\s+\d+) )~",
               .shown = "$1",
               .why = "doc/frontends.md#gdbs-tui"},
    difference{.name = "vim-breakpoint-shown-as-01",
               .in = "vim",
               .tool = "vim",
               .releases = "vim-9.1..",
               .kind = difference_kind::form,
               .page = R"~(^1 )~",
               .shown = "01",
               .why = "doc/frontends.md#vims-termdebug"},
    difference{.name = "neovim-breakpoint-shown-as-1",
               .in = "neovim",
               .tool = "nvim",
               .releases = "nvim-0.7",
               .kind = difference_kind::form,
               .page = R"~(^01)~",
               .shown = "1 ",
               .why = "doc/frontends.md#neovims-termdebug"},
    difference{.name = "neovim-breakpoint-lost",
               .in = "neovim",
               .tool = "nvim",
               .releases = "nvim-0.7",
               .kind = difference_kind::form,
               .page = R"~(^01)~",
               .shown = "  ",
               .why = "doc/frontends.md#neovims-termdebug"},
    // Neovim 0.12 draws the current line's ground in true colour, where
    // 0.7 and 0.10 take the terminal's blue: the escape's parameters.
    difference{.name = "neovim-current-line-true-colour",
               .in = "neovim current line",
               .tool = "nvim",
               .releases = "nvim-0.12..",
               .kind = difference_kind::variant,
               .page = "44",
               .shown = "48;2;0;0;139",
               .why = "doc/frontends.md#neovims-termdebug"},

    // bpftrace 0.27 says it attached its probes, where earlier releases say
    // they are attaching them.
    difference{.name = "bpftrace-attached-probes",
               .in = "bpftrace",
               .tool = "bpftrace",
               .releases = "bpftrace-0.27..",
               .kind = difference_kind::form,
               .page = R"~(^Attaching (\d+) probes\.\.\.$)~",
               .shown = "Attached $1 probes",
               .why = "doc/trace.md#what-differs-by-release"},

    // Lines that some machines add: where bpftrace cannot raise its
    // locked-memory limit, and, for testing's, where the kernel has no
    // function tracing.
    difference{
        .name = "bpftrace-memlock-error",
        .in = "bpftrace",
        .tool = "bpftrace",
        .releases = "bpftrace-0.17",
        .kind = difference_kind::noise,
        .page = "",
        .shown =
            R"~(ERROR: Unknown error -1: couldn't set RLIMIT_MEMLOCK for bpftrace\. If your program is not loading, you can try "ulimit -l 8192" to fix the problem)~",
        .why = "doc/trace.md#what-differs-by-release"},
    difference{
        .name = "bpftrace-memlock-warning",
        .in = "bpftrace",
        .tool = "bpftrace",
        .releases = "bpftrace-0.23..",
        .kind = difference_kind::noise,
        .page = "",
        .shown =
            R"~(WARNING: Unknown error -1: couldn't set RLIMIT_MEMLOCK for bpftrace\. If your program is not loading, you can try "ulimit -l 8192" to fix the problem)~",
        .why = "doc/trace.md#what-differs-by-release"},
    difference{
        .name = "bpftrace-no-function-tracing",
        .in = "bpftrace",
        .tool = "bpftrace",
        .releases = "bpftrace-0.27..",
        .kind = difference_kind::noise,
        .page = "",
        .shown =
            R"~(WARNING: Could not read functions from /sys/kernel/tracing/available_filter_functions\. If this is expected, use --traceable-functions to set this path manually\. This file is needed in order to determine which functions can safely be traced without causing issues in the kernel\.)~",
        .why = "doc/trace.md#what-differs-by-release"},
    // Where tracefs is not mounted, Debian 12's and 13's bpftrace say as
    // they end, for each probe, that they could not take it away through it.
    // With tracefs, such lines would tell of a real failure.
    difference{.name = "bpftrace-no-tracefs-uprobe-events",
               .in = "bpftrace without tracefs",
               .tool = "bpftrace",
               .releases = "bpftrace-0.17..0.23",
               .kind = difference_kind::noise,
               .page = "",
               .shown = R"~(open\(/sys/kernel/tracing/uprobe_events\): No such file or directory)~",
               .why = "doc/trace.md#what-it-needs"},
    difference{.name = "bpftrace-no-tracefs-detach-error",
               .in = "bpftrace without tracefs",
               .tool = "bpftrace",
               .releases = "bpftrace-0.17",
               .kind = difference_kind::noise,
               .page = "",
               .shown = R"~(ERROR: failed to detach probe: u(?:ret)?probe:\S+)~",
               .why = "doc/trace.md#what-it-needs"},
    difference{.name = "bpftrace-no-tracefs-detach-warning",
               .in = "bpftrace without tracefs",
               .tool = "bpftrace",
               .releases = "bpftrace-0.23",
               .kind = difference_kind::noise,
               .page = "",
               .shown = R"~(WARNING: failed to detach probe: u(?:ret)?probe:\S+)~",
               .why = "doc/trace.md#what-it-needs"},

    // lldb 22's MCP server names its tool and the tool's argument
    // "command", describes each argument, and adds a tool that lists the
    // debuggers, where lldb 21, as the page shows it, has lldb_command.
    difference{.name = "mcp-command-tool",
               .in = "mcp",
               .tool = "lldb",
               .releases = "lldb-22..",
               .kind = difference_kind::variant,
               .page = "lldb_command: Run an lldb command.\n"
                       "    arguments: string\n"
                       "    debugger_id: number, required",
               .shown = "command: Run an lldb command.\n"
                        "    command: string, An lldb command to run.\n"
                        "    debugger: string, The debugger ID or URI to a specific debug session. If not "
                        "specified, the first debugger will be used.\n"
                        "debugger_list: List debugger instances with their debugger_id.",
               .why = "doc/assistant.md#what-the-assistant-can-do"},
    difference{.name = "mcp-command-call",
               .in = "mcp",
               .tool = "lldb",
               .releases = "lldb-22..",
               .kind = difference_kind::form,
               .page = R"~(^→ lldb_command \{"debugger_id": 1, "arguments": (".*")\}$)~",
               .shown = R"~(→ command {"command": $1})~",
               .why = "doc/assistant.md#the-calls-that-find-the-stop"},

    // lldb-vscode 14 puts a space before an array's text in the watch panel.
    difference{.name = "lldb-vscode-watch-space",
               .in = "lldb-dap",
               .tool = "lldb-dap",
               .releases = "lldb-dap-14",
               .kind = difference_kind::form,
               .page = R"~(^(.))~",
               .shown = " $1",
               .why = "doc/editors.md#the-launch-configurations"},
};

// The pattern of a row, compiled once: the tests ask it of every line of a
// screen as they wait. A variant's text is no pattern.
inline const std::regex &pattern_of(const difference &row)
{
    static const std::vector<std::regex> compiled = [] {
        std::vector<std::regex> all(differences.size());
        std::ranges::transform(differences, all.begin(), [](const difference &d) {
            switch (d.kind) {
            case difference_kind::variant:
                return std::regex();
            case difference_kind::noise:
            case difference_kind::mask:
                return std::regex(std::string(d.shown));
            case difference_kind::form:
            case difference_kind::late:
                return std::regex(std::string(d.page));
            }
            return std::regex();
        });
        return all;
    }();
    return compiled.at(static_cast<size_t>(&row - differences.data()));
}

// Whether the row's bounds hold the release, by its word.
inline bool names_release(const difference &row, const std::string &release)
{
    return bounds_hold(row.releases, release, row.tool);
}

// Says that the running test compares what a tool showed by these rows,
// each on its tool's release: each row that names that release goes into
// the report as expected, and the run's end says of each whether a test
// met it.
inline void expect_rows(const std::vector<const difference *> &rows,
                        const std::function<std::string(std::string_view tool)> &release_of)
{
    for (const difference *row : rows) {
        const std::string release = release_of(row->tool);
        if (names_release(*row, release)) {
            report_once("row-expected", {std::string(row->name), release});
        }
    }
}

// Whether the row holds for the release, its tool's: if so, the report
// has it met; if not, the test fails, naming the row and where the guide
// explains it.
inline bool difference_holds(const difference &row, const std::string &release, std::string_view seen)
{
    if (names_release(row, release)) {
        report_once("row-met", {std::string(row.name), release});
        return true;
    }
    const std::string as =
        row.kind == difference_kind::noise  ? "a line that the page leaves out"
        : row.kind == difference_kind::late ? "the page's line, shown later than the page has it"
        : row.kind == difference_kind::mask ? "the page's line in the form '" + std::string(row.shown) + "'"
                                            : "the page's '" + std::string(row.page) + "' in another form";
    ADD_FAILURE() << "what " << row.in << " shows here, '" << seen << "', is " << as << ", which the row "
                  << row.name << " of tests/differences.hpp gives for " << row.releases << " only, not "
                  << (release.empty() ? std::string(row.tool) + " of unknown release" : release) << " ("
                  << row.why << ")";
    return false;
}

// The rows for whose output they are, of a kind.
inline std::vector<const difference *> differences_in(std::string_view in, difference_kind kind)
{
    std::vector<const difference *> rows;
    for (const difference &row : differences) {
        if (row.in == in && row.kind == kind) {
            rows.push_back(&row);
        }
    }
    return rows;
}

// Whether a line shown is the page's line, as it stands or in a form that
// a row gives for the release of that row's tool: the one comparison of a
// line for the frontends, the traces and the adapters. releases gives each
// tool's word, asked once.
inline bool same_line(std::string_view in, const std::string &page_line, const std::string &shown_line,
                      const std::function<std::string(std::string_view tool)> &release_of)
{
    const std::vector<const difference *> rows = differences_in(in, difference_kind::form);
    expect_rows(rows, release_of);
    if (page_line == shown_line) {
        return true;
    }
    for (const difference *row : rows) {
        if (std::regex_replace(page_line, pattern_of(*row), std::string(row->shown)) == shown_line) {
            return difference_holds(*row, release_of(row->tool), shown_line);
        }
    }
    return false;
}

// The release of each tool that a row may name, asked once for the test
// program: of the tools on this machine, and the machine's own word.
inline std::string host_release(std::string_view tool)
{
    static std::map<std::string, std::string, std::less<>> asked;
    const auto found = asked.find(tool);
    if (found != asked.end()) {
        return found->second;
    }
    // Whether libc's debug symbols are installed: what dpkg says.
    if (tool == libc_symbols_tool) {
        const bool installed = finish(spawn("dpkg-query", {"-W", "-f=${Status}", "libc6-dbg"}, out_to::pipe),
                                      std::chrono::seconds{60})
                                   .out == "install ok installed";
        return asked.emplace(tool, std::string(tool) + (installed ? "-installed" : "-absent")).first->second;
    }
    return asked.emplace(std::string(tool), release_word(std::string(tool))).first->second;
}
