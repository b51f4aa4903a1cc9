// The program as VS Code's C/C++ extension shows it: gdb driven over its
// machine interface with the cppdbg configuration of .vscode/launch.json, by
// the requests that extension sends.

#include "debug_runs.hpp"
#include "process.hpp"
#include "report.hpp"
#include "server.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using nlohmann::json;

// A word of an MI command, quoted as MI quotes a C string.
std::string quoted(const std::string &word)
{
    std::string q = "\"";
    for (char ch : word) {
        if (ch == '"' || ch == '\\') {
            q += '\\';
        }
        q += ch;
    }
    return q + '"';
}

// gdb under MI, and every line it has written. Kept apart from the
// adapters' session (dap_test.cpp), which it resembles only in holding a
// child and its log: MI is lines matched by token, DAP framed messages
// matched by sequence and event.
class mi_session
{
  public:
    mi_session()
        : child_(spawn("gdb", {"--interpreter=mi", "-nx"}, out_to::pipe, "", child_environment(), true)),
          log_(log_path_, std::ios::binary)
    {
    }
    mi_session(const mi_session &) = delete;
    mi_session &operator=(const mi_session &) = delete;
    ~mi_session()
    {
        log_ << (next_ < read_.size() ? "<-- (never read) " + read_.substr(next_) : "") << std::flush;
        if (!exited_) {
            (void)close(child_.in);
            (void)kill(child_.pid, SIGKILL);
            (void)finish(child_);
        }
    }

    // Sends an MI command and returns its result record ("^done,..."), or an
    // empty string when none came in time.
    std::string command(const std::string &text)
    {
        const std::string token = std::to_string(++token_);
        const std::string line = token + text + "\n";
        log_ << "--> " << line << std::flush;
        EXPECT_EQ(write(child_.in, line.data(), line.size()), static_cast<ssize_t>(line.size())) << text;
        const std::string record = wait_for([&](const std::string &l) { return l.starts_with(token + "^"); });
        EXPECT_TRUE(record.starts_with(token + "^done") || record.starts_with(token + "^running") ||
                    record.starts_with(token + "^connected") || record.starts_with(token + "^exit"))
            << text << ": " << record;
        return record.substr(token.size());
    }

    // The next stop record ("*stopped,...") after the lines already read.
    std::string stop()
    {
        return wait_for([](const std::string &l) { return l.starts_with("*stopped"); });
    }

    // Quits gdb and returns its exit status.
    int quit()
    {
        (void)command("-gdb-exit");
        (void)close(child_.in);
        child_.in = -1;
        const result r = finish(child_);
        exited_ = true;
        read_ += r.out;
        log_ << "<-- " << r.out << "\nended with status " << r.status << '\n' << std::flush;
        return r.status;
    }

    // All that gdb and the program have written on gdb's standard output.
    [[nodiscard]] const std::string &all() const
    {
        return read_;
    }

  private:
    child child_;
    std::filesystem::path log_path_ = kept_file("mi");
    std::ofstream log_;
    int token_ = 0;
    bool exited_ = false;
    std::string read_; // everything read so far
    size_t next_ = 0;  // where in read_ the next unseen line starts

