#include "database/compile.h"

#include <cstring>

#include "database/shellsort.h"
#include "foundation/config.h"
#include "foundation/dos.h"
#include "foundation/frame.h"
#include "foundation/oplog.h"

const char kSortBackupName[] = "KAVSORT.BAK";

CrcRecord g_sortSpace[kSortSpaceRecords];

uint64_t RecordEstimate(int64_t fileLength) {
  return fileLength > 4 ? static_cast<uint64_t>(fileLength - 4) / kCrcRecordSize : 0;
}

void ReportCompileError(const char* message) {
  PrintAndLog(message);
  ConPrintf("\n");
}

int OpenIndexFile() {
  int handle = DosOpen(g_config.DUPE_IDX, kDosReadWriteCreate, kDenyReadWrite);
  if (handle < 0)
    ReportCompileError("      ERROR: Unable to open/lock CRC-32 database index file.");
  return handle;
}

int WriteIndexFile(int indexHandle, const DbWriter* writer) {
  CrcIndex index;
  FinishIndex(&writer->index, &index);
  uint8_t bytes[kIndexFileSize];
  EncodeIndexFile(index, writer->crc, bytes);
  bool ok = DosSeek(indexHandle, 0, 0) == 0 &&
            DosWrite(indexHandle, bytes, sizeof bytes) == static_cast<long>(sizeof bytes) &&
            DosTruncate(indexHandle, sizeof bytes) == 0;
  if (DosClose(indexHandle) != 0) ok = false;
  if (!ok) {
    ReportCompileError("      ERROR: Unable to write CRC-32 database index file.");
    return kCompileFailed;
  }
  return 0;
}

int SettleDbFile(int dbHandle, DbWriter* writer) {
  if (FinishDbWriter(writer) != 0) return -1;
  if (DosTruncate(dbHandle, writer->length) != 0) return -1;
  return DosSync(dbHandle);
}

// Memory sort: every record is read into the sort space before the file is
// written over, so the file is changed only once the new contents are ready.
int MemorySort(int dbHandle) {
  ConLine("      Reading CRC database file into memory...");
  int64_t n = GatherRecords(dbHandle, kAllSegments, g_sortSpace, kSortSpaceRecords);
  if (n < 0 || n > kSortSpaceRecords) {
    // A read error; or more records than the length promised, which the
    // deny-read/write open rules out.
    ReportCompileError("      ERROR: Unable to read main CRC-32 database file.");
    return kCompileFailed;
  }
  ConLine("      Sorting CRC database in memory...");
  ShellSortRecords(g_sortSpace, static_cast<uint32_t>(n));
  ConLine("      Writing new CRC database file...");
  int indexHandle = OpenIndexFile();
  if (indexHandle < 0) return kCompileFailed;
  // The new file is never longer than the old one: it is written over it
  // from the start and then cut to its length, so no write needs new space.
  DbWriter writer;
  if (DosSeek(dbHandle, 0, 0) != 0) {
    DosClose(indexHandle);
    ReportCompileError("      ERROR: Unable to write new CRC-32 database file.");
    return kCompileFailed;
  }
  StartDbWriter(&writer, dbHandle);
  WriteSortedRecords(&writer, g_sortSpace, static_cast<uint32_t>(n));
  if (SettleDbFile(dbHandle, &writer) != 0) {
    DosClose(indexHandle);
    ReportCompileError("      ERROR: Unable to write new CRC-32 database file.");
    return kCompileFailed;
  }
  ConLine("      Indexing new CRC database file...");
  return WriteIndexFile(indexHandle, &writer);
}

namespace {

bool HasMagic(int handle) {
  char magic[sizeof kDbMagic];
  return DosSeek(handle, 0, 0) == 0 && DosRead(handle, magic, sizeof magic) == sizeof magic &&
         memcmp(magic, kDbMagic, sizeof magic) == 0;
}

}  // namespace

int Compile() {
  DosDirEntry entry;
  if (DosFindFile(g_config.DUPE_DB, &entry) != 0) {
    ReportCompileError("      ERROR: Unable to locate main CRC-32 database file.");
    return kCompileFailed;
  }
  bool segmented = RecordEstimate(entry.size) > kSortSpaceRecords;
  // Held read/write for the whole compile: the file is read and written
  // through this one open, so no node can slip in between.
  int dbHandle = DosOpen(g_config.DUPE_DB, kDosReadWrite, kDenyReadWrite);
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
  // The length of the open file decides: it cannot change any more.
  int64_t length = DosFileSize(dbHandle);
  segmented = length < 0 || RecordEstimate(length) > kSortSpaceRecords;
  int result = segmented ? SegmentSort(dbHandle) : MemorySort(dbHandle);
  if (DosClose(dbHandle) != 0 && result == 0) {
    ReportCompileError("      ERROR: Unable to write new CRC-32 database file.");
    result = kCompileFailed;
  }
  if (result == 0) ConPrintf("\n");
  return result;
}
