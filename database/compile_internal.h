// Internals of the compile shared by its two strategies (compile.cc, the
// memory sort, and segsort.cc, the segment sort); not for other callers.
#pragma once

#include <cstdint>

#include "database/compile.h"
#include "database/dbfile.h"

// What one compile works with: the configured paths, the index files it
// holds while it runs, and the sort space (room for kSortSpaceRecords
// records, reused by every sort).
struct CompileRun {
  const Config& config;
  CrcRecord* sortSpace;
  // The old index file, held deny-read/write for the whole compile (-1 when
  // there is none yet), so no node reads it while the files change.
  int indexLock = -1;
  // The new index file beside it while the compile runs (-1 once in place).
  int newIndex = -1;
};

// Records estimated from a main database file's length.
uint64_t RecordEstimate(int64_t fileLength);

// Creates the new main file kNewDbName beside DUPE_DB (a leftover of a
// stopped compile is removed first), deny-read/write. Returns the handle, or
// -1 after the report.
int CreateNewDbFile(const CompileRun& run);

// Drops the new main file after a failure: closes and deletes it.
void DiscardNewDbFile(const CompileRun& run, int newDb);

// Puts the compiled files in place: settles what `writer` wrote to `newDb`
// (flushed, durable), gives it the permission bits of the old main file
// `dbHandle` and renames it over DUPE_DB; then writes the index built on the
// way beside DUPE_IDX and renames it over that. Returns 0, or kCompileFailed
// after the report (the old main file is then untouched, or, when only the
// index failed, the new main file is in place beside the old index).
int InstallCompiledFiles(CompileRun& run, int dbHandle, int newDb, DbWriter* writer);

// PrintAndLog `message`, then an empty line.
void ReportCompileError(const char* message);

// The two strategies over the open, verified main file.
int MemorySort(CompileRun& run, int dbHandle);
int SegmentSort(CompileRun& run, int dbHandle);
