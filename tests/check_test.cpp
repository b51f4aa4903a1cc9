// doc/exercises/check, run as a learner runs it, in copies of the checkout:
// "not yet" for each planted fault with what is still wrong, "done" once the
// page's fix is in, the pages' words where they show it, and the working
// tree left exactly as it was.

#include "guide.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{

// A fault that the guide plants, where its patch lies from the top of the
// checkout, and a part of what the check says of the program it makes.
struct planted_fault {
    const char *name;
    const char *patch;
    const char *still_wrong;
};

std::ostream &operator<<(std::ostream &os, const planted_fault &f)
{
    return os << '"' << f.name << '"';
}

constexpr std::array faults{
    planted_fault{.name = "overflow",
                  .patch = "doc/overflow.patch",
                  .still_wrong =
                      "    build/default/intro 'Zelvaines': the sanitizer reports: ERROR: AddressSanitizer: "
                      "stack-buffer-overflow on address"},
    planted_fault{
        .name = "no-name",
        .patch = "doc/exercises/no-name.patch",
        .still_wrong =
            "    build/default/intro: the sanitizer reports: ERROR: AddressSanitizer: SEGV on unknown "
            "address 0x000000000000"},
    planted_fault{
        .name = "near-name",
        .patch = "doc/exercises/near-name.patch",
        .still_wrong =
            "    build/default/intro 'Zelvaines': wrote 'Hello Zelvaine!', not 'I don't know you!'"},
    planted_fault{.name = "spoiled",
                  .patch = "doc/exercises/spoiled.patch",
                  .still_wrong = "    build/default/intro 'Zelvaine-the-Splendid': the sanitizer reports: "
                                 "ERROR: AddressSanitizer: "
                                 "SEGV on unknown address 0x006469646e65"},
};

// git in the copy, as the learner's own: no configuration of theirs.
result git(const std::string &copy, std::vector<std::string> args)
{
    args.insert(args.begin(), {"-C", copy, "-c", "user.name=You", "-c", "user.email=you@example.org", "-c",
                               "commit.gpgsign=false"});
    return finish(spawn("git", args, out_to::pipe_with_stderr), std::chrono::seconds{60});
}

// A checkout of the program's own, as a clone has it: the files that its
// build and the guide need, in a repository with one commit.
std::string made_copy(const std::string &name)
{
    std::string copy = test_home() + "/check " + name;
    std::filesystem::remove_all(copy);
    std::filesystem::create_directories(copy);
    for (const char *entry : {"CMakeLists.txt", "CMakePresets.json", ".gitignore", "src", "bench", "doc"}) {
        std::filesystem::copy(std::string(SOURCE_DIR) + "/" + entry, copy + "/" + entry,
                              std::filesystem::copy_options::recursive);
    }
    for (const std::vector<std::string> &step :
         {std::vector<std::string>{"init", "-q"}, std::vector<std::string>{"add", "-A"},
          std::vector<std::string>{"commit", "-q", "-m", "As it ships"}}) {
        const result done = git(copy, step);
        EXPECT_TRUE(exited_zero(done.status)) << "git " << step.at(0) << " in " << copy << ":\n" << done.out;
    }
    return copy;
}

// A patch of the guide's, or a page's fix, applied as the learner applies it.
void applied(const std::string &copy, const std::string &patch)
{
    const result done = git(copy, {"apply", patch});
    ASSERT_TRUE(exited_zero(done.status)) << "git apply " << patch << ":\n" << done.out;
}

// The page's fix for the fault, as a file that git applies.
std::string page_fix(const std::string &copy, const std::string &fault)
{
    const block fix = marked_block(guide_pages(), "fix " + fault);
    EXPECT_FALSE(fix.lines.empty()) << "the guide has no fix for " << fault;
    std::string file = copy + "/../" + fault + ".fix";
    std::ofstream out(file);
    for (const std::string &line : fix.lines) {
        out << line << '\n';
    }
    return file;
}

// The check run from outside the checkout, with options of the learner's
// that would hide the sanitizer's reports if the check took them.
result check(const std::string &copy, const std::vector<std::string> &args = {})
{
    return finish(spawn(copy + "/doc/exercises/check", args, out_to::pipe_with_stderr, "",
                        child_environment({"ASAN_OPTIONS=log_path=/dev/null:detect_leaks=0"})),
                  std::chrono::seconds{150});
}

class check_test : public testing::TestWithParam<planted_fault>
{
};

