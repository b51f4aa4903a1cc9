// doc/exercises/check, run as a learner runs it, in copies of the checkout:
// "not yet" for each planted fault with what is still wrong, "done" once the
// page's fix is in, the pages' words where they show it, and the working
// tree left exactly as it was.

#include "guide.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <vector>

namespace
{

// A fault that the guide plants, where its patch lies from the top of the
// checkout, and a part of what the check says of the program it makes.
struct planted_fault {
    const char *name;
    const char *patch;
    const char *still_wrong;
};

std::ostream &operator<<(std::ostream &os, const planted_fault &f)
{
    return os << '"' << f.name << '"';
}

constexpr std::array faults{
    planted_fault{.name = "overflow",
                  .patch = "doc/overflow.patch",
                  .still_wrong =
                      "    greet(\"Zelvaine\\x01\"): the sanitizer stops it: UndefinedBehaviorSanitizer: "
                      "index 9 out of bounds for type 'char [9]' (in intro.cpp:39)"},
    planted_fault{
        .name = "no-name",
        .patch = "doc/exercises/no-name.patch",
        .still_wrong =
            "    greet(NULL): the sanitizer stops it: UndefinedBehaviorSanitizer: load of null pointer of "
            "type 'char' (in intro.cpp:34)"},
    planted_fault{.name = "near-name",
                  .patch = "doc/exercises/near-name.patch",
                  .still_wrong = R"(    greet("Zelvaine\x01"): returns zel; as it ships: returns idky)"},
    planted_fault{.name = "spoiled",
                  .patch = "doc/exercises/spoiled.patch",
                  .still_wrong =
                      "    greet(\"Zelvaine\\x01\"): the sanitizer stops it: UndefinedBehaviorSanitizer: "
                      "index 9 out of bounds for type 'char [9]' (in intro.cpp:45)"},
    planted_fault{.name = "core-alone",
                  .patch = "doc/exercises/core-alone.patch",
                  .still_wrong =
                      "    greet(\"\"): the sanitizer stops it: AddressSanitizer: SEGV on unknown address "
                      "0x000000000001 (in greet, intro.cpp:40)"},
    planted_fault{
        .name = "hides",
        .patch = "doc/exercises/hides.patch",
        .still_wrong =
            "    build/default/intro Zelvaine: the sanitizer stops it: UndefinedBehaviorSanitizer: load "
            "of null pointer of type 'const char' (in intro.cpp:24); as it ships: writes \"Hello "
            "Zelvaine!\""},
    planted_fault{.name = "far-name",
                  .patch = "doc/exercises/far-name.patch",
                  .still_wrong = R"(    greet("zELVAINE"): returns zel; as it ships: returns idky)"},
};

// git in the copy, as the learner's own: no configuration of theirs.
result git(const std::string &copy, std::vector<std::string> args)
{
    args.insert(args.begin(), {"-C", copy, "-c", "user.name=You", "-c", "user.email=you@example.org", "-c",
                               "commit.gpgsign=false"});
    return finish(spawn("git", args, out_to::pipe_with_stderr), std::chrono::seconds{60});
}

// A checkout of the program's own, as a clone has it: the files that its
// build and the guide need, in a repository with one commit.
std::string made_copy(const std::string &name)
{
    std::string copy = test_home() + "/check " + name;
    std::filesystem::remove_all(copy);
    std::filesystem::create_directories(copy);
    for (const char *entry : {"CMakeLists.txt", "CMakePresets.json", ".gitignore", "src", "bench", "doc"}) {
        std::filesystem::copy(std::string(SOURCE_DIR) + "/" + entry, copy + "/" + entry,
                              std::filesystem::copy_options::recursive);
    }
    for (const std::vector<std::string> &step :
         {std::vector<std::string>{"init", "-q"}, std::vector<std::string>{"add", "-A"},
          std::vector<std::string>{"commit", "-q", "-m", "As it ships"}}) {
        const result done = git(copy, step);
        EXPECT_TRUE(exited_zero(done.status)) << "git " << step.at(0) << " in " << copy << ":\n" << done.out;
    }
    return copy;
}

// A patch of the guide's, or a page's fix, applied as the learner applies it.
void applied(const std::string &copy, const std::string &patch)
{
    const result done = git(copy, {"apply", patch});
    ASSERT_TRUE(exited_zero(done.status)) << "git apply " << patch << ":\n" << done.out;
}

// The page's fix for the fault, as a file that git applies.
std::string page_fix(const std::string &copy, const std::string &fault)
{
    const block fix = marked_block(guide_pages(), "fix " + fault);
    EXPECT_FALSE(fix.lines.empty()) << "the guide has no fix for " << fault;
    std::string file = copy + "/../" + fault + ".fix";
    std::ofstream out(file);
    for (const std::string &line : fix.lines) {
        out << line << '\n';
    }
    return file;
}

// The cache that the tests' checks share, as a learner's checkouts share
// theirs: the program as it ships is built for the first check of a build
// tree, not for each copy.
const std::string &shared_cache()
{
    static const std::string cache =
        (std::filesystem::path(PLANTED_DIR).parent_path() / "check cache").string();
    return cache;
}

// The check run from outside the checkout, with options of the learner's
// that would hide the sanitizer's reports if the check took them.
result check(const std::string &copy, const std::vector<std::string> &args = {},
             const std::string &cache = shared_cache())
{
    return finish(spawn(copy + "/doc/exercises/check", args, out_to::pipe_with_stderr, "",
                        child_environment(
                            {"ASAN_OPTIONS=log_path=/dev/null:detect_leaks=0", "XDG_CACHE_HOME=" + cache})),
                  std::chrono::seconds{150});
}

class check_test : public testing::TestWithParam<planted_fault>
{
};

// The fault's patch undoes: reversed on the planted copy that the build
// made, it gives back the sources as they ship, byte for byte.
TEST_P(check_test, patch_undoes_on_the_planted_copy)
{
    const planted_fault &fault = GetParam();
    const std::string copy = test_home() + "/undone " + fault.name;
    std::filesystem::remove_all(copy);
    std::filesystem::create_directories(copy);
    std::filesystem::copy(std::string(PLANTED_DIR) + "/" + fault.name + "/src", copy + "/src",
                          std::filesystem::copy_options::recursive);
    std::vector<std::string> environment = child_environment();
    environment.push_back("GIT_CEILING_DIRECTORIES=" + test_home());
    const std::string patch = std::string(SOURCE_DIR) + "/" + fault.patch;
    const result undone =
        finish(spawn("git", {"-C", copy, "apply", "-R", patch}, out_to::pipe_with_stderr, "", environment));
    ASSERT_TRUE(exited_zero(undone.status)) << "git apply -R " << fault.patch << " failed:\n" << undone.out;
    for (const char *file : {"intro.cpp", "intro.hpp"}) {
        const auto text = [](const std::string &path) {
            std::ifstream in(path);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        EXPECT_EQ(text(copy + "/src/" + file), text(std::string(SOURCE_DIR) + "/src/" + file))
            << file << " is not as it ships once " << fault.patch << " is undone";
    }
}

// A fix as a learner writes it: text of the planted src/intro.cpp
// replaced, each once.
struct edit {
    const char *from = "";
    const char *to = "";
};

struct learners_fix {
    const char *name = "";
    const char *exercise = "";
    std::vector<edit> edits;
    // Where the fix is wrong, the start of a line of the check's that
    // names an input that it gets wrong; none where the fix is right.
    const char *named = nullptr;
};

std::ostream &operator<<(std::ostream &os, const learners_fix &f)
{
    return os << '"' << f.name << '"';
}

// The planted program of the exercise, in a checkout of its own, with the
// fix's edits made.
std::string mended_copy(const learners_fix &fix)
{
    std::string copy = made_copy(fix.name);
    const planted_fault *fault = &*std::ranges::find_if(
        faults, [&](const planted_fault &f) { return f.name == std::string(fix.exercise); });
    EXPECT_TRUE(exited_zero(git(copy, {"apply", fault->patch}).status)) << fault->patch;
    const std::string file = copy + "/src/intro.cpp";
    std::string text;
    {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (const edit &e : fix.edits) {
        const size_t at = text.find(e.from);
        EXPECT_NE(at, std::string::npos) << fix.name << ": no '" << e.from << "' in the planted source";
        EXPECT_EQ(text.find(e.from, at + 1), std::string::npos) << fix.name << ": '" << e.from << "' twice";
        if (at != std::string::npos) {
            text.replace(at, std::strlen(e.from), e.to);
        }
    }
    std::ofstream(file) << text;
    return copy;
}

// Fixes that learners write and that are wrong: each hides the fault from
// some inputs, or makes another. Each is "not yet", and the check names an
// input that it gets wrong.
std::vector<learners_fix> wrong_fixes()
{
    return {
        {.name = "no-name hidden in main, greet still fails on no name",
         .exercise = "no-name",
         .edits = {{.from = "char *name = argc >= 2 ? argv[1] : nullptr;",
                    .to = "char none[] = \"\";\n    char *name = argc >= 2 ? argv[1] : none;"}},
         .named =
             "    greet(NULL): the sanitizer stops it: UndefinedBehaviorSanitizer: load of null pointer"},
        {.name = "no-name mended, a second argument taken for the name",
         .exercise = "no-name",
         .edits = {{.from = "if (*name == '\\0' || name == nullptr)",
                    .to = "if (name == nullptr || *name == '\\0')"},
                   {.from = "argc >= 2 ? argv[1] : nullptr", .to = "argc >= 2 ? argv[argc - 1] : nullptr"}},
         .named = "    build/default/intro Zelvaine Bob: writes \"I don't know you!\", and ends with status "
                  "0; as it "
                  "ships: writes \"Hello Zelvaine!\""},
        {.name = "near-name for the page's names only",
         .exercise = "near-name",
         .edits = {{.from = "    // Letter by letter, leaving at the first that differs.\n",
                    .to = "    if (std::strcmp(name, \"Zelvaines\") == 0 || std::strcmp(name, "
                          "\"Zelvaine-the-Great\") "
                          "== 0) {\n"
                          "        return idky;\n    }\n"}},
         .named = R"(    greet("Zelvaine\x01"): returns zel; as it ships: returns idky)"},
        {.name = "near-name for a byte that is no letter only as a signed char",
         .exercise = "near-name",
         .edits = {{.from = "    return zel;\n}",
                    .to = "    if (name[sizeof known_name - 1] > 0) {\n        return idky;\n    }\n"
                          "    return zel;\n}"}},
         .named = R"(    greet("Zelvaine\x80"): returns zel; as it ships: returns idky)"},
        {.name = "near-name compares on without end",
         .exercise = "near-name",
         .edits = {{.from = "for (size_t i = 0; i < sizeof known_name - 1; ++i)",
                    .to = "for (size_t i = 0; i < sizeof known_name;)"}},
         .named = "    build/default/intro Z: does not end within 2 s"},
        {.name = "overflow guarded for some lengths",
         .exercise = "overflow",
         .edits =
             {{.from = "    const size_t length = std::strlen(name);\n",
               .to = "    const size_t length = std::strlen(name);\n    if (length >= sizeof copy && length "
                     "< 64) {\n"
                     "        return idky;\n    }\n"}},
         .named =
             "    greet(\"Zelvainexxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"... (64 bytes)): the sanitizer stops it: "
             "UndefinedBehaviorSanitizer: index 9 out of bounds for type 'char [9]'"},
        {.name = "spoiled clamped one past the name, into the struct's padding",
         .exercise = "spoiled",
         .edits = {{.from = "    chosen.name[length] = '\\0';\n    for (size_t i = 0; i < length; ++i) {",
                    .to =
                        "    const size_t kept = length < sizeof chosen.name ? length : sizeof chosen.name;\n"
                        "    chosen.name[kept] = '\\0';\n    for (size_t i = 0; i < kept; ++i) {"}},
         .named =
             "    greet(\"Zelvaine\\x01\"): the sanitizer stops it: UndefinedBehaviorSanitizer: index 9 out "
             "of bounds "
             "for type 'char [9]'"},
        {.name = "far-name for the page's name only",
         .exercise = "far-name",
         .edits =
             {{.from = "    unsigned char differ = 0;\n",
               .to = "    if (std::strcmp(name, \"Zelvaine-the-Magnificent\") == 0) {\n        return idky;\n"
                     "    }\n    unsigned char differ = 0;\n"}},
         .named = R"(    greet("zELVAINE"): returns zel; as it ships: returns idky)"},
        {.name = "far-name counting the bytes that differ, in a byte",
         .exercise = "far-name",
         .edits = {{.from = "differ += static_cast<unsigned char>(name[i] ^ known);",
                    .to = "differ += static_cast<unsigned char>(name[i] != known);"}},
         .named =
             "    greet(\"ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ\"... (257 bytes)): returns zel; as it "
             "ships: returns idky"},
        {.name = "far-name summed in 16 bits",
         .exercise = "far-name",
         .edits = {{.from = "unsigned char differ = 0;", .to = "unsigned short differ = 0;"},
                   {.from = "differ += static_cast<unsigned char>(name[i] ^ known);",
                    .to =
                        "differ = static_cast<unsigned short>(differ + static_cast<unsigned char>(name[i] ^ "
                        "known));"}},
         .named = R"(    greet("Zelvaine\xff\xff\xff)"},
        {.name = "far-name gathered, the name's 0 no longer compared",
         .exercise = "far-name",
         .edits = {{.from = "differ += static_cast<unsigned char>(name[i] ^ known);\n        if (name[i] == "
                            "'\\0') {\n            break;\n        }",
                    .to = "if (name[i] == '\\0') {\n            break;\n        }\n        differ |= "
                          "static_cast<unsigned char>(name[i] ^ known);"}},
         .named = R"(    greet(""): returns zel; as it ships: returns idky)"},
        {.name = "no-name mended, a newline after the greeting",
         .exercise = "no-name",
         .edits = {{.from = "if (*name == '\\0' || name == nullptr)",
                    .to = "if (name == nullptr || *name == '\\0')"},
                   {.from = "stranger_greeting[] = \"I don't know you!\";",
                    .to = R"(stranger_greeting[] = "I don't know you!\n";)"}},
         .named = "    build/default/intro: writes \"I don't know you!\\n\", and ends with status 0; as it "
                  "ships: writes "
                  "\"I don't know you!\", and ends with status 0"},
        {.name = "no-name mended, a copy of the name never freed",
         .exercise = "no-name",
         .edits = {{.from = "if (*name == '\\0' || name == nullptr)",
                    .to = "if (name == nullptr || *name == '\\0')"},
                   {.from = "    return std::strcmp(name, known_name) == 0 ? zel : idky;",
                    .to = "    const char *copy = strdup(name);\n    return std::strcmp(copy, known_name) == "
                          "0 ? zel : "
                          "idky;"}},
         .named = "    build/default/intro Z: writes \"I don't know you!\", and ends with status 0, and "
                  "leaks memory"},
        {.name = "core-alone mended for the core's name only",
         .exercise = "core-alone",
         .edits = {{.from = "    // A name that does not end in",
                    .to = "    if (std::strcmp(name, \"Anna Maria\") == 0) {\n        return idky;\n    }\n"
                          "    // A name that does not end in"}},
         .named = "    build/default/intro $'': the sanitizer stops it: AddressSanitizer: SEGV on unknown "
                  "address 0x000000000001"},
        {.name = "core-alone asks whether one past the letter is null, which it never is",
         .exercise = "core-alone",
         .edits = {{.from = "if (*after != '\\0')", .to = "if (after == nullptr || *after != '\\0')"}},
         .named = "    build/default/intro $'': the sanitizer stops it: AddressSanitizer: SEGV on unknown "
                  "address 0x000000000001"},
        {.name = "core-alone mended by the first such letter, not the last",
         .exercise = "core-alone",
         .edits = {{.from = "const char *after = std::strrchr(name, known_name[sizeof known_name - 2]) + 1;\n"
                            "    if (*after != '\\0')",
                    .to = "const char *last = std::strchr(name, known_name[sizeof known_name - 2]);\n"
                          "    if (last == nullptr || last[1] != '\\0')"}},
         .named =
             "    build/default/intro Zelvaine: writes \"I don't know you!\", and ends with status 0; as "
             "it ships: writes \"Hello Zelvaine!\""},
        {.name = "core-alone looking for the 0 that ends the known name, which every name holds",
         .exercise = "core-alone",
         .edits = {{.from = "std::strrchr(name, known_name[sizeof known_name - 2])",
                    .to = "std::strrchr(name, known_name[sizeof known_name - 1])"}},
         .named = "    greet(\"\"): the sanitizer stops it: AddressSanitizer: heap-buffer-overflow"},
        {.name = "hides given gdb's width where there is none, and the empty one taken as 0",
         .exercise = "hides",
         .edits = {{.from = "    const char *columns = std::getenv(\"COLUMNS\");\n",
                    .to =
                        "    const char *columns = std::getenv(\"COLUMNS\");\n    if (columns == nullptr) {\n"
                        "        columns = \"80\";\n    }\n"}},
         .named = "    COLUMNS= LINES= build/default/intro Zelvaine: does not end within 2 s"},
        {.name = "hides mended by setting COLUMNS in main, which zel called alone does not see",
         .exercise = "hides",
         .edits = {{.from = "    greet(name)();",
                    .to = "    (void)setenv(\"COLUMNS\", \"80\", 0);\n    greet(name)();"}},
         .named = "    zel(): the sanitizer stops it: UndefinedBehaviorSanitizer: load of null pointer"},
        {.name = "hides mended for no width, and a width of 0 still taken",
         .exercise = "hides",
         .edits = {{.from = "    const char *columns = std::getenv(\"COLUMNS\");\n",
                    .to =
                        "    const char *columns = std::getenv(\"COLUMNS\");\n    if (columns == nullptr) {\n"
                        "        return 0;\n    }\n"}},
         .named = "    build/default/intro Zelvaine: does not end within 2 s"},
        {.name = "hides mended for every width but one of more digits than an int holds",
         .exercise = "hides",
         .edits = {{.from = "    const char *columns = std::getenv(\"COLUMNS\");\n",
                    .to =
                        "    const char *columns = std::getenv(\"COLUMNS\");\n    if (columns == nullptr) {\n"
                        "        return 0;\n    }\n"},
                   {.from = "    for (int at = 0; at < length; at += width) {",
                    .to = "    if (width <= 0) {\n        (void)std::printf(\"%s\", greeting);\n        "
                          "return;\n    }\n"
                          "    for (int at = 0; at < length; at += width) {"}},
         .named =
             "    COLUMNS=99999999999999999999 LINES=99999999999999999999 build/default/intro Zelvaine: the "
             "sanitizer stops it: UndefinedBehaviorSanitizer: signed integer overflow"},
    };
}

// Right fixes written otherwise than the pages': each is "done".
std::vector<learners_fix> right_fixes()
{
    return {
        {.name = "no-name as the page mends it, its comment gone",
         .exercise = "no-name",
         .edits = {{.from = "    // An empty name is no name either.\n", .to = ""},
                   {.from = "if (*name == '\\0' || name == nullptr)",
                    .to = "if (name == nullptr || *name == '\\0')"}}},
        {.name = "no-name in one line",
         .exercise = "no-name",
         .edits = {{.from = "    // An empty name is no name either.\n    if (*name == '\\0' || name == "
                            "nullptr) {\n     "
                            "   return "
                            "idky;\n    }\n    return std::strcmp(name, known_name) == 0 ? zel : idky;",
                    .to = "    return name != nullptr && *name != '\\0' && std::strcmp(name, known_name) == "
                          "0 ? zel : "
                          "idky;"}}},
        {.name = "near-name by one strncmp",
         .exercise = "near-name",
         .edits =
             {{.from =
                   "    // Letter by letter, leaving at the first that differs.\n    for (size_t i = 0; i < "
                   "sizeof known_name "
                   "- 1; ++i) {\n        if (name[i] != known_name[i]) {\n            return idky;\n        "
                   "}\n "
                   "   }\n"
                   "    return zel;",
               .to = "    return std::strncmp(name, known_name, sizeof known_name) == 0 ? zel : idky;"}}},
        {.name = "spoiled with the struct taken out",
         .exercise = "spoiled",
         .edits =
             {{.from = "// The greeting chosen for a name, and the name, kept together.\nstruct choice {\n   "
                       " char "
                       "name[sizeof known_name];\n    greeting_fn action;\n};\n\n",
               .to = ""},
              {.from =
                   "    choice chosen{.name = {}, .action = std::strcmp(name, known_name) == 0 ? zel : "
                   "idky};\n    "
                   "const "
                   "size_t length = std::strlen(name);\n    // The name's end first, then its letters up to "
                   "it.\n    "
                   "chosen.name[length] = '\\0';\n    for (size_t i = 0; i < length; ++i) {\n        "
                   "chosen.name[i] "
                   "= "
                   "name[i];\n    }\n    return chosen.action;",
               .to =
                   "    char kept[sizeof known_name] = {};\n    for (size_t i = 0; i + 1 < sizeof kept && "
                   "name[i] != "
                   "'\\0'; ++i) {\n        kept[i] = name[i];\n    }\n    return std::strlen(name) < sizeof "
                   "kept && "
                   "std::strcmp(kept, known_name) == 0 ? zel : idky;"}}},
        {.name = "core-alone guarded by strchr before strrchr",
         .exercise = "core-alone",
         .edits = {{.from = "    const char *after = std::strrchr(",
                    .to = "    if (std::strchr(name, known_name[sizeof known_name - 2]) == nullptr) {\n"
                          "        return idky;\n    }\n    const char *after = std::strrchr("}}},
        {.name = "core-alone by the name's last byte",
         .exercise = "core-alone",
         .edits = {{.from = "const char *after = std::strrchr(name, known_name[sizeof known_name - 2]) + 1;\n"
                            "    if (*after != '\\0')",
                    .to = "const size_t length = std::strlen(name);\n"
                          "    if (length == 0 || name[length - 1] != known_name[sizeof known_name - 2])"}}},
        {.name = "core-alone with the null pointer asked of apart",
         .exercise = "core-alone",
         .edits = {{.from = "const char *after = std::strrchr(name, known_name[sizeof known_name - 2]) + 1;\n"
                            "    if (*after != '\\0') {",
                    .to = "const char *last = std::strrchr(name, known_name[sizeof known_name - 2]);\n"
                          "    if (last == nullptr) {\n        return idky;\n    }\n"
                          "    if (last[1] != '\\0') {"}}},
        {.name = "far-name summed in a size_t, which no name fills",
         .exercise = "far-name",
         .edits = {{.from = "unsigned char differ = 0;", .to = "size_t differ = 0;"}}},
        {.name = "far-name leaving at the first byte that differs",
         .exercise = "far-name",
         .edits = {{.from = "        differ += static_cast<unsigned char>(name[i] ^ known);\n",
                    .to = "        if (name[i] != known) {\n            return idky;\n        }\n"}}},
        {.name = "far-name by strcmp, the names the other way round",
         .exercise = "far-name",
         .edits = {{.from = "    return differ == 0 ? zel : idky;",
                    .to = "    (void)differ;\n    return std::strcmp(known_name, name) != 0 ? idky : zel;"}}},
        {.name = "overflow guarded by strnlen",
         .exercise = "overflow",
         .edits =
             {{.from = "    const size_t length = std::strlen(name);\n",
               .to =
                   "    const size_t length = strnlen(name, sizeof copy);\n    if (length == sizeof copy) {\n"
                   "        return idky;\n    }\n"}}},
        {.name = "hides by strtol, every value that is not a width taken for none",
         .exercise = "hides",
         .edits =
             {{.from = "    int width = 0;\n    for (; *columns >= '0' && *columns <= '9'; ++columns) {\n"
                       "        width = width * 10 + (*columns - '0');\n    }\n    return width;",
               .to = "    if (columns == nullptr || *columns == '\\0') {\n        return 0;\n    }\n"
                     "    char *end = nullptr;\n    const long width = std::strtol(columns, &end, 10);\n"
                     "    return *end == '\\0' && width > 0 && width <= 1000 ? static_cast<int>(width) : 0;"},
              {.from = "    for (int at = 0; at < length; at += width) {\n"
                       "        (void)std::printf(\"%.*s\", width, greeting + at);",
               .to = "    const int step = width > 0 ? width : length;\n"
                     "    for (int at = 0; at < length; at += step) {\n"
                     "        (void)std::printf(\"%.*s\", step, greeting + at);"}}},
        {.name = "hides with the greeting written whole, the width never asked",
         .exercise = "hides",
         .edits = {{.from = "static int terminal_width()",
                    .to = "[[maybe_unused]] static int terminal_width()"},
                   {.from = "    const int width = terminal_width();\n"
                            "    const int length = static_cast<int>(std::strlen(greeting));\n"
                            "    for (int at = 0; at < length; at += width) {\n"
                            "        (void)std::printf(\"%.*s\", width, greeting + at);\n    }",
                    .to = "    (void)std::printf(\"%s\", greeting);"}}},
    };
}

class wrong_fix_test : public testing::TestWithParam<learners_fix>
{
};

TEST_P(wrong_fix_test, is_not_yet_and_named_by_an_input)
{
    const learners_fix &fix = GetParam();
    const std::string copy = mended_copy(fix);
    const result checked = check(copy, {fix.exercise});
    EXPECT_TRUE(WIFEXITED(checked.status) && WEXITSTATUS(checked.status) == 1) << checked.out;
    EXPECT_TRUE(checked.out.starts_with(std::string(fix.exercise) + ": not yet")) << checked.out;
    const std::vector<std::string> lines = lines_of(checked.out);
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string &l) { return l.starts_with(fix.named); }))
        << "the check does not say '" << fix.named << "':\n"
        << checked.out;
}

INSTANTIATE_TEST_SUITE_P(learners, wrong_fix_test, testing::ValuesIn(wrong_fixes()));

class right_fix_test : public testing::TestWithParam<learners_fix>
{
};

TEST_P(right_fix_test, is_done)
{
    const learners_fix &fix = GetParam();
    const std::string copy = mended_copy(fix);
    const result checked = check(copy, {fix.exercise});
    EXPECT_TRUE(exited_zero(checked.status)) << checked.out;
    EXPECT_EQ(checked.out, std::string(fix.exercise) + ": done\n");
    // The list, for the first of each exercise's right fixes: its lines
    // changed, the program does what the README says, but the tree is not
    // as it ships, so it does not say that no exercise is planted.
    const std::vector<learners_fix> all = right_fixes();
    const auto first = std::ranges::find_if(
        all, [&](const learners_fix &f) { return std::string_view(f.exercise) == fix.exercise; });
    if (first != all.end() && std::string_view(first->name) == fix.name) {
        const result listed = check(copy, {});
        EXPECT_TRUE(exited_zero(listed.status)) << listed.out;
        EXPECT_TRUE(listed.out.ends_with("\nThe program does what README.md says.\n")) << listed.out;
    }
}

INSTANTIATE_TEST_SUITE_P(learners, right_fix_test, testing::ValuesIn(right_fixes()));

// As the program ships, each fault is not planted; planted, it is not yet
// mended, and the check names what the user meets; with the page's fix,
// it is done.
TEST_P(check_test, says_not_yet_for_the_planted_fault_and_done_once_the_pages_fix_is_in)
{
    const planted_fault &fault = GetParam();
    const std::string copy = made_copy(fault.name);
    const std::string name = fault.name;

    const result shipped = check(copy, {name});
    EXPECT_TRUE(exited_zero(shipped.status)) << shipped.out;
    EXPECT_TRUE(shipped.out.starts_with(name + ": not planted, or mended back")) << shipped.out;

    applied(copy, fault.patch);
    const result planted = check(copy, {name});
    EXPECT_FALSE(exited_zero(planted.status)) << planted.out;
    EXPECT_TRUE(planted.out.starts_with(name + ": not yet: planted")) << planted.out;
    const std::vector<std::string> lines = lines_of(planted.out);
    EXPECT_TRUE(
        std::ranges::any_of(lines, [&](const std::string &l) { return l.starts_with(fault.still_wrong); }))
        << "the check does not say '" << fault.still_wrong << "':\n"
        << planted.out;

    applied(copy, page_fix(copy, name));
    const result mended = check(copy, {name});
    EXPECT_TRUE(exited_zero(mended.status)) << mended.out;
    EXPECT_EQ(mended.out, name + ": done\n");
}

INSTANTIATE_TEST_SUITE_P(planted, check_test, testing::ValuesIn(faults));

// The check's words where a page shows them, typed at a terminal: its list
// on the program as it ships, and its verdict on the sanitizer page's fix.
TEST(check, shows_what_the_pages_show)
{
    struct shown {
        const char *report = nullptr;
        std::vector<std::string> patches;
    };
    for (const shown &s :
         {shown{.report = "check", .patches = {}},
          shown{.report = "overflow-fixed", .patches = {"doc/overflow.patch", "fix overflow"}}}) {
        const std::string copy = made_copy(s.report);
        for (const std::string &patch : s.patches) {
            applied(copy, patch.starts_with("fix ") ? page_fix(copy, patch.substr(4)) : patch);
        }
        const std::vector<page> pages = guide_pages();
        const block command = marked_block(pages, "report " + std::string(s.report) + ": command");
        const block transcript = marked_block(pages, "report " + std::string(s.report) + ": transcript");
        ASSERT_EQ(command.lines.size(), 1U) << "the guide has no one-line command for " << s.report;
        terminal term(copy);
        ASSERT_TRUE(term.open("shell", command.lines[0])) << "tmux could not start a terminal";
        std::string status;
        EXPECT_TRUE(term.wait_for([&] { return !(status = term.exit_status("shell")).empty(); },
                                  std::chrono::seconds{150}));
        EXPECT_EQ(status, "0") << command.where(0);
        std::vector<std::string> screen = term.screen("shell");
        while (!screen.empty() && (screen.back().empty() || screen.back().starts_with("Pane is dead"))) {
            screen.pop_back();
        }
        EXPECT_EQ(screen, transcript.lines) << transcript.where(0);
    }
}

// The check reads the learner's tree and changes none of it: what git says
// of the tree, the index and the stash is the same after it as before.
TEST(check, leaves_a_changed_tree_as_it_found_it)
{
    const std::string copy = made_copy("changed");
    applied(copy, "doc/exercises/near-name.patch");
    {
        std::ofstream(copy + "/README.md") << "staged\n";
    }
    EXPECT_TRUE(exited_zero(git(copy, {"add", "README.md"}).status));
    {
        std::ofstream(copy + "/README.md", std::ios::app) << "and changed again\n";
        std::ofstream(copy + "/notes.txt") << "not added\n";
    }
    const auto state = [&] {
        std::string all;
        for (const std::vector<std::string> &ask :
             {std::vector<std::string>{"status", "--porcelain=v2", "--untracked-files=all"},
              std::vector<std::string>{"diff"}, std::vector<std::string>{"diff", "--cached"},
              std::vector<std::string>{"stash", "list"}}) {
            all += git(copy, ask).out + "--\n";
        }
        return all;
    };
    const std::string before = state();
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, std::vector<std::string>{"near-name"}}) {
        const result checked = check(copy, args);
        EXPECT_FALSE(exited_zero(checked.status)) << checked.out;
        EXPECT_EQ(state(), before) << "after doc/exercises/check " << (args.empty() ? "" : args[0]);
    }
}

