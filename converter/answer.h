// The answers typed to KAVUPG's questions, one line each on standard input.
#pragma once

#include <cstdio>

#include "converter/upgrade.h"

// Reads one line from `in` into `answer` (room for kAnswerLength + 1): the
// line end (LF or CR LF) is not kept, and of a longer line only the first
// kAnswerLength characters are kept while the rest is read and dropped.
// Returns 0, or -1 when the input ends before a line begins.
int ReadAnswer(std::FILE* in, char* answer);

// True for the answer that ends the program: exactly "e" or "E".
bool IsExitAnswer(const char* answer);
