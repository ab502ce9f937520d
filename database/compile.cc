#include "database/compile.h"

#include <cstring>
#include <string>

#include "database/compile_internal.h"
#include "database/shellsort.h"
#include "foundation/config.h"
#include "foundation/dos.h"
#include "foundation/frame.h"
#include "foundation/oplog.h"

const char kSortBackupName[] = "KAVSORT.BAK";
const char kNewDbName[] = "KAVSORT.TMP";
const char kNewIndexName[] = "KAVINDEX.TMP";

namespace {

// The sort space, made once with the program like its other buffers.
CrcRecord g_sortSpace[kSortSpaceRecords];

// `name` in the directory of `path`: a rename within one directory is one
// step.
std::string BesidePath(const char* path, const char* name) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return name;
  return std::string(path, slash + 1) + name;
}

// Creates `name` beside `path`, deny-read/write. A leftover of a stopped
// compile is removed first, so the open never writes through a link left in
// its place.
int CreateBeside(const char* path, const char* name) {
  std::string created = BesidePath(path, name);
  if (DosGetPathKind(created.c_str()) != kDosMissing) DosDeleteFile(created.c_str());
  return DosOpen(created.c_str(), kDosCreate, kDenyReadWrite);
}

void DeleteBeside(const char* path, const char* name) {
  DosDeleteFile(BesidePath(path, name).c_str());
}

// Closes the old index and drops a new one that was not put in place.
void CloseIndexFiles(CompileRun& run) {
  if (run.newIndex >= 0) {
    DosClose(run.newIndex);
    DeleteBeside(run.config.DUPE_IDX, kNewIndexName);
  }
  run.newIndex = -1;
  if (run.indexLock >= 0) DosClose(run.indexLock);
  run.indexLock = -1;
}

bool IsOrdinaryOrMissing(const char* path) {
  DosPathKind kind = DosGetPathKind(path);
  return kind == kDosOrdinaryFile || kind == kDosMissing;
}

bool HasMagic(int handle) {
  char magic[sizeof kDbMagic];
  return DosSeek(handle, 0, 0) == 0 && DosRead(handle, magic, sizeof magic) == sizeof magic &&
         memcmp(magic, kDbMagic, sizeof magic) == 0;
}

// Writes the index of what `writer` wrote to the new index file and renames
// it over the old one. Returns 0, or kCompileFailed after the report.
int InstallIndexFile(CompileRun& run, const DbWriter* writer) {
  CrcIndex index;
  FinishIndex(&writer->index, &index);
  uint8_t bytes[kIndexFileSize];
  EncodeIndexFile(index, writer->crc, bytes);
  bool ok = DosWrite(run.newIndex, bytes, sizeof bytes) == static_cast<long>(sizeof bytes) &&
            DosSync(run.newIndex) == 0;
  if (ok && run.indexLock >= 0) ok = DosCopyPermissions(run.indexLock, run.newIndex) == 0;
  std::string created = BesidePath(run.config.DUPE_IDX, kNewIndexName);
  if (ok) ok = DosReplaceFile(created.c_str(), run.config.DUPE_IDX) == 0;
  if (!ok) {
    ReportCompileError("      ERROR: Unable to write CRC-32 database index file.");
    return kCompileFailed;
  }
  // Held until here, so that no node read it half written.
  DosClose(run.newIndex);
  run.newIndex = -1;
  return 0;
}

// Opens the old index deny-read/write when there is one, and creates the new
// one beside it, before anything is written: a failure changes nothing.
// Returns 0, or kCompileFailed after the report.
int OpenIndexFiles(CompileRun& run) {
  run.indexLock = -1;
  if (DosGetPathKind(run.config.DUPE_IDX) != kDosMissing) {
    run.indexLock = DosOpen(run.config.DUPE_IDX, kDosReadWrite, kDenyReadWrite);
  }
  if (run.indexLock >= 0 || DosGetPathKind(run.config.DUPE_IDX) == kDosMissing) {
    run.newIndex = CreateBeside(run.config.DUPE_IDX, kNewIndexName);
  }
  if (run.newIndex < 0) {
    CloseIndexFiles(run);
    ReportCompileError("      ERROR: Unable to open/lock CRC-32 database index file.");
    return kCompileFailed;
  }
  return 0;
}

}  // namespace

uint64_t RecordEstimate(int64_t fileLength) {
  return fileLength > 4 ? static_cast<uint64_t>(fileLength - 4) / kCrcRecordSize : 0;
}

void ReportCompileError(const char* message) {
  PrintAndLog(message);
  ConPrintf("\n");
}

