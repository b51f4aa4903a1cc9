// The test program's start: what holds for every test, whichever runs first.

#include "report.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <system_error>

namespace
{

// Keeps what a test saw where it failed or retried, and says where; removes
// it where the test passed at the first try.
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
        if (test.result()->Failed() || retried()) {
            if (!std::filesystem::is_empty(directory, ignored)) {
                std::printf("What this test saw is kept in %s\n", directory.c_str());
            }
        } else {
            std::filesystem::remove_all(directory, ignored);
            std::filesystem::remove(directory.parent_path(), ignored); // once it holds nothing
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    // A debugger or adapter that has died fails the write to it, not the test program.
    (void)std::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new keeper); // the listeners own it
    return RUN_ALL_TESTS();
}
