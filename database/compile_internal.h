// Internals of the compile shared by its two strategies (compile.cc, the
// memory sort, and segsort.cc, the segment sort); not for other callers.
#pragma once

#include <cstdint>

#include "database/compile.h"
#include "database/dbfile.h"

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