    template <typename Match> std::string wait_for(const Match &match)
    {
        const auto deadline = deadline_after(answer_time);
        for (;;) {
            for (size_t end = read_.find('\n', next_); end != std::string::npos;
                 end = read_.find('\n', next_)) {
                std::string line = read_.substr(next_, end - next_);
                next_ = end + 1;
                log_ << "<-- " << line << '\n' << std::flush;
                if (match(line)) {
                    return line;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd out{.fd = child_.out, .events = POLLIN, .revents = 0};
            if (left.count() <= 0 || poll(&out, 1, static_cast<int>(left.count())) <= 0 ||
                !read_some(child_.out, read_)) {
                return "";
            }
        }
    }
};

// The value of field in an MI record, unquoted: value("^done,value=\"5\"", "value") is 5.
std::string field(const std::string &record, const std::string &name)
{
    std::smatch m;
    if (!std::regex_search(record, m, std::regex("[{,]" + name + R"(="((?:[^"\\]|\\.)*)\")"))) {
        return "(no " + name + ")";
    }
    return std::regex_replace(m[1].str(), std::regex(R"(\\(.))"), "$1");
}

// The functions of every frame in a -stack-list-frames record.
std::vector<std::string> functions(const std::string &record)
{
    std::vector<std::string> found;
    const std::regex func(R"(func="(\w+)\")");
    for (auto m = std::sregex_iterator(record.begin(), record.end(), func); m != std::sregex_iterator();
         ++m) {
        found.push_back((*m)[1]);
    }
    return found;
}

// What the extension sends before the run, with the cppdbg configuration or,
// given a server's port, the one that connects to it: the setup commands, the
// program, its arguments and directory, the environment; or, to a server,
// which holds the program and its arguments, the connection.
void set_up_as_the_extension_does(mi_session &gdb, const debug_case &c, int server_port)
{
    const bool remote = server_port != 0;
    const json config =
        launch_configuration(remote ? "intro: cppdbg, through gdbserver" : "intro: cppdbg", server_port);
    for (const json &setup : config.value("setupCommands", json::array())) {
        (void)gdb.command(setup.value("text", ""));
    }
    (void)gdb.command("-file-exec-and-symbols " + quoted(config.value("program", "")));
    if (remote) {
        (void)gdb.command("-target-select remote " + config.value("miDebuggerServerAddress", ""));
        return;
    }
    std::string arguments = "-exec-arguments";
    for (const std::string &arg : c.args) {
        arguments += " " + quoted(arg);
    }
    (void)gdb.command(arguments);
    (void)gdb.command("-environment-cd " + quoted(config.value("cwd", "")));
    for (const json &variable : config.value("environment", json::array())) {
        (void)gdb.command("-gdb-set environment " + variable.value("name", "") + "=" +
                          variable.value("value", ""));
    }
}

// "function: statement" of the place a stop record shows, the statement as
// the source has it on that line, without its indent and comment.
std::string stopped_at(const std::string &stop)
{
    std::ifstream source(std::string(SOURCE_DIR) + "/src/intro.cpp");
    std::stringstream text;
    text << source.rdbuf();
    const std::vector<std::string> lines = lines_of(text.str());
    const size_t line = std::strtoul(field(stop, "line").c_str(), nullptr, 10);
    const std::string statement = line >= 1 && line <= lines.size() ? lines[line - 1] : "";
    std::smatch m;
    (void)std::regex_match(statement, m, std::regex(R"(\s*(.*?)\s*(?://.*)?)"));
    return field(stop, "func") + ": " + m[1].str();
}

struct mi_case {
    bool through_server = false;
    debug_case run;
};

std::ostream &operator<<(std::ostream &os, const mi_case &c)
{
    return os << (c.through_server ? "through gdbserver, " : "") << c.run.what;
}

std::vector<mi_case> mi_cases()
{
    std::vector<mi_case> cases;
    for (const bool through_server : {false, true}) {
        std::ranges::transform(debug_runs(), std::back_inserter(cases), [&](const debug_case &run) {
            return mi_case{.through_server = through_server, .run = run};
        });
    }
    return cases;
}

class mi_test : public testing::TestWithParam<mi_case>
{
  protected:
    // Starts the run as the extension does, with a breakpoint at where, and
    // returns its first stop. Through gdbserver, the configuration connects
    // to the one started here for the run, on the port it picked instead of
    // the file's 2345.
    std::string run_to(const std::string &where)
    {
        const debug_case &c = GetParam().run;
        int port = 0;
        if (GetParam().through_server) {
            gdbserver.emplace("gdbserver", gdbserver_args(c.args));
            const std::string named = gdbserver->port(gdbserver_listening);
            if (named.empty()) {
                return "";
            }
            port = std::stoi(named);
        }
        set_up_as_the_extension_does(gdb, c, port);
        (void)gdb.command("-break-insert " + where);
        (void)gdb.command(gdbserver ? "-exec-continue" : "-exec-run");
        return gdb.stop();
    }

    std::optional<server> gdbserver; // ends after gdb
    mi_session gdb;
};

TEST_P(mi_test, shows_the_run_as_the_cpp_extension_does)
{
    const debug_case &c = GetParam().run;
    const std::string hit = run_to("-f greet");
    EXPECT_EQ(field(hit, "reason"), "breakpoint-hit") << hit;
    EXPECT_EQ(field(hit, "func"), "greet") << hit;
    const std::string name = c.args.empty() ? "0x0" : "0x_ \"" + c.args[0] + '"';
    EXPECT_EQ(masked_addresses(field(hit, "value")), name) << hit;
    std::vector<std::string> stack = functions(gdb.command("-stack-list-frames"));
    EXPECT_EQ(stack, (std::vector<std::string>{"greet", "main"}));
    EXPECT_EQ(masked_addresses(field(gdb.command("-stack-list-variables --simple-values"), "value")), name);

    const std::vector<std::string> constants{"known_name", "known_greeting", "stranger_greeting"};
    std::vector<std::string> values(constants.size());
    const auto evaluated = [&](const std::string &constant) {
        return field(gdb.command("-data-evaluate-expression " + constant), "value");
    };
    std::ranges::transform(constants, values.begin(), evaluated);
    EXPECT_EQ(values, constant_values());
    EXPECT_EQ(
        field(gdb.command("-data-evaluate-expression " + quoted("compute(-5, (executor_fn)abs)")), "value"),
        "5");

    // Out of greet with the action it returned, into the action, and a step
    // on in it that stays out of the sanitizer's printf.
    (void)gdb.command("-exec-finish");
    const std::string finished = gdb.stop();
    EXPECT_EQ(field(finished, "func"), "main") << finished;
    EXPECT_EQ(masked_addresses(field(finished, "return-value")),
              std::string("(void (*)(void)) 0x_ <") + c.action + "()>")
        << finished;
    for (int step = 0; step < 2; ++step) {
        (void)gdb.command("-exec-step");
        const std::string stepped = gdb.stop();
        EXPECT_EQ(field(stepped, "reason"), "end-stepping-range") << stepped;
        EXPECT_EQ(field(stepped, "func"), c.action) << stepped;
    }

    (void)gdb.command("-exec-continue");
    const std::string exited = gdb.stop();
    EXPECT_EQ(field(exited, "reason"), "exited-normally") << exited;
    EXPECT_TRUE(exited_zero(gdb.quit()));
    // The program writes straight to the terminal that gdb runs it in, here
    // before gdb's next record; or, through gdbserver, to the server's.
    const std::string out = gdb.all();
    const std::regex greeted(std::string("(^|\n)") + c.greeting + "[~=*^&]");
    EXPECT_EQ(std::regex_search(out, greeted), !gdbserver) << out;
    if (gdbserver) {
        const result served = gdbserver->end();
        EXPECT_TRUE(exited_zero(served.status)) << served.status << "\n" << served.err;
        EXPECT_EQ(served.out, c.greeting);
    }
}

// The run recorded from main on, as from the extension's debug console
// (-exec record full), and gone back over from the action that greet chose:
// out of it to its call in main, and back into greet, which still shows the
// name it was given. Stopping the record goes on forward from there, through
// the action's breakpoint again, to the end.
TEST_P(mi_test, goes_back_from_the_action_into_greet)
{
    const debug_case &c = GetParam().run;
    const std::string started = run_to("-t main");
    ASSERT_EQ(field(started, "func"), "main") << started;
    (void)gdb.command("-interpreter-exec console " + quoted("record full"));
    (void)gdb.command(std::string("-break-insert ") + c.action);
    (void)gdb.command("-exec-continue");
    const std::string hit = gdb.stop();
    EXPECT_EQ(field(hit, "reason"), "breakpoint-hit") << hit;
    EXPECT_EQ(field(hit, "func"), c.action) << hit;

    const std::vector<std::string> steps = expected_steps(c);
    const std::string name = c.args.empty() ? "0x0" : "0x_ \"" + c.args[0] + '"';
    (void)gdb.command("-exec-finish --reverse");
    const std::string called = gdb.stop();
    EXPECT_EQ(stopped_at(called), steps[1]) << called;
    // Back over greet's last two lines, the brace and the return: by MI's
    // step, then as typed in the debug console (-exec reverse-step).
    const std::vector<std::pair<std::string, std::string>> back{
        {"-exec-step --reverse", steps[4]},
        {"-interpreter-exec console " + quoted("reverse-step"), steps[3]}};
    for (const auto &[command, expected] : back) {
        (void)gdb.command(command);
        const std::string stepped = gdb.stop();
        EXPECT_EQ(field(stepped, "reason"), "end-stepping-range") << stepped;
        EXPECT_EQ(stopped_at(stepped), expected) << stepped;
        EXPECT_EQ(masked_addresses(field(stepped, "value")), name) << stepped;
        EXPECT_EQ(functions(gdb.command("-stack-list-frames")), (std::vector<std::string>{"greet", "main"}));
        EXPECT_EQ(masked_addresses(field(gdb.command("-stack-list-variables --simple-values"), "value")),
                  name);
    }

    (void)gdb.command("-interpreter-exec console " + quoted("record stop"));
    (void)gdb.command("-exec-continue");
    const std::string again = gdb.stop();
    EXPECT_EQ(field(again, "reason"), "breakpoint-hit") << again;
    EXPECT_EQ(field(again, "func"), c.action) << again;
    (void)gdb.command("-exec-continue");
    const std::string exited = gdb.stop();
    EXPECT_EQ(field(exited, "reason"), "exited-normally") << exited;
    EXPECT_TRUE(exited_zero(gdb.quit()));
    const std::string out = gdbserver ? gdbserver->end().out : gdb.all();
    EXPECT_EQ(written(out, c.greeting), 1U) << out;
}

INSTANTIATE_TEST_SUITE_P(runs, mi_test, testing::ValuesIn(mi_cases()));

} // namespace
