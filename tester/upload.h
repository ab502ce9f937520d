// The processing driver: judges one upload and returns the exit code.
#pragma once

#include "tester/tester.h"

// Runs the matching pipeline for the upload at `path` (upper-cased in place),
// writes the result file, updates the database and writes the log entry.
// Returns 0..9 for a verdict, or 111, 113 or 200.
int ProcessUpload(const TesterRun& tester, char* path);
