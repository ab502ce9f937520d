// The operation log: one CP437 text file shared by every node's tester and
// the database processor, appended to in entries that each begin with a
// session header.
#pragma once

#include "foundation/config.h"
#include "foundation/frame.h"

// KAVTEST: prints `message` as a line and, when LOG_FILE is set, appends a
// start-up error entry (three tries a second apart). When the log cannot be
// opened it prints the log error and ends the run with ExitProgram(111).
void LogMessage(const Config& config, const Session& session, const char* message);

// KAVTEST: appends the upload entry (session header, mode line, result line
// and, in verbose mode, the statistics). The mode and result lines are
// written as they stand, each ended by a newline (added when it has none).
// `showDuplicates` is false in a sysop test with DUPE_CHK on; the dates line
// is written only when `oldestText` is not empty. Returns 0, or 111 after
// printing the log error.
int WriteUploadLogEntry(const Config& config, const Session& session, const char* modeLine,
                        const char* resultLine, int fileCount, int duplicateCount,
                        bool showDuplicates, const char* oldestText, const char* newestText);

// KAVDB: opens the log once at start-up and writes the session header; the
// log stays open until the program ends. Returns 0, or 111 after printing the
// error.
int OpenDbLog(const Config& config, const Session& session);

// KAVDB: prints `message` as a line and writes it with a newline to the open
// log.
void PrintAndLog(const char* message);

// KAVDB: writes formatted text to the open log only (nothing when LOG_FILE
// is empty).
void DbLogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