int CreateNewDbFile(const CompileRun& run) {
  int handle = CreateBeside(run.config.DUPE_DB, kNewDbName);
  if (handle < 0) ReportCompileError("      ERROR: Unable to write new CRC-32 database file.");
  return handle;
}

void DiscardNewDbFile(const CompileRun& run, int newDb) {
  DosClose(newDb);
  DeleteBeside(run.config.DUPE_DB, kNewDbName);
}

int InstallCompiledFiles(CompileRun& run, int dbHandle, int newDb, DbWriter* writer) {
  std::string created = BesidePath(run.config.DUPE_DB, kNewDbName);
  // Durable before the rename: the name must never reach data that a power
  // loss could still take back.
  bool ok = FinishDbWriter(writer) == 0 && DosSync(newDb) == 0 &&
            DosCopyPermissions(dbHandle, newDb) == 0 &&
            DosReplaceFile(created.c_str(), run.config.DUPE_DB) == 0;
  if (!ok) {
    DiscardNewDbFile(run, newDb);
    ReportCompileError("      ERROR: Unable to write new CRC-32 database file.");
    return kCompileFailed;
  }
  // The new main file stays held (deny-read/write) until its index is in
  // place too, so no node starts between the two renames.
  int result = InstallIndexFile(run, writer);
  DosClose(newDb);
  return result;
}

// Memory sort: every record is read into the sort space, sorted and written
// to the new file beside the old one, which stays as it is until the rename.
int MemorySort(CompileRun& run, int dbHandle) {
  ConLine("      Reading CRC database file into memory...");
  int64_t n = GatherRecords(dbHandle, kAllSegments, run.sortSpace, kSortSpaceRecords);
  if (n < 0 || n > kSortSpaceRecords) {
    // A read error; or more records than the length promised, which the
    // deny-read/write open rules out.
    ReportCompileError("      ERROR: Unable to read main CRC-32 database file.");
    return kCompileFailed;
  }
  ConLine("      Sorting CRC database in memory...");
  ShellSortRecords(run.sortSpace, static_cast<uint32_t>(n));
  ConLine("      Writing new CRC database file...");
  int newDb = CreateNewDbFile(run);
  if (newDb < 0) return kCompileFailed;
  DbWriter writer;
  StartDbWriter(&writer, newDb);
  WriteSortedRecords(&writer, run.sortSpace, static_cast<uint32_t>(n));
  ConLine("      Indexing new CRC database file...");
  return InstallCompiledFiles(run, dbHandle, newDb, &writer);
}

int Compile(const Config& config) {
  CompileRun run{config, g_sortSpace};
  if (!IsOrdinaryOrMissing(config.DUPE_DB) || !IsOrdinaryOrMissing(config.DUPE_IDX)) {
    ReportCompileError("      ERROR: CRC-32 database files must be ordinary files, not links.");
    return kCompileFailed;
  }
  DosDirEntry entry;
  if (DosFindFile(config.DUPE_DB, &entry) != 0) {
    ReportCompileError("      ERROR: Unable to locate main CRC-32 database file.");
    return kCompileFailed;
  }
  bool segmented = RecordEstimate(entry.size) > kSortSpaceRecords;
  // Held for the whole compile: no node can open it until the new file that
  // replaces it is in place.
  int dbHandle = DosOpen(config.DUPE_DB, kDosReadWrite, kDenyReadWrite);
  if (dbHandle < 0) {
    ReportCompileError(
        segmented ? "      ERROR: Unable to open/lock main CRC-32 database files (segment sort)."
                  : "      ERROR: Unable to open/lock main CRC-32 database file (memory sort).");
    return kCompileFailed;
  }
  // The format is checked before anything is copied or written, so a file
  // that is not a database is left exactly as it is.
  if (!HasMagic(dbHandle)) {
    DosClose(dbHandle);
    ReportCompileError("      ERROR: Invalid CRC database file format.");
    return kCompileBadFormat;
  }
  if (OpenIndexFiles(run) != 0) {
    DosClose(dbHandle);
    return kCompileFailed;
  }
  // The length of the open file decides: it cannot change any more.
  int64_t length = DosFileSize(dbHandle);
  segmented = length < 0 || RecordEstimate(length) > kSortSpaceRecords;
  int result = segmented ? SegmentSort(run, dbHandle) : MemorySort(run, dbHandle);
  // After the renames these hold the old files, which no name reaches now.
  CloseIndexFiles(run);
  DosClose(dbHandle);
  if (result == 0) ConPrintf("\n");
  return result;
}