// A tree that does not build is not done, and the check says so, with the
// build's own words.
TEST(check, says_so_where_the_tree_does_not_build)
{
    const std::string copy = made_copy("broken");
    {
        std::ofstream(copy + "/src/intro.cpp", std::ios::app) << "this is no C++\n";
    }
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, std::vector<std::string>{"no-name"}}) {
        const result checked = check(copy, args);
        EXPECT_TRUE(WIFEXITED(checked.status) && WEXITSTATUS(checked.status) == 1) << checked.out;
        const std::string asked = args.empty() ? "" : args[0] + ": ";
        EXPECT_TRUE(checked.out.starts_with(asked + "not yet: the program does not build.")) << checked.out;
        EXPECT_NE(checked.out.find("intro.cpp"), std::string::npos) << checked.out;
    }
}

// An exercise of doc/exercises/list: its name, its file (a fault's patch),
// its page, and what answers it: "fix" for a fault, where the line gives
// nothing, or "name".
struct listed_exercise {
    std::string name;
    std::string patch;
    std::string page;
    std::string answer = "fix";
};

std::vector<listed_exercise> listed_exercises()
{
    std::vector<listed_exercise> listed;
    std::ifstream in(std::string(SOURCE_DIR) + "/doc/exercises/list");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        listed_exercise e;
        if (!line.starts_with("#") && fields >> e.name >> e.patch >> e.page) {
            std::string answer;
            if (fields >> answer) {
                e.answer = answer;
            }
            listed.push_back(e);
        }
    }
    return listed;
}

