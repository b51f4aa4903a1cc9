#pragma once

// What a debugger, a server or a tool showed, compared with a page's
// transcript as the guide says it differs: the paths that stand for the
// program and its checkout, the addresses and numbers masked, a sanitizer's
// report in its shape, and the table of differences' rows for the release at
// hand. The guide's typed sessions and the assistant page's tests read
// through it.

#include "debug_runs.hpp"
#include "differences.hpp"
#include "guide.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

// What the guide calls the checkout and the program; its transcripts show
// these where the debugger prints the real ones.
inline constexpr const char *readme_checkout = "/home/you/intro";
inline constexpr const char *readme_program = "build/default/intro";

// What the guide says will differ: addresses (null stays), paths and process ids.
// The paths that stand for the program and for the checkout.
struct paths {
    std::vector<std::string> programs;
    std::vector<std::string> checkouts;
    // Text that the page leaves for the reader to find, and what it writes
    // in its place.
    std::vector<std::pair<std::string, std::string>> stand_ins{};
};

inline std::string masked(std::string line, const paths &where)
{
    for (const auto &[text, stand_in] : where.stand_ins) {
        line = replace_all(line, text, stand_in);
    }
    for (const std::string &program : where.programs) {
        line = replace_all(line, program, "<program>");
    }
    for (const std::string &checkout : where.checkouts) {
        line = replace_all(line, checkout, "<checkout>");
    }
    line = masked_addresses(line);
    line = std::regex_replace(line, std::regex("(pid =|tid =|[Pp]rocess|port|LWP|reg-xstate/)( ?)\\d+"),
                              "$1$2_");
    // A register's value as gdb gives it again in decimal.
    line = std::regex_replace(line, std::regex(R"(^(r\w+) +0x_ +\d+$)"), "$1 0x_ _");
    // The sanitizer's process id, and the addresses that it and the
    // debuggers print in decimal.
    line = std::regex_replace(line, std::regex("==\\d+=="), "==_==");
    line = std::regex_replace(line, std::regex(R"re(((?:addr|bp|pc|sp)=|"(?:address|bp|pc|sp)": )\d+)re"),
                              "$1_");
    // Where gdb says that a source is not there, the tab after the line's
    // number reaches the terminal's next tab stop, which "warning: " before
    // it moves: the gap is taken as one space, on every release alike. The
    // number is the source's line, which rows of the table give by release.
    line = std::regex_replace(line, std::regex(R"(^((?:warning: )?\d+) +(\S+: No such file or directory))"),
                              "$1 $2");
    // Where a server's debugger connects from: a container sees this
    // machine at the address of its network's gateway.
    line = std::regex_replace(line, std::regex(R"(^(Remote debugging from host) [\d.]+,)"), "$1 _,");
    // The build ids by which gdb looks for a library's debug file, which
    // change with each build of the library.
    line = std::regex_replace(line, std::regex(R"(\b(?:[0-9a-f]{2}/)?[0-9a-f]{38}\.debug\b)"), "_.debug");
    // What lldb's platform says of the machine it runs on.
    line = std::regex_replace(line, std::regex(R"(^( *(?:OS Version|Hostname|Kernel):) .*)"), "$1 _");
    return std::regex_replace(line, std::regex(R"(127\.0\.0\.1:\d+)"), "127.0.0.1:_");
}

// Whether a frame below main's, in a sanitizer's report or lldb's
// backtrace, is the C library's start-up as this machine shows it: named by
// its sources where libc's debug symbols (libc6-dbg) are installed, as the
// pages show it, and by an offset in libc.so.6 where they are not; or the
// program's own _start, whose offset moves with GCC's release.
inline bool start_up_frame(const std::string &frame, bool libc_symbols)
{
    static const std::regex program_start(R"(^in _start \(|`_start \+ \d+$)");
    static const std::regex by_source(
        R"(^(?:in __libc_\w+ |libc\.so\.6`).*\S\.[ch]:\d+(?::\d+)?(?: \(BuildId: [0-9a-f]+\))?$)");
    static const std::regex by_offset(
        R"(^(?: *(?:in \w+ )?\(\S*libc\.so\.6\+0x[0-9a-f]+\)(?: \(BuildId: [0-9a-f]+\))?|libc\.so\.6`\w+ \+ \d+)$)");
    return std::regex_search(frame, program_start) ||
           std::regex_search(frame, libc_symbols ? by_source : by_offset);
}

