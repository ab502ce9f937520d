// The compile: the main database file becomes the magic plus its sorted part
// (provisional records dropped, repeats reduced to one, an empty unsorted
// tail), and the index file is rewritten to match.
#pragma once

#include <cstdint>

#include "database/dbfile.h"

// Results of Compile besides 0.
constexpr int kCompileFailed = -1;
constexpr int kCompileBadFormat = -2;  // the main file does not begin with "DB01"

// The backup of the segment sort, in the current directory.
extern const char kSortBackupName[];  // "KAVSORT.BAK"

// Compiles DUPE_DB and DUPE_IDX: up to 65,536 records by the memory sort,
// more by the segment sort. Both files are held deny-read/write from the
// first open to the end, so no node works on them meanwhile. Returns 0,
// kCompileFailed or kCompileBadFormat after reporting through PrintAndLog.
int Compile();

// ---- Shared by the two strategies ----------------------------------------

// The sort space: room for 65,536 records, reused by every sort.
extern CrcRecord g_sortSpace[];

// Records estimated from a main database file's length.
uint64_t RecordEstimate(int64_t fileLength);

// Opens DUPE_IDX for writing (created when missing, deny-read/write) before
// anything of the database is changed, so a failure changes nothing. Returns
// the handle, or -1 after the report.
int OpenIndexFile();

// Writes the index of what `writer` wrote to the open index file and closes
// it. Returns 0, or kCompileFailed after the report.
int WriteIndexFile(int indexHandle, const DbWriter* writer);

// After `writer` finished writing over the open main file `dbHandle` from
// its start: cuts the file to the length written and makes it durable.
// Returns 0, or -1 when any of it failed.
int SettleDbFile(int dbHandle, DbWriter* writer);

// PrintAndLog `message`, then an empty line.
void ReportCompileError(const char* message);

// The two strategies over the open, verified main file.
int MemorySort(int dbHandle);
int SegmentSort(int dbHandle);