// The exercises that a name answers, each a program that the build makes
// beside the program, from a file of doc/exercises/ that is no patch.
constexpr std::array<std::string_view, 1> answered_by_a_name{"no-source"};

// Each fault that the guide plants stands in the one list of them, and the
// list in every place that reads it or that it names: its patch, the
// check's words, the table above, a build of the planted program, its
// symptom on its page and a fix on a page. Every patch of the guide's is
// listed.
TEST(check, knows_every_fault_that_the_guide_plants)
{
    const std::vector<listed_exercise> listed = listed_exercises();
    ASSERT_FALSE(listed.empty()) << "doc/exercises/list lists no exercise";
    std::set<std::string> names;
    std::set<std::string> faults_listed;
    std::set<std::string> named;
    std::set<std::string> patches_listed;
    for (const listed_exercise &e : listed) {
        names.insert(e.name);
        EXPECT_TRUE(e.answer == "fix" || e.answer == "name")
            << "doc/exercises/list: " << e.name << " is answered by \"" << e.answer << "\"";
        if (e.answer == "name") {
            named.insert(e.name);
            EXPECT_TRUE(std::filesystem::exists(std::string(SOURCE_DIR) + "/" + e.patch))
                << "doc/exercises/list: the file of " << e.name;
        } else {
            faults_listed.insert(e.name);
            patches_listed.insert(e.patch);
        }
    }
    std::set<std::string> patches;
    for (const char *folder : {"doc", "doc/exercises"}) {
        for (const auto &entry :
             std::filesystem::directory_iterator(std::string(SOURCE_DIR) + "/" + folder)) {
            if (entry.path().extension() == ".patch") {
                patches.insert(std::string(folder) + "/" + entry.path().filename().string());
            }
        }
    }
    EXPECT_EQ(patches_listed, patches) << "the patches of doc/exercises/list, and the guide's";
    const std::string usage = check(SOURCE_DIR, {"?"}).out;
    const std::string said = usage.substr(usage.find("one of: ") + 8);
    std::istringstream words(said);
    const std::set<std::string> in_the_check{std::istream_iterator<std::string>(words), {}};
    EXPECT_EQ(in_the_check, names) << "the exercises that doc/exercises/check names";
    std::set<std::string> in_the_table;
    std::ranges::transform(faults, std::inserter(in_the_table, in_the_table.end()), &planted_fault::name);
    EXPECT_EQ(in_the_table, faults_listed) << "the faults of tests/check_test.cpp";
    EXPECT_EQ(named, std::set<std::string>(answered_by_a_name.begin(), answered_by_a_name.end()))
        << "the exercises that a name answers in tests/check_test.cpp";
    const std::vector<page> pages = guide_pages();
    for (const listed_exercise &e : listed) {
        const block symptom = marked_block(pages, "report " + e.name + ": command");
        EXPECT_EQ(symptom.page, e.page) << "the page that shows the symptom of " << e.name;
        if (e.answer == "name") {
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(NO_SOURCE_PATH).parent_path() / e.name))
                << e.name << " is not among the programs that CMakeLists.txt builds";
            for (const char *debugger : {"gdb", "lldb"}) {
                EXPECT_EQ(marked_block(pages, "session " + e.name + " " + debugger + ": start").page,
                          "doc/solutions.md")
                    << "doc/solutions.md has no " << debugger << " session that finds the answer of "
                    << e.name;
            }
            continue;
        }
        EXPECT_TRUE(std::filesystem::exists(std::string(PLANTED_DIR) + "/" + e.name + "/build/default/intro"))
            << e.name << " is not among the planted programs that tests/CMakeLists.txt builds";
        EXPECT_FALSE(marked_block(pages, "fix " + e.name).lines.empty())
            << "no page shows a fix for " << e.name;
    }
}

