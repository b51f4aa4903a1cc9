#pragma once

// What a run of the tests leaves for a person to read: one report of every
// known fault met and every retry taken, which CTest empties as the run
// starts and sums up as it ends; and, for each test that fails or retries,
// what it saw, raw, in a directory of its own, which a test that passes
// leaves empty and the run removes.

#include "process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

// The running test as CTest names it: suite.test, and its parameter as
// GoogleTest prints it in place of its index.
inline std::string test_name()
{
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) {
        return "(no test)";
    }
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    if (info->value_param() != nullptr) {
        name.erase(name.rfind('/') + 1).append(info->value_param());
    }
    // The same test run again as in a container has a name of its own.
    return std::getenv("INTRO_IN_A_CONTAINER") != nullptr ? "in a container/" + name : name;
}

// A known fault as a test met it: the list's entry, the tool whose
// release has it, and what the test saw.
struct sighting {
    std::string_view fault;
    std::string tool;
    std::string seen;
    std::string release{}; // the tool's release word, where it is not the one on this machine's PATH
};

// Appends one line to the report, of fields parted by tabs, the running
// test's name the second: one write of a file opened for appending, so that
// tests running side by side do not mix their lines.
inline void report_line(std::string_view kind, const std::vector<std::string_view> &fields)
{
    std::string line = std::string(kind) + '\t' + test_name();
    for (const std::string_view field : fields) {
        line += '\t';
        for (const char ch : field.substr(0, 1000)) {
            line += ch == '\n' ? std::string("\\n") : ch == '\t' ? std::string(" ") : std::string(1, ch);
        }
    }
    line += '\n';
    const int fd = open(TEST_REPORT, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    EXPECT_NE(fd, -1) << "cannot write the report " << TEST_REPORT;
    if (fd != -1) {
        EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size())) << TEST_REPORT;
        (void)close(fd);
    }
}

// How the fault was met (a known fault, or the reason for a retry), the
// list's entry and what was seen, on one line.
inline void report_sighting(const sighting &met, bool retry)
{
    report_line(retry ? "retry" : "fault", {met.fault, met.seen});
}

// That the list gives the fault for a release that this run uses: where
// none of the run's tests meets it, the run's end says so.
inline void report_listed(std::string_view fault, std::string_view release)
{
    report_line("listed", {fault, release});
}

// Whether the report holds a retry of the running test.
inline bool retried()
{
    std::ifstream in(TEST_REPORT);
    const std::string mark = "retry\t" + test_name() + '\t';
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(mark)) {
            return true;
        }
    }
    return false;
}

// Where the running test keeps what it saw, made on first use.
inline std::filesystem::path kept_directory()
{
    std::string name = test_name();
    std::ranges::replace(name, '/', '.');
    std::erase(name, '"');
    std::filesystem::path directory = std::filesystem::path(KEPT_DIR) / name;
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    return directory;
}

// A new file in that directory for what one child said or was told, named
// by what it holds and numbered in the order the files were made.
inline std::filesystem::path kept_file(std::string_view what)
{
    const std::filesystem::path directory = kept_directory();
    std::error_code ignored;
    const auto made = std::distance(std::filesystem::directory_iterator(directory, ignored),
                                    std::filesystem::directory_iterator());
    return directory / (std::to_string(made + 1) + "-" + std::string(what) + ".log");
}

// Appends text to a kept file as it comes.
inline void keep(const std::filesystem::path &file, std::string_view text)
{
    std::ofstream(file, std::ios::app | std::ios::binary) << text;
}

// Keeps what a child that has ended wrote: its command line, its standard
// output and error, and how it ended.
inline void keep_run(std::string_view what, const std::vector<std::string> &command, const result &r)
{
    std::string line;
    for (const std::string &word : command) {
        line += (line.empty() ? "" : " ") + word;
    }
    keep(kept_file(what), "command: " + line + "\nstatus: " + std::to_string(r.status) + "\n--- stdout\n" +
                              r.out + "\n--- stderr\n" + r.err);
}