// A sanitizer's report as the guide shows it. Its shadow rows start where
// the stack happens to lie, which moves from run to run: they are taken as
// one line of their bytes, without the unpoisoned 00s around the ones that
// matter. The frames below main's are the C library's start-up, which the
// machine's libc6-dbg names or not (libc_symbols): each is taken by its
// number, in the report and in lldb's backtrace, where it is in this
// machine's form, and stays as it is otherwise, so that a machine taken
// for the other fails. The registers that a newer sanitizer gives where a
// signal struck, which differ from run to run, are taken as one line.
struct shaped {
    std::vector<std::string> lines;
    std::vector<size_t> from; // the index of each line's first line before
};

inline shaped report_shape(const std::vector<std::string> &lines, bool libc_symbols)
{
    static const std::regex shadow_row(R"((?:=>|  )0x[0-9a-f]+:((?: ?\[?[0-9a-f]{2}\]?)+))");
    static const std::regex frame(R"( {4}#(\d+) 0x[0-9a-f]+ (.*))");
    static const std::regex lldb_frame(R"((?: {4}|  \* )frame #(\d+): 0x[0-9a-f]+ (.*))");
    static const std::regex lldb_main(R"(\S+`main\(.*)");
    static const std::regex registers(R"(==\d+==Register values:)");
    static const std::regex register_row(R"((?: *r\w+ = 0x[0-9a-f]{16})+ *)");
    shaped out;
    bool below_main = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (std::regex_match(lines[i], m, shadow_row)) {
            const size_t start = i;
            std::string bytes;
            for (; i < lines.size() && std::regex_match(lines[i], m, shadow_row); ++i) {
                bytes += replace_all(replace_all(m[1].str(), "[", " ["), "]", "] ");
            }
            --i;
            std::istringstream words(bytes);
            std::vector<std::string> kept;
            for (std::string word; words >> word;) {
                kept.push_back(word);
            }
            size_t first = 0;
            size_t last = kept.size();
            for (; first < last && kept[first] == "00"; ++first) {
            }
            for (; last > first && kept[last - 1] == "00"; --last) {
            }
            std::string row = "  shadow bytes:";
            for (size_t w = first; w < last; ++w) {
                row += " " + kept[w];
            }
            out.lines.push_back(row);
            out.from.push_back(start);
            continue;
        }
        if (std::regex_match(lines[i], registers)) {
            out.lines.push_back(lines[i] + " (the registers)");
            out.from.push_back(i);
            for (; i + 1 < lines.size() && std::regex_match(lines[i + 1], register_row); ++i) {
            }
            continue;
        }
        if (std::regex_match(lines[i], m, frame)) {
            out.lines.push_back(below_main && start_up_frame(m[2].str(), libc_symbols)
                                    ? "    #" + m[1].str() + " (the C library's start-up)"
                                    : lines[i]);
            below_main = below_main || m[2].str().starts_with("in main ");
        } else if (std::regex_match(lines[i], m, lldb_frame)) {
            out.lines.push_back(below_main && start_up_frame(m[2].str(), libc_symbols)
                                    ? "    frame #" + m[1].str() + " (the C library's start-up)"
                                    : lines[i]);
            below_main = below_main || std::regex_match(m[2].str(), lldb_main);
        } else {
            below_main = false;
            out.lines.push_back(lines[i]);
        }
        out.from.push_back(i);
    }
    return out;
}

// The page's lines from the first that a variant of the table may stand
// for, joined as its text is, where the variant is one of the debugger's
// and there are as many lines as its text has; else empty.
inline std::string lines_for(const difference &v, const std::string &who,
                             const std::vector<std::string> &lines, size_t first)
{
    const auto spans = static_cast<size_t>(std::ranges::count(v.page, '\n')) + 1;
    if (v.kind != difference_kind::variant || !who.starts_with(v.in) || first + spans > lines.size()) {
        return {};
    }
    std::string text = lines[first];
    for (size_t k = first + 1; k < first + spans; ++k) {
        text += "\n" + lines[k];
    }
    return text;
}

// Whether a line shown differs from a form of the page's line only in the
// line of one of the sanitizer's own sources, which GCC's releases move.
inline bool only_a_sanitizer_line_differs(const std::string &page_line, const paths &readme,
                                          const std::string &shown_line, const paths &here)
{
    static const std::regex source(R"(\b((?:asan|sanitizer)_\w+\.cpp):\d+(?::\d+)?)");
    static const std::regex missing(
        R"(^((?:warning: )?)\d+( +\S+(?:asan|sanitizer)_\w+\.cpp: No such file or directory))");
    const auto blanked = [&](const std::string &line, const paths &where) {
        return masked(std::regex_replace(std::regex_replace(line, source, "$1:_"), missing, "$1_$2"), where);
    };
    return blanked(page_line, readme) == blanked(shown_line, here);
}