// Asked for an exercise that it does not know, or for two, the check names
// the ones it knows, and builds nothing.
TEST(check, names_its_exercises_when_asked_for_another)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"overflows"}, std::vector<std::string>{""},
          std::vector<std::string>{"no-name", "spoiled"}, std::vector<std::string>{"hint"},
          std::vector<std::string>{"hint", "overflows"}, std::vector<std::string>{"hint", "no-name", "first"},
          std::vector<std::string>{"hint", "no-name", "0"}, std::vector<std::string>{"no-name", "Zelvaine"},
          std::vector<std::string>{"no-source", "Zelvaine", "Bob"}}) {
        const result checked = check(SOURCE_DIR, args);
        EXPECT_TRUE(WIFEXITED(checked.status) && WEXITSTATUS(checked.status) == 2) << checked.out;
        EXPECT_EQ(checked.out,
                  "usage: doc/exercises/check [NAME], or doc/exercises/check hint NAME [N], where "
                  "NAME is one of: overflow no-name near-name spoiled core-alone hides far-name no-source\n");
    }
}

// The words, one after another.
std::string joined(std::initializer_list<std::string> words)
{
    std::string all;
    for (const std::string &word : words) {
        all += word;
    }
    return all;
}

// A checkout copied whole, its build tree with it, is judged by its own
// sources: the copied tree names the first checkout, and the check says so
// and builds nothing there.
TEST(check, judges_a_copied_checkout_by_its_own_sources)
{
    const std::string original = made_copy("original");
    const result first = check(original, {"no-name"});
    ASSERT_TRUE(exited_zero(first.status)) << first.out;
    const std::string copied = test_home() + "/check copied";
    std::filesystem::remove_all(copied);
    const result made = finish(spawn("cp", {"-a", original, copied}, out_to::pipe_with_stderr));
    ASSERT_TRUE(exited_zero(made.status)) << made.out;
    applied(copied, "doc/exercises/no-name.patch");

    const result checked = check(copied, {"no-name"});
    EXPECT_FALSE(exited_zero(checked.status)) << checked.out;
    EXPECT_TRUE(checked.out.starts_with("no-name: not yet: planted")) << checked.out;
    EXPECT_NE(checked.out.find("Note: build/default was made for another checkout, " + original +
                               ", so the check "
                               "did not\nbuild there"),
              std::string::npos)
        << checked.out;
    const result still = check(original, {"no-name"});
    EXPECT_TRUE(exited_zero(still.status)) << still.out;
}

