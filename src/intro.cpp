#include "intro.hpp"

#include <cstdio>
#include <cstring>

namespace
{
constexpr const char *known_name = "Zelvaine";
// Each greeting serves as its own printf format, so neither may hold a '%'.
constexpr const char *known_greeting = "Hello Zelvaine!";
constexpr const char *stranger_greeting = "I don't know you!";
} // namespace

int compute(int input, executor_fn executor)
{
    return executor(input);
}

// No newline and no flush: the message goes out with the exit-time flush.
void zel()
{
    (void)std::printf(known_greeting);
}

void idky()
{
    (void)std::printf(stranger_greeting);
}

// Not const: the type matches the argv string it is given.
greeting_fn greet(char *name)
{
    if (name == nullptr) {
        return idky;
    }
    return std::strcmp(name, known_name) == 0 ? zel : idky;
}

int main(int argc, char **argv)
{
    char *name = argc >= 2 ? argv[1] : nullptr; // NOLINT(*-pointer-arithmetic): argv is a C array
    greet(name)();
    return 0;
}
