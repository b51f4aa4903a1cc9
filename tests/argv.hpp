#pragma once

#include <algorithm>
#include <string>
#include <vector>

// A null-terminated vector of pointers into args, as main and exec expect.
// args must outlive it.
inline std::vector<char *> argv_of(std::vector<std::string> &args)
{
    std::vector<char *> argv(args.size() + 1, nullptr);
    std::transform(args.begin(), args.end(), argv.begin(), [](std::string &arg) { return arg.data(); });
    return argv;
}
