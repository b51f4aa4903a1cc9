// The program in VS Code itself, as code-server serves it to Chromium: the
// checkout's .vscode/launch.json and tasks.json, a breakpoint set in the
// editor's gutter or Breakpoints view, a configuration picked by its name,
// and the views read as they are drawn and compared with the editors page.

#include "differences.hpp"
#include "guide.hpp"
#include "known_faults.hpp"
#include "process.hpp"
#include "report.hpp"
#include "server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace
{

using nlohmann::json;
namespace fs = std::filesystem;

// The browser's size: the page's picture is drawn at it.
constexpr std::array<unsigned, 2> browser_size{1400, 900};

std::string text_of(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// code-server, the Node.js 24 that it needs and playwright-core, as
// tests/vscode/package-lock.json pins them, in the user's cache, where
// tests/cached-install.sh keeps them for every checkout; empty where no
// whole install is there.
fs::path installed()
{
    static const fs::path folder = cached_install("vscode", true, std::chrono::seconds{60}).folder;
    return folder;
}
fs::path lockfile()
{
    return fs::path(SOURCE_DIR) / "tests/vscode/package-lock.json";
}
fs::path binaries()
{
    return installed() / "node_modules/.bin";
}

// The browser to drive, on PATH as a user's may be anywhere; empty where none is.
std::string browser()
{
    for (const char *name : {"chromium", "chromium-browser"}) {
        std::string path = found_on_path(name);
        if (!path.empty()) {
            return path;
        }
    }
    return {};
}

// Why VS Code cannot be run here; empty where it can.
std::string cannot_run()
{
#if !defined(__linux__) || !defined(__x86_64__)
    return "the Node.js that code-server runs under is pinned for Linux on x86-64";
#endif
    if (browser().empty()) {
        return "Chromium is not installed (apt-get install chromium)";
    }
    if (!on_path("npm")) {
        return "npm is not installed (apt-get install npm)";
    }
    return {};
}

// code-server's release, as the list of known faults names it, by the
// version that the lockfile pins and the install is checked to be.
std::string code_server_release()
{
    const json lock = json::parse(text_of(lockfile()), nullptr, false);
    const std::string pinned =
        lock.is_object() ? lock.at("packages").at("node_modules/code-server").value("version", "") : "";
    std::smatch m;
    return std::regex_search(pinned, m, std::regex(R"(^(\d+\.\d+)\.)")) ? "code-server-" + m[1].str() : "";
}

constexpr std::string_view quick_input_closes = "vs-codes-quick-input-closes-as-the-workspace-loads";

// Why the installed VS Code cannot be used; empty where it can.
std::string not_installed()
{
    std::string why = cannot_run();
    if (why.empty() && installed().empty()) {
        why = "code-server is not installed: the test vscode.installs_at_the_versions_that_its_lockfile_pins "
              "installs it first";
    }
    return why;
}

// The environment of code-server, its tasks and the browser: the tests'
// own, with Node.js 24 first on PATH and every tool's files in the tests'
// own HOME, none in the user's.
std::vector<std::string> vscode_environment()
{
    const std::string &home = test_home();
    const char *path = std::getenv("PATH");
    return child_environment(
        {"PATH=" + binaries().string() + ":/usr/bin:/bin" + (path != nullptr ? ':' + std::string(path) : ""),
         "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
         "XDG_CACHE_HOME=" + home + "/.cache", "TMPDIR=" + sockets_folder()});
}

// A command run to its end, what it said kept for a person to read.
result run(const std::string &what, const std::vector<std::string> &command,
           const std::vector<std::string> &environment, std::chrono::seconds limit)
{
    result r = finish(
        spawn(command[0], {command.begin() + 1, command.end()}, out_to::pipe_with_stderr, "", environment),
        limit);
    keep_run(what, command, r);
    return r;
}

// The install is made by the script that a learner runs, once for every
// checkout, as the editors page says.
TEST(vscode, installs_at_the_versions_that_its_lockfile_pins)
{
    const std::string why = cannot_run();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const cached made = cached_install("vscode", false, std::chrono::seconds{800});
    if (made.unfetched) {
        GTEST_SKIP() << "npm could not fetch code-server:\n" << made.said;
    }
    ASSERT_FALSE(made.folder.empty()) << "tests/cached-install.sh could not install code-server:\n"
                                      << made.said;
    ASSERT_EQ(made.folder, installed()) << "the install is not where it is looked for";
    const json lock = json::parse(text_of(lockfile()));
    const std::string pinned = lock.at("packages").at("node_modules/code-server").at("version");
    const result version = run("code-server", {binaries() / "code-server", "--version"}, vscode_environment(),
                               std::chrono::seconds{60});
    // Its version stands on a line of its own, after any of its log's.
    EXPECT_TRUE(exited_zero(version.status) &&
                ("\n" + version.out).find("\n" + pinned + " ") != std::string::npos)
        << "code-server " << pinned << " said:\n"
        << version.out;
}

// A session that a test started, killed with all that it started when the
// test ends, however it ends.
class killed_at_the_end
{
  public:
    explicit killed_at_the_end(pid_t leader) : leader_(leader)
    {
    }
    killed_at_the_end(const killed_at_the_end &) = delete;
    killed_at_the_end &operator=(const killed_at_the_end &) = delete;
    killed_at_the_end(killed_at_the_end &&) = delete;
    killed_at_the_end &operator=(killed_at_the_end &&) = delete;
    ~killed_at_the_end()
    {
        kill_session(leader_);
    }

  private:
    pid_t leader_;
};

// Reads what code-server says onto said until a line matches, or a minute
// has passed: whether one did, found holding it.
bool reads_on_until(const child &editor, std::string &said, const std::regex &line, std::smatch &found)
{
    return wait_until(
        [&] {
            pollfd p{.fd = editor.out, .events = POLLIN, .revents = 0};
            if (poll(&p, 1, 100) > 0) {
                (void)read_some(editor.out, said);
            }
            return std::regex_search(said, found, line);
        },
        deadline_after(std::chrono::seconds{60}));
}

// The address that code-server serves the editor on, as it names it once
// it listens; empty where it names none in time. said gets what it said.
std::string served_at(const child &editor, std::string &said)
{
    std::smatch listening;
    const bool serves = reads_on_until(
        editor, said, std::regex("HTTP server listening on (http://127[.]0[.]0[.]1:[0-9]+/)"), listening);
    return serves ? listening[1].str() : "";
}

enum class route : std::uint8_t { local, server, platform };

// A session as a learner starts it from VS Code: which configuration, and
// where the breakpoint is set.
struct vscode_case {
    const char *name = nullptr;
    route by = route::local;
    bool in_the_gutter = true; // else by greet's name, in the Breakpoints view
};

std::ostream &operator<<(std::ostream &os, const vscode_case &c)
{
    return os << c.name;
}

class vscode_test : public testing::TestWithParam<vscode_case>
{
};

// The configuration of the route, by the adapter that the release ships:
// lldb-vscode 14 takes no server's address.
std::string configuration(route by)
{
    const std::string_view path(LLDB_DAP);
    const bool lldb_vscode = path.substr(path.rfind('/') + 1).starts_with("lldb-vscode");
    switch (by) {
    case route::local:
        return "intro: lldb-dap";
    case route::platform:
        return "intro: lldb-dap, through lldb-server platform";
    case route::server:
        break;
    }
    return lldb_vscode ? "intro: lldb-vscode 14, through lldb-server"
                       : "intro: lldb-dap, through lldb-server";
}

// A page's block, each address masked, as the views' addresses change from
// run to run.
std::vector<std::string> without_addresses(std::vector<std::string> lines)
{
    for (std::string &line : lines) {
        line = std::regex_replace(line, std::regex("0x[0-9a-f]+"), "0x...");
    }
    return lines;
}

// Whether the rows shown begin with the page's block, line by line through
// the one comparison of a line.
void expect_begins_with(const std::string &marker, const std::vector<std::string> &shown)
{
    const std::vector<std::string> page = without_addresses(marked_block(guide_pages(), marker).lines);
    const std::vector<std::string> rows = without_addresses(shown);
    bool same = !page.empty() && rows.size() >= page.size();
    for (size_t i = 0; same && i < page.size(); ++i) {
        same = same_line("vscode", page[i], rows[i], host_release);
    }
    std::string all;
    for (const std::string &row : shown) {
        all += "\n  " + row;
    }
    EXPECT_TRUE(same) << "VS Code showed otherwise than the block marked " << marker
                      << " of doc/editors.md:" << all;
}

std::vector<std::string> strings(const json &list)
{
    std::vector<std::string> read(list.size());
    std::ranges::transform(list, read.begin(), [](const json &item) {
        return item.is_string() ? item.get<std::string>() : item.dump();
    });
    return read;
}

// Which of the folders that code-server, Chromium and Playwright make the
// user's own HOME holds.
std::vector<std::string> users_editor_folders()
{
    const char *home = std::getenv("HOME");
    const std::array<std::string, 5> folders{".config/code-server", ".local/share/code-server",
                                             ".config/chromium", ".cache/chromium", ".cache/ms-playwright"};
    std::vector<std::string> there;
    std::ranges::copy_if(folders, std::back_inserter(there), [&](const std::string &folder) {
        return home != nullptr && fs::exists(fs::path(home) / folder);
    });
    return there;
}

// A password of the session's own: code-server listens on the loopback
// address, which every user of the machine may reach, and its editor runs
// commands.
std::string new_password()
{
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::array<unsigned char, 16> bytes{};
    random.read(reinterpret_cast<char *>(bytes.data()),
                bytes.size()); // NOLINT(*-reinterpret-cast): bytes as read
    std::string password;
    for (const unsigned char byte : bytes) {
        password += "0123456789abcdef"[byte >> 4U];
        password += "0123456789abcdef"[byte & 15U];
    }
    return password;
}

// The known faults that a session by the case's route may meet.
void may_meet_the_routes_faults(const vscode_case &c)
{
    may_meet(code_server_release(), {quick_input_closes});
    may_meet(release_word("lldb"), {"debian-12s-lldb-prints-a-python-traceback"});
    may_meet(release_word("lldb-dap"), {"lldbs-adapters-crash-on-disconnect"});
    if (c.by != route::local) {
        may_meet(release_word("lldb-dap"), {"lldb-vscode-14-loses-the-dynamic-loader"});
    }
}

// A checkout of the files that the build and the editor read, in a
// folder of its own, whose name holds a space as users' may.
fs::path new_checkout(const fs::path &run_dir)
{
    std::error_code ignored;
    fs::remove_all(run_dir, ignored);
    fs::path workspace = run_dir / "a checkout";
    fs::create_directories(workspace);
    for (const char *part : {"CMakeLists.txt", "CMakePresets.json", "src", "bench", ".vscode"}) {
        fs::copy(fs::path(SOURCE_DIR) / part, workspace / part, fs::copy_options::recursive);
    }
    return workspace;
}

// Through a server, the configuration connects to the one started here
// for the session, on the port it picked instead of the file's 2345; the
// server runs the checkout's program, built first as a person builds it.
void start_the_routes_server(route by, const fs::path &workspace, const std::string &program,
                             const std::vector<std::string> &environment, std::optional<server> &started)
{
    if (by == route::server) {
        for (const std::vector<std::string> &step : {std::vector<std::string>{"cmake", "--preset", "default"},
                                                     {"cmake", "--build", "--preset", "default"}}) {
            std::vector<std::string> in_checkout{"env", "-C", workspace.string()};
            in_checkout.insert(in_checkout.end(), step.begin(), step.end());
            const result built = run("build", in_checkout, environment, std::chrono::seconds{120});
            ASSERT_TRUE(exited_zero(built.status)) << built.out;
        }
        started.emplace("lldb-server", std::vector<std::string>{"gdbserver", "--named-pipe", "{pipe}",
                                                                "127.0.0.1:0", "--", program, "Zelvaine"});
    } else if (by == route::platform) {
        started.emplace("lldb-server", lldb_platform_args());
    }
    if (started) {
        const std::string port = started->port();
        ASSERT_FALSE(port.empty());
        const fs::path launch = workspace / ".vscode/launch.json";
        const std::string configurations = std::regex_replace(text_of(launch), std::regex("2345"), port);
        std::ofstream(launch, std::ios::trunc) << configurations;
    }
}

// The learner's own data folder, in which code-server keeps its
// extensions and settings where it is given no other.
std::vector<std::string> with_data_folder(std::vector<std::string> environment, const fs::path &run_dir)
{
    std::erase_if(environment, [](const std::string &entry) { return entry.starts_with("XDG_DATA_HOME="); });
    environment.push_back("XDG_DATA_HOME=" + (run_dir / "data").string());
    return environment;
}

// The extension that runs lldb's adapter, installed by the page's
// command where no marketplace answers, from the checkout's top.
void install_the_extension(const fs::path &workspace, const std::vector<std::string> &with_data)
{
    fs::create_directories(workspace / "tests/vscode");
    for (const char *part : {"tests/vscode/extension", "tests/vscode/install-extension.cmake"}) {
        fs::copy(fs::path(SOURCE_DIR) / part, workspace / part, fs::copy_options::recursive);
    }
    const block install = marked_block(guide_pages(), "vscode: extension");
    ASSERT_EQ(install.lines.size(), 1U) << "doc/editors.md has no one-line block marked vscode: extension";
    const result added =
        run("install-extension", {"sh", "-c", "cd \"$1\" && " + install.lines[0], "sh", workspace.string()},
            with_data, std::chrono::seconds{60});
    ASSERT_TRUE(exited_zero(added.status)) << install.lines[0] << " failed:\n" << added.out;
    EXPECT_NE(added.out.find("Extension 'lldb-dap-declared.vsix' was successfully installed."),
              std::string::npos)
        << "the install did not say what the page says:\n"
        << added.out;
}

// The setting that the page gives, in the user's settings. No port
// forwarding: a port that another test opens would raise a
// notification over the views, as would the question whether to open
// the repository that the build tree lies in. No chat over them either.
void write_the_pages_settings(const fs::path &user_data)
{
    std::string page_settings;
    const block settings_block = marked_block(guide_pages(), "vscode: settings");
    for (const std::string &line : settings_block.lines) {
        page_settings += line + "\n";
    }
    json settings = json::parse(page_settings, nullptr, false);
    ASSERT_TRUE(settings.is_object())
        << "doc/editors.md has no JSON object in the block marked vscode: settings:\n"
        << page_settings;
    if (settings.contains("lldb-dap.executable-path")) {
        ASSERT_EQ(settings["lldb-dap.executable-path"], LLDB_DAP)
            << "the page's setting names another adapter than this release's";
    }
    settings.update(json{
        {"remote.autoForwardPorts", false},
        {"git.openRepositoryInParentFolders", "never"},
        {"workbench.startupEditor", "none"},
        {"chat.disableAIFeatures", true},
        {"workbench.secondarySideBar.defaultVisibility", "hidden"},
        {"telemetry.telemetryLevel", "off"},
        {"extensions.autoCheckUpdates", false},
    });
    fs::create_directories(user_data / "User");
    std::ofstream(user_data / "User/settings.json") << settings.dump(2);
}

// The adapter's own log of what it was told and said, kept where the
// test fails, in a file of each attempt's own, so that a retry does not
// write over the log of the attempt that a fault cut short:
// lldb-vscode 14 reads its name from one variable, and lldb-dap from
// the other. The password comes last, where the driver's takes its place.
std::vector<std::string> with_log_and_password(std::vector<std::string> environment,
                                               const std::string &password)
{
    const std::string adapter_log = kept_file("adapter").string();
    environment.insert(environment.end(), {"LLDBVSCODE_LOG=" + adapter_log, "LLDBDAP_LOG=" + adapter_log,
                                           "PASSWORD=" + password});
    return environment;
}

// code-server, started in a session of its own on the checkout, behind
// the environment's password, on a port that the system picks.
child code_server_on(const fs::path &workspace, const std::vector<std::string> &environment)
{
    return spawn("setsid",
                 {binaries() / "code-server", "--auth", "password", "--bind-addr", "127.0.0.1:0",
                  "--disable-telemetry", "--disable-update-check", workspace.string()},
                 out_to::pipe_with_stderr, "", environment);
}

// What the page shows of the stop: where the breakpoint goes, and the
// frames that Call Stack shows; and the question that the first session's
// start asks of a folder not yet trusted, and its buttons, as the page
// gives them: the last is the one that the page says to press.
struct stop_page {
    size_t frames = 0;
    std::string line{}; // greet's line in intro.cpp, as Call Stack names it
    std::vector<std::string> trust{};
};

void read_the_stop_page(stop_page &page)
{
    const std::vector<std::string> stack = marked_block(guide_pages(), "vscode: call stack").lines;
    ASSERT_GE(stack.size(), 2U) << "doc/editors.md has no Call Stack block";
    std::smatch line_there;
    ASSERT_TRUE(std::regex_search(stack[0], line_there, std::regex(R"(greet.* intro\.cpp ([0-9]+):[0-9]+$)")))
        << stack[0];
    const std::vector<std::string> trust = marked_block(guide_pages(), "vscode: trust").lines;
    ASSERT_GE(trust.size(), 2U) << "doc/editors.md has no block marked vscode: trust";
    page = {.frames = stack.size(), .line = line_there[1].str(), .trust = trust};
}

// What the driver is to do in the browser, for the case, with the editor
// at address.
json driver_task(const vscode_case &c, const std::string &address, const stop_page &page)
{
    const std::string picture = (fs::path(VSCODE_RUNS) / "stop in greet.png").string();
    json task{{"url", address},
              {"size", browser_size},
              {"browser", browser()},
              {"modules", (installed() / "node_modules").string() + "/"},
              {"file", "src/intro.cpp"},
              {"configuration", configuration(c.by)},
              {"frames", page.frames},
              {"starts", c.by == route::local ? 0 : 2},
              {"output", "Hello Zelvaine!"},
              {"picture", c.by == route::local ? picture : ""},
              {"kept", kept_directory().string()},
              {"time_factor", time_factor},
              {"trust", {{"question", page.trust[0]}, {"answer", page.trust.back()}}}};
    if (c.in_the_gutter) {
        task["line"] = std::stoi(page.line);
    } else {
        task["function"] = "greet";
    }
    return task;
}

// The driver run to its end with the editor's environment, the password
// under the driver's name for it: its session's leader, and what it read
// of the views, in seen. Each step that it took again is told as what the
// quick input held.
void drive(const json &task, std::vector<std::string> environment, const std::string &password, pid_t &driver,
           json &seen)
{
    const std::vector<std::string> drive{binaries() / "node",
                                         std::string(SOURCE_DIR) + "/tests/vscode/drive.mjs", task.dump()};
    environment.back() = "INTRO_VSCODE_PASSWORD=" + password;
    const child driving = spawn("setsid", drive, out_to::pipe, "", environment);
    driver = driving.pid;
    const result driven = finish(driving);
    keep_run("drive", drive, driven);
    seen = json::parse(driven.out, nullptr, false);
    ASSERT_TRUE(exited_zero(driven.status) && seen.is_object()) << driven.out << driven.err;
    for (const json &again : seen.value("retries", json::array())) {
        EXPECT_TRUE(retry_for({.fault = quick_input_closes,
                               .tool = "code-server",
                               .seen = again.dump(),
                               .release = code_server_release()}));
    }
}

// The folder opened in Restricted Mode, the start asked as the page
// says, and the answer trusted the folder.
void expect_trusted_as_the_page_says(const json &seen, const std::vector<std::string> &trust)
{
    EXPECT_TRUE(seen.value("restricted", false)) << "the status bar did not say Restricted Mode";
    EXPECT_EQ(seen.value("trust", json::object()).value("question", ""), trust[0]) << seen.dump(2);
    EXPECT_EQ(strings(seen.value("trust", json::object()).value("buttons", json::array())),
              std::vector<std::string>(trust.begin() + 1, trust.end()))
        << "the question's buttons";
    EXPECT_FALSE(seen.value("restricted_at_the_stop", true)) << "the window stayed in Restricted Mode";
}

// The stops shown, the last in greet as the page shows it.
void expect_stops_as_the_page_shows(route by, const json &seen)
{
    const json &stops = seen.at("stops");
    ASSERT_FALSE(stops.empty());
    // Through a server, the editor first shows the program where the server
    // holds it, in the dynamic loader, outside the program's source (at
    // times twice, as the adapter shows it); through the platform,
    // lldb-vscode 14 may show where the program starts first.
    EXPECT_TRUE(by != route::server || stops.size() >= 2)
        << "no stop was shown where the server holds the program: " << seen.dump(2);
    for (size_t i = 0; i + 1 < stops.size(); ++i) {
        const std::vector<std::string> before = strings(stops[i].at("stack"));
        EXPECT_TRUE(by != route::local && !before.empty() && before[0].find("intro.cpp") == std::string::npos)
            << "a stop before greet's: " << stops[i].dump();
    }
    const json &at_greet = stops.back();
    expect_begins_with("vscode: call stack", strings(at_greet.at("stack")));
    expect_begins_with("vscode: locals", strings(at_greet.value("locals", json::array())));
}

// The Debug Console's rows, without the traceback that Debian 12's
// lldb-vscode now and then puts at their head as its lldb prints it as it
// starts, which is told as the known fault.
std::vector<std::string> console_after_any_traceback(const json &seen)
{
    std::vector<std::string> console = strings(seen.at("console"));
    std::string traceback;
    constexpr std::string_view packaging_traceback = "debian-12s-lldb-prints-a-python-traceback";
    while (!console.empty() && shows_fault(packaging_traceback, console.front())) {
        traceback += console.front() + "\n";
        console.erase(console.begin());
    }
    if (!traceback.empty()) {
        EXPECT_TRUE(known_fault({.fault = packaging_traceback, .tool = "lldb", .seen = traceback}));
    }
    return console;
}

// The greeting ends the Debug Console, unless the adapter crashed as
// the session ended, as lldb-vscode 14 and lldb-dap 19 may, and wrote
// its last words there.
void expect_the_greeting_last(const std::vector<std::string> &console, const json &seen)
{
    const auto greeting = std::ranges::find(console, "Hello Zelvaine!");
    EXPECT_TRUE(seen.value("ended", false) && greeting != console.end()) << seen.dump(2);
    if (greeting != console.end() && greeting + 1 != console.end()) {
        std::string after;
        for (auto row = greeting + 1; row != console.end(); ++row) {
            after += *row + "\n";
            EXPECT_TRUE(shows_fault("lldbs-adapters-crash-on-disconnect", *row))
                << "after the greeting, the Debug Console showed: " << *row;
        }
        EXPECT_TRUE(
            known_fault({.fault = "lldbs-adapters-crash-on-disconnect", .tool = "lldb-dap", .seen = after}));
    }
}

// Nothing of the session goes on: neither the adapter nor the program
// runs in the editor's session, and the browser has gone with its driver;
// the route's server has ended well.
void expect_nothing_goes_on(route by, const child &editor, pid_t driver, const std::string &program,
                            std::optional<server> &started)
{
    EXPECT_FALSE(session_runs(editor.pid, LLDB_DAP) || session_runs(editor.pid, program))
        << "the session outlived its end";
    EXPECT_TRUE(
        wait_until([&] { return session_of(driver).empty(); }, deadline_after(std::chrono::seconds{10})))
        << "the browser outlived its driver";
    if (started) {
        const result served = started->end();
        EXPECT_TRUE(exited_zero(served.status) || (by == route::platform && crashed_as_it_exited(served)))
            << served.status << "\n"
            << served.err;
    }
}

// Once code-server has ended, its files are in the test's own HOME, and
// none in the user's.
void expect_the_editors_files_in_the_tests_home(const std::vector<std::string> &users_before)
{
    EXPECT_TRUE(fs::exists(test_home() + "/.config/code-server/config.yaml"))
        << "code-server wrote its settings elsewhere than the test's own HOME";
    EXPECT_EQ(users_editor_folders(), users_before)
        << "the session made an editor's folder in the user's HOME";
}

// A session driven to the stop in greet and on to the end of the run;
// cut_short says where lldb-vscode 14 lost the dynamic loader.
void stop_in_greet(const vscode_case &c, std::optional<sighting> &cut_short)
{
    may_meet_the_routes_faults(c);
    const std::vector<std::string> users_before = users_editor_folders();
    const fs::path run_dir = fs::path(VSCODE_RUNS) / c.name;
    const fs::path workspace = new_checkout(run_dir);
    const std::string program = (workspace / "build/default/intro").string();
    const std::vector<std::string> environment = vscode_environment();
    std::optional<server> started;
    start_the_routes_server(c.by, workspace, program, environment, started);
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    const std::vector<std::string> with_data = with_data_folder(environment, run_dir);
    install_the_extension(workspace, with_data);
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    write_the_pages_settings(run_dir / "data/code-server");
    if (testing::Test::HasFatalFailure()) {
        return;
    }

    const std::string password = new_password();
    const std::vector<std::string> with_password = with_log_and_password(with_data, password);
    const child editor = code_server_on(workspace, with_password);
    const killed_at_the_end editor_ends{editor.pid};
    std::string said;
    const std::string address = served_at(editor, said);
    ASSERT_FALSE(address.empty()) << "code-server named no address; it said:\n" << said;

    stop_page page;
    read_the_stop_page(page);
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    pid_t driver = 0;
    json seen;
    drive(driver_task(c, address, page), with_password, password, driver, seen);
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    // Through a server or the platform, lldb-vscode 14 at times loses the
    // dynamic loader (as the adapters' tests meet it): from the stops where
    // the program starts, it runs past the breakpoint in greet to its end.
    // The list's entry tells it by what the driver read: only such stops.
    if (c.by != route::local && seen.value("error", "").ends_with("the session ended before it stopped")) {
        cut_short = sighting{
            .fault = "lldb-vscode-14-loses-the-dynamic-loader", .tool = "lldb-dap", .seen = seen.dump()};
        return;
    }
    ASSERT_FALSE(seen.contains("error")) << seen.value("error", "") << "\nit read: " << seen.dump(2);

    expect_trusted_as_the_page_says(seen, page.trust);
    expect_stops_as_the_page_shows(c.by, seen);
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    expect_begins_with("vscode: step over", strings(seen.at("steps")));
    const std::vector<std::string> console = console_after_any_traceback(seen);
    if (c.by == route::local) {
        expect_begins_with("vscode: debug console", console);
    }
    expect_the_greeting_last(console, seen);

    expect_nothing_goes_on(c.by, editor, driver, program, started);
    kill_session(editor.pid);
    (void)finish(editor, std::chrono::seconds{30});
    expect_the_editors_files_in_the_tests_home(users_before);
}

TEST_P(vscode_test, stops_in_greet_as_the_editors_page_shows)
{
    const vscode_case &c = GetParam();
    const std::string why = not_installed();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    if (c.by == route::server && !randomisation_can_be_turned_off()) {
        GTEST_SKIP() << lldb_server_refused;
    }
    with_retries(2, [&](bool, std::optional<sighting> &cut_short) { stop_in_greet(c, cut_short); });
}

// The local session by the gutter, and the routes through a server, one by
// greet's name in the Breakpoints view.
INSTANTIATE_TEST_SUITE_P(
    configurations, vscode_test,
    testing::Values(vscode_case{.name = "local", .by = route::local, .in_the_gutter = true},
                    vscode_case{.name = "server", .by = route::server, .in_the_gutter = true},
                    vscode_case{.name = "platform", .by = route::platform, .in_the_gutter = false}),
    [](const testing::TestParamInfo<vscode_case> &row) { return std::string(row.param.name); });

// The page's lines for a machine with no desktop, run as they stand but on
// a port that the system picks: its install line, from the checkout, finds
// the install in the user's cache and puts its Node.js and code-server
// first on PATH, which holds neither before; code-server listens on the
// loopback address only, and sends a browser that has not given the
// password to its login.
TEST(vscode, serves_the_pages_line_on_the_loopback_address_behind_a_password)
{
    const std::string why = not_installed();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const block install = marked_block(guide_pages(), "vscode: install");
    ASSERT_EQ(install.lines.size(), 1U) << "doc/editors.md has no one-line block marked vscode: install";
    const block line = marked_block(guide_pages(), "vscode: serve");
    ASSERT_EQ(line.lines.size(), 1U) << "doc/editors.md has no one-line block marked vscode: serve";
    const std::string command = std::regex_replace(line.lines[0], std::regex(":8080 "), ":0 ");
    ASSERT_NE(command, line.lines[0]) << "the page's line serves on no port 8080: " << line.lines[0];
    const fs::path checkout = fs::path(VSCODE_RUNS) / "served";
    fs::create_directories(checkout);
    const char *path = std::getenv("PATH");
    const std::vector<std::string> environment = child_environment(
        {"PATH=/usr/bin:/bin" + (path != nullptr ? ':' + std::string(path) : ""),
         "XDG_CONFIG_HOME=" + test_home() + "/.config", "XDG_DATA_HOME=" + test_home() + "/.local/share",
         "XDG_CACHE_HOME=" + installed().parent_path().parent_path().parent_path().string(),
         "TMPDIR=" + sockets_folder()});
    const child editor =
        spawn("setsid",
              {"sh", "-c", "cd \"$2\" && " + install.lines[0] + " && cd \"$1\" && " + command, "sh",
               checkout.string(), SOURCE_DIR},
              out_to::pipe_with_stderr, "", environment);
    const killed_at_the_end editor_ends{editor.pid};
    std::string said;
    const std::string address = served_at(editor, said);
    ASSERT_FALSE(address.empty()) << "code-server named no loopback address; it said:\n" << said;
    // code-server says whether it asks for a password on the lines after
    // the address, which a busy machine may not have written yet.
    std::smatch authentication;
    ASSERT_TRUE(
        reads_on_until(editor, said, std::regex("Authentication is (enabled|disabled)"), authentication))
        << said;
    EXPECT_EQ(authentication[1], "enabled") << said;
    EXPECT_NE(text_of(test_home() + "/.config/code-server/config.yaml").find("\npassword: "),
              std::string::npos)
        << "code-server's settings hold no password where the page says";
    const std::vector<std::string> ask{binaries() / "node", "-e",
                                       "fetch(process.argv[1], {redirect: 'manual'}).then((r) => "
                                       "console.log(r.status, r.headers.get('location')))",
                                       address};
    const result asked = run("fetch", ask, vscode_environment(), std::chrono::seconds{30});
    EXPECT_TRUE(exited_zero(asked.status) && std::regex_search(asked.out, std::regex("^302 .*login")))
        << "a browser without the password was answered: " << asked.out;
}

// The picture of the stop that the page shows, as the local session draws
// it: a PNG of the browser's size.
TEST(vscode, the_editors_page_shows_a_picture_of_the_stop)
{
    const std::string page = text_of(fs::path(SOURCE_DIR) / "doc/editors.md");
    std::smatch link;
    ASSERT_TRUE(std::regex_search(page, link, std::regex(R"(!\[[^\]]+\]\(([^)]+\.png)\))")))
        << "doc/editors.md shows no picture";
    const std::string png = text_of(fs::path(SOURCE_DIR) / "doc" / link[1].str());
    ASSERT_GE(png.size(), 24U) << link[1] << " is no PNG";
    EXPECT_EQ(png.substr(1, 3), "PNG");
    const auto be32 = [&](size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24U) |
               (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16U) |
               (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8U) |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
    };
    EXPECT_EQ((std::array{be32(16), be32(20)}), browser_size) << link[1] << "'s width and height";
}

} // namespace
