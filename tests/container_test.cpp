// The container page as a reader follows it: its images built by its own
// lines, with Podman in the tests' own store and limits, the base image
// made from Debian's archive where no registry answers and never kept
// broken, the program run in the image, and the page's commands Docker's
// too. The container's debugger sessions are typed with the guide's.

#include "engine.hpp"
#include "guide.hpp"
#include "known_faults.hpp"
#include "process.hpp"
#include "report.hpp"
#include "screen.hpp"
#include "transcript.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// A one-line command of the page's typed at a terminal in that directory,
// waited for as long as it may take: how its line ended (empty where it did
// not end in time), and its screen then.
struct typed_line {
    std::string status;
    std::vector<std::string> screen;
};

typed_line typed_once(const block &command, const std::string &directory, std::chrono::seconds limit,
                      const std::vector<std::string> &environment = engine_environment())
{
    EXPECT_EQ(command.lines.size(), 1U) << "the guide has no one-line block at " << command.where(0);
    if (command.lines.size() != 1) {
        return {};
    }
    terminal term(directory, environment);
    EXPECT_TRUE(term.open("shell", command.lines[0])) << "tmux could not start a terminal";
    typed_line typed;
    const bool ended =
        term.wait_for([&] { return !(typed.status = term.exit_status("shell")).empty(); }, limit);
    typed.screen = final_screen(term, "shell", ended);
    return typed;
}

// Its screen, failing the test where the line did not end with status 0.
std::vector<std::string> ended_well(const block &command, std::chrono::seconds limit, const typed_line &typed)
{
    EXPECT_EQ(typed.status, "0") << command.where(0) << ": " << command.lines.at(0)
                                 << (typed.status.empty()
                                         ? " did not end within " + std::to_string(limit.count()) + " s"
                                         : " failed")
                                 << "; the terminal ends with:\n"
                                 << last_lines(typed.screen);
    return typed.screen;
}

std::vector<std::string> typed_to_the_end(const block &command, const std::string &directory,
                                          std::chrono::seconds limit)
{
    return ended_well(command, limit, typed_once(command, directory, limit));
}

// The lines of the tests' own Podman settings: those that set the
// containers' limits, or the engine's, which follow them. The line that
// hands the containers' processes the mark of the test program that
// started them is the tests' alone, for ending them after it.
std::vector<std::string> tests_podman_settings(bool engine)
{
    std::ifstream in(CONTAINERS_CONF);
    std::vector<std::string> lines;
    bool engine_part = false;
    for (std::string line; std::getline(in, line);) {
        engine_part = engine_part || line.starts_with("[engine]");
        if (engine_part == engine && line != "env = [\"" + std::string(run_mark) + "\"]") {
            lines.push_back(line);
        }
    }
    return lines;
}

// Podman as the tests run it, each run kept for a person to read where the
// test fails: its command line, what it wrote and how it ended.
result podman(const std::vector<std::string> &args, std::chrono::seconds limit)
{
    result r = finish(spawn("podman", args, out_to::pipe_with_stderr, "", engine_environment()), limit);
    std::vector<std::string> command{"podman"};
    command.insert(command.end(), args.begin(), args.end());
    keep_run("podman", command, r);
    return r;
}

// Why Podman cannot start a container here, or nothing where it can. It is
// asked to start a program that needs nothing beside it, in a root that
// holds nothing else, so that no image, whole or broken, has a part in the
// answer.
std::string engine_refusal()
{
    const std::filesystem::path root = test_home() + "/a root with true alone";
    std::filesystem::create_directories(root);
    std::filesystem::copy_file(STATIC_TRUE_PATH, root / "true",
                               std::filesystem::copy_options::overwrite_existing);
    const std::vector<std::string> args{"run", "--rm", "--rootfs", root.string(), "/true"};
    const result started = podman(args, std::chrono::seconds{120});
    if (exited_zero(started.status)) {
        return "";
    }
    return "podman cannot start a container here: podman run --rm --rootfs DIR /true, with DIR holding "
           "nothing but a static program that exits 0, said:\n" +
           started.out;
}

// Whether the image starts and runs a command: an image made from a
// download cut short holds no true, and starts nothing.
bool runs_a_command(const std::string &image)
{
    return exited_zero(podman({"run", "--rm", image, "true"}, std::chrono::seconds{120}).status);
}

// Debian's archive, as a mirror now and then does, failing a download of
// one of its files in apt's words, with the file's address: a known fault
// of the archive for the suite being fetched, taken as the reason to try
// once more. None where the screen shows no such download.
std::optional<sighting> failed_download(const std::vector<std::string> &screen)
{
    const auto line = std::ranges::find_if(
        screen, [](const std::string &l) { return shows_fault("debians-archive-fails-a-download", l); });
    if (line == screen.end()) {
        return std::nullopt;
    }
    return sighting{.fault = "debians-archive-fails-a-download", .tool = "debian-archive", .seen = *line};
}

