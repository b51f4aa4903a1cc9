#pragma once

// The releases of the tools that the CI's legs run, oldest first, one line
// a tool: Debian 12's, Debian 13's, testing's, and unstable's newest LLVM.
// A new release is one word on its tool's line. The known faults and the
// table of differences bound their entries and rows by these, in words:
//   gdb-16         that release alone
//   gdb-16..       that release and every later one, a new one too
//   lldb-14..19    from one release to another, both in
//   any            every release of the row's own tool, for what is the
//                  same on each, as a race is
// A machine's conditions are the words of the tool "machine" and of
// "libc6-dbg" (whether the C library's debug symbols are installed), and
// the archive's suites those of "debian-archive": each stands alone.

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

struct tool_releases {
    std::string_view tool;
    std::string_view releases; // oldest first
};

inline constexpr std::array releases_run{
    tool_releases{.tool = "gdb", .releases = "13 16 18"},
    tool_releases{.tool = "lldb", .releases = "14 19 21 22"},
    tool_releases{.tool = "lldb-dap", .releases = "14 19 21 22"},
    tool_releases{.tool = "lldb-server", .releases = "14 19 21 22"},
    tool_releases{.tool = "g++", .releases = "12 14 16"},
    tool_releases{.tool = "vim", .releases = "9.0 9.1 9.2"},
    tool_releases{.tool = "nvim", .releases = "0.7 0.10 0.12"},
    tool_releases{.tool = "bpftrace", .releases = "0.17 0.23 0.27"},
    tool_releases{.tool = "code-server", .releases = "4.139"},
    tool_releases{.tool = "debian-archive", .releases = "bookworm trixie"},
    tool_releases{.tool = "machine", .releases = "turns-randomisation-off keeps-randomisation container"},
    tool_releases{.tool = "libc6-dbg", .releases = "installed absent"},
};

// The words of the tool's releases that the legs run, oldest first, as
// "gdb-13"; none for a tool the table does not hold.
inline std::vector<std::string> releases_of(std::string_view tool)
{
    std::vector<std::string> words;
    const auto *line = std::ranges::find(releases_run, tool, &tool_releases::tool);
    if (line != releases_run.end()) {
        std::istringstream in{std::string(line->releases)};
        for (std::string number; in >> number;) {
            words.push_back(std::string(tool) + "-" + number);
        }
    }
    return words;
}

// The numbers alone, as "13", each once.
inline std::set<std::string> release_numbers(std::string_view tool)
{
    std::set<std::string> numbers;
    std::ranges::transform(releases_of(tool), std::inserter(numbers, numbers.end()),
                           [&](const std::string &word) { return word.substr(tool.size() + 1); });
    return numbers;
}

// A release word parted into the table's tool and its number: the longest
// tool of the table that the word starts with, so that lldb-server-14 is
// lldb-server's. None where no tool of the table is its own.
struct release_parts {
    std::string tool;
    std::string number;
};

inline std::optional<release_parts> parts_of(std::string_view word)
{
    std::optional<release_parts> found;
    for (const tool_releases &line : releases_run) {
        const std::string prefix = std::string(line.tool) + "-";
        if (word.starts_with(prefix) && word.size() > prefix.size() &&
            (!found || line.tool.size() > found->tool.size())) {
            found = release_parts{.tool = std::string(line.tool),
                                  .number = std::string(word.substr(prefix.size()))};
        }
    }
    return found;
}

// A release's number as its dotted parts, for ordering; none where it is a
// name (a suite, a machine's condition) rather than a number.
inline std::optional<std::vector<int>> dotted(std::string_view number)
{
    std::vector<int> parts;
    std::size_t at = 0;
    while (at <= number.size()) {
        const std::size_t dot = std::min(number.find('.', at), number.size());
        const std::string_view part = number.substr(at, dot - at);
        if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        parts.push_back(std::stoi(std::string(part)));
        at = dot + 1;
    }
    return parts;
}

// Whether one bound of an entry or a row, in the words above, holds the
// release; own_tool is the row's, for "any".
inline bool bound_holds(std::string_view bound, const std::string &release, std::string_view own_tool = "")
{
    const std::optional<release_parts> seen = parts_of(release);
    if (bound == "any") {
        return !own_tool.empty() && seen && seen->tool == own_tool;
    }
    const std::size_t dots = bound.find("..");
    if (dots == std::string_view::npos) {
        return bound == release;
    }
    const std::optional<release_parts> from = parts_of(bound.substr(0, dots));
    const std::string_view to = bound.substr(dots + 2);
    if (!from || !seen || seen->tool != from->tool) {
        return false;
    }
    const auto low = dotted(from->number);
    const auto number = dotted(seen->number);
    const auto high = to.empty() ? std::nullopt : dotted(to);
    return low && number && *low <= *number && (to.empty() || (high && *number <= *high));
}

// Whether the bounds, a list of them parted by spaces, hold the release.
inline bool bounds_hold(std::string_view bounds, const std::string &release, std::string_view own_tool = "")
{
    std::istringstream words{std::string(bounds)};
    for (std::string bound; words >> bound;) {
        if (bound_holds(bound, release, own_tool)) {
            return true;
        }
    }
    return false;
}

// Why a bound is not one of the words above, of a tool of the table, that
// holds a release that the legs run; empty where it is. "any", a row's
// word, is a row's to check.
inline std::string bound_wrong(std::string_view bound)
{
    if (bound == "any") {
        return "\"any\" is only a row's, whose tool it names";
    }
    const std::size_t dots = bound.find("..");
    const std::string first(bound.substr(0, dots));
    const std::optional<release_parts> from = parts_of(first);
    if (!from) {
        return first + " is no release of a tool of tests/releases.hpp";
    }
    if (dots != std::string_view::npos &&
        (!dotted(from->number) || (dots + 2 < bound.size() && !dotted(bound.substr(dots + 2))))) {
        return std::string(bound) + " bounds releases that are not numbers";
    }
    const std::vector<std::string> run = releases_of(from->tool);
    if (std::ranges::none_of(run, [&](const std::string &release) { return bound_holds(bound, release); })) {
        return std::string(bound) + " holds no release that the legs run";
    }
    return "";
}
