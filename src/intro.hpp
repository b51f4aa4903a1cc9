#pragma once

// C linkage keeps the symbols plain (greet, zel, idky, compute), so debuggers,
// symbol tables and C callers find them by the names they are known by.
extern "C" {

// A greeting: writes one fixed message to standard output.
using greeting_fn = void (*)();

// An integer function handed to compute().
using executor_fn = int (*)(int);

// Returns executor(input). The caller must not pass a null executor.
int compute(int input, executor_fn executor);

// Writes "Hello Zelvaine!" to standard output, without a newline.
void zel();

// Writes "I don't know you!" to standard output, without a newline.
void idky();

// Returns zel for exactly "Zelvaine" and idky for any other name, null included.
// Reads the name only.
greeting_fn greet(char *name);
}
