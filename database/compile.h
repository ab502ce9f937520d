// The compile: the main database file becomes the magic plus its sorted part
// (provisional records dropped, repeats reduced to one, an empty unsorted
// tail), and the index file is rewritten to match.
//
// Neither file is ever written over: each new file is written beside the old
// one under a fixed temporary name, made durable and renamed over it, the
// main file first. A compile stopped at any instant (a kill, a full disk)
// leaves the old main file or the new one whole; lookups through the old
// index in the new main file still find every record, and the next compile
// removes whatever temporary file was left.
#pragma once

#include <cstdint>

#include "database/dbfile.h"
#include "foundation/config.h"

// Results of Compile besides 0.
constexpr int kCompileFailed = -1;
constexpr int kCompileBadFormat = -2;  // the main file does not begin with "DB01"

// The backup of the segment sort, in the current directory.
extern const char kSortBackupName[];  // "KAVSORT.BAK"
// The new files while they are written, beside DUPE_DB and DUPE_IDX.
extern const char kNewDbName[];     // "KAVSORT.TMP"
extern const char kNewIndexName[];  // "KAVINDEX.TMP"

// Compiles DUPE_DB and DUPE_IDX: up to 65,536 records by the memory sort,
// more by the segment sort. Both files (and the new ones that replace them)
// are held deny-read/write from the first open to the end, so no node works
// on them meanwhile. Either file being a symbolic link or anything but an
// ordinary file is refused: renaming over a link would cut it off from the
// file it names. Returns 0, kCompileFailed or kCompileBadFormat after
// reporting through PrintAndLog.
int Compile(const Config& config);
