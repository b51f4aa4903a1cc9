// The program as editors show it: each debug adapter of the release driven
// over the Debug Adapter Protocol with its configuration from
// .vscode/launch.json, as an editor sends it.

#include "debug_runs.hpp"
#include "differences.hpp"
#include "engine.hpp"
#include "guide.hpp"
#include "known_faults.hpp"
#include "process.hpp"
#include "report.hpp"
#include "server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using nlohmann::json;

struct adapter {
    const char *name = nullptr;
    std::vector<std::string> command;
    const char *type = nullptr;     // its configurations' type in launch.json
    const char *launch = nullptr;   // the name of the configuration that starts the program
    const char *attach = nullptr;   // and of the one that connects to a server
    const char *platform = nullptr; // and of the one that launches it through lldb-server as a platform
    const char *server = nullptr;   // that server
    const char *compute = nullptr;  // how its evaluate calls compute with libc's abs
    bool shows_return = false;      // shows what a function returned after stepping out
    bool shows_greeting = false;    // delivers output that ends no line
    const char *tool = nullptr;     // the adapter's word in the list of known faults, with its release
};

// The adapters this build tests, as configure found them.
std::vector<adapter> adapters()
{
    // lldb-vscode, as LLVM named the adapter until 18, takes no server's
    // address, so its configuration connects with a command.
    const std::string_view path(LLDB_DAP);
    const bool lldb_vscode = path.substr(path.rfind('/') + 1).starts_with("lldb-vscode");
    std::vector<adapter> found{{.name = "lldb",
                                .command = {LLDB_DAP},
                                .type = "lldb-dap",
                                .launch = "intro: lldb-dap",
                                .attach = lldb_vscode ? "intro: lldb-vscode 14, through lldb-server"
                                                      : "intro: lldb-dap, through lldb-server",
                                .platform = "intro: lldb-dap, through lldb-server platform",
                                .server = "lldb-server",
                                .compute = "executor_fn f = (executor_fn)abs; compute(-5, f)",
                                .shows_return = false,
                                .shows_greeting = true,
                                .tool = "lldb-dap"}};
    if (GDB_DAP) {
        // gdb's adapter takes no commands from the configuration; the README
        // gives this command line to editors.
        found.push_back({.name = "gdb",
                         .command = {"gdb", "-i=dap", "-iex", "skip -gfi libsanitizer/*/*"},
                         .type = "gdb",
                         .launch = "intro: gdb -i=dap",
                         .attach = "intro: gdb -i=dap, through gdbserver",
                         .server = "gdbserver",
                         .compute = "compute(-5, (executor_fn)abs)",
                         .shows_return = true,
                         .shows_greeting = false,
                         .tool = "gdb"});
    }
    return found;
}

// An adapter process and the messages it has sent.
class session
{
  public:
    // lldb_release names the release of the lldb that the adapter runs,
    // whose traceback it may send: the machine's.
    explicit session(const std::vector<std::string> &command,
                     std::vector<std::string> environment = child_environment(),
                     std::string lldb_release = release_word("lldb"))
        : lldb_release_(std::move(lldb_release))
    {
        const std::vector<std::string> rest(command.begin() + 1, command.end());
        child_ = spawn(command[0], rest, out_to::pipe, "", std::move(environment), true);
        log_.open(log_path_, std::ios::binary);
    }
    session(const session &) = delete;
    session &operator=(const session &) = delete;
    ~session()
    {
        if (!ended_) {
            (void)kill(child_.pid, SIGKILL);
            (void)waitpid(child_.pid, nullptr, 0);
            for (int fd : {child_.in, child_.out, child_.err}) {
                if (fd != -1) {
                    (void)close(fd);
                }
            }
        }
    }

    int send(const std::string &command, const json &arguments = json::object())
    {
        const json message{
            {"seq", ++seq_}, {"type", "request"}, {"command", command}, {"arguments", arguments}};
        const std::string body = message.dump();
        const std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        log_ << "--> " << body << '\n' << std::flush;
        EXPECT_EQ(write(child_.in, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()))
            << command;
        return seq_;
    }

    // The response to request seq; a null json when none came in time.
    json response(int seq)
    {
        return take([&](const json &m) {
            return m.value("type", "") == "response" && m.value("request_seq", 0) == seq;
        });
    }

    // Sends a request and returns its body, failing the test if it failed
    // or no answer came in time.
    json request(const std::string &command, const json &arguments = json::object())
    {
        const size_t before = seen_.size();
        const json r = response(send(command, arguments));
        if (r.is_null()) {
            ADD_FAILURE() << "no answer to " << command << " within " << answer_time.count() * time_factor
                          << " s; " << sent_since(before);
            return json::object();
        }
        EXPECT_TRUE(r.value("success", false)) << command << ": " << r.dump();
        return r.value("body", json::object());
    }

    // What the adapter has sent after the first count messages, for a
    // failure's message.
    [[nodiscard]] std::string sent_since(size_t count) const
    {
        std::string text = "the adapter sent";
        for (size_t i = count; i < seen_.size(); ++i) {
            text += "\n  " + seen_[i].dump();
        }
        text += count == seen_.size() ? " nothing" : "";
        if (child_.out == -1) {
            text += "\nand closed its output";
        }
        text += err_.empty() ? "" : "\nand wrote on stderr:\n" + err_;
        return text + "\n(the whole exchange, both ways, is in " + log_path_.string() + ")";
    }

    [[nodiscard]] size_t sent() const
    {
        return seen_.size();
    }

    // Whether the adapter has closed its output, as it does when it ends.
    [[nodiscard]] bool closed() const
    {
        return child_.out == -1;
    }

    // What the adapter has sent after the first count messages, as it sent
    // them, one to a line: the adapter's own words, for a known fault's
    // matcher.
    [[nodiscard]] std::string messages_since(size_t count) const
    {
        std::string text;
        for (size_t i = count; i < seen_.size(); ++i) {
            text += seen_[i].dump() + "\n";
        }
        return text;
    }

