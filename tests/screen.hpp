#pragma once

// The terminal's screen as the guide's transcripts show it: without the
// lines that the table of differences or a known fault lets a release or a
// machine add, with gdb's broken frame lines whole, and each row and fault
// that a screen meets held to the release that showed it.

#include "differences.hpp"
#include "engine.hpp"
#include "guide.hpp"
#include "known_faults.hpp"
#include "process.hpp"
#include "server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

// The known fault that a line that the guide leaves out belongs to, by the
// list's matchers, or empty: the lost connection of lldb 14 and 19.
// Debian 12's traceback is no such line: the pages show it, and the table
// of differences gives the releases that print none.
inline std::string_view noise_fault(const std::string &line)
{
    constexpr std::array<std::string_view, 1> faults{"lldb-14-and-19-say-a-connection-is-lost"};
    const auto *found =
        std::ranges::find_if(faults, [&](std::string_view f) { return shows_fault(f, line); });
    return found == faults.end() ? "" : *found;
}

// The row of the table of differences that a line which the guide leaves
// out belongs to, if any: of the debuggers' rows, in whichever window, not
// of the other tools' output. A row of the machine's holds only on the
// machines that it names (machine is the word of the one at hand): the
// lines that gdb prints of the files it reads vary with this machine's
// packages, but the container page's image is made by the Containerfile,
// and that page shows them, those of libc's debug symbols among them.
inline const difference *noise_row(const std::string &line, const std::string &machine)
{
    const bool on_the_page = machine == "machine-container";
    const auto *row = std::ranges::find_if(differences, [&](const difference &d) {
        return d.kind == difference_kind::noise && (d.in == "gdb" || d.in == "lldb") &&
               (d.tool != machine_tool || names_release(d, machine)) &&
               !(d.tool == libc_symbols_tool && on_the_page) && std::regex_match(line, pattern_of(d));
    });
    return row == differences.end() ? nullptr : row;
}

// Lines that the guide leaves out: those that the table says some releases
// or machines add, and those of the known faults above.
inline bool is_noise(const std::string &line, const std::string &machine)
{
    return noise_row(line, machine) != nullptr || !noise_fault(line).empty();
}

// The screen as the transcript shows it: without the noise, and with gdb's
// frame lines whole where a narrow terminal made it put " at ..." or the
// arguments after "(" on a line of their own, indented by four.
inline std::vector<std::string> shown(const std::vector<std::string> &screen, const std::string &machine)
{
    std::vector<std::string> lines;
    for (const std::string &line : screen) {
        if (line.starts_with("    at ") && !lines.empty()) {
            lines.back() += line.substr(3);
        } else if (line.starts_with("    ") && line[4] != ' ' && !lines.empty() &&
                   lines.back().ends_with(" (")) {
            lines.back() += line.substr(4);
        } else if (!is_noise(line, machine)) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The word of the release of a tool that a session runs, the container's
// own where it runs in the container page's image.
inline std::string session_release(const std::string &tool, bool in_container)
{
    if (!in_container) {
        return release_word(tool);
    }
    std::vector<std::string> args{"run", "--rm", "intro"};
    const std::vector<std::string> command = version_command(tool);
    args.insert(args.end(), command.begin(), command.end());
    return release_in(tool, finish(spawn("podman", args, out_to::pipe_with_stderr, "", engine_environment()),
                                   std::chrono::seconds{120}));
}

// The word of the release of a tool that a row of the table of differences
// names, as a session runs it, asked once for each; for the machine, whether
// it lets a debugger turn randomisation off, or is the container page's.
inline std::string row_release(std::string_view tool, bool in_container)
{
    // The container page's image has libc6-dbg, which gdb recommends and
    // the Containerfile's apt-get installs with it, as that page's
    // "Reading symbols from target:/usr/lib/debug/..." shows; the machine,
    // what dpkg says there.
    if (tool == libc_symbols_tool) {
        return in_container ? std::string(tool) + "-installed" : host_release(tool);
    }
    if (tool == machine_tool) {
        return in_container                        ? "machine-container"
               : randomisation_can_be_turned_off() ? "machine-turns-randomisation-off"
                                                   : "machine-keeps-randomisation";
    }
    if (!in_container) {
        return host_release(tool);
    }
    static std::map<std::string, std::string, std::less<>> asked;
    const auto found = asked.find(tool);
    return found != asked.end()
               ? found->second
               : asked.emplace(std::string(tool), session_release(std::string(tool), true)).first->second;
}

// The window's screen once its command line has ended, without tmux's note
// and without the noise, each known fault among which goes into the report,
// and each line of which the table's row must name the release. in_image
// says that the session is the container page's, whose debugger may run
// outside but reads the image's files.
inline std::vector<std::string> final_screen(terminal &term, const std::string &window, bool ended,
                                             bool in_container = false, bool in_image = false)
{
    const std::string machine = row_release(machine_tool, in_container || in_image);
    const std::vector<std::string> whole = term.screen(window);
    std::map<std::string_view, std::string> faults;
    for (const std::string &line : whole) {
        if (const std::string_view fault = noise_fault(line); !fault.empty()) {
            faults.emplace(fault, line);
        }
    }
    // lldb's, or lldb-server's in a server's window.
    const std::string tool = window == "server" ? "lldb-server" : "lldb";
    for (const auto &[fault, line] : faults) {
        EXPECT_TRUE(
            known_fault_on({.fault = fault,
                            .tool = tool,
                            .seen = std::string("in the ").append(window).append(" window:\n").append(line)},
                           row_release(tool, in_container)));
    }
    std::vector<const difference *> noise_rows;
    for (const difference &row : differences) {
        if (row.kind == difference_kind::noise && (row.in == "gdb" || row.in == "lldb")) {
            noise_rows.push_back(&row);
        }
    }
    expect_rows(noise_rows, [&](std::string_view of) {
        return of == machine_tool ? machine : row_release(of, in_container);
    });
    for (const std::string &line : whole) {
        if (const difference *row = noise_row(line, machine); row != nullptr) {
            EXPECT_TRUE(difference_holds(
                *row, row->tool == machine_tool ? machine : row_release(row->tool, in_container), line))
                << window;
        }
    }
    std::vector<std::string> screen = shown(whole, machine);
    while (!screen.empty() &&
           (screen.back().empty() || (ended && screen.back().starts_with("Pane is dead")))) {
        screen.pop_back();
    }
    return screen;
}
