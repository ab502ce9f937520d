// Segment sort: for databases larger than the sort space. The database is
// first copied whole to "KAVSORT.BAK"; then the main file is written anew
// from the backup in 16 passes, one for each value of the CRC-32's top four
// bits, each sorted in the sort space. Because the segments come in
// ascending order, the new file is sorted as a whole.

#include "database/compile.h"
#include "database/shellsort.h"
#include "foundation/dos.h"
#include "foundation/frame.h"
#include "foundation/oplog.h"

namespace {

constexpr int kSegments = 16;

// The copy's buffer: whole records, so segments can be counted on the way.
constexpr uint32_t kCopyBytes = 16384 * kCrcRecordSize;
uint8_t g_copyBuffer[kCopyBytes];

void ReportBackupLeftBehind() {
  PrintAndLog(
      "      ERROR: 'KAVSORT.BAK' exists: a compile that stopped left it, and it may hold the "
      "only whole copy of the CRC-32 database.");
  ReportCompileError(
      "             Copy it over the main CRC-32 database file if that file is damaged, "
      "then delete it and compile again.");
}

void ReportBackupHoldsDatabase() {
  ReportCompileError(
      "             'KAVSORT.BAK' holds the whole CRC-32 database: copy it over the main "
      "CRC-32 database file, then delete it.");
}

// Copies every byte of the open main file to a new backup file and makes the
// copy durable, counting the permanent records of each segment on the way.
// Returns the backup's handle (read/write, deny-read/write), or -1 after the
// report with no backup left behind.
int MakeBackup(int dbHandle, uint64_t counts[kSegments]) {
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
  if (ok) ok = DosSync(backup) == 0;
  if (!ok) {
    DosClose(backup);
    DosDeleteFile(kSortBackupName);
    ReportCompileError("      ERROR: Unable to create backup file 'KAVSORT.BAK'.");
    return -1;
  }
  return backup;
}

// Drops the backup, which is no longer needed (the main file is whole).
void DropBackup(int backup) {
  DosClose(backup);
  DosDeleteFile(kSortBackupName);
}

}  // namespace

int SegmentSort(int dbHandle) {
  ConLine("      Segment sorting CRC database required...");
  // A backup left by a compile that stopped may be the only whole copy of
  // the database: it is never copied over, and the sysop decides.
  if (DosGetPathKind(kSortBackupName) != kDosMissing) {
    ReportBackupLeftBehind();
    return kCompileFailed;
  }
  ConLine("         Creating backup file of original database...");
  uint64_t counts[kSegments] = {};
  int backup = MakeBackup(dbHandle, counts);
  if (backup < 0) return kCompileFailed;
  // A segment that cannot be sorted is found before the main file is
  // touched, so the database stays whole where it is.
  for (int s = 0; s < kSegments; ++s) {
    if (counts[s] > kSortSpaceRecords) {
      DropBackup(backup);
      ReportCompileError("      ERROR: Database segment too large to sort.");
      return kCompileFailed;
    }
  }
  int indexHandle = OpenIndexFile();
  if (indexHandle < 0) {
    DropBackup(backup);
    return kCompileFailed;
  }
  // From here the backup holds the database while the main file is written.
  DbWriter writer;
  bool ok = DosSeek(dbHandle, 0, 0) == 0;
  StartDbWriter(&writer, dbHandle);
  for (int s = 0; s < kSegments && ok; ++s) {
    ConPrintf("\r         Sorting CRC database segment:  %d of 16", s + 1);
    int64_t n = GatherRecords(backup, s, g_sortSpace, kSortSpaceRecords);
    if (n < 0 || n > kSortSpaceRecords) {
      ok = false;
      break;
    }
    ShellSortRecords(g_sortSpace, static_cast<uint32_t>(n));
    WriteSortedRecords(&writer, g_sortSpace, static_cast<uint32_t>(n));
  }
  if (!ok || SettleDbFile(dbHandle, &writer) != 0) {
    DosClose(indexHandle);
    DosClose(backup);
    ConPrintf("\n");
    PrintAndLog("      ERROR: Unable to write new CRC-32 database file.");
    ReportBackupHoldsDatabase();
    return kCompileFailed;
  }
  DropBackup(backup);
  ConLine("\n         Indexing new CRC database file...");
  return WriteIndexFile(indexHandle, &writer);
}
