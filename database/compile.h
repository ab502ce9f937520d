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
int Compile();

// ---- Shared by the two strategies ----------------------------------------

// The sort space: room for 65,536 records, reused by every sort.
extern CrcRecord g_sortSpace[];

// Records estimated from a main database file's length.
uint64_t RecordEstimate(int64_t fileLength);

// Creates the new main file kNewDbName beside DUPE_DB (a leftover of a
// stopped compile is removed first), deny-read/write. Returns the handle, or
// -1 after the report.
int CreateNewDbFile();

// Drops the new main file after a failure: closes and deletes it.
void DiscardNewDbFile(int newDb);

// Puts the compiled files in place: settles what `writer` wrote to `newDb`
// (flushed, durable), gives it the permission bits of the old main file
// `dbHandle` and renames it over DUPE_DB; then writes the index built on the
// way beside DUPE_IDX and renames it over that. Returns 0, or kCompileFailed
// after the report (the old main file is then untouched, or, when only the
// index failed, the new main file is in place beside the old index).
int InstallCompiledFiles(int dbHandle, int newDb, DbWriter* writer);

// PrintAndLog `message`, then an empty line.
void ReportCompileError(const char* message);

// The two strategies over the open, verified main file.
int MemorySort(int dbHandle);
int SegmentSort(int dbHandle);
