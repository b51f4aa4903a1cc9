#include "intro.hpp"

#include <cstdio>
#include <cstring>

// Arrays, not pointers to literals: their text lies in the file itself, so a
// debugger reads it before the program starts and after it ends. Each greeting
// serves as its own printf format, so neither may hold a '%'.
constexpr char known_name[] = "Zelvaine";
constexpr char known_greeting[] = "Hello Zelvaine!";
constexpr char stranger_greeting[] = "I don't know you!";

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
// cppcheck-suppress constParameterPointer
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