// The page's line typed once, and once more where it failed on a download
// from Debian's archive for the suite: how the last one ended.
typed_line typed_with_a_retry(const block &command, const std::string &directory, std::chrono::seconds limit,
                              const std::string &suite)
{
    const std::string archive = "debian-archive-" + suite;
    may_meet(archive, {"debians-archive-fails-a-download"});
    typed_line typed;
    with_retries(2, [&](bool last, std::optional<sighting> &cut_short) {
        typed = typed_once(command, directory, limit);
        if (typed.status != "0" && !last) {
            cut_short = failed_download(typed.screen);
            if (cut_short.has_value()) {
                cut_short->release = archive;
            }
        }
    });
    return typed;
}

// An image that the Containerfile starts from: its name, the release it
// holds, and the release that the page's line for it names.
struct base_image {
    std::string name;
    std::string release;
    std::string page_release;
};

// The base image that the Containerfile starts from, under its name. One
// that an earlier run left and that runs no command is removed. Else a
// registry gives it where one answers; else the page's own line makes it
// from Debian's archive, as the CI's roots are made, under a name of its
// own that it loses where anything in its making fails, and takes the base
// image's name only once it runs a command.
void provide_base_image(const base_image &wanted)
{
    const std::string &base = wanted.name;
    const std::string &release = wanted.release;
    if (exited_zero(podman({"image", "exists", base}, std::chrono::seconds{60}).status)) {
        if (runs_a_command(base)) {
            return;
        }
        // The image list, as it stood, and the broken image gone.
        (void)podman({"images", "--all"}, std::chrono::seconds{60});
        ASSERT_TRUE(exited_zero(podman({"rmi", "--force", base}, std::chrono::seconds{120}).status))
            << base << " runs no command and cannot be removed; see what the test kept";
    }
    const result pulled = podman({"pull", "-q", base}, std::chrono::seconds{600});
    if (exited_zero(pulled.status)) {
        ASSERT_TRUE(runs_a_command(base)) << "the registry's " << base << " runs no command";
        return;
    }
    ASSERT_TRUE(on_path("mmdebstrap"))
        << "no registry gives " << base << ", and mmdebstrap, which would make it, is not installed "
        << "(apt-get install mmdebstrap); podman pull said:\n"
        << pulled.out;
    block line = marked_block(guide_pages(), "container: base");
    ASSERT_EQ(line.lines.size(), 1U) << "doc/container.md has no one-line block for the base image";
    const std::string named = replace_all(line.lines[0], wanted.page_release, release);
    const std::string making = "localhost/intro-making-" + release;
    line.lines[0] = replace_all(named, " " + base + " ", " " + making + " ");
    ASSERT_NE(line.lines[0], named) << line.where(0) << " does not import the image as " << base;
    const std::string directory = test_home() + "/a base image";
    std::filesystem::create_directories(directory);
    const auto remove_making = [&] { (void)podman({"rmi", "--force", making}, std::chrono::seconds{120}); };
    remove_making(); // from a run that was stopped while making it
    const std::chrono::seconds making_time{600};
    (void)ended_well(line, making_time, typed_with_a_retry(line, directory, making_time, release));
    if (testing::Test::HasFailure() || !runs_a_command(making)) {
        (void)podman({"images", "--all"}, std::chrono::seconds{60});
        remove_making();
        FAIL() << "the base image " << base << " was not made whole by " << line.where(0)
               << (testing::Test::HasFailure() ? "" : ": it runs no command");
    }
    ASSERT_TRUE(exited_zero(podman({"tag", making, base}, std::chrono::seconds{60}).status));
    remove_making();
}

