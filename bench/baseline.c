/*
 * Writes one fixed greeting and exits 0 even if printf fails.
 */
#include <stdio.h>

int main(void)
{
    (void)printf("Hello Zelvaine!");
    /* Returning flushes stdout; the greeting has no newline. */
    return 0;
}