// The fault's patch undoes: reversed on the planted copy that the build
// made, it gives back the sources as they ship, byte for byte.
TEST_P(check_test, patch_undoes_on_the_planted_copy)
{
    const planted_fault &fault = GetParam();
    const std::string copy = test_home() + "/undone " + fault.name;
    std::filesystem::remove_all(copy);
    std::filesystem::create_directories(copy);
    std::filesystem::copy(std::string(PLANTED_DIR) + "/" + fault.name + "/src", copy + "/src",
                          std::filesystem::copy_options::recursive);
    std::vector<std::string> environment = child_environment();
    environment.push_back("GIT_CEILING_DIRECTORIES=" + test_home());
    const std::string patch = std::string(SOURCE_DIR) + "/" + fault.patch;
    const result undone =
        finish(spawn("git", {"-C", copy, "apply", "-R", patch}, out_to::pipe_with_stderr, "", environment));
    ASSERT_TRUE(exited_zero(undone.status)) << "git apply -R " << fault.patch << " failed:\n" << undone.out;
    for (const char *file : {"intro.cpp", "intro.hpp"}) {
        const auto text = [](const std::string &path) {
            std::ifstream in(path);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        EXPECT_EQ(text(copy + "/src/" + file), text(std::string(SOURCE_DIR) + "/src/" + file))
            << file << " is not as it ships once " << fault.patch << " is undone";
    }
}

// As the program ships, each fault is not planted; planted, it is not yet
// mended, and the check names what the user meets; with the page's fix,
// it is done.
TEST_P(check_test, says_not_yet_for_the_planted_fault_and_done_once_the_pages_fix_is_in)
{
    const planted_fault &fault = GetParam();
    const std::string copy = made_copy(fault.name);
    const std::string name = fault.name;

    const result shipped = check(copy, {name});
    EXPECT_TRUE(exited_zero(shipped.status)) << shipped.out;
    EXPECT_TRUE(shipped.out.starts_with(name + ": not planted, or mended back")) << shipped.out;

    applied(copy, fault.patch);
    const result planted = check(copy, {name});
    EXPECT_FALSE(exited_zero(planted.status)) << planted.out;
    EXPECT_TRUE(planted.out.starts_with(name + ": not yet: planted")) << planted.out;
    const std::vector<std::string> lines = lines_of(planted.out);
    EXPECT_TRUE(
        std::ranges::any_of(lines, [&](const std::string &l) { return l.starts_with(fault.still_wrong); }))
        << "the check does not say '" << fault.still_wrong << "':\n"
        << planted.out;

    applied(copy, page_fix(copy, name));
    const result mended = check(copy, {name});
    EXPECT_TRUE(exited_zero(mended.status)) << mended.out;
    EXPECT_EQ(mended.out, name + ": done\n");
}

INSTANTIATE_TEST_SUITE_P(planted, check_test, testing::ValuesIn(faults));

// The check's words where a page shows them, typed at a terminal: its list
// on the program as it ships, and its verdict on the sanitizer page's fix.
TEST(check, shows_what_the_pages_show)
{
    struct shown {
        const char *report = nullptr;
        std::vector<std::string> patches;
    };
    for (const shown &s :
         {shown{.report = "check", .patches = {}},
          shown{.report = "overflow-fixed", .patches = {"doc/overflow.patch", "fix overflow"}}}) {
        const std::string copy = made_copy(s.report);
        for (const std::string &patch : s.patches) {
            applied(copy, patch.starts_with("fix ") ? page_fix(copy, patch.substr(4)) : patch);
        }
        const std::vector<page> pages = guide_pages();
        const block command = marked_block(pages, "report " + std::string(s.report) + ": command");
        const block transcript = marked_block(pages, "report " + std::string(s.report) + ": transcript");
        ASSERT_EQ(command.lines.size(), 1U) << "the guide has no one-line command for " << s.report;
        terminal term(copy);
        ASSERT_TRUE(term.open("shell", command.lines[0])) << "tmux could not start a terminal";
        std::string status;
        EXPECT_TRUE(term.wait_for([&] { return !(status = term.exit_status("shell")).empty(); },
                                  std::chrono::seconds{150}));
        EXPECT_EQ(status, "0") << command.where(0);
        std::vector<std::string> screen = term.screen("shell");
        while (!screen.empty() && (screen.back().empty() || screen.back().starts_with("Pane is dead"))) {
            screen.pop_back();
        }
        EXPECT_EQ(screen, transcript.lines) << transcript.where(0);
    }
}

// The check reads the learner's tree and changes none of it: what git says
// of the tree, the index and the stash is the same after it as before.
TEST(check, leaves_a_changed_tree_as_it_found_it)
{
    const std::string copy = made_copy("changed");
    applied(copy, "doc/exercises/near-name.patch");
    {
        std::ofstream(copy + "/README.md") << "staged\n";
    }
    EXPECT_TRUE(exited_zero(git(copy, {"add", "README.md"}).status));
    {
        std::ofstream(copy + "/README.md", std::ios::app) << "and changed again\n";
        std::ofstream(copy + "/notes.txt") << "not added\n";
    }
    const auto state = [&] {
        std::string all;
        for (const std::vector<std::string> &ask :
             {std::vector<std::string>{"status", "--porcelain=v2", "--untracked-files=all"},
              std::vector<std::string>{"diff"}, std::vector<std::string>{"diff", "--cached"},
              std::vector<std::string>{"stash", "list"}}) {
            all += git(copy, ask).out + "--\n";
        }
        return all;
    };
    const std::string before = state();
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, std::vector<std::string>{"near-name"}}) {
        const result checked = check(copy, args);
        EXPECT_FALSE(exited_zero(checked.status)) << checked.out;
        EXPECT_EQ(state(), before) << "after doc/exercises/check " << (args.empty() ? "" : args[0]);
    }
}

