#include "tester/lookup.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "crcdb/crcdb.h"
#include "crcdb/crcsearch.h"
#include "foundation/config.h"
#include "foundation/dos.h"
#include "foundation/exitcodes.h"
#include "foundation/frame.h"
#include "foundation/oplog.h"
#include "tester/tester.h"

namespace {

// The append lock is tried for three seconds, 20 to 50 ms apart: an append
// holds it for a few milliseconds, so tries a second apart would let eight
// nodes passing at once miss one another's gaps. The random spread keeps
// waiting nodes from trying in step.
constexpr int kLockWaitMs = 3000;
constexpr int kLockPauseMinMs = 20;
constexpr int kLockPauseMaxMs = 50;

// A node that finds the database files held by another program (a compile,
// an addition, the converter) tries again for ten seconds, 50 to 150 ms
// apart, before it gives up: a compile holds them for a fraction of a second
// (a million records) up to a few seconds (a large, unsorted tail).
constexpr int kHeldWaitMs = 10000;
constexpr int kHeldPauseMinMs = 50;
constexpr int kHeldPauseMaxMs = 150;
constexpr char kHeldWaitLine[] =
    "CRC database in use by another program; waiting up to 10 seconds...";

int g_dbHandle = -1;
CrcIndex* g_crcIndex = nullptr;

// The temporary CRC file. Misses are gathered in g_records and written in
// blocks of whole records; g_tempLength counts the bytes written whole.
int g_tempHandle = -1;
std::string g_tempPath;   // the file g_tempHandle has open
uint8_t g_tempMonth = 0;  // the month stamp its records carry
int64_t g_tempLength = 0;
bool g_tempFailed = false;  // a record could not be written: the set is incomplete
constexpr int kBlockRecords = 1024;
uint8_t g_records[kBlockRecords * kCrcRecordSize];
int g_pending = 0;

// Writes the gathered misses to the temporary file. A write that falls short
// (a full disk) is cut back to the last whole record and marks the set
// incomplete, so the update can refuse to pass it on as if it were whole.
void FlushMisses() {
  if (g_pending == 0 || g_tempHandle < 0) return;
  long n = long(g_pending) * kCrcRecordSize;
  g_pending = 0;
  if (g_tempFailed) return;
  if (DosWrite(g_tempHandle, g_records, size_t(n)) == n) {
    g_tempLength += n;
    return;
  }
  g_tempFailed = true;
  DosTruncate(g_tempHandle, g_tempLength);
  DosSeek(g_tempHandle, g_tempLength, 0);
}

void NoteMiss(uint32_t crc) {
  CrcRecord r{crc, g_tempMonth, kCrcProvisional};
  EncodeCrcRecord(r, g_records + g_pending * kCrcRecordSize);
  if (++g_pending == kBlockRecords) FlushMisses();
}

// Copies the temporary file's records behind the last whole record of the
// main file. While the lock is held no other node appends, so bytes behind the
// last whole record are the remains of an append that failed; the new records
// go over them, keeping every record on its 6-byte boundary. Returns 0, or -1
// after cutting the main file back to where the append began.
int CopyRecords(bool locked) {
  if (g_dbHandle < 0 || g_tempFailed) return -1;
  int64_t at = DosFileSize(g_dbHandle);
  if (at < 0) return -1;
  if (locked && at >= 4) at -= (at - 4) % kCrcRecordSize;
  if (DosSeek(g_dbHandle, at, 0) < 0 || DosSeek(g_tempHandle, 0, 0) < 0) return -1;
  int64_t left = g_tempLength;
  while (left > 0) {
    long n = left < long(sizeof g_records) ? long(left) : long(sizeof g_records);
    if (DosRead(g_tempHandle, g_records, size_t(n)) != n ||
        DosWrite(g_dbHandle, g_records, size_t(n)) != n) {
      // Another node may be appending when there is no lock: cut only under it.
      if (locked) DosTruncate(g_dbHandle, at);
      return -1;
    }
    left -= n;
  }
  return 0;
}

// Calls `attempt` until it succeeds (returns true), `again` says the failure
// is not worth waiting for, or `totalMs` have passed since the first try,
// pausing a random lowMs..highMs between tries; the last try falls on the
// deadline. Returns the number of tries, negative when none succeeded.
template <class Attempt, class Again>
int TryUntil(Attempt attempt, Again again, int totalMs, int lowMs, int highMs) {
  int64_t deadline = DosMilliseconds() + totalMs;
  for (int tries = 1;; ++tries) {
    if (attempt()) return tries;
    int64_t left = deadline - DosMilliseconds();
    if (left <= 0 || !again()) return -tries;
    int pause = DosRandomBetween(lowMs, highMs);
    DosDelay(pause < left ? pause : int(left));
  }
}

// Appends under the lock of bytes 0-3. Returns 0 or 113.
int AppendTempRecords(const Config& config) {
  bool locked = false;
  if (config.lockingAvailable) {
    int tries = TryUntil([] { return DosLockRegion(g_dbHandle) == 0; }, [] { return true; },
                         kLockWaitMs, kLockPauseMinMs, kLockPauseMaxMs);
    if (tries < 0) {
      ConLine("ERROR: Unable to lock main CRC database file for update.");
      ConPrintf("       Attempted %d times.\n", -tries);
      return kExitDatabaseAccess;
    }
    locked = true;
  }
  ConLine("\n      Adding new CRCs to CRC database...");
  int rc = CopyRecords(locked);
  if (locked) DosUnlockRegion(g_dbHandle);
  if (rc != 0) {
    ConLine("ERROR: Unable to add new CRCs to CRC database.");
    return kExitDatabaseAccess;
  }
  return 0;
}

// Opens the main file and the index. True when both are open; otherwise
// neither is, and *held says whether another program's sharing mode was
// the only obstacle.
bool OpenDatabaseFiles(const Config& config, int* db, int* idx, bool* held) {
  *db = DosOpen(config.DUPE_DB, kDosReadWrite, kDenyNone);
  *held = *db < 0 && DosOpenRefusedBySharing();
  if (*db < 0) return false;
  *idx = DosOpen(config.DUPE_IDX, kDosRead, kDenyWrite);
  *held = *idx < 0 && DosOpenRefusedBySharing();
  if (*idx >= 0) return true;
  DosClose(*db);
  *db = -1;
  return false;
}

// Opens both files, waiting while another program holds them. False after
// the wait (or at once for any other failure).
bool OpenDatabaseWaiting(const Config& config, int* db, int* idx) {
  bool held = false;
  if (OpenDatabaseFiles(config, db, idx, &held)) return true;
  if (!held) return false;
  ConLine(kHeldWaitLine);
  return TryUntil([&] { return OpenDatabaseFiles(config, db, idx, &held); }, [&] { return held; },
                  kHeldWaitMs, kHeldPauseMinMs, kHeldPauseMaxMs) > 0;
}

}  // namespace

