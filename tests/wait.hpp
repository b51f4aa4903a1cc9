#pragma once

// How long a test waits, and how. Every wait has a limit of its own, scaled
// by one factor for slow machines (TEST_TIME_FACTOR, given when
// configuring), and ends by the test's own time budget at the latest: the
// limit that CTest kills it at, less a margin in which the test says what
// it saw. So a debugger that hangs is reported by the test, not killed by
// CTest.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using test_clock = std::chrono::steady_clock;

inline constexpr int time_factor = TEST_TIME_FACTOR;

// How long a debugger, an adapter or a frontend may take to answer one
// command before the test gives up: on a busy machine, lldb 22 has taken
// over 20 s to connect to a server.
inline constexpr std::chrono::seconds answer_time{45};

// When the test program started; under CTest, each test runs in a program
// of its own. main asks first.
inline test_clock::time_point program_started()
{
    static const test_clock::time_point at = test_clock::now();
    return at;
}

// The test's whole time: CTest gives each test its limit in
// INTRO_TEST_SECONDS, already scaled; run by hand, a test has the usual
// limit, the one the build gives CTest for most tests.
inline std::chrono::seconds test_time()
{
    const char *given = std::getenv("INTRO_TEST_SECONDS");
    const long seconds = given != nullptr ? std::strtol(given, nullptr, 10) : long{TEST_SECONDS};
    return std::chrono::seconds{std::max(seconds, 20L)};
}

// When the waits of the test must have ended: the last tenth of its time,
// and at least 10 s, is left for saying what it saw.
inline test_clock::time_point budget_end()
{
    const std::chrono::seconds whole = test_time();
    return program_started() + whole - std::max<std::chrono::seconds>(whole / 10, std::chrono::seconds{10});
}

// When whatever the test still runs as it reports must have ended, a
// little before CTest would kill it.
inline test_clock::time_point last_moment()
{
    return program_started() + test_time() - std::chrono::seconds{2};
}

// The deadline of a wait of at most limit, scaled, within the budget.
inline test_clock::time_point deadline_after(std::chrono::milliseconds limit)
{
    return std::min(test_clock::now() + limit * time_factor, budget_end());
}

// Milliseconds from now to the deadline, for poll(); 0 once it has passed.
inline int milliseconds_to(test_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - test_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// Calls done until it is true or the deadline passes; true when it came
// true; never more often than every 50 ms. With changes, a descriptor that
// becomes readable whenever what done looks at may have changed (a
// terminal's output, as it comes), done is asked again as soon as it does
// and a few times after, while what it shows may still be settling, and
// otherwise once a second; without, every 50 ms.
inline bool wait_until(const std::function<bool()> &done, test_clock::time_point deadline, int changes = -1)
{
    using std::chrono::milliseconds;
    auto changed = test_clock::now();
    while (!done()) {
        if (test_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds{std::min(milliseconds_to(deadline), 50)});
        if (changes == -1) {
            continue;
        }
        // Once it has settled, wait for the next change.
        const bool settling = test_clock::now() - changed < milliseconds{200};
        pollfd p{.fd = changes, .events = POLLIN, .revents = 0};
        if (poll(&p, 1, settling ? 0 : std::min(milliseconds_to(deadline), 950)) > 0) {
            std::vector<char> events(4096);
            while (read(changes, events.data(), events.size()) > 0) {
            }
            changed = test_clock::now();
        }
    }
    return true;
}