// A tree that does not build is not done, and the check says so, with the
// build's own words.
TEST(check, says_so_where_the_tree_does_not_build)
{
    const std::string copy = made_copy("broken");
    {
        std::ofstream(copy + "/src/intro.cpp", std::ios::app) << "this is no C++\n";
    }
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, std::vector<std::string>{"no-name"}}) {
        const result checked = check(copy, args);
        EXPECT_TRUE(WIFEXITED(checked.status) && WEXITSTATUS(checked.status) == 1) << checked.out;
        EXPECT_TRUE(checked.out.starts_with("not yet: the program does not build.")) << checked.out;
        EXPECT_NE(checked.out.find("intro.cpp"), std::string::npos) << checked.out;
    }
}

// Each fault that the guide plants stands in every place that it needs: a
// patch, the check's list, the table above, a build of the planted program
// (tests/CMakeLists.txt), its symptom and its fix on the pages.
TEST(check, knows_every_fault_that_the_guide_plants)
{
    std::set<std::string> patches{"overflow"};
    for (const auto &entry :
         std::filesystem::directory_iterator(std::string(SOURCE_DIR) + "/doc/exercises")) {
        if (entry.path().extension() == ".patch") {
            patches.insert(entry.path().stem().string());
        }
    }
    const std::string usage = check(SOURCE_DIR, {"?"}).out;
    const std::string listed = usage.substr(usage.find("one of: ") + 8);
    std::istringstream words(listed);
    const std::set<std::string> in_the_check{std::istream_iterator<std::string>(words), {}};
    EXPECT_EQ(in_the_check, patches) << "doc/exercises/check lists its exercises in `exercises`";
    std::set<std::string> in_the_table;
    std::ranges::transform(faults, std::inserter(in_the_table, in_the_table.end()), &planted_fault::name);
    EXPECT_EQ(in_the_table, patches) << "the faults of tests/check_test.cpp";
    const std::vector<page> pages = guide_pages();
    for (const std::string &fault : patches) {
        EXPECT_TRUE(std::filesystem::exists(std::string(PLANTED_DIR) + "/" + fault + "/build/default/intro"))
            << fault << " is not among the planted programs that tests/CMakeLists.txt builds";
        EXPECT_FALSE(marked_block(pages, "report " + fault + ": command").lines.empty())
            << "no page shows the symptom of " << fault;
        EXPECT_FALSE(marked_block(pages, "fix " + fault).lines.empty())
            << "no page shows a fix for " << fault;
    }
}

// Asked for an exercise that it does not know, or for two, the check names
// the ones it knows, and builds nothing.
TEST(check, names_its_exercises_when_asked_for_another)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"overflows"}, std::vector<std::string>{""},
          std::vector<std::string>{"no-name", "spoiled"}}) {
        const result checked = check(SOURCE_DIR, args);
        EXPECT_TRUE(WIFEXITED(checked.status) && WEXITSTATUS(checked.status) == 2) << checked.out;
        EXPECT_EQ(
            checked.out,
            "usage: doc/exercises/check [NAME], where NAME is one of: overflow no-name near-name spoiled\n");
    }
}

} // namespace
