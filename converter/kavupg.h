// KAVUPG: asks for the old database files, converts them under temporary
// names, tests the result against the old files and only then replaces them.
#pragma once

#include "foundation/frame.h"

// Runs the whole conversion, reading the answers from standard input, and
// returns the exit code: 0 converted, 1 ended by the answer e (or by the end
// of standard input), 4 the conversion or its test failed, 10 no buffer or
// nothing to convert.
int RunKavUpg(const Session& session);
