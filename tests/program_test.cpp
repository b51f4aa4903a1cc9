// The built executable, run as a process and read as a file.

#include "argv.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace
{

constexpr const char *known = "Hello Zelvaine!";
constexpr const char *stranger = "I don't know you!";

// Where the child's standard output goes.
enum class out_to { pipe, closed, dev_full, file };

struct child {
    pid_t pid = -1;
    int out = -1; // read end of the stdout pipe, when there is one
    int err = -1; // read end of the stderr pipe
};

struct result {
    std::string out;
    std::string err;
    int status = -1;
};

// Starts program (looked up on PATH) with args after argv[0], stdin from
// /dev/null, stderr to a pipe and stdout as asked (file names the file).
child spawn(const std::string &program, const std::vector<std::string> &args, out_to where = out_to::pipe,
            const std::string &file = "", char **envp = environ)
{
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv = argv_of(all);

    std::array<int, 2> out{-1, -1};
    std::array<int, 2> err{-1, -1};
    EXPECT_EQ(pipe2(err.data(), O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    switch (where) {
    case out_to::pipe:
        EXPECT_EQ(pipe2(out.data(), O_CLOEXEC), 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        break;
    case out_to::closed:
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        break;
    case out_to::dev_full:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
        break;
    case out_to::file:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        break;
    }
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    child c;
    EXPECT_EQ(posix_spawnp(&c.pid, program.c_str(), &actions, nullptr, argv.data(), envp), 0) << program;
    posix_spawn_file_actions_destroy(&actions);
    if (out[1] != -1) {
        (void)close(out[1]);
    }
    (void)close(err[1]);
    c.out = out[0];
    c.err = err[0];
    return c;
}

// Appends what one read of fd gives; false once fd is at its end.
bool read_some(int fd, std::string &into)
{
    std::array<char, 4096> buf{};
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n > 0) {
        into.append(buf.data(), static_cast<size_t>(n));
    }
    return n > 0 || (n < 0 && errno == EINTR);
}

// Reads the child's pipes to their end, then reaps it.
result finish(const child &c)
{
    result r;
    std::vector<pollfd> open;
    for (int fd : {c.out, c.err}) {
        if (fd != -1) {
            open.push_back({fd, POLLIN, 0});
        }
    }
    while (!open.empty()) {
        if (poll(open.data(), open.size(), -1) < 0) {
            EXPECT_EQ(errno, EINTR);
            continue;
        }
        for (auto p = open.begin(); p != open.end();) {
            if (p->revents == 0 || read_some(p->fd, p->fd == c.out ? r.out : r.err)) {
                ++p;
            } else {
                (void)close(p->fd);
                p = open.erase(p);
            }
        }
    }
    EXPECT_EQ(waitpid(c.pid, &r.status, 0), c.pid);
    return r;
}

result run(const std::vector<std::string> &args, out_to where = out_to::pipe, const std::string &file = "",
           char **envp = environ)
{
    return finish(spawn(INTRO_PATH, args, where, file, envp));
}

bool exited_zero(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct run_case {
    const char *what;
    std::vector<std::string> args;
    const char *expected;
};

std::ostream &operator<<(std::ostream &os, const run_case &c)
{
    return os << c.what;
}

class program_test : public testing::TestWithParam<run_case>
{
};

TEST_P(program_test, writes_exactly_one_greeting_and_exits_zero)
{
    const result r = run(GetParam().args);
    EXPECT_EQ(r.out, GetParam().expected);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exited_zero(r.status)) << r.status;
}

std::vector<std::string> known_then_many()
{
    std::vector<std::string> args{"Zelvaine"};
    for (int i = 0; i < 2000; ++i) {
        args.push_back("arg" + std::to_string(i));
    }
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    command_lines, program_test,
    testing::Values(run_case{"no argument", {}, stranger}, run_case{"known name", {"Zelvaine"}, known},
                    run_case{"known name then more", {"Zelvaine", "x", "Zelvaine"}, known},
                    run_case{"other then known", {"Bob", "Zelvaine"}, stranger},
                    run_case{"empty", {""}, stranger},
                    // Any bytes may arrive in argv.
                    run_case{
                        "just under the per-argument limit", {std::string(128 * 1024 - 1, 'Z')}, stranger},
                    run_case{"not UTF-8", {"\xff\xfe\xc0\x80Zelvaine"}, stranger},
                    run_case{"printf directives", {"%s%n%x%s%n"}, stranger},
                    run_case{"trailing newline", {"Zelvaine\n"}, stranger},
                    run_case{"trailing tab", {"Zelvaine\t"}, stranger},
                    run_case{"Cyrillic e look-alike", {"Z\xd0\xb5lvaine"}, stranger},
                    run_case{"an option", {"--help"}, stranger},
                    run_case{"known name then 2000 arguments", known_then_many(), known}));

TEST(program, ignores_the_locale)
{
    std::vector<std::string> env{"LC_ALL=tr_TR.UTF-8", "LANG=tr_TR.UTF-8"};
    if (const char *asan = std::getenv("ASAN_OPTIONS")) {
        env.push_back(std::string("ASAN_OPTIONS=") + asan);
    }
    std::vector<char *> envp = argv_of(env);
    // Turkish case rules pair i with İ and ı with I; the name still matches byte for byte.
    for (const auto &[name, expected] :
         {std::pair{"Zelvaine", known}, std::pair{"ZELVAINE", stranger}, std::pair{"zelvaıne", stranger}}) {
        const result r = run({name}, out_to::pipe, "", envp.data());
        EXPECT_EQ(r.out, expected) << name;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(exited_zero(r.status));
    }
}

TEST(program, ignores_write_errors)
{
    for (out_to where : {out_to::closed, out_to::dev_full}) {
        const result r = run({"Zelvaine"}, where);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(exited_zero(r.status)) << r.status;
    }
}

TEST(program, writes_exactly_the_greeting_into_a_file)
{
    std::string path = testing::TempDir() + "intro_out_XXXXXX";
    const int fd = mkstemp(path.data());
    ASSERT_NE(fd, -1);
    (void)close(fd);

    const result r = run({"Zelvaine"}, out_to::file, path);

    std::string content;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        for (int ch = std::fgetc(f); ch != EOF; ch = std::fgetc(f)) {
            content += static_cast<char>(ch);
        }
        (void)std::fclose(f);
    }
    (void)std::remove(path.c_str());
    EXPECT_EQ(content, known);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exited_zero(r.status));
}

TEST(program, stays_exact_with_200_runs_at_once)
{
    constexpr int runs = 200;
    std::vector<child> children;
    children.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        children.push_back(spawn(INTRO_PATH, {i % 2 == 0 ? "Zelvaine" : "Bob"}));
    }
    for (int i = 0; i < runs; ++i) {
        const result r = finish(children[static_cast<size_t>(i)]);
        EXPECT_EQ(r.out, i % 2 == 0 ? known : stranger) << i;
        EXPECT_EQ(r.err, "") << i;
        EXPECT_TRUE(exited_zero(r.status)) << i;
    }
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The lines that a binutils tool prints about the executable.
std::vector<std::string> about_executable(const std::string &tool, std::vector<std::string> options)
{
    options.emplace_back(INTRO_PATH);
    const result r = finish(spawn(tool, options));
    EXPECT_TRUE(exited_zero(r.status)) << tool << ": " << r.err;
    return lines_of(r.out);
}

size_t lines_containing(const std::vector<std::string> &lines, std::string_view needle)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string &line) {
        return line.find(needle) != std::string::npos;
    }));
}

