// The list of known faults: each entry has its heading on the reference
// page, which names its releases, and each heading there has its entry; a
// listed form met on a release that the list does not name for it fails.

#include "guide.hpp"
#include "known_faults.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{

// The anchors of the headings under the reference page's "Known faults",
// each with the text under it.
std::map<std::string, std::string> reference_faults()
{
    std::map<std::string, std::string> faults;
    std::map<std::string, int> seen;
    bool in_section = false;
    std::string *text = nullptr;
    for (const page &p : guide_pages()) {
        if (p.name != "doc/reference.md") {
            continue;
        }
        for (const std::string &line : p.lines) {
            if (line.starts_with("## ")) {
                in_section = line == "## Known faults";
                text = nullptr;
            } else if (in_section && line.starts_with("### ")) {
                text = &faults[anchor_of(line.substr(4), seen)];
            } else if (text != nullptr) {
                *text += line + "\n";
            }
        }
    }
    return faults;
}

TEST(known_faults, each_has_its_place_on_the_reference_page_and_each_place_its_entry)
{
    const std::map<std::string, std::string> reference = reference_faults();
    ASSERT_FALSE(reference.empty()) << "doc/reference.md has no headings under ## Known faults";
    std::set<std::string> listed;
    for (const known_fault_entry &entry : known_faults) {
        const std::string name(entry.name);
        EXPECT_TRUE(listed.insert(name).second) << name << " is listed twice";
        const auto place = reference.find(name);
        if (place == reference.end()) {
            ADD_FAILURE() << name << " has no heading under doc/reference.md's Known faults";
            continue;
        }
        // The page names each release that the entry gives, by its number.
        std::istringstream words{std::string(entry.releases)};
        for (std::string word; words >> word;) {
            const std::string number = word.substr(word.rfind('-') + 1);
            EXPECT_TRUE(
                std::regex_search(place->second, std::regex("\\b" + replace_all(number, ".", "\\.") + "\\b")))
                << "doc/reference.md#" << name << " does not name release " << number << " (" << word << ")";
        }
        EXPECT_FALSE(entry.form.empty() || entry.todo.empty()) << name;
    }
    for (const auto &[anchor, text] : reference) {
        EXPECT_TRUE(listed.contains(anchor))
            << "doc/reference.md#" << anchor << " is on no entry of the list";
    }
}

TEST(known_faults, a_listed_form_on_another_release_fails_naming_the_entry)
{
    // lldb-dap 21 ends cleanly, as the page says.
    EXPECT_NONFATAL_FAILURE(
        EXPECT_FALSE(known_fault_on(
            {.fault = "lldbs-adapters-crash-on-disconnect", .tool = "lldb-dap", .seen = "SIGABRT"},
            "lldb-dap-21")),
        "known fault lldbs-adapters-crash-on-disconnect "
        "(doc/reference.md#lldbs-adapters-crash-on-disconnect), which "
        "the list gives for lldb-dap-14 lldb-dap-19 only, not lldb-dap-21: SIGABRT");
    // A release whose word no tool said is no release of the list's.
    EXPECT_NONFATAL_FAILURE(
        EXPECT_FALSE(
            known_fault_on({.fault = "bpftrace-sees-nothing", .tool = "bpftrace", .seen = "nothing"}, "")),
        "not bpftrace of unknown release");
    EXPECT_NONFATAL_FAILURE(
        EXPECT_FALSE(known_fault_on({.fault = "no-such-fault", .tool = "gdb", .seen = ""}, "gdb-13")),
        "no known fault is named no-such-fault");
}

// Each tool says its release in the form that the list's words take.
TEST(known_faults, each_tool_says_its_release)
{
    const std::vector<std::pair<std::string, std::string>> tools{{"lldb", R"(lldb-\d+)"},
                                                                 {"lldb-dap", R"(lldb-dap-\d+)"},
                                                                 {"lldb-server", R"(lldb-server-\d+)"},
                                                                 {"gdb", R"(gdb-\d+)"},
                                                                 {"vim", R"(vim-\d+\.\d+)"},
                                                                 {"nvim", R"(nvim-\d+\.\d+)"},
                                                                 {"bpftrace", R"(bpftrace-\d+\.\d+)"}};
    for (const auto &[tool, form] : tools) {
        if (!tool.starts_with("lldb") && !on_path(tool)) {
            continue;
        }
        const std::string word = release_word(tool);
        EXPECT_TRUE(std::regex_match(word, std::regex(form))) << tool << " said '" << word << "'";
    }
}

} // namespace
