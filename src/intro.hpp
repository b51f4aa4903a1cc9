#pragma once

// C linkage keeps the symbols plain (greet, zel, idky, compute), so debuggers,
// symbol tables and C callers find them by the names they are known by. The
// header is C as well as C++, hence typedef and (void).
// NOLINTBEGIN(modernize-use-using, modernize-redundant-void-arg)
#ifdef __cplusplus
extern "C" {
#endif

// A greeting: writes one fixed message to standard output.
typedef void (*greeting_fn)(void);

// An integer function handed to compute().
typedef int (*executor_fn)(int);

// Returns executor(input). The caller must not pass a null executor.
int compute(int input, executor_fn executor);

// Writes "Hello Zelvaine!" to standard output, without a newline.
void zel(void);

// Writes "I don't know you!" to standard output, without a newline.
void idky(void);

// Returns zel for exactly "Zelvaine" and idky for any other name, null included.
// Reads the name only.
greeting_fn greet(char *name);

#ifdef __cplusplus
}
#endif
// NOLINTEND(modernize-use-using, modernize-redundant-void-arg)