// What a failure says where only such a line differs: the rows that give
// those lines by release, to extend, or to add to.
inline std::string sanitizer_lines_moved(std::string_view who)
{
    std::string rows;
    for (const difference *row : differences_in(who, difference_kind::mask)) {
        if (row->name.starts_with("sanitizer-line-")) {
            rows += (rows.empty() ? "" : ", ") + std::string(row->name);
        }
    }
    return "\nonly the line of the sanitizer's own source differs, which moves with g++'s release: extend "
           "the row of tests/differences.hpp that gives it (" +
           rows + ") or add one for this release";
}

// What a debugger or server printed, masked as the guide says it differs,
// compared with the guide's transcript line by line.
inline void expect_shows(const std::string &who, const block &transcript,
                         const std::vector<std::string> &screen, const paths &here,
                         const std::function<std::string(std::string_view)> &release_of)
{
    const paths readme{.programs = {std::string(readme_checkout) + "/" + readme_program, readme_program},
                       .checkouts = {readme_checkout}};
    std::vector<const difference *> compared;
    for (const difference &row : differences) {
        if (row.in == who && row.kind != difference_kind::noise) {
            compared.push_back(&row);
        }
    }
    expect_rows(compared, release_of);
    // The pages show Debian 12's frames with libc6-dbg installed.
    const shaped page = report_shape(transcript.lines, true);
    const shaped shown_now =
        report_shape(screen, release_of(libc_symbols_tool) == std::string(libc_symbols_tool) + "-installed");
    const auto where = [&](size_t i) {
        return transcript.where(i < page.from.size() ? page.from[i] : transcript.lines.size());
    };
    // Each line of the page matches the terminal's next line; or, where a
    // variant stands for it and the lines after it, the terminal's next
    // lines match the variant's, however many it has, none included.
    struct form {
        size_t page_lines = 1;
        std::vector<std::string> lines;
        const difference *row = nullptr;
    };
    // A line of the page that the terminal may show later, as a row says,
    // and has not shown yet: it must come before the next prompt.
    struct awaited {
        size_t line = 0;
        const difference *row = nullptr;
    };
    std::optional<awaited> late;
    const std::string prompt = "(" + who + ")";
    size_t at = 0;
    for (size_t i = 0; i < page.lines.size();) {
        if (late.has_value()) {
            if (at < shown_now.lines.size() &&
                masked(page.lines[late->line], readme) == masked(shown_now.lines[at], here)) {
                EXPECT_TRUE(difference_holds(*late->row, release_of(late->row->tool), shown_now.lines[at]))
                    << where(late->line);
                late.reset();
                ++at;
                continue;
            }
            ASSERT_FALSE(page.lines[i].starts_with(prompt))
                << where(late->line) << " shows:\n  " << page.lines[late->line]
                << "\nwhich the terminal does not show before its next prompt:\n  "
                << (at < shown_now.lines.size() ? shown_now.lines[at] : std::string("(no more)"));
        }
        std::vector<form> forms{{.page_lines = 1, .lines = {page.lines[i]}}};
        for (const difference &v : differences) {
            const std::string text = lines_for(v, who, page.lines, i);
            if (!text.empty() && text.find(v.page) != std::string::npos) {
                forms.push_back(
                    {.page_lines = static_cast<size_t>(std::ranges::count(text, '\n')) + 1,
                     .lines = lines_of(replace_all(text, std::string(v.page), std::string(v.shown))),
                     .row = &v});
            }
        }
        // A line of the page in the form that a row gives it.
        for (const difference *row : differences_in(who, difference_kind::form)) {
            const std::string as_formed =
                std::regex_replace(page.lines[i], pattern_of(*row), std::string(row->shown));
            if (as_formed != page.lines[i]) {
                forms.push_back({.page_lines = 1, .lines = {as_formed}, .row = row});
            }
        }
        // The rows that this release shows first, so that of two rows on
        // the same line, the one for another release does not take it.
        (void)std::stable_partition(forms.begin() + 1, forms.end(), [&](const form &f) {
            return names_release(*f.row, release_of(f.row->tool));
        });
        // A line shown is the page's as it stands, or as a mask row makes it.
        std::vector<std::pair<const difference *, std::string>> masks_met;
        const auto same = [&](const std::string &page_line, const std::string &shown_line) {
            const std::string wanted = masked(page_line, readme);
            if (wanted == masked(shown_line, here)) {
                return true;
            }
            for (const difference *row : differences_in(who, difference_kind::mask)) {
                if (wanted ==
                    masked(std::regex_replace(shown_line, pattern_of(*row), std::string(row->page)), here)) {
                    masks_met.emplace_back(row, shown_line);
                    return true;
                }
            }
            return false;
        };
        const auto matches = [&](const form &f) {
            masks_met.clear();
            for (size_t k = 0; k < f.lines.size(); ++k) {
                if (at + k >= shown_now.lines.size() || !same(f.lines[k], shown_now.lines[at + k])) {
                    return false;
                }
            }
            return true;
        };
        const auto matched = std::ranges::find_if(forms, matches);
        if (matched == forms.end() && !late.has_value()) {
            const auto rows = differences_in(who, difference_kind::late);
            const auto row = std::ranges::find_if(
                rows, [&](const difference *r) { return std::regex_match(page.lines[i], pattern_of(*r)); });
            if (row != rows.end()) {
                late = awaited{.line = i, .row = *row};
                ++i;
                continue;
            }
        }
        const auto moves_a_sanitizer_line = [&](const form &f) {
            return only_a_sanitizer_line_differs(f.lines.front(), readme, shown_now.lines[at], here);
        };
        const bool moved = matched == forms.end() && at < shown_now.lines.size() &&
                           std::ranges::any_of(forms, moves_a_sanitizer_line);
        ASSERT_TRUE(matched != forms.end())
            << where(i) << " shows:\n  " << page.lines[i] << "\n"
            << (at < shown_now.lines.size() ? "the terminal shows:\n  " + shown_now.lines[at]
                                            : std::string("the terminal shows no more"))
            << (moved ? sanitizer_lines_moved(who) : "");
        if (matched->row != nullptr) {
            std::string seen;
            for (const std::string &line : matched->lines) {
                seen += (seen.empty() ? "" : "\n") + line;
            }
            EXPECT_TRUE(difference_holds(*matched->row, release_of(matched->row->tool), seen)) << where(i);
        }
        for (const auto &[row, line] : masks_met) {
            EXPECT_TRUE(difference_holds(*row, release_of(row->tool), line)) << where(i);
        }
        at += matched->lines.size();
        i += matched->page_lines;
    }
    if (late.has_value()) {
        FAIL() << where(late->line) << " shows:\n  " << page.lines[late->line]
               << "\nwhich the terminal never shows";
    }
    if (at < shown_now.lines.size()) {
        FAIL() << where(page.lines.size()) << ": the guide ends here, and the terminal goes on with:\n  "
               << shown_now.lines[at];
    }
}

