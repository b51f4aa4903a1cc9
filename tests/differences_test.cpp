// The table of what differs by release: each row is bounded by releases of
// its own tool and points to where the guide says so; a row met on another
// release fails, naming the row.

#include "differences.hpp"
#include "guide.hpp"
#include "releases.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace
{

TEST(differences, each_row_names_releases_of_its_tool_and_a_heading_that_says_so)
{
    std::map<std::string, std::set<std::string>> anchors; // by page
    for (const page &p : guide_pages()) {
        std::map<std::string, int> seen;
        for (const std::string &line : p.lines) {
            if (line.starts_with("#")) {
                anchors[p.name].insert(anchor_of(line.substr(line.find_first_not_of('#') + 1), seen));
            }
        }
    }
    for (const difference &row : differences) {
        const std::string why(row.why);
        const std::string file = why.substr(0, why.find('#'));
        EXPECT_TRUE(anchors[file].contains(why.substr(why.find('#') + 1)))
            << row.name << ": " << why << " is no heading of the guide";
        std::istringstream words{std::string(row.releases)};
        int count = 0;
        for (std::string word; words >> word; ++count) {
            EXPECT_TRUE(word == "any" ||
                        parts_of(word.substr(0, word.find(".."))).value_or(release_parts{}).tool == row.tool)
                << row.name << ": " << word << " is no release of " << row.tool;
            EXPECT_EQ(word == "any" ? "" : bound_wrong(word), "") << row.name;
        }
        EXPECT_GT(count, 0) << row.name << " names no release";
        EXPECT_FALSE(row.page.empty() && row.kind != difference_kind::noise)
            << row.name << ": a row with no page";
    }
}

// The report and the failures name a row by its name, so two rows of one
// name would be told apart by nobody; and the report's reader takes a
// name as one word.
TEST(differences, each_row_has_a_short_kebab_case_name_of_its_own)
{
    static const std::regex kebab("[a-z0-9]+(?:-[a-z0-9]+)*");
    std::map<std::string_view, size_t> first; // the index of the row that first has the name
    for (size_t i = 0; i < differences.size(); ++i) {
        const std::string_view name = differences.at(i).name;
        EXPECT_TRUE(std::regex_match(name.begin(), name.end(), kebab)) << "row " << i << ": '" << name << "'";
        EXPECT_LE(name.size(), 48U) << name;
        const auto [at, own] = first.emplace(name, i);
        EXPECT_TRUE(own) << "rows " << at->second << " and " << i << " are both named " << name;
    }
}

// lldb 14 shows the page's frame as it stands; the form of lldb 19 and
// later, met on it, fails, naming the row and the reference.
TEST(differences, a_row_met_on_a_release_it_does_not_name_fails_naming_it)
{
    const auto *row =
        std::ranges::find(differences, std::string_view("intro`::greet(name="), &difference::page);
    ASSERT_NE(row, differences.end());
    const report_apart report("differences report.txt");
    EXPECT_TRUE(difference_holds(*row, "lldb-19", "intro`greet(name="));
    // Met, the row goes into the report, by release, once.
    EXPECT_TRUE(difference_holds(*row, "lldb-19", "intro`greet(name="));
    EXPECT_EQ(report.lines(), std::vector<std::string>{"row-met\tlldb-greet-without-colons\tlldb-19"});
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(difference_holds(*row, "lldb-14", "intro`greet(name=")),
                            "the row lldb-greet-without-colons of tests/differences.hpp gives for "
                            "lldb-19.. only, not lldb-14 (doc/reference.md#what-differs-by-release)");
    // A line in a row's form is the page's only on the row's release.
    const auto tool = [](const std::string &release) {
        return [release](std::string_view) { return release; };
    };
    EXPECT_TRUE(same_line("vim", "1 intro.cpp", "01intro.cpp", tool("vim-9.1")));
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(same_line("vim", "1 intro.cpp", "01intro.cpp", tool("vim-9.0"))),
                            "not vim-9.0");
    EXPECT_FALSE(same_line("vim", "1 intro.cpp", "02intro.cpp", tool("vim-9.1")));
}

// A row of a race on every release names each release of its tool by
// its "any" word, and no release of another tool's. What "any" holds is the
// releases' cases' (tests/releases_test.cpp); this holds that a row hands
// its own tool to its bounds, as they take it.
TEST(differences, a_race_on_every_release_names_each_of_its_tools)
{
    const auto *late = std::ranges::find(differences, difference_kind::late, &difference::kind);
    ASSERT_NE(late, differences.end());
    for (const auto &[release, named] : std::vector<std::pair<std::string, bool>>{
             {"lldb-14", true}, {"lldb-22", true}, {"gdb-13", false}, {"lldb-dap-14", false}}) {
        EXPECT_EQ(names_release(*late, release), named) << release;
    }
}

} // namespace
