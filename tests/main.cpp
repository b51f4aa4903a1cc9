// The test program's start: what holds for every test, whichever runs first.

#include "report.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace
{

// Keeps what a test saw where it failed or retried, and says where, with
// what failed where it failed; removes
// it where the test passed at the first try, unless INTRO_KEEP_ALL is set,
// as for recording what a release shows.
class keeper : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo & /*test*/) override
    {
        std::error_code ignored;
        std::filesystem::remove_all(kept_directory(), ignored);
    }

    void OnTestEnd(const testing::TestInfo &test) override
    {
        const std::filesystem::path directory = kept_directory();
        std::error_code ignored;
        if (test.result()->Failed()) {
            // What failed, beside what was seen: the mark by which the next
            // run keeps this run's folder.
            std::ofstream failures(directory / "failures.txt");
            for (int i = 0; i < test.result()->total_part_count(); ++i) {
                const testing::TestPartResult &part = test.result()->GetTestPartResult(i);
                if (part.failed()) {
                    failures << (part.file_name() == nullptr ? "" : part.file_name()) << ':'
                             << part.line_number() << ": " << part.message() << "\n\n";
                }
            }
        }
        if (test.result()->Failed() || retried()) {
            if (!std::filesystem::is_empty(directory, ignored)) {
                std::printf("What this test saw is kept in %s\n", directory.c_str());
            }
        } else if (std::getenv("INTRO_KEEP_ALL") == nullptr) {
            std::filesystem::remove_all(directory, ignored);
            std::filesystem::remove(directory.parent_path(), ignored); // once it holds nothing
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    (void)program_started(); // the test's time counts from here
    // A test to run again as in a container is started once more, through
    // the filter that refuses to turn off randomisation, under its name
    // there.
    if (argc > 1 && std::string_view(argv[argc - 1]) == "--in-a-container") {
        std::vector<char *> args{const_cast<char *>(CONTAINER_PATH)}; // NOLINT(*-const-cast): exec's type
        args.insert(args.end(), argv, argv + argc - 1);               // NOLINT(*-pointer-arithmetic)
        args.push_back(nullptr);
        (void)setenv("INTRO_IN_A_CONTAINER", "1", 1);
        execv(CONTAINER_PATH, args.data());
        std::perror(CONTAINER_PATH);
        return 127;
    }
    // A debugger or adapter that has died fails the write to it, not the test program.
    (void)std::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new keeper); // the listeners own it
    return RUN_ALL_TESTS();
}
