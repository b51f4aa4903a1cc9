// The releases that the legs run, and the bounds in whose words the known
// faults and the table of differences name them.

#include "releases.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace
{

// Checks the words that bound releases from three sides: a table of cases run through bounds_hold,
// the messages of bound_wrong, and the release table itself, whose words must part back into their
// own tool and rise in order. In the case table, bounds and release go in and holds is the answer
// wanted. A row that leaves out holds expects false, and one that leaves out own_tool passes an
// empty tool, with which "any" holds nothing.
struct bound_case {
    std::string_view bounds;
    std::string release;
    bool holds = false;
    std::string_view own_tool = {};
};

// GoogleTest prints a failing case through this, and finds it because it stands in the namespace
// of bound_case. It leaves out own_tool, so the two rows of "any" with gdb-13 print alike.
std::ostream &operator<<(std::ostream &os, const bound_case &c)
{
    return os << '"' << c.bounds << "\" and " << c.release;
}

class bounds : public testing::TestWithParam<bound_case>
{
};

TEST_P(bounds, hold_the_releases_that_they_say_and_no_others)
{
    const bound_case &c = GetParam();
    EXPECT_EQ(bounds_hold(c.bounds, c.release, c.own_tool), c.holds);
}

// Bounds with ".." compare the dotted parts as numbers: vim-9.10 becomes {9, 10}, which is not
// below {9, 2}, though as text it would be. A bound without ".." must equal the whole word, which
// is how a name such as machine-container can match.
INSTANTIATE_TEST_SUITE_P(
    releases, bounds,
    testing::Values(bound_case{.bounds = "gdb-16", .release = "gdb-16", .holds = true},
                    bound_case{.bounds = "gdb-16", .release = "gdb-18"},
                    bound_case{.bounds = "gdb-16..", .release = "gdb-18", .holds = true},
                    bound_case{.bounds = "gdb-16..", .release = "gdb-13"},
                    // a release that no leg runs yet
                    bound_case{.bounds = "gdb-16..", .release = "gdb-19", .holds = true},
                    bound_case{.bounds = "lldb-14..19", .release = "lldb-19", .holds = true},
                    bound_case{.bounds = "lldb-14..19", .release = "lldb-21"},
                    // another tool whose name starts the same
                    bound_case{.bounds = "lldb-14..", .release = "lldb-server-14"},
                    bound_case{.bounds = "lldb-server-14..", .release = "lldb-server-19", .holds = true},
                    // by number, not as text: 0.10 is after 0.7
                    bound_case{.bounds = "nvim-0.7..0.10", .release = "nvim-0.10", .holds = true},
                    bound_case{.bounds = "nvim-0.10..", .release = "nvim-0.7"},
                    bound_case{.bounds = "vim-9.2..", .release = "vim-9.10", .holds = true},
                    bound_case{.bounds = "lldb-14 lldb-21..", .release = "lldb-19"},
                    bound_case{.bounds = "lldb-14 lldb-21..", .release = "lldb-22", .holds = true},
                    bound_case{.bounds = "any", .release = "lldb-22", .holds = true, .own_tool = "lldb"},
                    // one that no leg runs yet; none unknown, nor without a number
                    bound_case{.bounds = "any", .release = "lldb-23", .holds = true, .own_tool = "lldb"},
                    bound_case{.bounds = "any", .release = "lldb-", .own_tool = "lldb"},
                    bound_case{.bounds = "any", .release = "", .own_tool = "lldb"},
                    bound_case{.bounds = "any", .release = "gdb-13", .own_tool = "lldb"},
                    bound_case{.bounds = "any", .release = "lldb-dap-22", .own_tool = "lldb"},
                    bound_case{.bounds = "any", .release = "gdb-13"},
                    bound_case{.bounds = "machine-container", .release = "machine-container", .holds = true},
                    bound_case{.bounds = "machine-container", .release = "machine-keeps-randomisation"},
                    bound_case{.bounds = "gdb-16..", .release = ""}));

// The cases reach each way out of bound_wrong. gdb-99 parts well into tool and number and fails
// only at the last check, against the releases run; gbd-13 fails earlier, as no tool's prefix fits
// it.
TEST(releases, a_bound_that_holds_no_release_of_the_legs_is_wrong_and_says_why)
{
    EXPECT_EQ(bound_wrong("gdb-13.."), "");
    EXPECT_EQ(bound_wrong("machine-container"), "");
    EXPECT_EQ(bound_wrong("gdb-99"), "gdb-99 holds no release that the legs run");
    EXPECT_EQ(bound_wrong("lldb-99.."), "lldb-99.. holds no release that the legs run");
    EXPECT_EQ(bound_wrong("gbd-13"), "gbd-13 is no release of a tool of tests/releases.hpp");
    EXPECT_EQ(bound_wrong("debian-archive-bookworm.."),
              "debian-archive-bookworm.. bounds releases that are not numbers");
    EXPECT_EQ(bound_wrong("any"), "\"any\" is only a row's, whose tool it names");
}

TEST(releases, each_tool_has_its_releases_oldest_first)
{
    for (const tool_releases &line : releases_run) {
        const std::vector<std::string> words = releases_of(line.tool);
        EXPECT_FALSE(words.empty()) << line.tool;
        for (size_t i = 0; i < words.size(); ++i) {
            // A word that does not part gives empty parts here, so it fails the comparison of
            // tools instead of reading an empty optional.
            const release_parts parts = parts_of(words[i]).value_or(release_parts{});
            EXPECT_EQ(parts.tool, line.tool) << words[i];
            if (i == 0) {
                continue;
            }
            const auto before = dotted(parts_of(words[i - 1]).value_or(release_parts{}).number);
            const auto after = dotted(parts.number);
            // Names have no dotted form, so their order goes unchecked. Numbers must rise
            // strictly, so a release listed twice fails too; 0.7 before 0.10 passes as {0, 7} <
            // {0, 10}.
            EXPECT_TRUE(!before || !after || before < after) << words[i - 1] << " before " << words[i];
        }
    }
}

} // namespace
