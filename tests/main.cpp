// The test program's start: what holds for every test, whichever runs first.

#include "engine.hpp"
#include "process.hpp"
#include "report.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <system_error>
#include <thread>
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

// Ends what the tests started and left running, once the program is gone:
// each marked process is killed, again until none is left or 30 s have
// passed. A container's processes are not the program's children, but the
// tests' Podman settings hand them the mark, and a container whose first
// process is killed ends, and is removed where it was run with --rm.
void sweep(const std::string &mark)
{
    const auto deadline = test_clock::now() + std::chrono::seconds{30};
    std::string ended;
    for (std::vector<pid_t> left = marked_processes(mark); !left.empty() && test_clock::now() < deadline;
         left = marked_processes(mark)) {
        for (const pid_t pid : left) {
            const std::string name = process_name(pid);
            if (kill(pid, SIGKILL) == 0) {
                ended += " " + name + " (" + std::to_string(pid) + ")";
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{100});
    }
    if (!ended.empty()) {
        std::fprintf(stderr, "The tests left these running, and they were killed:%s\n", ended.c_str());
    }
}

// Marks this program's children, and starts the process that ends what
// they leave as the program ends: a pass, a failure, Ctrl-C or a kill that
// the program cannot catch, such as CTest's at a test's time limit. It
// waits for the end of a pipe whose other end only this program holds, in
// a process group of its own, out of the way of Ctrl-C, and ignores the
// signals that end a terminal's programs, under a name of its own.
void end_what_is_left_with_the_program()
{
    std::random_device random;
    const std::string mark =
        std::to_string(getpid()) + "-" + std::to_string(random()) + std::to_string(random());
    (void)setenv(run_mark, mark.c_str(), 1);
    std::array<int, 2> ends{-1, -1};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        std::perror("pipe2");
        return;
    }
    const pid_t sweeper = fork();
    if (sweeper == 0) {
        (void)close(ends[1]);
        (void)setpgid(0, 0);
        // Named apart from the test program, so that test programs killed
        // by their name, as with pkill, leave it to end what they started.
        (void)prctl(PR_SET_NAME, "tests' sweeper");
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
            (void)std::signal(signal, SIG_IGN);
        }
        char byte = 0;
        while (read(ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        sweep(mark);
        std::_Exit(0);
    }
    (void)close(ends[0]);
    if (sweeper < 0) {
        std::perror("fork");
    }
}

} // namespace

int main(int argc, char **argv)
{
    (void)program_started(); // the test's time counts from here
    // The program ends with what runs it, CTest or a shell, however that
    // ends, and so its sweeper ends what it started; the parent may have
    // gone already.
    const pid_t runner = getppid();
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != runner) {
        return 1;
    }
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
    end_what_is_left_with_the_program();
    // A debugger or adapter that has died fails the write to it, not the test program.
    (void)std::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new keeper); // the listeners own it
    return RUN_ALL_TESTS();
}
