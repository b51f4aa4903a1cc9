// What the program does, input by input: built by doc/exercises/check with a
// copy of src/intro.cpp, once from the sources as they ship and once from
// yours, and run on the same inputs, so that the two can be told apart by
// what they do and by nothing else.
//
//   probe                 writes each input and what the program did with it
//   probe --against FILE  does the same, compares it with FILE (written by
//                         the program as it ships) and says what differs
//
// The routines are called as the header lets any caller call them, main
// among them (built as intro_main), in a worker process, one input after
// another, each in an environment of the probe's own: the terminal's
// variables as a shell exports them (none), as a debugger sets them, or
// odd. A worker that the sanitizer stops, or that a signal kills, is
// replaced by a new one from the next input on; one that does not end is
// killed, and the probe tries no more.

#include "intro.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

int intro_main(int argc, char **argv);

// The leak checker's own call, as its header declares it: the header comes
// with the compiler's runtime, where an analyser may not find it.
extern "C" int __lsan_do_recoverable_leak_check();

namespace
{

// One input: a call of greet with a name (or none), a run of main with its
// arguments, calls of the greeting actions, or a call of compute.
enum class call : std::uint8_t { greet, main, actions, compute, leaks };

// A name's bytes: its head, then its fill over and over up to its length.
// Long names are kept so and made only when called, so that the process
// which forks the workers stays small and forks fast.
struct name {
    std::string head;
    std::string fill;
    size_t length = head.size();
    // Whether main is run with it too. Every name is given to greet; main
    // is given a sample of each kind, since each run that the sanitizer
    // stops costs a worker.
    bool for_main = true;

