// The module's routines called in process.

#include "intro.hpp"

#include "process.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

int intro_main(int argc, char **argv); // the module's main, renamed for the tests

namespace
{

// Runs body with fd 1 sent to a temporary file and returns what it wrote.
std::string captured_stdout(const std::function<void()> &body)
{
    (void)std::fflush(stdout);
    // Anything buffered before this point has just been flushed to the real fd 1; left in the
    // buffer, it would come out later and be counted as body's output. The temporary file has no
    // name to clean up and goes away when it is closed.
    std::FILE *sink = std::tmpfile();
    // Keeps the real standard output open under a second descriptor, so that it can be put back
    // once body has run.
    const int saved = dup(STDOUT_FILENO);
    EXPECT_NE(sink, nullptr);
    EXPECT_NE(saved, -1);
    (void)dup2(fileno(sink), STDOUT_FILENO);
    // What body leaves in stdio's buffer reaches the file only through the flush that follows,
    // which therefore has to come before fd 1 is restored.
    body();
    (void)std::fflush(stdout);
    (void)dup2(saved, STDOUT_FILENO);
    (void)close(saved);

    std::string text;
    // The duplicated descriptor shares its file offset with sink, so body's writes leave it at the
    // end; without the rewind nothing would be read back.
    EXPECT_EQ(std::fseek(sink, 0, SEEK_SET), 0);
    // c is an int so that a byte of 0xFF stays distinct from EOF.
    for (int c = std::fgetc(sink); c != EOF; c = std::fgetc(sink)) {
        text += static_cast<char>(c);
    }
    (void)std::fclose(sink);
    return text;
}

struct greet_case {
    const char *name; // null for no name
    greeting_fn expected;
};

// GoogleTest prints a parameter with this when a case fails; null comes out bare and the empty
// string as "", so the two can be told apart.
std::ostream &operator<<(std::ostream &os, const greet_case &c)
{
    return c.name == nullptr ? os << "null" : os << '"' << c.name << '"';
}

class greet_test : public testing::TestWithParam<greet_case>
{
};

TEST_P(greet_test, picks_the_greeting_without_output_or_writes)
{
    const greet_case &c = GetParam();
    // A writable copy with its terminator, so that a write by greet would show. "Zelvaine" takes 9
    // chars and "" takes 1, which leaves the vector empty only for the null case.
    std::vector<char> name;
    if (c.name != nullptr) {
        name.assign(c.name, c.name + std::char_traits<char>::length(c.name) + 1);
    }
    const std::vector<char> before = name;

    greeting_fn chosen = nullptr;
    const std::string out = captured_stdout([&] { chosen = greet(name.empty() ? nullptr : name.data()); });

    EXPECT_EQ(chosen, c.expected);
    // greet only picks the function; the greeting is written when that function is called.
    EXPECT_EQ(out, "");
    EXPECT_EQ(name, before);
}

// Only the exact name gets zel. The near misses differ in case, by a space at either end, or by
// one character too few or too many, which would catch a prefix or case-blind comparison.
INSTANTIATE_TEST_SUITE_P(names, greet_test,
                         testing::Values(greet_case{nullptr, idky}, greet_case{"Zelvaine", zel},
                                         greet_case{"", idky}, greet_case{"zelvaine", idky},
                                         greet_case{"ZELVAINE", idky}, greet_case{" Zelvaine", idky},
                                         greet_case{"Zelvaine ", idky}, greet_case{"Zelvain", idky},
                                         greet_case{"Z", idky}, greet_case{"Zelvaines", idky},
                                         greet_case{"Zelvaine!", idky}));

// The expected text has no newline, and the repeated calls show that nothing is added between two
// greetings.
TEST(greetings, write_exactly_their_bytes_and_repeat_back_to_back)
{
    EXPECT_EQ(captured_stdout(zel), "Hello Zelvaine!");
    EXPECT_EQ(captured_stdout(idky), "I don't know you!");
    EXPECT_EQ(captured_stdout([] {
                  zel();
                  zel();
              }),
              "Hello Zelvaine!Hello Zelvaine!");
    EXPECT_EQ(captured_stdout([] {
                  idky();
                  idky();
              }),
              "I don't know you!I don't know you!");
}

struct entry_case {
    std::vector<std::string> args; // argv[0] onwards
    const char *expected = nullptr;
};

std::ostream &operator<<(std::ostream &os, const entry_case &c)
{
    os << "argc " << c.args.size();
    for (const std::string &arg : c.args) {
        os << " \"" << arg << '"';
    }
    return os;
}

class entry_test : public testing::TestWithParam<entry_case>
{
};

TEST_P(entry_test, writes_one_greeting_and_returns_zero)
{
    // The parameter is const, so the arguments are copied to give main's char pointers something
    // writable, which has to outlive the call.
    std::vector<std::string> storage = GetParam().args;
    std::vector<char *> argv = argv_of(storage);

    // Starts at a value other than the expected 0, so that a pass needs intro_main's own return.
    int status = -1;
    const std::string out =
        captured_stdout([&] { status = intro_main(static_cast<int>(storage.size()), argv.data()); });

    EXPECT_EQ(out, GetParam().expected);
    EXPECT_EQ(status, 0);
}

// The first argument alone decides: later ones are ignored, even a matching name after "Bob" or
// "". The empty list calls main with argc 0.
INSTANTIATE_TEST_SUITE_P(
    command_lines, entry_test,
    testing::Values(entry_case{{}, "I don't know you!"}, entry_case{{"intro"}, "I don't know you!"},
                    entry_case{{"intro", "Zelvaine"}, "Hello Zelvaine!"},
                    entry_case{{"intro", "Zelvaine", "extra", "more"}, "Hello Zelvaine!"},
                    entry_case{{"intro", "Bob", "Zelvaine"}, "I don't know you!"},
                    entry_case{{"intro", ""}, "I don't know you!"},
                    entry_case{{"intro", "", "Zelvaine"}, "I don't know you!"}));

// Every executor below records its calls, so each case also shows that compute
// calls it once with the input as given.
int calls = 0;
int seen = 0;

int identity(int x)
{
    ++calls;
    seen = x;
    return x;
}

// Ignores its input, so a compute that handed back the input instead of the executor's result
// would fail.
int seven(int x)
{
    ++calls;
    seen = x;
    return 7;
}

// Defined for every int, unlike negation, which overflows at INT_MIN: 0 gives -1 and INT_MAX gives
// INT_MIN.
int complement(int x)
{
    ++calls;
    seen = x;
    return ~x;
}

struct compute_case {
    int input;
    executor_fn executor;
    int expected;
};

std::ostream &operator<<(std::ostream &os, const compute_case &c)
{
    return os << "input " << c.input << " gives " << c.expected;
}

class compute_test : public testing::TestWithParam<compute_case>
{
};

TEST_P(compute_test, returns_the_executor_result_from_one_call)
{
    const compute_case &c = GetParam();
    calls = 0;
    // Primed with a value that differs from the input, 1 for input 0 and 0 for the rest, so the
    // last check cannot pass on a leftover.
    seen = c.input == 0 ? 1 : 0;

    EXPECT_EQ(compute(c.input, c.executor), c.expected);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, c.input);
}

INSTANTIATE_TEST_SUITE_P(executors, compute_test,
                         testing::Values(compute_case{0, identity, 0}, compute_case{-42, identity, -42},
                                         compute_case{INT_MIN, identity, INT_MIN},
                                         compute_case{INT_MAX, identity, INT_MAX}, compute_case{0, seven, 7},
                                         compute_case{INT_MIN, seven, 7}, compute_case{0, complement, -1},
                                         compute_case{INT_MAX, complement, INT_MIN}));

} // namespace