    // The adapter's last answer to a request of that command; a null json
    // where it answered none.
    [[nodiscard]] json last_answer(const std::string &command) const
    {
        for (size_t i = seen_.size(); i > 0; --i) {
            const json &m = seen_[i - 1];
            if (m.value("type", "") == "response" && m.value("command", "") == command) {
                return m;
            }
        }
        return {};
    }

    // Whether a response to request seq has come, and if so, whether it succeeded.
    [[nodiscard]] std::optional<bool> answered(int seq) const
    {
        const auto r = std::ranges::find_if(seen_, [&](const json &m) {
            return m.value("type", "") == "response" && m.value("request_seq", 0) == seq;
        });
        return r == seen_.end() ? std::nullopt : std::optional(r->value("success", false));
    }

    // Drops the events not yet taken, so that the next stop waited for is one
    // that comes after this.
    void forget_events()
    {
        std::erase_if(pending_, [](const json &m) { return m.value("type", "") == "event"; });
    }

    // Drops the repeats, not yet taken, of a message already taken.
    void forget(const json &message)
    {
        std::erase(pending_, message);
    }

    // Drops the stopped events, not yet taken, whose body is this one; the
    // first of them, or a null json where there was none.
    json forget_stop(const json &body)
    {
        const auto is_it = [&](const json &m) {
            return m.value("event", "") == "stopped" && m.value("body", json::object()) == body;
        };
        const auto first = std::ranges::find_if(pending_, is_it);
        json dropped = first == pending_.end() ? json() : *first;
        std::erase_if(pending_, is_it);
        return dropped;
    }

    // The next event of that name; a null json when none came in time.
    json event(const std::string &name)
    {
        return take(
            [&](const json &m) { return m.value("type", "") == "event" && m.value("event", "") == name; });
    }

    // The initialized event, as the adapter asks for breakpoints after the
    // launch or attach request seq; or that request's answer, if it failed
    // first; a null json when neither came in time.
    json initialized_or_refused(int seq)
    {
        return take([&](const json &m) {
            return (m.value("type", "") == "event" && m.value("event", "") == "initialized") ||
                   (m.value("type", "") == "response" && m.value("request_seq", 0) == seq &&
                    !m.value("success", false));
        });
    }

    // The next stopped or exited event; a null json when neither came in time.
    json stop_or_exit()
    {
        return take([&](const json &m) {
            const std::string name = m.value("event", "");
            return m.value("type", "") == "event" && (name == "stopped" || name == "exited");
        });
    }

    // All that output events of the category have carried so far.
    [[nodiscard]] std::string output(const std::string &category) const
    {
        std::string text;
        for (const json &m : seen_) {
            const json body = m.value("body", json::object());
            if (m.value("event", "") == "output" && body.value("category", "") == category) {
                text += body.value("output", "");
            }
        }
        return text;
    }

    // Closes the adapter's input and waits for it to end, killing it when it
    // does not in time.
    result end()
    {
        ended_ = true;
        (void)close(child_.in);
        const auto deadline = deadline_after(answer_time);
        while (read_until(deadline)) {
        }
        result r;
        while (waitpid(child_.pid, &r.status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the adapter did not end";
                (void)kill(child_.pid, SIGKILL);
                (void)waitpid(child_.pid, &r.status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // What it wrote last on stderr, as long as nothing it left behind keeps the pipe open.
        pollfd err{.fd = child_.err, .events = POLLIN, .revents = 0};
        const size_t had = err_.size();
        while (child_.err != -1 && poll(&err, 1, 1000) > 0 && read_some(child_.err, err_)) {
        }
        log_ << (err_.size() > had ? "stderr: " + err_.substr(had) : "") << "ended with status " << r.status
             << '\n'
             << std::flush;
        for (int fd : {child_.out, child_.err}) {
            if (fd != -1) {
                (void)close(fd);
            }
        }
        r.err = err_;
        return r;
    }

  private:
    std::string lldb_release_;
    child child_;
    std::filesystem::path log_path_ = kept_file("dap");
    std::ofstream log_;
    int seq_ = 0;
    bool ended_ = false;
    std::string in_;
    std::string err_;
    std::deque<json> pending_;
    std::vector<json> seen_;

    template <typename Match> json take(const Match &match)
    {
        const auto deadline = deadline_after(answer_time);
        for (;;) {
            const auto m = std::ranges::find_if(pending_, match);
            if (m != pending_.end()) {
                json found = *m;
                pending_.erase(m);
                return found;
            }
            if (!read_until(deadline)) {
                return nullptr;
            }
        }
    }

    // Reads what the adapter sends until a whole message has come, the
    // adapter has closed its output, or the deadline; false unless a message came.
    bool read_until(std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            constexpr std::string_view length_field = "Content-Length: ";
            // Debian 12's lldb-vscode sends its traceback as output events,
            // but the first line of it, now and then, straight onto its
            // output, wherever that stands, a header's middle not excepted.
            // A message's text has no line break of its own, so the line is
            // taken out wherever it stands.
            constexpr std::string_view traceback_line = "Traceback (most recent call last):\n";
            for (size_t at = in_.find(traceback_line); at != std::string::npos;
                 at = in_.find(traceback_line)) {
                in_.erase(at, traceback_line.size());
                log_ << "outside the protocol: " << traceback_line << std::flush;
                constexpr std::string_view traceback = "debian-12s-lldb-prints-a-python-traceback";
                EXPECT_TRUE(known_fault({.fault = traceback,
                                         .tool = "lldb",
                                         .seen = std::string(traceback_line),
                                         .release = lldb_release_}));
            }
            // Anything else before a message's header is no part of the
            // protocol; but for the traceback's event, which now and then
            // comes with no header of its own, after a line break, or with
            // its header's length alone, as busy runs showed: a length that
            // is the event's own.
            if (const size_t start = in_.find(length_field); start != 0 && start != std::string::npos) {
                static const std::regex headless(
                    R"(\s*(?:(\d+)\r\n\r\n)?(\{"body":\{"category":"console","output":"Traceback \(most recent call last\):\\n[^\n]*\})\s*)");
                std::smatch headless_event;
                const std::string outside = in_.substr(0, start);
                if (std::regex_match(outside, headless_event, headless) &&
                    (!headless_event[1].matched ||
                     headless_event[1].str() == std::to_string(headless_event[2].length()))) {
                    const json message = json::parse(headless_event[2].str());
                    log_ << "outside the protocol, with no header: " << headless_event[0] << '\n'
                         << std::flush;
                    EXPECT_TRUE(known_fault({.fault = "debian-12s-lldb-prints-a-python-traceback",
                                             .tool = "lldb",
                                             .seen = message["body"].value("output", ""),
                                             .release = lldb_release_}));
                    in_.erase(0, start);
                    pending_.push_back(message);
                    seen_.push_back(message);
                    return true;
                }
                ADD_FAILURE() << "the adapter wrote outside the protocol:\n" << in_.substr(0, start);
                log_ << "outside the protocol: " << in_.substr(0, start) << '\n' << std::flush;
                in_.erase(0, start);
            }
            const size_t head = in_.find("\r\n\r\n");
            if (head != std::string::npos && in_.starts_with(length_field)) {
                const size_t length = std::stoul(in_.substr(length_field.size(), head - length_field.size()));
                if (in_.size() >= head + 4 + length) {
                    const json message = json::parse(in_.substr(head + 4, length));
                    log_ << "<-- " << in_.substr(head + 4, length) << '\n' << std::flush;
                    in_.erase(0, head + 4 + length);
                    pending_.push_back(message);
                    seen_.push_back(message);
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || child_.out == -1) {
                return false;
            }
            std::array<pollfd, 2> fds{{{.fd = child_.out, .events = POLLIN, .revents = 0},
                                       {.fd = child_.err, .events = POLLIN, .revents = 0}}};
            if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) {
                continue;
            }
            const size_t had = err_.size();
            if (fds[1].revents != 0 && !read_some(child_.err, err_)) {
                (void)close(child_.err);
                child_.err = -1;
            }
            if (err_.size() > had) {
                log_ << "stderr: " << err_.substr(had) << std::flush;
            }
            if (fds[0].revents != 0 && !read_some(child_.out, in_)) {
                (void)close(child_.out);
                child_.out = -1;
            }
        }
    }
};