    [[nodiscard]] std::string bytes() const
    {
        std::string made = head.substr(0, length);
        if (made.size() < length && !fill.empty()) {
            // The fill doubled until it covers the rest: a name of a
            // megabyte takes some twenty appends, not a million, in a
            // probe built without optimisation.
            std::string filled = fill;
            while (filled.size() < length - made.size()) {
                filled += filled;
            }
            made.append(filled, 0, length - made.size());
        }
        return made;
    }
};

// The terminal's variables in a call's environment, null where a
// variable is not there. An interactive shell exports neither, while gdb
// sets both for the terminal that it runs in; a user or a script may
// export anything, and a program must take what it is given.
struct terminal_variables {
    const char *columns = nullptr;
    const char *lines = nullptr;
};

constexpr std::array<terminal_variables, 12> environments{{
    {.columns = nullptr, .lines = nullptr},
    {.columns = "80", .lines = "24"},
    {.columns = "80", .lines = nullptr},
    {.columns = nullptr, .lines = "24"},
    {.columns = "1", .lines = "1"},
    {.columns = "12", .lines = "5"},
    {.columns = "80x", .lines = "24 "},
    {.columns = "", .lines = ""},
    {.columns = "0", .lines = "0"},
    {.columns = "-80", .lines = "-24"},
    {.columns = "wide", .lines = "tall"},
    {.columns = "99999999999999999999", .lines = "99999999999999999999"},
}};

struct input {
    call what = call::greet;
    std::vector<name> words; // greet: the name; main: the arguments
    bool null = false;       // greet: no name at all
    int number = 0;          // compute: the input
    int executor = 0;        // compute: which function
    bool leak_check = false; // main: whether the leak checker looks, as at a process's exit
    size_t environment = 0;  // which of the environments: the first, a shell's, for most
};

// The same inputs, in the same order, in every build: generated ones come
// from a fixed seed.
std::vector<input> all_inputs()
{
    const std::string known = "Zelvaine";
    std::vector<name> names;
    const auto named = [&](const std::string &bytes) { names.push_back({.head = bytes, .fill = ""}); };
    named("");
    for (size_t n = 1; n <= known.size(); ++n) {
        named(known.substr(0, n));
    }
    for (int byte = 1; byte < 256; ++byte) {
        named(known + static_cast<char>(byte));
        names.back().for_main =
            std::strchr("\x01\t\n !-.sZ\x7f", byte) != nullptr || byte == 0x80 || byte >= 0xfe;
    }
    for (const char *letter : {"\xc3\xa9", "\xc3\x89", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
        named(known + letter);
        named(letter + known);
    }
    for (const char *other :
         {"zelvaine", "ZELVAINE", "zELVAINE", " Zelvaine", "Zelvaine ", "ZelvaineZelvaine", "Bob"}) {
        named(other);
    }
    for (size_t at = 0; at < known.size(); ++at) {
        std::string dropped = known;
        dropped.erase(at, 1);
        named(dropped);
        for (const char other : {'\x01', 'x', static_cast<char>(known[at] ^ 0x20), '\xff'}) {
            std::string changed = known;
            changed[at] = other;
            named(changed);
        }
    }
    // Every length from none to well past any buffer of a few words, and
    // some of many kilobytes, in three fills: the known name and more, one
    // letter over and over, and the known name over and over.
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 80; ++n) {
        lengths.push_back(n);
    }
    lengths.insert(lengths.end(),
                   {96U, 127U, 128U, 255U, 256U, 257U, 511U, 512U, 1000U, 4096U, 4097U, 65536U, 1U << 20U});
    for (const size_t n : lengths) {
        const bool for_main = n <= 40 || n > 80;
        names.push_back({.head = known, .fill = "x", .length = n, .for_main = for_main});
        names.push_back({.head = "", .fill = "Z", .length = n, .for_main = for_main});
        names.push_back({.head = "", .fill = known, .length = n, .for_main = for_main});
    }
    std::uint64_t state = 0x9e3779b97f4a7c15U;
    const auto next = [&] {
        state ^= state << 13U;
        state ^= state >> 7U;
        state ^= state << 17U;
        return state;
    };
    for (int i = 0; i < 200; ++i) {
        std::string random = known.substr(0, next() % (known.size() + 1));
        const size_t more = next() % 24;
        for (size_t j = 0; j < more; ++j) {
            random += static_cast<char>(1 + next() % 255);
        }
        named(random);
        names.back().for_main = i < 50;
    }
    // Bytes that differ from the known name's by 65536 in all, which a sum of
    // the differences kept in 8 or 16 bits takes for none.
    named(known + std::string(256, '\xff') + "\x80\x80");
    names.back().for_main = true;

    // The leak checker takes milliseconds a look: it looks after the first
    // runs of main, after those with more arguments, and once at the end.
    // A worker ends after each run that it looks at, so that what it finds
    // was left by that run alone.
    constexpr size_t looked_at = 40;
    std::vector<input> all;
    all.push_back({.what = call::main, .words = {}, .leak_check = true});
    for (const name &n : names) {
        if (n.for_main) {
            all.push_back({.what = call::main, .words = {n}, .leak_check = all.size() < looked_at});
        }
    }
    const name zelvaine{.head = known, .fill = ""};
    const name bob{.head = "Bob", .fill = ""};
    const name empty{.head = "", .fill = ""};
    const std::vector<std::vector<name>> more_arguments{
        {zelvaine, bob},
        {zelvaine, zelvaine},
        {zelvaine, empty},
        {bob, zelvaine},
        {empty, zelvaine},
        {{.head = known + "s", .fill = ""}, zelvaine},
        {zelvaine, bob, zelvaine, {.head = "-x", .fill = ""}},
        {zelvaine, {.head = "", .fill = "x", .length = 70000}}};
    std::ranges::transform(more_arguments, std::back_inserter(all), [](const std::vector<name> &arguments) {
        return input{.what = call::main, .words = arguments, .leak_check = true};
    });
    all.push_back({.what = call::greet, .words = {}, .null = true});
    std::ranges::transform(names, std::back_inserter(all),
                           [](const name &n) { return input{.what = call::greet, .words = {n}}; });
    constexpr std::array actions{"zel", "idky", "zel zel", "idky idky", "zel idky", "idky zel"};
    std::ranges::transform(actions, std::back_inserter(all), [](const char *called) {
        return input{.what = call::actions, .words = {{.head = called, .fill = ""}}};
    });
    constexpr std::array numbers{0, 1, -1, 42, -1000, INT_MAX, INT_MIN};
    for (const int executor : {0, 1, 2}) {
        std::ranges::transform(numbers, std::back_inserter(all), [&](int n) {
            return input{.what = call::compute, .words = {}, .number = n, .executor = executor};
        });
    }
    // Runs of main, and calls of what it calls, in each of the other
    // environments: a program that works only as a debugger runs it fails
    // in the first.
    const std::vector<std::vector<name>> runs{{}, {zelvaine}, {bob}, {empty}};
    constexpr std::array called{"zel", "idky"};
    for (size_t environment = 1; environment < environments.size(); ++environment) {
        std::ranges::transform(runs, std::back_inserter(all), [&](const std::vector<name> &arguments) {
            return input{.what = call::main, .words = arguments, .environment = environment};
        });
        all.push_back({.what = call::greet, .words = {}, .null = true, .environment = environment});
        all.push_back({.what = call::greet, .words = {zelvaine}, .environment = environment});
        std::ranges::transform(called, std::back_inserter(all), [&](const char *action) {
            return input{
                .what = call::actions, .words = {{.head = action, .fill = ""}}, .environment = environment};
        });
    }
    all.push_back({.what = call::leaks, .words = {}});
    return all;
}

// A byte string as C writes it, bytes that do not print escaped, cut where
// it is long.
std::string quoted(const std::string &bytes)
{
    constexpr size_t cut_at = 40;
    std::string text = "\"";
    for (size_t i = 0; i < bytes.size() && i < cut_at; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c < 0x20 || c >= 0x7f) {
            std::array<char, 8> hex{};
            (void)std::snprintf(hex.data(), hex.size(), "\\x%02x", c);
            text += hex.data();
        } else {
            text += static_cast<char>(c);
        }
    }
    text += '"';
    if (bytes.size() > cut_at) {
        text += "... (" + std::to_string(bytes.size()) + " bytes)";
    }
    return text;
}