// The container page, up to its sessions, for a release that the
// Containerfile takes (its default where none is given): the image built
// from the Containerfile, as the page says for the release, the program
// built in it in a checkout mounted at its own path and run there, and built
// again with the page's limits for one command in place of the machine's.
// Where the engine cannot start a container, the test is skipped with its
// words, and refuse is told them.
void walk_the_container_page(const std::string &chosen_release, const std::filesystem::path &checkout_path,
                             const std::function<void(const std::string &)> &refuse)
{
    if (!on_path("podman")) {
        const std::string why = "podman is not installed (apt-get install podman runc)";
        refuse(why);
        GTEST_SKIP() << why;
    }
    if (geteuid() != 0) {
        const std::string why =
            "the container tests run Podman as root; run the tests as root to include them";
        refuse(why);
        GTEST_SKIP() << why;
    }
    if (const std::string why = engine_refusal(); !why.empty()) {
        refuse(why);
        GTEST_SKIP() << why;
    }
    std::ifstream containerfile(std::string(SOURCE_DIR) + "/Containerfile");
    const std::string text{std::istreambuf_iterator<char>(containerfile), {}};
    std::smatch default_release;
    std::smatch from;
    ASSERT_TRUE(std::regex_search(text, default_release, std::regex(R"(\nARG release=(\S+))")) &&
                std::regex_search(text, from, std::regex(R"(\nFROM (\S+))")))
        << "the Containerfile has no ARG release=... and FROM ...";
    const std::string release = chosen_release.empty() ? default_release[1].str() : chosen_release;
    provide_base_image({.name = replace_all(from[1], "${release}", release),
                        .release = release,
                        .page_release = default_release[1].str()});
    if (testing::Test::HasFailure()) {
        return;
    }

    // The page's lines, for another release with its build argument and
    // under another name, so as not to take the default's.
    const std::string checkout = checkout_path.string();
    const std::vector<page> pages = guide_pages();
    const std::string image = "intro-" + release;
    const std::string built = " --build-arg release=" + release + " -t " + image + " ";
    const std::string used = " " + image + " $1";
    const auto as_page_says = [&](const std::string &marker) {
        block b = marked_block(pages, marker);
        if (!chosen_release.empty()) {
            for (std::string &line : b.lines) {
                line = std::regex_replace(line, std::regex(" -t intro "), built);
                line = std::regex_replace(line, std::regex(" intro (build/|sh )"), used);
            }
        }
        return b;
    };
    const block build_line = as_page_says("container: build");
    const std::chrono::seconds build_time{800};
    (void)ended_well(build_line, build_time, typed_with_a_retry(build_line, SOURCE_DIR, build_time, release));
    if (testing::Test::HasFailure()) {
        (void)podman({"images", "--all"}, std::chrono::seconds{60});
        return;
    }
    // The checkout's files that the build reads, newer copies only, so
    // that the program stays as it is for sessions still running.
    std::filesystem::create_directories(checkout);
    for (const char *part : {"CMakeLists.txt", "CMakePresets.json", "src", "bench"}) {
        std::filesystem::copy(std::string(SOURCE_DIR) + "/" + part, checkout + "/" + part,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::update_existing);
    }
    (void)typed_to_the_end(as_page_says("container: make"), checkout, std::chrono::seconds{300});
    ASSERT_FALSE(testing::Test::HasFailure());
    const block shown_there = marked_block(pages, "container: run transcript");
    const paths here{.programs = {checkout + "/" + readme_program, readme_program}, .checkouts = {checkout}};
    expect_shows("shell", shown_there,
                 typed_to_the_end(as_page_says("container: run"), checkout, std::chrono::seconds{120}), here,
                 host_release);
    // The build again with the page's limits on its command line, under
    // Podman's own, which this machine's hard limits may not allow.
    const std::string plain_conf = test_home() + "/containers.conf";
    {
        std::ofstream without_limits(plain_conf);
        for (const std::string &line : tests_podman_settings(true)) {
            without_limits << line << '\n';
        }
    }
    const std::vector<std::string> environment = child_environment(
        {"CONTAINERS_CONF=" + plain_conf, "CONTAINERS_STORAGE_CONF=" CONTAINERS_STORAGE_CONF});
    const block limited = as_page_says("container: make with limits");
    (void)ended_well(limited, std::chrono::seconds{300},
                     typed_once(limited, checkout, std::chrono::seconds{300}, environment));
}

