#pragma once

// The runs that each debugger goes through, and what stepping through them shows.

#include "process.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

struct debug_case {
    const char *what = nullptr;
    std::vector<std::string> args;
    const char *action = nullptr;
    const char *greeting = nullptr;
    const char *greet_returns = nullptr; // the statement that greet returns by
    const char *action_prints = nullptr; // the statement that the action prints with
};

inline std::ostream &operator<<(std::ostream &os, const debug_case &c)
{
    return os << c.what;
}

inline std::vector<debug_case> debug_runs()
{
    const char *compares = "return std::strcmp(name, known_name) == 0 ? zel : idky;";
    return {{"known name",
             {"Zelvaine"},
             "zel",
             "Hello Zelvaine!",
             compares,
             "(void)std::printf(known_greeting);"},
            {"other name",
             {"Bob"},
             "idky",
             "I don't know you!",
             compares,
             "(void)std::printf(stranger_greeting);"},
            {"no argument",
             {},
             "idky",
             "I don't know you!",
             "return idky;",
             "(void)std::printf(stranger_greeting);"}};
}

// "function: statement" for each line that stepping from main to its end stops at.
inline std::vector<std::string> expected_steps(const debug_case &c)
{
    const std::string action = c.action;
    return {"main: char *name = argc >= 2 ? argv[1] : nullptr;",
            "main: greet(name)();",
            "greet: if (name == nullptr) {",
            std::string("greet: ") + c.greet_returns,
            "greet: }",
            action + ": " + c.action_prints,
            action + ": }",
            "main: return 0;",
            "main: }"};
}

// The values of known_name, known_greeting and stranger_greeting, as a debugger prints them.
inline std::vector<std::string> constant_values()
{
    return {R"("Zelvaine")", R"("Hello Zelvaine!")", R"("I don't know you!")"};
}

// Runs debugger on the program with the given arguments, the leak checker off:
// its options, then each command after command_flag, then program_flag, the
// program and its arguments.
inline result run_debugger(const std::string &debugger, std::vector<std::string> options,
                           const std::string &command_flag, const std::vector<std::string> &commands,
                           const std::string &program_flag, const std::vector<std::string> &program_args)
{
    for (const std::string &command : commands) {
        options.insert(options.end(), {command_flag, command});
    }
    options.insert(options.end(), {program_flag, INTRO_PATH});
    options.insert(options.end(), program_args.begin(), program_args.end());
    return finish(spawn(debugger, options, out_to::pipe, "", debugger_environment()));
}

// Addresses change from run to run, so each shows as 0x_; a null one stays.
inline std::string masked_addresses(const std::string &text)
{
    return std::regex_replace(text, std::regex("0x(?!0+\\b)[0-9a-f]{4,}"), "0x_");
}

// A file of .vscode/, read as the editor reads it: comments allowed.
inline nlohmann::json editor_file(const std::string &name)
{
    std::ifstream in(std::string(SOURCE_DIR) + "/.vscode/" + name);
    return nlohmann::json::parse(in, nullptr, true, true);
}

// The configuration of that type in .vscode/launch.json, as the editor
// expands it for a checkout at SOURCE_DIR whose program is the one under test.
inline nlohmann::json launch_configuration(const std::string &type)
{
    const nlohmann::json launch = editor_file("launch.json");
    const nlohmann::json &all = launch.at("configurations");
    const auto config =
        std::ranges::find_if(all, [&](const nlohmann::json &c) { return c.at("type") == type; });
    if (config == all.end()) {
        ADD_FAILURE() << ".vscode/launch.json has no configuration of type " << type;
        return nlohmann::json::object();
    }
    std::string text = config->dump();
    text = std::regex_replace(text, std::regex(R"(\$\{workspaceFolder\}/build/default/intro)"), INTRO_PATH);
    text = std::regex_replace(text, std::regex(R"(\$\{workspaceFolder\})"), SOURCE_DIR);
    return nlohmann::json::parse(text);
}
