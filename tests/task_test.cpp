// The editor's build task, as the launch configurations of .vscode/ use it:
// each names a task of tasks.json to run first, and that task, run as the
// editor runs it in a fresh checkout, builds the program the configuration
// then starts.

#include "debug_runs.hpp"
#include "process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

namespace
{

using nlohmann::json;

// The checkout without its builds and history: what a fresh clone holds.
void copy_checkout(const std::filesystem::path &to)
{
    const std::filesystem::path from = SOURCE_DIR;
    std::filesystem::create_directories(to);
    for (const auto &entry : std::filesystem::directory_iterator(from)) {
        const std::string name = entry.path().filename().string();
        if (name != "build" && name != ".git") {
            std::filesystem::copy(entry.path(), to / name, std::filesystem::copy_options::recursive);
        }
    }
}

TEST(editor_task, builds_the_program_each_configuration_starts)
{
    std::map<std::string, json> tasks;
    for (const json &task : editor_file("tasks.json").value("tasks", json::array())) {
        tasks[task.value("label", "")] = task;
    }
    const json configurations = editor_file("launch.json").value("configurations", json::array());
    ASSERT_FALSE(configurations.empty()) << ".vscode/launch.json has no configurations";

    // A path with a space, as a user's may be.
    std::string dir = testing::TempDir() + "intro-task-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::filesystem::path checkout = dir + "/a checkout";
    copy_checkout(checkout);

    std::map<std::string, result> ran; // each task once, by label
    for (const json &config : configurations) {
        const std::string name = config.value("name", "(no name)");
        const std::string label = config.value("preLaunchTask", "");
        const auto task = tasks.find(label);
        if (task == tasks.end()) {
            ADD_FAILURE() << name << ": its preLaunchTask '" << label << "' is no task of .vscode/tasks.json";
            continue;
        }
        EXPECT_EQ(task->second.value("type", ""), "shell") << label;
        if (!ran.contains(label)) {
            // A shell task runs its command with the user's shell in the workspace folder.
            const std::string command = "cd \"$1\" && " + task->second.value("command", "false");
            ran[label] =
                finish(spawn("/bin/sh", {"-c", command, "sh", checkout.string()}, out_to::pipe_with_stderr));
            EXPECT_TRUE(exited_zero(ran[label].status)) << label << ":\n" << ran[label].out;
        }

        const std::string program = std::regex_replace(
            config.value("program", ""), std::regex(R"(\$\{workspaceFolder\})"), checkout.string());
        if (!std::filesystem::is_regular_file(program)) {
            ADD_FAILURE() << name << ": task '" << label << "' built no " << program << ":\n"
                          << ran[label].out;
            continue;
        }
        // Those that start the program start it as build/default/intro
        // Zelvaine; those that connect to a server read its symbols.
        if (config.contains("args")) {
            EXPECT_EQ(config.value("args", std::vector<std::string>{}), std::vector<std::string>{"Zelvaine"})
                << name;
        }
        const result greeted = finish(spawn(program, {"Zelvaine"}));
        EXPECT_EQ(greeted.out, "Hello Zelvaine!") << name;
        EXPECT_TRUE(exited_zero(greeted.status)) << name << ": " << greeted.status;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

} // namespace