// An argument as a shell takes it back: plain where it can be, else in
// bash's $'...', which escapes as C does.
std::string shell_word(const std::string &word)
{
    const bool plain =
        !word.empty() && word.size() <= 40 &&
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.,:/+=@%") ==
            std::string::npos;
    if (plain) {
        return word;
    }
    const std::string c = quoted(word);
    const size_t end = c.find('"', 1) == std::string::npos ? c.size() : c.rfind("\"... (");
    std::string text = "$'";
    for (size_t i = 1; i < (end == std::string::npos ? c.size() - 1 : end); ++i) {
        if (c[i] == '\'') {
            text += "\\'";
        } else if (c[i] == '\\' && c[i + 1] == '"') {
            text += '"';
            ++i;
        } else {
            text += c[i];
        }
    }
    text += '\'';
    if (end != std::string::npos && end + 1 < c.size()) {
        text += c.substr(end + 1);
    }
    return text;
}

const char *executor_name(int executor)
{
    switch (executor) {
    case 0:
        return "the same";
    case 1:
        return "twice less one";
    default:
        return "7";
    }
}

std::string as_written(int n)
{
    if (n == INT_MIN) {
        return "INT_MIN";
    }
    if (n == INT_MAX) {
        return "INT_MAX";
    }
    return std::to_string(n);
}

// The terminal's variables of an environment other than a shell's, as a
// shell line sets them before a command: "COLUMNS=80 LINES=24".
std::string assignments(size_t environment)
{
    std::string line;
    const terminal_variables &v = environments.at(environment);
    for (const auto &[variable, value] : {std::pair{"COLUMNS", v.columns}, std::pair{"LINES", v.lines}}) {
        if (value != nullptr) {
            line += (line.empty() ? "" : " ") + std::string(variable) + "=" +
                    (*value == '\0' ? std::string() : shell_word(value));
        }
    }
    return line;
}

std::string typed_alone(const input &in);

// The input as the one who reads the check would type it, with its
// environment where it is not a shell's.
std::string typed(const input &in)
{
    if (in.environment == 0) {
        return typed_alone(in);
    }
    const terminal_variables &v = environments.at(in.environment);
    std::string unset;
    for (const auto &[variable, value] : {std::pair{"COLUMNS", v.columns}, std::pair{"LINES", v.lines}}) {
        if (value == nullptr) {
            unset += std::string(unset.empty() ? "" : " and ") + variable;
        }
    }
    if (in.what == call::main) {
        return assignments(in.environment) + " " + typed_alone(in) +
               (unset.empty() ? "" : ", with no " + unset);
    }
    return typed_alone(in) + ", with " + assignments(in.environment) +
           (unset.empty() ? "" : " and no " + unset) + " in the environment";
}

std::string typed_alone(const input &in)
{
    switch (in.what) {
    case call::greet:
        return in.null ? "greet(NULL)" : "greet(" + quoted(in.words[0].bytes()) + ")";
    case call::main: {
        std::string line = "build/default/intro";
        for (const name &word : in.words) {
            line += " " + shell_word(word.bytes());
        }
        return line;
    }
    case call::actions: {
        std::string line;
        std::string words = in.words[0].head + " ";
        for (size_t at = words.find(' '); at != std::string::npos; at = words.find(' ')) {
            line += (line.empty() ? "" : " then ") + words.substr(0, at) + "()";
            words.erase(0, at + 1);
        }
        return line;
    }
    case call::compute:
        return "compute(" + as_written(in.number) + ", a function that returns " +
               executor_name(in.executor) + ")";
    case call::leaks:
        return "the leak checker, after the calls above";
    }
    return "";
}