// A function's plain name as an adapter shows it: "::greet(char *)" is greet.
// lldb-vscode 14 writes a function of the global namespace with its scope
// and parameters, later adapters without; either names the one function,
// so the name is read the same way on every release, and what each shows
// is held to the editors' page by its rows in tests/differences.hpp.
std::string plain(const std::string &shown)
{
    return std::regex_replace(shown, std::regex(R"(^(?:::)?(\w+).*$)"), "$1");
}

std::vector<std::string> frames(session &s, int thread)
{
    const json stack = s.request("stackTrace", {{"threadId", thread}}).value("stackFrames", json::array());
    std::vector<std::string> names(stack.size());
    std::ranges::transform(stack, names.begin(),
                           [](const json &frame) { return plain(frame.value("name", "")); });
    return names;
}

// The top frame's name, or what shows that there is none.
std::string top(const std::vector<std::string> &names)
{
    return names.empty() ? "(no frame)" : names.front();
}

// The id of the top frame.
int top_frame(session &s, int thread)
{
    const json stack = s.request("stackTrace", {{"threadId", thread}, {"levels", 1}});
    const json shown = stack.value("stackFrames", json::array());
    EXPECT_FALSE(shown.empty()) << "no frames: " << stack.dump();
    return shown.empty() ? 0 : shown[0].value("id", 0);
}

// The variables of every scope of the top frame: name to value.
std::map<std::string, std::string> variables(session &s, int thread)
{
    std::map<std::string, std::string> found;
    const json scopes = s.request("scopes", {{"frameId", top_frame(s, thread)}});
    for (const json &scope : scopes.value("scopes", json::array())) {
        const json vars =
            s.request("variables", {{"variablesReference", scope.value("variablesReference", 0)}});
        const auto named = [](const json &v) { return std::pair{v.value("name", ""), v.value("value", "")}; };
        std::ranges::transform(vars.value("variables", json::array()), std::inserter(found, found.end()),
                               named);
    }
    return found;
}

// What the watch panel shows for the expression in the top frame.
std::string watched(session &s, int thread, const std::string &expression)
{
    const json r = s.request(
        "evaluate", {{"expression", expression}, {"frameId", top_frame(s, thread)}, {"context", "watch"}});
    return r.value("result", "");
}

std::optional<std::string> value_of(const std::map<std::string, std::string> &vars, const std::string &name)
{
    const auto found = vars.find(name);
    return found == vars.end() ? std::nullopt : std::optional(found->second);
}

// How lldb's adapters are known to misbehave through lldb-server, at times,
// as the program goes on from its first stop: they may show a stop of the
// dynamic loader's that lldb goes on from by itself, with no reason and no
// frames left by the time they are asked for (lldb-vscode 14, lldb-dap 19);
// lldb-dap 19 may then show a SIGSTOP of lldb-server's own as the program's
// stop, and a person goes on from there.
bool is_loader_stop(session &s, const json &stop)
{
    const json body = stop.is_null() ? json::object() : stop.value("body", json::object());
    return !stop.is_null() && !body.contains("reason") && frames(s, body.value("threadId", 0)).empty();
}

// Or, through a server on a busy machine, the same stop with the frames of
// the dynamic loader's rendezvous, where lldb-vscode 14 stops as the
// program's libraries load.
bool is_loader_stop_with_frames(session &s, const json &stop)
{
    const json body = stop.is_null() ? json::object() : stop.value("body", json::object());
    if (stop.is_null() || body.contains("reason")) {
        return false;
    }
    const std::vector<std::string> stack = frames(s, body.value("threadId", 0));
    return !stack.empty() && stack.front().find("_dl_debug_state") != std::string::npos;
}

