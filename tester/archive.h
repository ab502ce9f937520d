// The normal-mode pipeline: one archive level is screened, unpacked into its
// own work directory, checked by every file checker, and its files walked:
// nested archives one level deeper, nested GIFs through GIF processing, every
// other file counted, dated and looked up in the CRC-32 database.
#pragma once

#include <cstdint>

#include "tester/tester.h"

// Processes the archive `name` (in the current directory; at level 1 the
// upload) handled by archiver number `archiver` (0 or less: not identified)
// at `level` (1 for the upload). Adds to `stats`, which every level shares.
// Returns the outcome: passed with the level's archiver (the primary one for
// an upload checked as one file by PROC_EXT), or its ProcessResult failure.
// The current directory is the same on return as on entry, and the
// level's work directory is gone.
ProcessOutcome ProcessArchive(const TesterRun& run, const char* name, ArchiveStats& stats,
                              int16_t archiver, int level);
