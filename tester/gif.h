// GIF processing: a GIF picture, uploaded or found inside an archive, is
// checked by the GIF checkers, dated and looked up in the CRC-32 database.
#pragma once

#include "tester/tester.h"

// Processes the GIF `name` (in the current directory) at `level` (1 for an
// uploaded GIF). Changes only stats.newestDate and stats.duplicateCount.
// Returns passed (a GIF has no archiver: 0), or failed with GifCheckFailed,
// TooOld or TooManyDuplicates.
ProcessOutcome ProcessGif(const TesterRun& run, const char* name, ArchiveStats& stats, int level);