bool is_sigstop(const json &stop)
{
    const json body = stop.is_null() ? json::object() : stop.value("body", json::object());
    return body.value("reason", "") == "exception" && body.value("description", "") == "signal SIGSTOP";
}

// How the adapter reaches the program: it starts it, it attaches to a server
// that holds it, or it starts it through lldb-server as a platform.
enum class route : std::uint8_t { local, server, platform };

struct dap_case {
    adapter with;
    route by = route::local;
    debug_case run;
};

std::ostream &operator<<(std::ostream &os, const dap_case &c)
{
    const std::string through = c.by == route::server     ? " through " + std::string(c.with.server)
                                : c.by == route::platform ? std::string(" through lldb-server platform")
                                                          : "";
    return os << c.with.name << through << ", " << c.run.what;
}

std::vector<dap_case> dap_cases()
{
    std::vector<dap_case> cases;
    for (const adapter &a : adapters()) {
        for (const route by : {route::local, route::server, route::platform}) {
            if (by == route::platform && a.platform == nullptr) {
                continue;
            }
            const auto with_a = [&](const debug_case &run) {
                return dap_case{.with = a, .by = by, .run = run};
            };
            std::ranges::transform(debug_runs(), std::back_inserter(cases), with_a);
        }
    }
    return cases;
}

class dap_test : public testing::TestWithParam<dap_case>
{
};

// How lldb-vscode 14 is known to lose the dynamic loader at times, launching
// through a platform, about once in 500 launches, most often after it has
// shown the program's start as an exception that it does not describe: lldb
// then goes on without the program's load address, so the breakpoint in
// greet is never hit and the program runs to its end, or is hit in the
// loader instead, with no frame of the program; or without libc, whose abs
// it does not know at the stop in greet. A person starts the session again.
constexpr std::string_view abs_unknown = "use of undeclared identifier 'abs'";

// The loader lost, as the adapter showed it.
sighting lost_loader(const adapter &a, const std::string &seen)
{
    return {.fault = "lldb-vscode-14-loses-the-dynamic-loader", .tool = a.tool, .seen = seen};
}

// A session started as an editor starts it: initialize, the launch or
// attach, and once the adapter asks for breakpoints (gdb answers the launch
// only then), a function breakpoint on greet and the end of the
// configuration. The answer to the launch, or null where the adapter never
// asked or never answered, each said as a failure.
json started_to_greet(session &s, const std::string &request, const json &launch,
                      const std::string &adapter_id)
{
    s.request("initialize", {{"clientID", "vscode"},
                             {"adapterID", adapter_id},
                             {"linesStartAt1", true},
                             {"columnsStartAt1", true},
                             {"pathFormat", "path"}});
    const size_t before_launch = s.sent();
    const int launched = s.send(request, launch);
    const json asked = s.initialized_or_refused(launched);
    if (!asked.is_object() || asked.value("event", "") != "initialized") {
        ADD_FAILURE() << adapter_id << " never asked for breakpoints; " << s.sent_since(before_launch);
        return nullptr;
    }
    s.request("setFunctionBreakpoints", {{"breakpoints", {{{"name", "greet"}}}}});
    s.request("configurationDone");
    json answer = s.response(launched);
    if (answer.is_null()) {
        ADD_FAILURE() << "no answer to " << request << " within " << answer_time.count() * time_factor
                      << " s; " << s.sent_since(before_launch);
    }
    return answer;
}

// The configuration of the file's for the run, as the adapter takes it:
// without what only the editor reads, on the port of the server started
// for it, and with the run's arguments where the adapter starts the program.
json configuration_for(const dap_case &run, const std::string &port)
{
    const adapter &a = run.with;
    const bool remote = run.by == route::server;
    const char *configuration = run.by == route::server     ? a.attach
                                : run.by == route::platform ? a.platform
                                                            : a.launch;
    json launch = launch_configuration(configuration, port.empty() ? 0 : std::stoi(port));
    EXPECT_EQ(launch.value("request", ""), remote ? "attach" : "launch");
    for (const char *editor_only : {"name", "type", "preLaunchTask"}) {
        launch.erase(editor_only);
    }
    if (!remote) {
        launch["args"] = run.run.args;
    }
    return launch;
}

// The faults of lldb's adapters that the run may meet on its way.
void may_meet_on_the_way(const dap_case &run)
{
    const adapter &a = run.with;
    if (!std::string_view(a.tool).starts_with("lldb")) {
        return;
    }
    const std::string release = release_word(a.tool);
    may_meet(release_word("lldb"), {"debian-12s-lldb-prints-a-python-traceback"});
    may_meet(release, {"lldbs-adapters-crash-on-disconnect", "lldb-crashes-as-it-launches-or-quits"});
    if (run.by == route::server) {
        may_meet(release, {"lldbs-adapters-show-a-servers-first-stop-twice"});
    }
    if (run.by != route::local) {
        may_meet(release, {"lldbs-adapters-stop-with-no-reason-through-a-server"});
    }
    if (run.by == route::platform) {
        may_meet(release, {"lldb-vscode-14-loses-the-dynamic-loader"});
    }
}

