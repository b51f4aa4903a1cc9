#pragma once

// Podman as the container tests run it: with a store and settings of their
// own (tests/CMakeLists.txt), so that they neither take nor change a user's
// images; and why its containers cannot run here, as the container page's
// first test found.

#include "process.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<std::string> engine_environment()
{
    return child_environment(
        {"CONTAINERS_CONF=" CONTAINERS_CONF, "CONTAINERS_STORAGE_CONF=" CONTAINERS_STORAGE_CONF});
}

// Where the first test says why it could not start a container: empty, or
// no file, when it could.
inline std::string refused_file()
{
    return (std::filesystem::path(CONTAINER_CHECKOUT).parent_path() / "refused").string();
}

inline std::string container_refused()
{
    std::ifstream in(refused_file());
    return {std::istreambuf_iterator<char>(in), {}};
}