// --- The worker: calls the routines, and says what each call did. ---

int calls = 0;
int called_with = 0;

int the_same(int n)
{
    ++calls;
    called_with = n;
    return n;
}

int twice_less_one(int n)
{
    ++calls;
    called_with = n;
    return static_cast<int>((2 * static_cast<long long>(n) - 1) % 1000003);
}

int seven(int n)
{
    ++calls;
    called_with = n;
    return 7;
}

// What a call wrote to standard output and standard error, which the worker
// has in files of memory that the driver can read after the worker is gone.
struct outputs {
    int out = -1;
    int err = -1;
};

void emptied(const outputs &o)
{
    (void)std::fflush(stdout);
    for (const int fd : {o.out, o.err}) {
        (void)ftruncate(fd, 0);
        (void)lseek(fd, 0, SEEK_SET);
    }
}

std::string contents(int fd)
{
    std::string text;
    std::array<char, 65536> buf{};
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buf.data(), buf.size(), at);
        if (n <= 0) {
            return text;
        }
        text.append(buf.data(), static_cast<size_t>(n));
        at += n;
    }
}

std::string written(const outputs &o)
{
    (void)std::fflush(stdout);
    std::string said;
    const std::string out = contents(o.out);
    const std::string err = contents(o.err);
    said += "writes " + (out.empty() ? std::string("nothing") : quoted(out));
    if (!err.empty()) {
        said += ", and " + quoted(err) + " to standard error";
    }
    return said;
}

// A copy of the bytes in memory of exactly their size, so that a read past
// their end is a read past what was allocated.
char *copied(const std::string &bytes)
{
    auto *copy = static_cast<char *>(std::malloc(bytes.size() + 1));
    if (copy == nullptr) {
        std::perror("the probe's copy of a name");
        _exit(2);
    }
    std::memcpy(copy, bytes.c_str(), bytes.size() + 1);
    return copy;
}

// The environments that calls made for themselves, kept where the leak
// checker finds them.
std::vector<char **> made_by_calls;

// A call's arguments and environment, laid out as the kernel lays them out
// for a process: their strings one after another in one block of exactly
// their size, the arguments first, so that a read past an argument's end
// reads the next, and one past the last value is a read past the block.
// The environment is the process's while the call lasts, and the
// probe's own again after it.
class laid_out
{
  public:
    laid_out(const std::vector<std::string> &arguments, size_t environment) : saved_(environ)
    {
        std::vector<std::string> strings = arguments;
        strings.emplace_back("HOME=/home/you");
        strings.emplace_back("LANG=C.UTF-8");
        const terminal_variables &v = environments.at(environment);
        for (const auto &[variable, value] :
             {std::pair{"COLUMNS=", v.columns}, std::pair{"LINES=", v.lines}}) {
            if (value != nullptr) {
                strings.push_back(variable + std::string(value));
            }
        }
        for (size_t i = 0; i < strings.size(); ++i) {
            block_.append(strings[i]);
            if (i + 1 < strings.size()) {
                block_.push_back('\0');
            }
        }
        bytes_ = copied(block_);
        size_t at = 0;
        for (size_t i = 0; i < strings.size(); ++i) {
            (i < arguments.size() ? argv_ : envp_).push_back(bytes_ + at);
            at += strings[i].size() + 1;
        }
        argv_.push_back(nullptr);
        envp_.push_back(nullptr);
        environ = envp_.data();
    }
    laid_out(const laid_out &) = delete;
    laid_out &operator=(const laid_out &) = delete;
    laid_out(laid_out &&) = delete;
    laid_out &operator=(laid_out &&) = delete;
    ~laid_out()
    {
        // An environment that the call made anew, as setenv makes one, is
        // the process's until it exits, and no leak.
        if (environ != envp_.data()) {
            made_by_calls.push_back(environ);
        }
        environ = saved_;
        std::free(bytes_);
    }

    [[nodiscard]] int argc() const
    {
        return static_cast<int>(argv_.size() - 1);
    }
    char **argv()
    {
        return argv_.data();
    }
    // Whether the call wrote over any of it.
    [[nodiscard]] bool changed() const
    {
        return block_ != std::string(bytes_, block_.size());
    }

  private:
    char **saved_;
    std::string block_;
    char *bytes_ = nullptr;
    std::vector<char *> argv_;
    std::vector<char *> envp_;
};