// The server holds the program at its first instruction, and the adapter
// shows it stopped there; a person goes on from there. lldb's adapters may
// show that stop twice, the second time before they answer the continue:
// lldb-vscode 14 and lldb-dap 21 as it was, lldb-dap 22 once with the
// reason "entry" and once as the exception it is, "signal SIGSTOP", in
// either order. hit is that first stop, and becomes the next one.
void past_the_servers_first_stop(session &s, const adapter &a, json &hit)
{
    ASSERT_FALSE(hit.is_null()) << a.name << " never showed the server's first stop";
    const json server_stop = hit;
    const json first_stop = hit.value("body", json::object());
    const int first = first_stop.value("threadId", 0);
    s.request("continue", {{"threadId", first}});
    s.forget(hit);
    for (const char *reason : {"entry", "exception"}) {
        json again = hit.value("body", json::object());
        again["reason"] = reason;
        if (const json shown_again = s.forget_stop(again); !shown_again.is_null()) {
            EXPECT_TRUE(known_fault({.fault = "lldbs-adapters-show-a-servers-first-stop-twice",
                                     .tool = a.tool,
                                     .seen = hit.dump() + "\n" + shown_again.dump()}));
        }
    }
    hit = s.event("stopped");
    // Or just after the answer, on a busy machine: gone on from too.
    const json body = hit.is_null() ? json::object() : hit.value("body", json::object());
    const std::string reason = body.value("reason", "");
    if ((reason == "entry" || reason == "exception") && body.value("threadId", 0) == first &&
        body.value("description", "") == first_stop.value("description", "") &&
        known_fault({.fault = "lldbs-adapters-show-a-servers-first-stop-twice",
                     .tool = a.tool,
                     .seen = server_stop.dump() + "\n" + hit.dump()})) {
        s.request("continue", {{"threadId", first}});
        hit = s.event("stopped");
    }
}

// From the stop in the action on to the end: the program exits with status
// 0, the adapter ends cleanly on disconnect, or as lldb's adapters are
// known to crash, and so does the server started for the run.
void on_to_the_end(session &s, const dap_case &run, int thread, std::optional<server> &started)
{
    const adapter &a = run.with;
    const debug_case &c = run.run;
    const route by = run.by;
    // On to the end: the program exits with status 0.
    const size_t before_end = s.sent();
    const int continued = s.send("continue", {{"threadId", thread}});
    const json exited = s.event("exited");
    ASSERT_FALSE(exited.is_null()) << "the program did not exit; " << s.sent_since(before_end);
    EXPECT_EQ(exited.value("body", json::object()).value("exitCode", -1), 0);
    EXPECT_FALSE(s.event("terminated").is_null()) << s.sent_since(before_end);
    // What the user sees in the debug console: from gdb's adapter, its own
    // messages and, since the greeting ends no line, never the greeting;
    // through gdbserver, the greeting is on the server's side.
    if (a.shows_greeting) {
        EXPECT_EQ(s.output("stdout"), c.greeting);
    } else {
        EXPECT_EQ(s.output("stdout").find(c.greeting), std::string::npos) << s.output("stdout");
    }

    const int disconnected = s.send("disconnect");
    (void)s.response(disconnected); // or the adapter's end, whichever comes first
    const result ended = s.end();
    const std::string how = "after disconnect the adapter ended with status " + std::to_string(ended.status) +
                            "; " + s.sent_since(before_end) + "\nits stderr:\n" + ended.err;
    // lldb's adapters, aborting as they end, write only lines of
    // libstdc++'s own, or send what they write as output; or write nothing.
    // What they sent from the continue on, what they wrote, and the signal
    // that ended them, by the C library's name for it as a shell prints it,
    // tell it.
    constexpr std::string_view crash = "lldbs-adapters-crash-on-disconnect";
    const std::string told =
        s.messages_since(before_end) + ended.err +
        (WIFSIGNALED(ended.status) ? std::string(strsignal(WTERMSIG(ended.status))) + "\n" : "");
    const std::vector<std::string> err_lines = lines_of(ended.err);
    const bool known_abort =
        WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGABRT &&
        std::ranges::all_of(err_lines, [&](const std::string &l) { return shows_fault(crash, l); }) &&
        shows_fault(crash, told) && known_fault({.fault = crash, .tool = a.tool, .seen = told});
    if (!known_abort) {
        EXPECT_TRUE(exited_zero(ended.status) && ended.err.empty()) << how;
        EXPECT_EQ(s.answered(disconnected), std::optional(true)) << how;
    }
    // Each request is answered, and answered well, but for lldb's late
    // answer to continue: what it sent instead, the program's exit, tells it.
    const std::optional<bool> continue_answer = s.answered(continued);
    EXPECT_TRUE(continue_answer.has_value() ? *continue_answer
                                            : known_fault({.fault = crash, .tool = a.tool, .seen = told}))
        << "continue: " << how;

    if (started) {
        // Nothing was put where the server works, where another run's copy would be.
        const std::string left = started->listing();
        EXPECT_TRUE(left.empty()) << "files were put where the server works:" << left;
        const result served = started->end();
        EXPECT_TRUE(exited_zero(served.status) || (by == route::platform && crashed_as_it_exited(served)))
            << a.server << ": " << served.status << "\n"
            << served.err;
        // lldb-server passes the program's output on; gdbserver's program
        // writes on the server's side.
        if (std::string(a.server) == "lldb-server") {
            EXPECT_EQ(served.out.find(c.greeting), std::string::npos) << served.out;
        } else {
            EXPECT_EQ(served.out, c.greeting) << a.server;
        }
    }
}

