// KAVDB's command line: `KAVDB config.ext [add:path] [compile]`, each
// argument after the configuration file recognised by its first letter.
#pragma once

#include "foundation/exitcodes.h"

// Longest addition path.
constexpr int kMaxAddPath = 40;

// Run state taken from the command line.
struct KavDbRequest {
  bool add;                       // an addition was asked for
  bool compile;                   // a compile was asked for
  char addPath[kMaxAddPath + 1];  // the path of the (last) add argument
};

// Reads argv[2] on into *request, in order, stopping at the first bad
// argument. Returns 0, kExitUsage for fewer than two arguments,
// kExitUnknownArgument, or kExitInvalidPath for an add path empty, too long
// or without a colon; with kExitInvalidPath, *badPath points to the path as given (empty
// when the argument has no colon).
int ParseKavDbArgs(int argc, char** argv, KavDbRequest* request, const char** badPath);