std::string leaks()
{
    return __lsan_do_recoverable_leak_check() != 0 ? ", and leaks memory" : "";
}

std::string outcome(const input &in, const outputs &o)
{
    emptied(o);
    switch (in.what) {
    case call::greet: {
        const std::string bytes = in.null ? "" : in.words[0].bytes();
        char *name = in.null ? nullptr : copied(bytes);
        const laid_out environment({}, in.environment);
        const greeting_fn action = greet(name);
        std::string said = action == zel       ? "returns zel"
                           : action == idky    ? "returns idky"
                           : action == nullptr ? "returns a null pointer"
                                               : "returns neither zel nor idky";
        const std::string out = written(o);
        if (out != "writes nothing") {
            said += ", and " + out;
        }
        if (name != nullptr && bytes != name) {
            said += ", and changes the name";
        }
        std::free(name);
        return said;
    }
    case call::main: {
        std::vector<std::string> words{"build/default/intro"};
        std::ranges::transform(in.words, std::back_inserter(words),
                               [](const name &word) { return word.bytes(); });
        laid_out run(words, in.environment);
        const int status = intro_main(run.argc(), run.argv());
        std::string said = written(o) + ", and ends with status " + std::to_string(status);
        if (run.changed()) {
            said += ", and changes its arguments";
        }
        return in.leak_check ? said + leaks() : said;
    }
    case call::leaks:
        return leaks().empty() ? "finds nothing" : "finds memory never freed";
    case call::actions: {
        const laid_out environment({}, in.environment);
        std::string words = in.words[0].head + " ";
        for (size_t at = words.find(' '); at != std::string::npos; at = words.find(' ')) {
            (words.substr(0, at) == "zel" ? zel : idky)();
            words.erase(0, at + 1);
        }
        return written(o);
    }
    case call::compute: {
        calls = 0;
        called_with = 0;
        constexpr std::array<executor_fn, 3> executors{the_same, twice_less_one, seven};
        const int result = compute(in.number, executors.at(static_cast<size_t>(in.executor)));
        std::string said = "returns " + as_written(result) + ", having called the function " +
                           (calls == 1 ? "once" : std::to_string(calls) + " times");
        if (calls > 0) {
            said += ", with " + as_written(called_with);
        }
        const std::string out = written(o);
        return out == "writes nothing" ? said : said + ", and " + out;
    }
    }
    return "";
}

// The inputs that a worker is to run, from the first to before the end.
struct span {
    size_t first = 0;
    size_t end = 0;
};

// Runs the inputs of the span, writing "index outcome" for each to report.
[[noreturn]] void work(const std::vector<input> &all, span inputs, const outputs &o, int report)
{
    (void)dup2(o.out, STDOUT_FILENO);
    (void)dup2(o.err, STDERR_FILENO);
    for (size_t i = inputs.first; i < inputs.end; ++i) {
        const std::string line = std::to_string(i) + "\t" + outcome(all[i], o) + "\n";
        for (size_t sent = 0; sent < line.size();) {
            const ssize_t n = write(report, line.data() + sent, line.size() - sent);
            if (n <= 0) {
                _exit(3);
            }
            sent += static_cast<size_t>(n);
        }
        if (all[i].leak_check) {
            _exit(0);
        }
    }
    _exit(0);
}

// --- The driver: runs workers, and reads what they say. ---