// Past lldb's known stops on the way through a server, as a person goes
// past them, from hit, which becomes the first stop after them: cut_short
// says where lldb-vscode 14 lost the loader on the way.
void past_the_loaders_stops(session &s, const dap_case &run, json &hit, size_t before_launch,
                            std::optional<sighting> &cut_short)
{
    const adapter &a = run.with;
    const route by = run.by;
    // The stops: a stop with no reason and no frames (or, busy, the loader's
    // rendezvous alone), which lldb goes on from by itself, then at times one that a person goes on from, as
    // "signal SIGSTOP" (lldb-dap 19) or an exception that it does not describe (lldb-vscode 14). lldb-vscode
    // 14, launching through a platform, shows both kinds as the program starts, in either order, the first
    // with frames or without; or, as the second, a stop of reason "step" in the dynamic loader's start, which
    // a person goes on from too. There, too, lldb-vscode 14 may lose the loader, as above. Each of these
    // forms is taken, whatever the adapter, as the fault of the list's that it is, and the list says on which
    // releases it is known.
    const bool may_lose = by == route::platform;
    const auto known_stop = [&](const std::string &seen) {
        return known_fault(
            {.fault = "lldbs-adapters-stop-with-no-reason-through-a-server", .tool = a.tool, .seen = seen});
    };
    json loader_stop; // the last stop with no reason that lldb went on from
    for (bool after_loader = false; by != route::local;
         hit = by == route::platform ? s.stop_or_exit() : s.event("stopped")) {
        const json body = hit.is_null() ? json::object() : hit.value("body", json::object());
        const bool undescribed = body.value("reason", "") == "exception" && !body.contains("description");
        if (!hit.is_null() && hit.value("event", "") == "exited") {
            ASSERT_TRUE(may_lose) << a.name << " never stopped at greet; " << s.sent_since(before_launch);
            cut_short = lost_loader(a, s.messages_since(before_launch));
            return;
        }
        if (by == route::platform && !hit.is_null() && !body.contains("reason") && known_stop(hit.dump())) {
            continue;
        }
        const bool loader_step = by == route::platform && body.value("reason", "") == "step" &&
                                 std::ranges::count(frames(s, body.value("threadId", 0)), "_dl_start") == 1;
        // A step is the loader's by the stack that the adapter gave for it,
        // and a SIGSTOP by the stop with no reason before it.
        const std::string told = loader_step                       ? s.last_answer("stackTrace").dump()
                                 : after_loader && is_sigstop(hit) ? loader_stop.dump() + "\n" + hit.dump()
                                                                   : hit.dump();
        if (((by == route::platform && (undescribed || loader_step)) ||
             (after_loader && (undescribed || is_sigstop(hit)))) &&
            known_stop(told)) {
            after_loader = false;
            s.request("continue", {{"threadId", body.value("threadId", 0)}});
        } else if ((is_loader_stop(s, hit) || (by == route::server && is_loader_stop_with_frames(s, hit))) &&
                   known_stop(hit.dump())) {
            after_loader = true;
            loader_stop = hit;
        } else {
            break;
        }
    }
}

// From the stop in greet: out of it, back in main with the action that it
// returned, then into the action, and a step on in it.
void out_of_greet_into_the_action(session &s, const dap_case &run, int thread)
{
    const adapter &a = run.with;
    const debug_case &c = run.run;
    // Out of greet, back in main with the action it returned.
    s.forget_events(); // gdb stops and goes on for a call in an expression
    s.request("stepOut", {{"threadId", thread}});
    ASSERT_FALSE(s.event("stopped").is_null()) << "no stop after stepping out";
    EXPECT_EQ(top(frames(s, thread)), "main");
    const std::optional<std::string> returned = value_of(variables(s, thread), "(return)");
    if (a.shows_return) {
        EXPECT_TRUE(returned && returned->ends_with(std::string(" <") + c.action + "()>"))
            << returned.value_or("");
    } else {
        EXPECT_FALSE(returned) << returned.value_or("");
    }

    // Into the action, and a step on in it that stays out of the sanitizer's
    // printf.
    s.forget_events();
    s.request("stepIn", {{"threadId", thread}});
    ASSERT_FALSE(s.event("stopped").is_null()) << "no stop after stepping in";
    EXPECT_EQ(top(frames(s, thread)), c.action);
    s.forget_events();
    s.request("stepIn", {{"threadId", thread}});
    ASSERT_FALSE(s.event("stopped").is_null()) << "no stop after stepping in";
    EXPECT_EQ(top(frames(s, thread)), c.action);
}

