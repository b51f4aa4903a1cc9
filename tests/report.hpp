#pragma once

// What a run of the tests leaves for a person to read: one report of every
// known fault met and every retry taken, and of what each test that ran
// said it may meet, which CTest empties as the run starts and sums up as
// it ends; and, for each test that fails or retries,
// what it saw, raw, in a directory of its own, which a test that passes
// leaves empty and the run removes.

#include "process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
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

// The report that the lines go to: the run's, or, while a test of the
// report's own machinery holds one, that test's file, so that its made-up
// sightings stay out of the run's sums.
inline std::string &report_file()
{
    static std::string file = TEST_REPORT;
    return file;
}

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
    const std::string &file = report_file();
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    EXPECT_NE(fd, -1) << "cannot write the report " << file;
    if (fd != -1) {
        EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size())) << file;
        (void)close(fd);
    }
}

// Appends a line to the report once for the running test: what a test
// expects may be asked of it at every line of a screen.
inline void report_once(std::string_view kind, const std::vector<std::string_view> &fields)
{
    static std::set<std::string> already;
    std::string key = report_file() + '\t' + test_name() + '\t' + std::string(kind);
    for (const std::string_view field : fields) {
        key += '\t';
        key += field;
    }
    if (already.insert(key).second) {
        report_line(kind, fields);
    }
}

// How the fault was met (a known fault, or the reason for a retry), the
// list's entry, the release that has it, and what was seen, on one line.
inline void report_sighting(const sighting &met, std::string_view release, bool retry)
{
    report_line(retry ? "retry" : "fault", {met.fault, release, met.seen});
}

// That the running test may meet the fault on a release that the list
// gives for it: where none of the run's tests meets it there, the run's end
// says so.
inline void report_expected(std::string_view fault, std::string_view release)
{
    report_once("expected", {fault, release});
}

// Whether the report holds a retry of the running test.
inline bool retried()
{
    std::ifstream in(report_file());
    const std::string mark = "retry\t" + test_name() + '\t';
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(mark)) {
            return true;
        }
    }
    return false;
}

// The report of a test of the report's own machinery, in a file of its own
// while the test holds it, so that its made-up sightings, and the rows it
// meets on releases that it makes up, stay out of the run's sums.
class report_apart
{
  public:
    explicit report_apart(const std::string &name) : file_(test_home() + "/" + name), was_(report_file())
    {
        std::filesystem::remove(file_);
        report_file() = file_;
    }
    report_apart(const report_apart &) = delete;
    report_apart &operator=(const report_apart &) = delete;
    ~report_apart()
    {
        report_file() = was_;
    }

    // Its lines, the test's name taken out of each.
    [[nodiscard]] std::vector<std::string> lines() const
    {
        std::vector<std::string> all;
        std::ifstream in(file_);
        for (std::string line; std::getline(in, line);) {
            const std::string name = '\t' + test_name() + '\t';
            if (const size_t at = line.find(name); at != std::string::npos) {
                line.replace(at, name.size(), "\t");
            }
            all.push_back(line);
        }
        return all;
    }

  private:
    std::string file_;
    std::string was_;
};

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