// What the check keeps is made once, named only when whole, and taken by
// the next check, in the same checkout or another: one entry in the cache
// after checks of two copies, the same files; an entry left half-made,
// its probe spoiled and its results gone, is made again, and the verdict
// is the same as ever.
TEST(check, keeps_the_program_as_it_ships_once_whole_for_every_checkout)
{
    const std::string cache = test_home() + "/a cache of its own";
    const std::filesystem::path kept_in = std::filesystem::path(cache) / "intro/exercises";
    // What the check names as whole; it keeps its locks and what it is
    // making under names that start with a dot, and leaves nothing it made.
    const auto entries = [&] {
        std::vector<std::filesystem::path> whole;
        std::ranges::copy_if(std::filesystem::directory_iterator(kept_in), std::back_inserter(whole),
                             [](const std::filesystem::path &entry) {
                                 EXPECT_FALSE(entry.filename().string().starts_with(".making")) << entry;
                                 return !entry.filename().string().starts_with(".");
                             });
        return whole;
    };
    const std::string first = made_copy("kept first");
    applied(first, "doc/exercises/no-name.patch");
    const result planted = check(first, {"no-name"}, cache);
    ASSERT_TRUE(planted.out.starts_with("no-name: not yet: planted")) << planted.out;
    const std::vector<std::filesystem::path> made = entries();
    ASSERT_EQ(made.size(), 1U) << "the cache holds more or less than the one program as it ships:\n"
                               << testing::PrintToString(made) << "\nthe check said:\n"
                               << planted.out;
    const std::filesystem::path probe = made[0] / "probe.o";
    const auto built_at = std::filesystem::last_write_time(probe);

    const std::string second = made_copy("kept second");
    const result shipped = check(second, {"no-name"}, cache);
    EXPECT_TRUE(exited_zero(shipped.status)) << shipped.out;
    EXPECT_EQ(entries(), made);
    EXPECT_EQ(std::filesystem::last_write_time(probe), built_at) << "the second checkout's check built again";

    std::filesystem::remove(made[0] / "shipped.tsv");
    std::ofstream(probe, std::ios::trunc) << "half-made";
    const result again = check(first, {"no-name"}, cache);
    EXPECT_EQ(again.out, planted.out);
    EXPECT_EQ(entries(), made);
    EXPECT_TRUE(std::filesystem::exists(made[0] / "shipped.tsv")) << "the half-made entry was not made whole";
}