// The page's line for the base image, its download cut short (apt told to
// go through a proxy that answers nothing, whatever this machine's apt
// settings say), fails with apt's words and leaves no image under the name
// that it gives, as the page says.
TEST(guide, container_base_line_leaves_no_image_where_its_download_fails)
{
    for (const char *tool : {"podman", "mmdebstrap"}) {
        if (!on_path(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "the container tests run Podman as root; run the tests as root to include them";
    }
    if (const std::string why = engine_refusal(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    block line = marked_block(guide_pages(), "container: base");
    ASSERT_EQ(line.lines.size(), 1U) << "doc/container.md has no one-line block for the base image";
    const std::string name = "localhost/intro-download-cut-short";
    const std::string page_line = line.lines[0];
    line.lines[0] = std::regex_replace(page_line, std::regex(R"( debian:\S+)"), " " + name);
    ASSERT_NE(line.lines[0], page_line) << line.where(0) << " names no debian: image";
    ASSERT_TRUE(line.lines[0].starts_with("mmdebstrap "))
        << line.where(0) << " does not start with mmdebstrap";
    line.lines[0].insert(std::string("mmdebstrap").size(),
                         R"( --aptopt='Acquire::http::Proxy "http://127.0.0.1:9"')"
                         R"( --aptopt='Acquire::https::Proxy "http://127.0.0.1:9"')");
    (void)podman({"rmi", "--force", name}, std::chrono::seconds{120});
    const std::string directory = test_home() + "/a download cut short";
    std::filesystem::create_directories(directory);
    const typed_line made = typed_once(line, directory, std::chrono::seconds{300});
    EXPECT_FALSE(made.status.empty() || made.status == "0") << line.where(0) << " did not fail:\n"
                                                            << last_lines(made.screen);
    EXPECT_TRUE(failed_download(made.screen).has_value()) << "apt's words are not on the screen:\n"
                                                          << last_lines(made.screen);
    EXPECT_FALSE(exited_zero(podman({"image", "exists", name}, std::chrono::seconds{60}).status))
        << line.where(0) << " left an image named " << name << " where its download failed";
    (void)podman({"rmi", "--force", name}, std::chrono::seconds{120});
}

// The page's limits for every command are the ones that the tests' own
// Podman settings give.
TEST(guide, container_limits_for_every_command_are_the_tests_own)
{
    const block limits = marked_block(guide_pages(), "container: limits");
    ASSERT_FALSE(limits.lines.empty()) << "doc/container.md has no block of limits for every command";
    EXPECT_EQ(limits.lines, tests_podman_settings(false))
        << limits.where(0) << " gives limits other than the tests' own, " << CONTAINERS_CONF;
}

// The container page's image and program, which its sessions then use.
TEST(guide, container_image_builds_and_the_program_runs_in_it)
{
    std::filesystem::create_directories(std::filesystem::path(refused_file()).parent_path());
    std::filesystem::remove(refused_file());
    walk_the_container_page("", CONTAINER_CHECKOUT,
                            [](const std::string &why) { std::ofstream(refused_file()) << why; });
}

// The same, with Debian 13, as the page says.
TEST(guide, debian_13_container_image_builds_and_the_program_runs_in_it)
{
    walk_the_container_page("trixie",
                            std::filesystem::path(CONTAINER_CHECKOUT).parent_path() / "a Debian 13 checkout",
                            [](const std::string &) {});
}

// The Containerfile installs what the README's install line installs, no
// more and no less.
TEST(guide, containerfile_installs_what_the_readme_installs)
{
    const auto packages = [](const std::string &file, const std::regex &line) {
        std::ifstream in(std::string(SOURCE_DIR) + "/" + file);
        std::set<std::string> found;
        for (std::string text; std::getline(in, text);) {
            std::smatch m;
            if (std::regex_search(text, m, line)) {
                std::istringstream words(m[1].str());
                for (std::string word; words >> word && word != "&&" && word != "\\";) {
                    found.insert(word);
                }
            }
        }
        return found;
    };
    const std::set<std::string> readme = packages("README.md", std::regex("^    sudo apt-get install (.*)"));
    ASSERT_FALSE(readme.empty()) << "README.md has no install line";
    EXPECT_EQ(packages("Containerfile", std::regex(R"(apt-get install -y (.*))")), readme);
}

// The container page's commands are Docker's too, as it says: each option
// that it gives Podman is one of Docker's for the same command.
TEST(guide, container_commands_are_dockers_too)
{
    if (!on_path("docker")) {
        GTEST_SKIP() << "docker is not installed";
    }
    const std::vector<page> pages = guide_pages();
    const auto p = std::ranges::find(pages, std::string("doc/container.md"), &page::name);
    ASSERT_NE(p, pages.end());
    std::map<std::string, std::string> help;
    size_t commands = 0;
    for (const std::string &line : p->lines) {
        std::istringstream words(line);
        std::string engine;
        std::string command;
        if (!(words >> engine >> command) || engine != "podman" || !line.starts_with("    podman ")) {
            continue;
        }
        ++commands;
        if (!help.contains(command)) {
            help[command] = finish(spawn("docker", {command, "--help"}, out_to::pipe_with_stderr)).out;
        }
        // The options up to the image or the build's directory, an option's
        // value after it.
        for (std::string word; words >> word && word.starts_with('-');) {
            std::vector<std::string> options;
            if (word.starts_with("--")) {
                options.push_back(word.substr(0, word.find('=')));
            } else {
                const std::string letters = word.substr(1);
                std::ranges::transform(letters, std::back_inserter(options),
                                       [](char letter) { return std::string("-") + letter; });
            }
            for (const std::string &option : options) {
                const std::string listed = option.starts_with("--") ? " " + option + " " : " " + option + ",";
                EXPECT_NE(help[command].find(listed), std::string::npos)
                    << "doc/container.md: docker " << command << " has no option " << option;
            }
            const bool takes_value = word != "--rm" && word != "-it";
            if (takes_value && word.find('=') == std::string::npos) {
                words >> word;
            }
        }
    }
    EXPECT_GT(commands, 0U) << "doc/container.md gives no podman command";
}

} // namespace