TEST(executable, is_a_pie)
{
    EXPECT_EQ(lines_containing(about_executable("readelf", {"-h"}), "DYN (Position-Independent"), 1U);
    EXPECT_EQ(lines_containing(about_executable("readelf", {"-d"}), "Flags: PIE"), 1U);
}

TEST(executable, needs_only_the_sanitizer_runtime_and_libc)
{
    std::vector<std::string> needed;
    for (const std::string &line : about_executable("readelf", {"-d"})) {
        const size_t open = line.find("(NEEDED)") != std::string::npos ? line.find('[') : std::string::npos;
        if (open != std::string::npos) {
            needed.push_back(line.substr(open + 1, line.find(']') - open - 1));
        }
    }
    std::sort(needed.begin(), needed.end());
    EXPECT_EQ(needed, (std::vector<std::string>{"libasan.so.8", "libc.so.6"}));
}

TEST(executable, defines_the_plain_global_symbols)
{
    // nm prints "<address> T <name>" for a global symbol defined in the text section.
    const std::vector<std::string> symbols = about_executable("nm", {"--defined-only"});
    for (const std::string name : {"compute", "zel", "idky", "greet", "main"}) {
        EXPECT_EQ(std::count_if(symbols.begin(), symbols.end(),
                                [&](const std::string &line) { return line.ends_with(" T " + name); }),
                  1)
            << name;
    }
}