double seconds_of(clockid_t clock)
{
    timespec t{};
    if (clock_gettime(clock, &t) != 0) {
        return 0;
    }
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The words of the sanitizer's report that say what it found, and the
// program's own line where it found it.
std::string report_of(const std::string &err)
{
    std::string found;
    std::string where;
    size_t at = 0;
    for (size_t end = 0; at < err.size(); at = end + 1) {
        end = err.find('\n', at);
        if (end == std::string::npos) {
            end = err.size();
        }
        const std::string line = err.substr(at, end - at);
        const size_t error = line.find("ERROR: ");
        const size_t runtime = line.find(": runtime error: ");
        if (found.empty() && error != std::string::npos) {
            found = line.substr(error + 7);
            const size_t pc = found.find(" (pc ");
            found.resize(std::min(found.size(), pc != std::string::npos ? pc : found.find(" at pc ")));
        } else if (found.empty() && runtime != std::string::npos) {
            found = "UndefinedBehaviorSanitizer: " + line.substr(runtime + 17);
            const std::string file = line.substr(0, runtime);
            where = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
            where.resize(std::min(where.size(), where.rfind(':')));
        } else if (!found.empty() && where.empty() && line.find(" in ") != std::string::npos &&
                   line.find("intro.cpp:") != std::string::npos) {
            const std::string frame = line.substr(line.find(" in ") + 4);
            const size_t space = frame.rfind(' ');
            std::string function = frame.substr(0, space);
            if (function.starts_with("intro_main(")) {
                function = "main";
            }
            const std::string path = frame.substr(space + 1);
            const std::string file =
                path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
            where = function;
            where += ", " + file;
        }
        if (line.find("SUMMARY: ") != std::string::npos) {
            break;
        }
    }
    if (found.empty()) {
        return "";
    }
    return "the sanitizer stops it: " + found + (where.empty() ? "" : " (in " + where + ")");
}

std::string ended(int status, const input &in, const outputs &o)
{
    std::string report = report_of(contents(o.err));
    if (!report.empty()) {
        return report;
    }
    if (WIFSIGNALED(status)) {
        return std::string("is killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    // A call that ends the process itself: what it wrote is what the
    // process's exit flushed.
    std::string said =
        written(o) + ", and ends the process with status " + std::to_string(WEXITSTATUS(status));
    return in.what == call::main ? said : said + " in the call";
}

// A worker is forked from a process of its own that is forked first, while
// it is still small: a fork copies the page tables of the process forked,
// and the sanitizer's make those of a grown process slow to copy, in a
// check that may fork once for each of a thousand inputs.
struct forker {
    int ask = -1;    // the driver writes the span of a worker's inputs
    int told = -1;   // the forker writes each worker's pid, then its wait status
    int report = -1; // each worker writes "index outcome" lines
    outputs o{.out = -1, .err = -1};
    pid_t pid = -1;
};

forker started_forker()
{
    std::array<int, 2> ask{};
    std::array<int, 2> told{};
    std::array<int, 2> report{};
    if (pipe(ask.data()) != 0 || pipe(told.data()) != 0 || pipe(report.data()) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    const outputs o{.out = memfd_create("out", 0), .err = memfd_create("err", 0)};
    (void)std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        (void)close(ask[1]);
        (void)close(told[0]);
        (void)close(report[0]);
        const std::vector<input> all = all_inputs();
        // No core from a worker that a signal kills: a machine that keeps
        // cores would keep one for each input.
        const rlimit none{.rlim_cur = 0, .rlim_max = 0};
        (void)setrlimit(RLIMIT_CORE, &none);
        for (span asked{}; read(ask[0], &asked, sizeof asked) == sizeof asked;) {
            const pid_t worker = fork();
            if (worker == 0) {
                work(all, asked, o, report[1]);
            }
            (void)write(told[1], &worker, sizeof worker);
            int status = 0;
            (void)waitpid(worker, &status, 0);
            (void)write(told[1], &status, sizeof status);
        }
        _exit(0);
    }
    (void)close(ask[0]);
    (void)close(told[1]);
    (void)close(report[1]);
    return {.ask = ask[1], .told = told[0], .report = report[0], .o = o, .pid = pid};
}

// Every input's outcome, in order; inputs after one that does not end are
// left without. A call is given 2 s of the processor, which counts only
// while it runs, however busy the machine.
std::vector<std::string> outcomes(const std::vector<input> &all, const forker &f, span wanted)
{
    constexpr double cpu_limit = 2;
    constexpr double wall_limit = 60;
    std::vector<std::string> said(all.size());
    std::string pending;
    // Takes the lines that workers have written so far; the index after
    // the last one.
    size_t next = wanted.first;
    const auto take = [&] {
        for (pollfd p{.fd = f.report, .events = POLLIN, .revents = 0}; poll(&p, 1, 0) > 0;) {
            std::array<char, 4096> buf{};
            const ssize_t n = read(f.report, buf.data(), buf.size());
            if (n <= 0) {
                break;
            }
            pending.append(buf.data(), static_cast<size_t>(n));
        }
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            const size_t tab = line.find('\t');
            const size_t index = std::stoul(line.substr(0, tab));
            said.at(index) = line.substr(tab + 1);
            next = index + 1;
        }
    };
    while (next < wanted.end) {
        const size_t first = next;
        const span asked{.first = first, .end = wanted.end};
        (void)write(f.ask, &asked, sizeof asked);
        pid_t worker = 0;
        if (read(f.told, &worker, sizeof worker) != sizeof worker) {
            std::perror("the worker's forker");
            std::exit(2);
        }
        clockid_t cpu{};
        const bool timed = clock_getcpuclockid(worker, &cpu) == 0;
        size_t seen = next;
        double cpu_at = timed ? seconds_of(cpu) : 0;
        double wall_at = seconds_of(CLOCK_MONOTONIC);
        bool hung = false;
        for (;;) {
            std::array<pollfd, 2> p{pollfd{.fd = f.report, .events = POLLIN, .revents = 0},
                                    pollfd{.fd = f.told, .events = POLLIN, .revents = 0}};
            (void)poll(p.data(), p.size(), 100);
            take();
            if ((p[1].revents & POLLIN) != 0) {
                break;
            }
            if (next != seen) {
                seen = next;
                cpu_at = timed ? seconds_of(cpu) : 0;
                wall_at = seconds_of(CLOCK_MONOTONIC);
            } else if (!hung) {
                const bool over_cpu = timed && seconds_of(cpu) - cpu_at > cpu_limit;
                if (over_cpu || seconds_of(CLOCK_MONOTONIC) - wall_at > wall_limit) {
                    (void)kill(worker, SIGKILL);
                    said.at(next) = "does not end within " +
                                    std::to_string(static_cast<int>(over_cpu ? cpu_limit : wall_limit)) +
                                    " s";
                    hung = true;
                }
            }
        }
        int status = 0;
        if (read(f.told, &status, sizeof status) != sizeof status) {
            std::perror("the worker's forker");
            std::exit(2);
        }
        take();
        if (hung) {
            break;
        }
        const bool stopped_as_asked = next > first && all[next - 1].leak_check;
        if (next < wanted.end && !stopped_as_asked) {
            said.at(next) = ended(status, all[next], f.o);
            ++next;
        }
    }
    return said;
}

// The kind of a difference, the outcome and what was expected: with
// numbers and addresses taken out, so that one fault met by many inputs is
// told once.
std::string kind_of(const input &in, const std::string &difference)
{
    std::string kind = std::to_string(static_cast<int>(in.what)) + "\t";
    bool in_number = false;
    for (const char c : difference) {
        const bool digit = (c >= '0' && c <= '9') || (in_number && ((c >= 'a' && c <= 'f') || c == 'x'));
        if (!digit) {
            kind += c;
        } else if (!in_number) {
            kind += '#';
        }
        in_number = digit;
    }
    return kind;
}

// Every input's outcome, the span cut in parts that run side by side, one
// to a processor that this process may use (up to four), each part in a
// process of its own with a forker of its own.
std::vector<std::string> outcomes_side_by_side(const std::vector<input> &all, span wanted)
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const size_t usable =
        sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<size_t>(CPU_COUNT(&cpus)) : size_t{1};
    const size_t count = wanted.end - wanted.first;
    const size_t parts = count < 100 ? 1 : std::clamp(usable, size_t{1}, size_t{4});
    std::vector<std::string> said(all.size());
    std::vector<std::pair<pid_t, int>> running;
    for (size_t part = 0; part < parts; ++part) {
        const span mine{.first = wanted.first + count * part / parts,
                        .end = wanted.first + count * (part + 1) / parts};
        std::array<int, 2> fds{};
        if (pipe(fds.data()) != 0) {
            std::perror("pipe");
            std::exit(2);
        }
        (void)std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            (void)close(fds[0]);
            const forker f = started_forker();
            const std::vector<std::string> done = outcomes(all, f, mine);
            (void)close(f.ask);
            (void)waitpid(f.pid, nullptr, 0);
            std::string lines;
            for (size_t i = mine.first; i < mine.end; ++i) {
                if (!done[i].empty()) {
                    lines += std::to_string(i) + "\t" + done[i] + "\n";
                }
            }
            for (size_t sent = 0; sent < lines.size();) {
                const ssize_t n = write(fds[1], lines.data() + sent, lines.size() - sent);
                if (n <= 0) {
                    _exit(2);
                }
                sent += static_cast<size_t>(n);
            }
            _exit(0);
        }
        (void)close(fds[1]);
        running.emplace_back(child, fds[0]);
    }
    for (const auto &[child, from] : running) {
        std::string text;
        std::array<char, 65536> buf{};
        for (ssize_t n = read(from, buf.data(), buf.size()); n > 0; n = read(from, buf.data(), buf.size())) {
            text.append(buf.data(), static_cast<size_t>(n));
        }
        (void)close(from);
        int status = 0;
        (void)waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "a part of the probe failed\n");
            std::exit(2);
        }
        for (size_t at = 0, end = text.find('\n'); end != std::string::npos;
             at = end + 1, end = text.find('\n', at)) {
            const size_t tab = text.find('\t', at);
            said.at(std::stoul(text.substr(at, tab - at))) = text.substr(tab + 1, end - tab - 1);
        }
    }
    return said;
}