int OpenCrcDatabase(const Config& config, const Session& session) {
  CloseCrcDatabase();
  int db = -1;
  int idx = -1;
  if (!OpenDatabaseWaiting(config, &db, &idx)) {
    LogMessage(config, session, "ERROR: Unable to open CRC database file(s).");
    return kExitDatabaseAccess;
  }
  uint8_t head[kIndexTailOffsetPos + 4];
  // The magic, the 256 entries and the tail offset must all be there: an
  // index cut short is refused like a wrong magic, so no lookup ever starts
  // from an entry that was not read.
  long n = DosRead(idx, head, sizeof head);
  DosClose(idx);
  if (n < 4 || memcmp(head, kDbMagic, 4) != 0) {
    DosClose(db);
    LogMessage(config, session, "ERROR: Invalid CRC database file format.");
    return kExitBadDatabaseFormat;
  }
  g_crcIndex = new (std::nothrow) CrcIndex;
  if (g_crcIndex == nullptr) {
    DosClose(db);
    LogMessage(config, session,
               "ERROR: Unable to allocate heap memory for CRC database index file.");
    return kExitNoMemory;
  }
  if (n != long(sizeof head)) {
    CloseCrcDatabase();
    DosClose(db);
    LogMessage(config, session, "ERROR: Invalid CRC database file format.");
    return kExitBadDatabaseFormat;
  }
  for (int b = 0; b < kIndexEntries; ++b) g_crcIndex->entry[b] = GetLe32(head + 4 + 4 * b);
  g_crcIndex->tailOffset = GetLe32(head + kIndexTailOffsetPos);
  g_dbHandle = db;
  CrcSearchStart(g_dbHandle, *g_crcIndex);
  return 0;
}

void CloseCrcDatabase() {
  CrcSearchStop();
  if (g_dbHandle >= 0) DosClose(g_dbHandle);
  g_dbHandle = -1;
  delete g_crcIndex;
  g_crcIndex = nullptr;
  if (g_tempHandle >= 0) DosClose(g_tempHandle);
  g_tempHandle = -1;
  g_pending = 0;
}

std::string TempCrcFilePath(const std::string& startDirectory, int16_t node) {
  return startDirectory + "test" + std::to_string(node) + ".CRC";
}

int CreateTempCrcFile(const TesterRun& run) {
  if (g_tempHandle >= 0) DosClose(g_tempHandle);
  g_tempPath = TempCrcFilePath(run.session.StartDirectory, run.NodeNumber);
  g_tempMonth = run.session.CurrentMonthStamp;
  g_tempHandle = DosOpen(g_tempPath.c_str(), kDosCreate, kDenyReadWrite);
  g_tempLength = 0;
  g_tempFailed = false;
  g_pending = 0;
  if (g_tempHandle < 0) {
    LogMessage(run.config, run.session, "ERROR: Unable to open temporary CRC storage file.");
    return kExitWorkFailed;
  }
  return 0;
}

bool TempCrcFileOpen() {
  return g_tempHandle >= 0;
}

int LookupCrc(uint32_t crc) {
  int hit = CrcSearchFind(crc);
  if (hit == 0 && g_tempHandle >= 0) NoteMiss(crc);
  return hit;
}

int UpdateCrcDatabase(const Config& config, bool passed) {
  if (g_tempHandle < 0) return 0;
  FlushMisses();
  if (passed) {
    int rc = AppendTempRecords(config);
    if (rc != 0) return rc;
  }
  DosClose(g_tempHandle);
  g_tempHandle = -1;
  DosDeleteFile(g_tempPath.c_str());
  return 0;
}