// The run as the editor shows it; cut_short says how lldb-vscode 14 lost
// the loader as above, where it did, and nothing of the run was checked
// after that.
void show_the_run(const dap_case &run, std::optional<sighting> &cut_short)
{
    const adapter &a = run.with;
    const debug_case &c = run.run;
    const route by = run.by;
    const bool remote = by == route::server;
    // Through a server, the configuration connects to the one started here
    // for the run, on the port it picked instead of the file's 2345.
    std::optional<server> started;
    std::string port;
    if (remote && std::string(a.server) == "lldb-server" && !randomisation_can_be_turned_off()) {
        GTEST_SKIP() << lldb_server_refused;
    }
    if (remote) {
        const bool gdb = std::string(a.server) == "gdbserver";
        started.emplace(a.server, gdb ? gdbserver_args(c.args) : lldb_server_args(c.args));
        port = started->port(gdb ? gdbserver_listening : nullptr);
        ASSERT_FALSE(port.empty());
    }
    if (by == route::platform) {
        started.emplace("lldb-server", lldb_platform_args());
        port = started->port();
        ASSERT_FALSE(port.empty());
    }
    json launch = configuration_for(run, port);
    const std::string request = launch.value("request", "");
    launch.erase("request");

    may_meet_on_the_way(run);
    session s(a.command);
    const size_t before_launch = s.sent();
    // A launch or attach that failed is said at once, in the adapter's words.
    const json launch_response = started_to_greet(s, request, launch, a.type);
    ASSERT_FALSE(launch_response.is_null());
    ASSERT_TRUE(launch_response.value("success", false))
        << a.name << " could not " << request << ": "
        << launch_response.value("message", launch_response.dump());

    json hit = s.event("stopped");
    // No stop, where the adapter sent its crash report and closed its
    // output, is lldb's crash as it launches, which a person meets by
    // starting again.
    const auto crashed = [&] {
        constexpr std::string_view crash = "lldb-crashes-as-it-launches-or-quits";
        const std::string seen = s.messages_since(before_launch);
        if (hit.is_null() && s.closed() && shows_fault(crash, seen)) {
            cut_short = sighting{.fault = crash, .tool = a.tool, .seen = seen};
        }
        return cut_short.has_value();
    };
    if (crashed()) {
        return;
    }
    if (remote) {
        past_the_servers_first_stop(s, a, hit);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
    past_the_loaders_stops(s, run, hit, before_launch, cut_short);
    if (testing::Test::HasFatalFailure() || cut_short.has_value() || crashed()) {
        return;
    }
    const bool may_lose = by == route::platform;
    ASSERT_FALSE(hit.is_null()) << a.name << " never stopped at greet; " << s.sent_since(before_launch);
    ASSERT_EQ(hit.value("body", json::object()).value("reason", ""), "breakpoint")
        << s.sent_since(before_launch);
    const int thread = hit.value("body", json::object()).value("threadId", 0);
    std::vector<std::string> stack = frames(s, thread);
    const auto program_frame = [](const std::string &f) { return f == "greet" || f == "main"; };
    // Lost, the loader may also take greet's breakpoint at an address of
    // its own, under which main still calls.
    if (may_lose && (std::ranges::none_of(stack, program_frame) || top(stack) != "greet")) {
        cut_short = lost_loader(a, hit.dump() + "\n" + s.last_answer("stackTrace").dump());
        return;
    }
    stack.resize(std::min<size_t>(stack.size(), 2));
    EXPECT_EQ(stack, (std::vector<std::string>{"greet", "main"}));
    // Through a server, the program that stopped is the server's, started from
    // the program's own file, not from a copy.
    if (started) {
        EXPECT_TRUE(started->runs(INTRO_PATH)) << "the server runs no process of " << INTRO_PATH;
    }

    // name with its string, or the null pointer when there is no argument.
    const std::string name = value_of(variables(s, thread), "name").value_or("(not shown)");
    const std::regex name_shown(c.args.empty() ? "0x0+" : R"((?:0x[0-9a-f]+ )?")" + c.args[0] + '"');
    EXPECT_TRUE(std::regex_match(name, name_shown)) << name;

    const std::vector<std::string> constants{"known_name", "known_greeting", "stranger_greeting"};
    const std::vector<std::string> wanted = constant_values();
    for (size_t k = 0; k < constants.size(); ++k) {
        const std::string value = watched(s, thread, constants[k]);
        EXPECT_TRUE(same_line(a.tool, wanted[k], value, host_release))
            << constants[k] << " is " << value << ", not " << wanted[k];
    }
    if (may_lose) {
        const json r = s.response(
            s.send("evaluate",
                   {{"expression", a.compute}, {"frameId", top_frame(s, thread)}, {"context", "watch"}}));
        if (!r.is_null() && r.value("message", "").find(abs_unknown) != std::string::npos) {
            cut_short = lost_loader(a, r.dump());
            return;
        }
    }
    EXPECT_EQ(watched(s, thread, a.compute), "5");

    out_of_greet_into_the_action(s, run, thread);
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    on_to_the_end(s, run, thread, started);
}

// Debian 12's adapter's traceback, wherever it puts it on its output, is
// taken as the known fault, and the messages around it are read whole;
// anything else outside the protocol fails, saying so.
TEST(dap_readers, take_the_traceback_wherever_the_adapter_puts_it)
{
    const report_apart report("readers report.txt"); // its release is made up
    may_meet("lldb-14", {"debian-12s-lldb-prints-a-python-traceback"});
    const std::string first_line = "Traceback (most recent call last):\n";
    const std::string event =
        R"({"body":{"category":"console","output":"Traceback (most recent call last):\n  File \"<string>\", line 1, in <module>\nModuleNotFoundError: No module named 'lldb.embedded_interpreter'\n"},"event":"output","seq":0,"type":"event"})";
    const std::string first_line_event =
        R"({"body":{"category":"console","output":"Traceback (most recent call last):\n"},"event":"output","seq":0,"type":"event"})";
    const std::string answer =
        R"({"command":"initialize","request_seq":1,"seq":0,"success":true,"type":"response"})";
    const auto framed = [](const std::string &m) {
        return "Content-Length: " + std::to_string(m.size()) + "\r\n\r\n" + m;
    };
    const std::string length = std::to_string(event.size());
    struct framing_case {
        std::string what;
        std::string sent;
        std::string failure; // empty where the whole is read
    };
    const std::vector<framing_case> cases{
        {.what = "framed", .sent = framed(event) + framed(answer), .failure = ""},
        {.what = "the first line inside a header",
         .sent = "Content-Len" + first_line + framed(answer).substr(11),
         .failure = ""},
        {.what = "the first line's event after a line break",
         .sent = "\n" + first_line_event + "\n" + framed(answer),
         .failure = ""},
        {.what = "the event with its length alone",
         .sent = length + "\r\n\r\n" + event + framed(answer),
         .failure = ""},
        {.what = "the event with another length",
         .sent = "12\r\n\r\n" + event + framed(answer),
         .failure = "the adapter wrote outside the protocol"},
        {.what = "another line",
         .sent = "hello\n" + framed(answer),
         .failure = "the adapter wrote outside the protocol"},
    };
    for (const framing_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string said;
        json answered;
        for (const std::string &failure : failures_said([&] {
                 session s({"/bin/sh", "-c", R"(printf '%s' "$1"; cat >/dev/null)", "sh", c.sent},
                           child_environment(), "lldb-14");
                 answered = s.response(1);
             })) {
            said += failure + "\n";
        }
        EXPECT_EQ(answered.dump(), answer);
        if (c.failure.empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find(c.failure), std::string::npos) << said;
        }
    }
}

// A session in which lldb-vscode 14 lost the loader, or lldb crashed as it
// launched the program, is started again, once.
TEST_P(dap_test, shows_the_run_as_an_editor_does)
{
    with_retries(2, [&](bool, std::optional<sighting> &cut_short) { show_the_run(GetParam(), cut_short); });
}

INSTANTIATE_TEST_SUITE_P(adapters, dap_test, testing::ValuesIn(dap_cases()));

