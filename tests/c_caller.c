// A C17 program calling the module through its header: it exits 0 only when
// every call gives what the header promises.

#include "intro.hpp"

#include <stdio.h>
#include <stdlib.h>

static int twice(int x)
{
    return 2 * x;
}

int main(void)
{
    char known[] = "Zelvaine";
    char other[] = "zelvaine";
    int failures = 0;
    if (greet(known) != zel || greet(other) != idky || greet(NULL) != idky) {
        (void)fputs("greet chose the wrong greeting\n", stderr);
        ++failures;
    }
    if (compute(-5, abs) != 5 || compute(21, twice) != 42) {
        (void)fputs("compute gave the wrong result\n", stderr);
        ++failures;
    }
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
