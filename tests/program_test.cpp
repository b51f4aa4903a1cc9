// The built executable, run as a process and read as a file.

#include "process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace
{

// Runs the built program with chosen arguments and output targets, checking its output, error
// stream and exit status, then inspects the same executable with readelf and nm. Both halves start
// processes through spawn and collect them through finish, so a result exists only after finish.
// The run tests compare whole strings, so a stray newline or a second greeting fails. The
// inspection tests count matching lines in the tools' printed text, which ties them to that text's
// wording and spacing.
constexpr const char *known = "Hello Zelvaine!";
constexpr const char *stranger = "I don't know you!";

result run(const std::vector<std::string> &args, out_to where = out_to::pipe, const std::string &file = "")
{
    return finish(spawn(INTRO_PATH, args, where, file));
}

struct run_case {
    // A label for test reports; the program never receives it.
    const char *what = nullptr;
    std::vector<std::string> args;
    const char *expected = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a parameter instead
// of its raw bytes.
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
    // The name comes first and 2000 fillers follow, arg0 to arg1999, so the greeting must depend
    // on the first argument alone.
    std::vector<std::string> args{"Zelvaine"};
    for (int i = 0; i < 2000; ++i) {
        args.push_back("arg" + std::to_string(i));
    }
    return args;
}

// The longest case has 128 * 1024 - 1 = 131071 characters; with its terminating null it fills the
// 131072 bytes that Linux allows one argument on 4 KiB pages. One more character and exec itself
// would fail.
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

TEST(program, ignores_write_errors)
{
    // Neither target leaves output to compare, so r.out goes unchecked: a lost greeting must still
    // give status zero and a silent error stream.
    for (out_to where : {out_to::closed, out_to::dev_full}) {
        const result r = run({"Zelvaine"}, where);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(exited_zero(r.status)) << r.status;
    }
}

TEST(program, writes_exactly_the_greeting_into_a_file)
{
    std::string path = testing::TempDir() + "intro_out_XXXXXX";
    // mkstemp overwrites the six X characters in place, so path must be a writable string and
    // names the real file afterwards.
    const int fd = mkstemp(path.data());
    ASSERT_NE(fd, -1);
    (void)close(fd);

    const result r = run({"Zelvaine"}, out_to::file, path);

    std::string content;
    // If the file can't be opened, content stays empty and the comparison below fails.
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        // ch is an int so that a 0xff byte stays distinct from EOF.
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
    // Every child is started before the first is finished, so that their runs can overlap. Even
    // indexes get the known name: 0 expects the greeting, 1 the refusal.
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

// The lines that a binutils tool prints about the executable.
std::vector<std::string> about_executable(const std::string &tool, std::vector<std::string> options)
{
    // The path goes after the options; options is a copy, so the caller's list is unchanged.
    options.emplace_back(INTRO_PATH);
    const result r = finish(spawn(tool, options));
    // A failed tool is reported here, but its lines are still returned.
    EXPECT_TRUE(exited_zero(r.status)) << tool << ": " << r.err;
    return lines_of(r.out);
}

size_t lines_containing(const std::vector<std::string> &lines, std::string_view needle)
{
    // Counts lines, not occurrences: a line holding the needle twice adds one.
    return static_cast<size_t>(std::ranges::count_if(
        lines, [&](const std::string &line) { return line.find(needle) != std::string::npos; }));
}

TEST(executable, is_a_pie_with_full_relro)
{
    // Shared libraries are DYN too, so the words in brackets are what tell an executable apart.
    EXPECT_EQ(lines_containing(about_executable("readelf", {"-h"}), "DYN (Position-Independent"), 1U);
    const std::vector<std::string> dynamic = about_executable("readelf", {"-d"});
    EXPECT_EQ(lines_containing(dynamic, "Flags: NOW PIE"), 1U);
    EXPECT_EQ(lines_containing(dynamic, "(FLAGS)              BIND_NOW"), 1U);
    // The segment alone means only partial RELRO. Together with the NOW flags above, symbols are
    // bound at startup and the whole offset table can then become read-only.
    EXPECT_EQ(lines_containing(about_executable("readelf", {"-l"}), "GNU_RELRO"), 1U);
}

TEST(executable, has_its_own_code_instrumented)
{
    // The runtime alone brings none of these: the compiler emits them for the
    // program's loads (argv[1] is 8 bytes) and for its constants.
    const std::vector<std::string> undefined = about_executable("nm", {"--undefined-only"});
    for (const std::string name : {"__asan_report_load8", "__asan_register_globals"}) {
        EXPECT_EQ(lines_containing(undefined, " U " + name), 1U) << name;
    }
}

TEST(executable, needs_only_the_sanitizer_runtime_and_libc)
{
    std::vector<std::string> needed;
    for (const std::string &line : about_executable("readelf", {"-d"})) {
        const size_t open = line.find("(NEEDED)") != std::string::npos ? line.find('[') : std::string::npos;
        if (open != std::string::npos) {
            // Takes the text between the brackets: with '[' at 5 and ']' at 15, the length is 15 -
            // 5 - 1 = 9, which fits libc.so.6.
            needed.push_back(line.substr(open + 1, line.find(']') - open - 1));
        }
    }
    // Sorting makes the comparison independent of link order; an extra or repeated library still
    // fails it.
    std::ranges::sort(needed);
    EXPECT_EQ(needed, (std::vector<std::string>{"libasan.so.8", "libc.so.6"}));
}

TEST(executable, defines_the_plain_global_symbols)
{
    // nm prints "<address> T <name>" for a global symbol defined in the text section.
    const std::vector<std::string> symbols = about_executable("nm", {"--defined-only"});
    // Matching the line's end rejects longer names and C++ mangled ones, and the capital T rejects
    // local symbols, which nm marks with t.
    for (const std::string name : {"compute", "zel", "idky", "greet", "main"}) {
        EXPECT_EQ(std::ranges::count_if(
                      symbols, [&](const std::string &line) { return line.ends_with(" T " + name); }),
                  1)
            << name;
    }
}

} // namespace