// The program as gdb shows it. The leak checker is off for these runs: it
// needs ptrace itself, so under a tracer it ends the run with a fatal error.

// A user's session: a first run that stops at breakpoints and looks around,
// then a second that steps from main to its end. The breakpoints on greet and
// the actions come after the calls, which would stop in them. The sanitizer's
// wrappers of strcmp and printf carry line information too, so step skips them.
// gdb carries on after a failing command.
constexpr const char *session = R"(break main
run
info args
info locals
print known_name
print known_greeting
print stranger_greeting
print compute(-5, abs)
print greet("Zelvaine") == zel
print greet("Bob") == idky
print greet(0) == idky
break greet
break zel
break idky
continue
info args
info locals
finish
continue
info args
info locals
continue
echo --- stepping\n
skip -gfi libsanitizer/*/*
run
)";

// This process's environment with the leak checker off.
std::vector<std::string> environment_for_gdb()
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with("ASAN_OPTIONS=")) {
            env.emplace_back(*entry);
        }
    }
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    return env;
}

struct debug_case {
    const char *what;
    std::vector<std::string> args;
    const char *action;
    const char *greeting;
    const char *greet_returns; // the statement that greet returns by
    const char *action_prints; // the statement that the action prints with
};

std::ostream &operator<<(std::ostream &os, const debug_case &c)
{
    return os << c.what;
}

class debugger_test : public testing::TestWithParam<debug_case>
{
};

TEST_P(debugger_test, shows_every_line_and_value_as_written)
{
    const debug_case &c = GetParam();
    const std::string action = c.action;
    // The statements that stepping from main to its end stops at.
    const std::vector<std::string> expected_steps{"main: char *name = argc >= 2 ? argv[1] : nullptr;",
                                                  "main: greet(name)();",
                                                  "greet: if (name == nullptr) {",
                                                  std::string("greet: ") + c.greet_returns,
                                                  "greet: }",
                                                  action + ": " + c.action_prints,
                                                  action + ": }",
                                                  "main: return 0;",
                                                  "main: }"};
    std::vector<std::string> commands = lines_of(session);
    for (size_t i = 1; i < expected_steps.size(); ++i) {
        commands.insert(commands.end(), {"step", "info args", "info locals"});
    }
    commands.emplace_back("continue");
    std::vector<std::string> args{"-batch", "-nx"};
    for (const std::string &command : commands) {
        args.insert(args.end(), {"-ex", command});
    }
    args.insert(args.end(), {"--args", INTRO_PATH});
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env = environment_for_gdb();
    std::vector<char *> envp = argv_of(env);
    const result r = finish(spawn("gdb", args, out_to::pipe, "", envp.data()));

    // Addresses change from build to build; zero stays, as the null name.
    const std::string out = std::regex_replace(r.out, std::regex("0x[0-9a-f]{4,}"), "0x_");
    ASSERT_NE(out.find("\nBreakpoint 1, "), std::string::npos)
        << "gdb never stopped the program. If this machine does not let gdb trace processes (ptrace), "
           "the debugger cannot be tested here. gdb printed:\n"
        << r.out << r.err;
    EXPECT_TRUE(exited_zero(r.status)) << r.status;
    EXPECT_EQ(r.err, "") << "a command failed";
    EXPECT_EQ(out.find("<optimized out>"), std::string::npos) << out;
    EXPECT_EQ(out.find("No symbol table info available."), std::string::npos) << out;

    const std::string name = c.args.empty() ? "0x0" : "0x_ \"" + c.args[0] + '"';
    const std::string main_frame = "main (argc=" + std::to_string(c.args.size() + 1) + ", argv=0x_)";
    const std::string greet_frame = "greet (name=" + name + ")";
    const std::string action_frame = action + " ()";
    const std::regex hit(R"(Breakpoint \d+, (.*))");
    const std::regex in_source(R"( at \S*/src/intro\.cpp:\d+$)");
    const std::regex value(R"((?:Value returned is )?\$\d+ = (.*))");
    const std::regex exit(R"((.*)\[Inferior 1 \(process \d+\) (.*)\])");
    const std::regex frame(R"((?:Breakpoint \d+, )?(?:0x_ in )?(\w+) \(.*\) at (\S+):\d+)");
    const std::regex line(R"(\d+\t\s*(.*?)\s*(?://.*)?)");

    std::vector<std::string> hits;
    std::vector<std::string> values;
    std::vector<std::string> exits;
    std::vector<std::string> steps;
    std::string function;
    bool stepping = false;
    for (const std::string &text : lines_of(out)) {
        std::smatch m;
        if (std::regex_match(text, m, hit)) {
            // A stop outside the program's source keeps its location, so it shows.
            hits.push_back(std::regex_replace(m[1].str(), in_source, ""));
        } else if (std::regex_match(text, m, value)) {
            values.push_back(m[1]);
        } else if (std::regex_match(text, m, exit)) {
            exits.push_back(m[1].str() + "|" + m[2].str());
        }
        stepping = stepping || text == "--- stepping";
        if (!stepping) {
            continue;
        }
        if (std::regex_match(text, m, frame)) {
            function = m[2].str().ends_with("/src/intro.cpp") ? m[1].str() : m[1].str() + " in " + m[2].str();
        } else if (std::regex_match(text, m, line)) {
            steps.push_back(function + ": " + m[1].str());
        }
    }

    EXPECT_EQ(hits, (std::vector<std::string>{main_frame, greet_frame, action_frame, main_frame, greet_frame,
                                              action_frame}));
    EXPECT_EQ(values, (std::vector<std::string>{"0x_ \"Zelvaine\"", "0x_ \"Hello Zelvaine!\"",
                                                "0x_ \"I don't know you!\"", "5", "true", "true", "true",
                                                "(void (*)(void)) 0x_ <" + action + "()>"}));
    EXPECT_NE(out.find("\nname = " + name + "\n"), std::string::npos) << "greet's name in info args";
    EXPECT_EQ(exits, (std::vector<std::string>{std::string(c.greeting) + "|exited normally",
                                               std::string(c.greeting) + "|exited normally"}));
    EXPECT_EQ(steps, expected_steps);
}

constexpr const char *compares = "return std::strcmp(name, known_name) == 0 ? zel : idky;";

INSTANTIATE_TEST_SUITE_P(
    runs, debugger_test,
    testing::Values(
        debug_case{"known name", {"Zelvaine"}, "zel", known, compares, "(void)std::printf(known_greeting);"},
        debug_case{
            "other name", {"Bob"}, "idky", stranger, compares, "(void)std::printf(stranger_greeting);"},
        debug_case{
            "no argument", {}, "idky", stranger, "return idky;", "(void)std::printf(stranger_greeting);"}));

} // namespace