// The last lines of a screen, for a failure's message.
inline std::string last_lines(const std::vector<std::string> &lines)
{
    std::string text;
    for (size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i) {
        text += "  " + lines[i] + "\n";
    }
    return text;
}

// A build that a page's sessions run: the program and the checkout that it
// was built from.
struct build {
    const char *program = nullptr;
    const char *sources = nullptr;
    // A program that the build makes beside it, and the guide runs from
    // build/default under its own name.
    const char *beside = nullptr;
};
inline constexpr build shipped{.program = INTRO_PATH, .sources = SOURCE_DIR};
// A checkout at that path whose program, where the guide's command lines
// look for it, is the build's; and the paths that stand for it.
inline paths made_checkout(const std::string &checkout, const build &b)
{
    std::filesystem::create_directories(checkout + "/build/default");
    std::error_code ignored;
    std::filesystem::remove(checkout + "/" + readme_program, ignored);
    std::filesystem::create_symlink(b.program, checkout + "/" + readme_program);
    if (b.beside != nullptr) {
        // A copy, whose path the debuggers print as the page's.
        std::filesystem::copy_file(
            b.beside, checkout + "/build/default/" + std::filesystem::path(b.beside).filename().string(),
            std::filesystem::copy_options::overwrite_existing);
    }
    // The sources are in the build's checkout, the programs run in this one.
    return {.programs = {checkout + "/" + readme_program, b.program, readme_program},
            .checkouts = {b.sources, checkout}};
}