// The sanitizer's report of an input, with where in the program it was
// found. The check runs the probe with the sanitizer's symbols off, which
// cost tens of milliseconds a report, and an input may be reported a
// thousand times: the first of each kind is run once more with them on.
std::string located(const std::vector<std::string> &said, size_t index)
{
    std::string report = said[index];
    if (!report.starts_with("the sanitizer stops it: ") || report.find(" (in ") != std::string::npos) {
        return report;
    }
    std::string index_word = std::to_string(index);
    std::string self = "/proc/self/exe";
    std::string option = "--one";
    std::array<char *, 4> argv{self.data(), option.data(), index_word.data(), nullptr};
    std::array<int, 2> out{};
    if (pipe(out.data()) != 0) {
        return report;
    }
    (void)std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        (void)dup2(out[1], STDOUT_FILENO);
        (void)close(out[0]);
        (void)close(out[1]);
        (void)setenv("ASAN_OPTIONS", "detect_leaks=0:symbolize=1", 1);
        execv(self.c_str(), argv.data());
        _exit(127);
    }
    (void)close(out[1]);
    std::string again;
    std::array<char, 4096> buf{};
    for (ssize_t n = read(out[0], buf.data(), buf.size()); n > 0; n = read(out[0], buf.data(), buf.size())) {
        again.append(buf.data(), static_cast<size_t>(n));
    }
    (void)close(out[0]);
    (void)waitpid(child, nullptr, 0);
    if (!again.empty() && again.back() == '\n') {
        again.pop_back();
    }
    return again.starts_with("the sanitizer stops it: ") ? again : report;
}