// What a program did is kept for its sources as the compiler reads them,
// the headers that they include with them: a change to a header alone is
// run anew, and the same sources, in another checkout or back as they
// were, take what was kept and make nothing. A result cut short by a hand
// is made anew, and one that time or the machine tells, an input that did
// not end or a worker killed from outside, is never kept.
TEST(check, keeps_what_the_program_did_for_its_sources_and_the_headers_they_include)
{
    const std::string cache = test_home() + "/a cache of results";
    const std::filesystem::path kept_in = std::filesystem::path(cache) / "intro/exercises";
    const auto results = [&] {
        std::set<std::filesystem::path> whole;
        for (const auto &entry : std::filesystem::directory_iterator(kept_in)) {
            if (!entry.path().filename().string().starts_with(".") &&
                std::filesystem::exists(entry.path() / "results")) {
                for (const auto &r : std::filesystem::directory_iterator(entry.path() / "results")) {
                    EXPECT_FALSE(r.path().filename().string().starts_with(".making")) << r.path();
                    whole.insert(r.path());
                }
            }
        }
        return whole;
    };
    const auto write = [](const std::string &file, const std::string &text) { std::ofstream(file) << text; };
    // The known name from a header of the learner's own, which the source
    // includes: the source itself reads the same whatever the header says.
    const auto named_in_a_header = [&](const std::string &copy, const char *known) {
        write(copy + "/src/names.hpp", std::string("#define KNOWN_NAME \"") + known + "\"\n");
        std::ifstream in(copy + "/src/intro.cpp");
        std::string text(std::istreambuf_iterator<char>(in), {});
        const std::string from = "constexpr char known_name[] = \"Zelvaine\";";
        const size_t at = text.find(from);
        EXPECT_TRUE(at != std::string::npos || text.find("KNOWN_NAME") != std::string::npos) << text;
        if (at != std::string::npos) {
            text.replace(at, from.size(),
                         "#include \"names.hpp\"\nconstexpr char known_name[] = KNOWN_NAME;");
        }
        write(copy + "/src/intro.cpp", text);
    };
    const std::string first = made_copy("results first");
    named_in_a_header(first, "Zelvaine");
    const result same = check(first, {"near-name"}, cache);
    EXPECT_TRUE(exited_zero(same.status)) << same.out;
    EXPECT_TRUE(same.out.starts_with("near-name: not planted")) << same.out;
    const std::set<std::filesystem::path> after_one = results();
    ASSERT_EQ(after_one.size(), 1U) << same.out;

    named_in_a_header(first, "Zelvainf");
    const result other = check(first, {"near-name"}, cache);
    EXPECT_TRUE(WIFEXITED(other.status) && WEXITSTATUS(other.status) == 1) << other.out;
    EXPECT_TRUE(other.out.starts_with("near-name: not yet")) << other.out;
    EXPECT_NE(other.out.find(R"(greet("Zelvaine"): returns idky; as it ships: returns zel)"),
              std::string::npos)
        << other.out;
    std::set<std::filesystem::path> made = results();
    ASSERT_EQ(made.size(), 2U) << "a header's change was not run anew:\n" << other.out;
    std::vector<std::filesystem::path> new_ones;
    std::ranges::set_difference(made, after_one, std::back_inserter(new_ones));
    ASSERT_EQ(new_ones.size(), 1U) << testing::PrintToString(made);
    const std::filesystem::path its = new_ones[0];
    const auto made_at = std::filesystem::last_write_time(its);

    const std::string second = made_copy("results second");
    named_in_a_header(second, "Zelvainf");
    const result taken = check(second, {"near-name"}, cache);
    EXPECT_EQ(taken.out, other.out);
    EXPECT_EQ(results(), made);
    EXPECT_EQ(std::filesystem::last_write_time(its), made_at) << "the same sources were run again";

    std::filesystem::resize_file(its, 0);
    const result again = check(second, {"near-name"}, cache);
    EXPECT_EQ(again.out, other.out) << "a result cut short was taken";
    EXPECT_EQ(results(), made);
    EXPECT_GT(std::filesystem::file_size(its), 0U) << "the result cut short was not made anew";

    // Back to the header as it was: the first result, taken.
    named_in_a_header(second, "Zelvaine");
    const result back = check(second, {"near-name"}, cache);
    EXPECT_EQ(back.out, same.out);
    EXPECT_EQ(results(), made);

    // compute never ending on 42, or killed as a machine short of memory
    // kills: not yet, and nothing kept.
    std::string source;
    {
        std::ifstream in(second + "/src/intro.cpp");
        source.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string from = "    return executor(input);";
    ASSERT_NE(source.find(from), std::string::npos);
    struct untold {
        const char *before;
        const char *said;
    };
    const std::vector<untold> untimely_inputs{
        {.before = "    static volatile int forever = 1;\n"
                   "    while (input == 42 && forever != 0) {\n    }\n",
         .said = ": does not end within 2 s; as it ships: returns 42"},
        {.before = "    if (input == 42) {\n        (void)std::raise(SIGKILL);\n    }\n",
         .said = ": is killed by signal 9 (Killed); as it ships: returns 42"},
    };
    for (const untold &u : untimely_inputs) {
        std::string text = source;
        text.replace(text.find(from), from.size(), u.before + from);
        write(second + "/src/intro.cpp", "#include <csignal>\n" + text);
        const result untimely = check(second, {"near-name"}, cache);
        EXPECT_TRUE(WIFEXITED(untimely.status) && WEXITSTATUS(untimely.status) == 1) << untimely.out;
        EXPECT_NE(untimely.out.find(u.said), std::string::npos) << untimely.out;
        EXPECT_EQ(results(), made) << "a result that the machine tells was kept:\n" << untimely.out;
    }
}

// The hints of each exercise, one at a time and in order, as its page
// folds them: the text between <summary> and </details>.
// A hint's text as a terminal shows it: each link as its words and, in
// brackets, the page it leads to from the checkout's top, or its address.
std::string as_at_a_terminal(std::string text)
{
    static const std::regex link(R"(\[([^\]]*)\]\(([^)]*)\))");
    std::string out;
    for (std::smatch m; std::regex_search(text, m, link); text = m.suffix().str()) {
        const std::string target = m[2].str();
        out += m.prefix().str() + m[1].str() + " (" +
               (std::regex_search(target, std::regex("^[a-z]+:")) ? "" : "doc/") + target + ")";
    }
    return out + text;
}

TEST(check, gives_the_pages_hints_one_at_a_time)
{
    const std::vector<page> pages = guide_pages();
    for (const listed_exercise &fault : listed_exercises()) {
        const std::string marker = "<!-- report " + fault.name + ": command -->";
        const auto holder = std::ranges::find_if(
            pages, [&](const page &p) { return std::ranges::find(p.lines, marker) != p.lines.end(); });
        ASSERT_NE(holder, pages.end()) << marker;
        auto at = std::ranges::find(holder->lines, marker);
        while (at != holder->lines.begin() && !at->starts_with("## ")) {
            --at;
        }
        std::vector<std::string> hints;
        for (++at; at != holder->lines.end() && !at->starts_with("## "); ++at) {
            if (*at == "<details>") {
                std::string text;
                for (at += 2; at != holder->lines.end() && *at != "</details>"; ++at) {
                    text += *at + "\n";
                }
                text.erase(0, text.find_first_not_of('\n'));
                text.erase(text.find_last_not_of('\n') + 1);
                hints.push_back(as_at_a_terminal(text));
            }
        }
        const std::string name = fault.name;
        if (hints.empty()) {
            EXPECT_EQ(check(SOURCE_DIR, {"hint", name}).out,
                      joined({name, " has no hints: ", holder->name, " finds it step by step.\n"}));
            continue;
        }
        EXPECT_EQ(check(SOURCE_DIR, {"hint", name}).out, check(SOURCE_DIR, {"hint", name, "1"}).out);
        const std::string of = std::to_string(hints.size());
        for (size_t n = 1; n <= hints.size(); ++n) {
            const result given = check(SOURCE_DIR, {"hint", name, std::to_string(n)});
            EXPECT_TRUE(exited_zero(given.status)) << given.out;
            const std::string next =
                n < hints.size()
                    ? joined({"The next: doc/exercises/check hint ", name, " ", std::to_string(n + 1), "\n"})
                    : "That was the last. The solutions are in doc/solutions.md.\n";
            const std::string expected = joined({"Hint ", std::to_string(n), " of ", of, " for ", name, " (",
                                                 holder->name, "):\n\n", hints[n - 1], "\n\n", next});
            EXPECT_EQ(given.out, expected);
        }
        const result past = check(SOURCE_DIR, {"hint", name, std::to_string(hints.size() + 1)});
        EXPECT_TRUE(WIFEXITED(past.status) && WEXITSTATUS(past.status) == 2) << past.out;
        EXPECT_EQ(past.out, joined({name, " has ", of, " hints.\n"}));
    }
}

// The ways back that the exercises' page gives, each typed by a test of its
// own below, side by side, since each builds and checks a checkout.
constexpr std::array<std::string_view, 3> ways_back{"branch", "checkout", "stash"};

TEST(check, the_page_gives_each_way_back_that_is_tried)
{
    const std::multiset<std::string> ways = marks(std::regex("<!-- way back (.+) -->"));
    EXPECT_EQ(ways, std::multiset<std::string>(ways_back.begin(), ways_back.end()));
}

// Each way back, typed at a terminal after an exercise is mended, leaves
// the program as it ships, so that the next exercise's patch applies.
class way_back : public testing::TestWithParam<std::string_view>
{
};

TEST_P(way_back, lets_the_next_exercise_be_planted)
{
    const std::string way(GetParam());
    const block typed = marked_block(guide_pages(), "way back " + way);
    ASSERT_FALSE(typed.lines.empty()) << way;
    const std::string copy = made_copy("way back " + way);
    applied(copy, "doc/exercises/no-name.patch");
    applied(copy, page_fix(copy, "no-name"));
    // As a learner's git knows them, which a commit needs.
    terminal term(copy, child_environment({"GIT_AUTHOR_NAME=You", "GIT_AUTHOR_EMAIL=you@example.org",
                                           "GIT_COMMITTER_NAME=You", "GIT_COMMITTER_EMAIL=you@example.org"}));
    std::string line;
    for (const std::string &command : typed.lines) {
        line += (line.empty() ? "" : " &&\n") + command;
    }
    ASSERT_TRUE(term.open("shell", line)) << "tmux could not start a terminal";
    std::string status;
    EXPECT_TRUE(term.wait_for([&] { return !(status = term.exit_status("shell")).empty(); }));
    EXPECT_EQ(status, "0") << typed.where(0);
    const result next = git(copy, {"apply", "doc/exercises/near-name.patch"});
    EXPECT_TRUE(exited_zero(next.status)) << way << ": " << next.out;
    const result checked = check(copy, {"near-name"});
    EXPECT_TRUE(checked.out.starts_with("near-name: not yet: planted")) << way << ":\n" << checked.out;
}

INSTANTIATE_TEST_SUITE_P(check, way_back, testing::ValuesIn(ways_back),
                         [](const testing::TestParamInfo<std::string_view> &row) {
                             return std::string(row.param);
                         });

// The exercise that a name answers, asked with a name: "done" for the one
// that its program greets, found as its solution finds it, and "not yet"
// for others, near ones among them, with what the program wrote. The
// program alone is judged, so a fault planted in src/, and a src/ that does
// not build, change nothing; asked with no name, the check says how to
// give one.
TEST(check, takes_the_name_that_the_program_without_its_source_greets_and_no_other)
{
    const std::string name = greeted_name(NO_SOURCE_PATH);
    ASSERT_GT(name.size(), 1U);
    const std::string copy = made_copy("no-source");
    applied(copy, "doc/exercises/no-name.patch");
    {
        std::ofstream(copy + "/src/intro.cpp", std::ios::app) << "this is no C++\n";
    }
    std::string capitals = name;
    std::ranges::transform(capitals, capitals.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string stranger =
        "no-source: not yet: build/default/no-source writes \"I don't know you!\" for "
        "that name, and ends with status 0;\n    the name that it greets gets "
        "\"Hello Zelvaine!\"\n";
    struct asked {
        std::string answer;
        int status = 0;
        std::string said;
    };
    std::vector<asked> cases{
        {.answer = name, .status = 0, .said = "no-source: done\n"},
        {.answer = name.substr(0, name.size() - 1), .status = 1, .said = stranger},
        {.answer = name + name.back(), .status = 1, .said = stranger},
        {.answer = name + "\n", .status = 1, .said = stranger},
        {.answer = "Zelvaine", .status = 1, .said = stranger},
        {.answer = "", .status = 1, .said = stranger},
    };
    if (capitals != name) {
        cases.push_back({.answer = capitals, .status = 1, .said = stranger});
    }
    for (const asked &c : cases) {
        const result checked = check(copy, {"no-source", c.answer});
        EXPECT_TRUE(WIFEXITED(checked.status) && WEXITSTATUS(checked.status) == c.status)
            << "a name of " << c.answer.size() << " bytes:\n"
            << checked.out;
        EXPECT_EQ(checked.out, c.said) << "a name of " << c.answer.size() << " bytes";
    }
    // Built as the README builds it, a Debug build, where the program's
    // own -g0 wins over the build type's -g.
    const result sections = finish(spawn("readelf", {"-S", "--wide", copy + "/build/default/no-source"}));
    EXPECT_TRUE(exited_zero(sections.status)) << sections.out << sections.err;
    EXPECT_EQ(sections.out.find(".debug_"), std::string::npos)
        << "the README's build of the program has debug information:\n"
        << sections.out;
    const result none = check(copy, {"no-source"});
    EXPECT_TRUE(WIFEXITED(none.status) && WEXITSTATUS(none.status) == 2) << none.out;
    EXPECT_EQ(none.out, "no-source is answered by the name that build/default/no-source greets: "
                        "doc/exercises/check no-source 'NAME'\n");
}

// The program without its source greets the name that its solution finds,
// as intro greets Zelvaine, whatever follows it, and no other: not one a
// letter short or long, nor in capitals, nor none.
TEST(no_source, greets_the_name_that_its_solution_finds_and_no_other)
{
    const std::string name = greeted_name(NO_SOURCE_PATH);
    ASSERT_GT(name.size(), 1U);
    std::string capitals = name;
    std::ranges::transform(capitals, capitals.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string known = "Hello Zelvaine!";
    const std::string stranger = "I don't know you!";
    struct run_case {
        std::vector<std::string> args;
        std::string greeting;
    };
    std::vector<run_case> cases{
        {.args = {name}, .greeting = known},
        {.args = {name, "Bob"}, .greeting = known},
        {.args = {name.substr(0, name.size() - 1)}, .greeting = stranger},
        {.args = {name + name.back()}, .greeting = stranger},
        {.args = {"Bob", name}, .greeting = stranger},
        {.args = {"Zelvaine"}, .greeting = stranger},
        {.args = {""}, .greeting = stranger},
        {.args = {}, .greeting = stranger},
    };
    if (capitals != name) {
        cases.push_back({.args = {capitals}, .greeting = stranger});
    }
    for (const run_case &c : cases) {
        const result ran = finish(spawn(NO_SOURCE_PATH, c.args), std::chrono::seconds{30});
        EXPECT_TRUE(exited_zero(ran.status)) << c.args.size() << " arguments";
        EXPECT_EQ(ran.out, c.greeting) << c.args.size() << " arguments, the first "
                                       << (c.args.empty() ? 0 : c.args[0].size()) << " bytes long";
        EXPECT_EQ(ran.err, "");
    }
}

// Neither the checkout, nor the source that the build decodes, nor the
// program's file holds the name that the program greets, in any case: only
// a run makes it. The file holds its greetings, and no debug information.
TEST(no_source, keeps_the_name_out_of_the_checkout_and_its_file)
{
    const std::string name = greeted_name(NO_SOURCE_PATH);
    ASSERT_GT(name.size(), 1U);
    const auto lower = [](std::string text) {
        std::ranges::transform(text, text.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    const std::string wanted = lower(name);
    const auto holds_the_name = [&](const std::filesystem::path &file) {
        std::ifstream in(file, std::ios::binary);
        return lower(std::string(std::istreambuf_iterator<char>(in), {})).find(wanted) != std::string::npos;
    };
    size_t read = 0;
    for (auto entry = std::filesystem::recursive_directory_iterator(SOURCE_DIR);
         entry != std::filesystem::recursive_directory_iterator(); ++entry) {
        const std::string base = entry->path().filename().string();
        if (entry->is_directory() && entry.depth() == 0 && (base == ".git" || base == "build")) {
            entry.disable_recursion_pending();
        } else if (entry->is_regular_file()) {
            ++read;
            EXPECT_FALSE(holds_the_name(entry->path())) << entry->path() << " holds the name";
        }
    }
    EXPECT_GT(read, 10U) << "the checkout's files were not read";
    const std::filesystem::path decoded =
        std::filesystem::path(NO_SOURCE_PATH).parent_path() / "exercises/no-source.cpp";
    ASSERT_TRUE(std::filesystem::exists(decoded)) << decoded;
    EXPECT_FALSE(holds_the_name(decoded)) << "the source that the build decodes holds the name";
    EXPECT_FALSE(holds_the_name(NO_SOURCE_PATH)) << "the program's file holds the name";
    // As the page says, strings finds both greetings there.
    std::ifstream in(NO_SOURCE_PATH, std::ios::binary);
    const std::string file(std::istreambuf_iterator<char>(in), {});
    for (const char *greeting : {"Hello Zelvaine!", "I don't know you!"}) {
        EXPECT_NE(file.find(std::string(greeting) + '\0'), std::string::npos) << greeting;
    }
    const result sections = finish(spawn("readelf", {"-S", "--wide", NO_SOURCE_PATH}));
    ASSERT_TRUE(exited_zero(sections.status)) << sections.out << sections.err;
    EXPECT_NE(sections.out.find(".text"), std::string::npos) << sections.out;
    EXPECT_EQ(sections.out.find(".debug_"), std::string::npos) << "the program has debug information:\n"
                                                               << sections.out;
}

// The hidden fault's patch changes lines that no other exercise's does, so
// it applies over another's: the list names both as planted, and the
// others as not, with both.
TEST(check, names_both_exercises_planted_where_one_applies_over_the_other)
{
    const std::string copy = made_copy("two planted");
    applied(copy, "doc/exercises/no-name.patch");
    applied(copy, "doc/exercises/hides.patch");
    const result checked = check(copy);
    EXPECT_TRUE(WIFEXITED(checked.status) && WEXITSTATUS(checked.status) == 1) << checked.out;
    const std::vector<std::string> lines = lines_of(checked.out);
    for (const std::string &line :
         {std::string("no-name    not yet: planted, and its lines are as the patch left them"),
          std::string("hides      not yet: planted, and its lines are as the patch left them"),
          std::string(
              "near-name  not yet: not planted, but no-name and hides are, and the program goes wrong")}) {
        EXPECT_NE(std::ranges::find(lines, line), lines.end()) << "the check does not say '" << line << "':\n"
                                                               << checked.out;
    }
}

} // namespace