// The Dev Containers CLI at the version that tests/package-lock.json pins,
// installed by npm once for every checkout, in the user's cache; empty, with
// why, where it cannot be.
std::string devcontainer_cli(std::string &why)
{
    if (!on_path("npm")) {
        why = "npm is not installed (apt-get install npm)";
        return {};
    }
    const cached made = cached_install("", false, std::chrono::seconds{600});
    if (made.folder.empty()) {
        EXPECT_TRUE(made.unfetched) << "tests/cached-install.sh could not install the Dev Containers CLI:\n"
                                    << made.said;
        why = "npm could not fetch the Dev Containers CLI:\n" + made.said;
        return {};
    }
    return made.folder + "/node_modules/.bin/devcontainer";
}

// The dev container as VS Code's Dev Containers and Codespaces make it, by
// their CLI driving Podman: it builds from the Containerfile and starts,
// the README's build and run work in it, and the first launch
// configuration, run by the adapter that the dev container's settings
// name, stops in greet.
TEST(devcontainer, builds_and_its_launch_configuration_stops_in_greet)
{
    const std::string refused = container_refused();
    if (!refused.empty()) {
        GTEST_SKIP() << refused;
    }
    std::string why;
    const std::string cli = devcontainer_cli(why);
    if (cli.empty()) {
        GTEST_SKIP() << why;
    }
    // The checkout's files that the dev container and the build read.
    const std::string checkout = DEV_CHECKOUT;
    std::filesystem::create_directories(checkout);
    for (const char *part : {"CMakeLists.txt", "CMakePresets.json", "src", "bench", ".vscode",
                             ".devcontainer", "Containerfile"}) {
        std::filesystem::copy(std::string(SOURCE_DIR) + "/" + part, checkout + "/" + part,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::update_existing);
    }
    // The page's command lines, run in the checkout with the CLI on PATH.
    const std::vector<page> pages = guide_pages();
    const auto run = [&](const std::string &marker, std::chrono::seconds limit) {
        const block line = marked_block(pages, marker);
        EXPECT_EQ(line.lines.size(), 1U) << "the guide has no one-line block marked " << marker;
        std::vector<std::string> environment = engine_environment();
        for (std::string &entry : environment) {
            if (entry.starts_with("PATH=")) {
                entry.insert(5, std::filesystem::path(cli).parent_path().string() + ":");
            }
        }
        if (line.lines.size() != 1) {
            return result{};
        }
        // Kept, the image's build log among it, for a person to read where the test fails.
        const std::vector<std::string> command{"sh", "-c", "cd \"$1\" && " + line.lines[0], "sh", checkout};
        result r = finish(
            spawn(command[0], {command.begin() + 1, command.end()}, out_to::pipe, "", environment), limit);
        keep_run("devcontainer", command, r);
        return r;
    };
    const result up = run("devcontainer: up", std::chrono::seconds{800});
    const std::vector<std::string> said = lines_of(up.out);
    const json outcome = said.empty() ? json() : json::parse(said.back(), nullptr, false);
    ASSERT_TRUE(exited_zero(up.status) && outcome.is_object() && outcome.value("outcome", "") == "success")
        << "devcontainer up failed:\n"
        << up.out << up.err;
    const std::string container = outcome.value("containerId", "");
    struct removed {
        std::string id;
        explicit removed(std::string made) : id(std::move(made))
        {
        }
        removed(const removed &) = delete;
        removed &operator=(const removed &) = delete;
        removed(removed &&) = delete;
        removed &operator=(removed &&) = delete;
        // The container, and the image that the CLI made for the checkout.
        ~removed()
        {
            const auto engine = [](const std::vector<std::string> &args) {
                return finish(spawn("podman", args, out_to::pipe, "", engine_environment()),
                              std::chrono::seconds{120});
            };
            std::string image = engine({"inspect", "--format", "{{.ImageName}}", id}).out;
            image.erase(image.find_last_not_of('\n') + 1);
            (void)engine({"rm", "-f", "-t", "0", id});
            if (!image.empty()) {
                (void)engine({"rmi", image});
            }
        }
    } const gone{container};
    const std::string workspace = outcome.value("remoteWorkspaceFolder", "");
    ASSERT_FALSE(workspace.empty()) << up.out;
    const result built = run("devcontainer: exec", std::chrono::seconds{300});
    EXPECT_TRUE(exited_zero(built.status) && built.out.ends_with("Hello Zelvaine!"))
        << "in the dev container, the build and run gave:\n"
        << built.out << built.err;

    std::ifstream file(std::string(SOURCE_DIR) + "/.devcontainer/devcontainer.json");
    const json settings = json::parse(file, nullptr, true, true)
                              .at("customizations")
                              .at("vscode")
                              .value("settings", json::object());
    const std::string adapter_path = settings.value("lldb-dap.executable-path", "");
    ASSERT_FALSE(adapter_path.empty()) << ".devcontainer/devcontainer.json names no lldb-dap.executable-path";
    json launch = launch_configuration("intro: lldb-dap", 0, workspace);
    for (const char *editor_only : {"name", "type", "request", "preLaunchTask"}) {
        launch.erase(editor_only);
    }
    session s({cli, "exec", "--workspace-folder", checkout, "--docker-path", "podman", adapter_path},
              engine_environment());
    const size_t before_launch = s.sent();
    const json launch_response = started_to_greet(s, "launch", launch, "lldb-dap");
    ASSERT_TRUE(!launch_response.is_null() && launch_response.value("success", false))
        << "the adapter could not launch the program; " << s.sent_since(before_launch);
    const json hit = s.event("stopped");
    ASSERT_FALSE(hit.is_null()) << "the program never stopped; " << s.sent_since(before_launch);
    EXPECT_EQ(top(frames(s, hit.value("body", json::object()).value("threadId", 0))), "greet")
        << s.sent_since(before_launch);
    s.send("disconnect", {{"terminateDebuggee", true}});
    (void)s.end();
}

} // namespace