int compared(const std::vector<input> &all, const std::vector<std::string> &said, const char *file)
{
    std::FILE *in = std::fopen(file, "r");
    if (in == nullptr) {
        std::perror(file);
        return 2;
    }
    std::vector<std::string> expected(all.size());
    char *line = nullptr;
    size_t size = 0;
    for (ssize_t n = getline(&line, &size, in); n > 0; n = getline(&line, &size, in)) {
        std::string text(line, static_cast<size_t>(n));
        const size_t tab = text.find('\t');
        const size_t index = std::stoul(text.substr(0, tab));
        if (index < expected.size()) {
            expected[index] = text.substr(tab + 1, text.size() - tab - 2);
        }
    }
    std::free(line);
    (void)std::fclose(in);

    struct difference {
        size_t first = 0;
        size_t more = 0;
    };
    std::vector<std::string> order;
    std::map<std::string, difference> kinds;
    size_t untried = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (said[i].empty()) {
            ++untried;
            continue;
        }
        if (said[i] == expected[i]) {
            continue;
        }
        const std::string kind = kind_of(all[i], said[i] + "\t" + expected[i]);
        const auto [it, added] = kinds.insert({kind, difference{.first = i, .more = 0}});
        if (added) {
            order.push_back(kind);
        } else {
            ++it->second.more;
        }
    }
    for (const std::string &kind : order) {
        const difference &d = kinds[kind];
        std::printf("%s: %s; as it ships: %s", typed(all[d.first]).c_str(), located(said, d.first).c_str(),
                    expected[d.first].c_str());
        if (d.more > 0) {
            std::printf(" (and %zu more input%s alike)", d.more, d.more == 1 ? "" : "s");
        }
        std::printf("\n");
    }
    if (untried > 0) {
        std::printf("%zu more inputs were not tried: the one above did not end.\n", untried);
    }
    return order.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    (void)signal(SIGPIPE, SIG_IGN);
    const std::vector<input> all = all_inputs();
    const bool one = argc == 3 && std::strcmp(argv[1], "--one") == 0;
    const size_t index = one ? std::min<size_t>(std::strtoul(argv[2], nullptr, 10), all.size()) : 0;
    const std::vector<std::string> said =
        outcomes_side_by_side(all, one ? span{.first = index, .end = std::min(index + 1, all.size())}
                                       : span{.first = 0, .end = all.size()});
    if (one) {
        std::printf("%s\n", index < all.size() ? said[index].c_str() : "");
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--against") == 0) {
        return compared(all, said, argv[2]);
    }
    for (size_t i = 0; i < all.size(); ++i) {
        std::printf("%zu\t%s\n", i, said[i].c_str());
    }
    return 0;
}
