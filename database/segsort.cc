// Segment sort: for databases larger than the sort space. The database is
// first copied whole to "KAVSORT.BAK"; then the new main file is written
// from the backup in 16 passes, one for each value of the CRC-32's top four
// bits, each sorted in the sort space. Because the segments come in
// ascending order, the new file is sorted as a whole. The old main file
// stays as it is until the new one is renamed over it, so the backup is
// never the only whole copy.

#include "database/compile_internal.h"
#include "database/shellsort.h"
#include "foundation/dos.h"
#include "foundation/frame.h"
#include "foundation/oplog.h"

namespace {

constexpr int kSegments = 16;

// The copy's buffer: whole records, so segments can be counted on the way.
constexpr uint32_t kCopyBytes = 16384 * kCrcRecordSize;
uint8_t g_copyBuffer[kCopyBytes];

// Copies every byte of the open main file to a new backup file, counting the permanent records of
// each segment on the way. Returns the backup's handle (read/write, deny-read/write), or -1 after
// the report with no backup left behind. A backup left by a stopped compile is only a stale copy
// (the main file is always whole): it is replaced, never written through when a link stands in its
// place.
int MakeBackup(int dbHandle, uint64_t counts[kSegments]) {
  if (DosGetPathKind(kSortBackupName) != kDosMissing) DosDeleteFile(kSortBackupName);
  int backup = DosOpen(kSortBackupName, kDosCreate, kDenyReadWrite);
  if (backup < 0) {
    ReportCompileError(
        "      ERROR: Unable to open/lock main CRC-32 database files (segment sort).");
    return -1;
  }
  bool ok = DosSeek(dbHandle, 0, 0) == 0;
  // The magic first, so that every later chunk holds whole records.
  long n = ok ? DosRead(dbHandle, g_copyBuffer, sizeof kDbMagic) : -1;
  ok = n == sizeof kDbMagic && DosWrite(backup, g_copyBuffer, n) == n;
  while (ok) {
    n = DosRead(dbHandle, g_copyBuffer, kCopyBytes);
    if (n < 0 || DosWrite(backup, g_copyBuffer, n) != n) {
      ok = false;
      break;
    }
    CountSegments(g_copyBuffer, static_cast<uint64_t>(n), counts);
    if (n < static_cast<long>(kCopyBytes)) break;
  }
  if (!ok) {
    DosClose(backup);
    DosDeleteFile(kSortBackupName);
    ReportCompileError("      ERROR: Unable to create backup file 'KAVSORT.BAK'.");
    return -1;
  }
  return backup;
}

// Drops the backup, which is no longer needed.
void DropBackup(int backup) {
  DosClose(backup);
  DosDeleteFile(kSortBackupName);
}

}  // namespace

int SegmentSort(CompileRun& run, int dbHandle) {
  ConLine("      Segment sorting CRC database required...");
  ConLine("         Creating backup file of original database...");
  uint64_t counts[kSegments] = {};
  int backup = MakeBackup(dbHandle, counts);
  if (backup < 0) return kCompileFailed;
  // A segment that cannot be sorted is found before anything is written.
  for (int s = 0; s < kSegments; ++s) {
    if (counts[s] > kSortSpaceRecords) {
      DropBackup(backup);
      ReportCompileError("      ERROR: Database segment too large to sort.");
      return kCompileFailed;
    }
  }
  int newDb = CreateNewDbFile(run);
  if (newDb < 0) {
    DropBackup(backup);
    return kCompileFailed;
  }
  DbWriter writer;
  StartDbWriter(&writer, newDb);
  bool ok = true;
  for (int s = 0; s < kSegments && ok; ++s) {
    ConPrintf("\r         Sorting CRC database segment:  %d of 16", s + 1);
    int64_t n = GatherRecords(backup, s, run.sortSpace, kSortSpaceRecords);
    if (n < 0 || n > kSortSpaceRecords) {
      ok = false;
      break;
    }
    ShellSortRecords(run.sortSpace, static_cast<uint32_t>(n));
    WriteSortedRecords(&writer, run.sortSpace, static_cast<uint32_t>(n));
  }
  DropBackup(backup);
  if (!ok) {
    DiscardNewDbFile(run, newDb);
    ConPrintf("\n");
    ReportCompileError("      ERROR: Unable to write new CRC-32 database file.");
    return kCompileFailed;
  }
  ConLine("\n         Indexing new CRC database file...");
  return InstallCompiledFiles(run, dbHandle, newDb, &writer);
}
