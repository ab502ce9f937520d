// The database converter over any old database: the conversion into the
// temporary files, their check values and the integrity test.
//
// Input: one byte whether (and which) read of the platform layer fails, a
// word and that many bytes (at most 1,100) of old index file; the rest is
// the old main database file. Without a failing read the temporary files
// must hold exactly what the conversion rules give, and the integrity test
// must answer as the rules say for those files; every file must be closed
// at the end.
//
// The converter writes its temporary files into the current directory, so
// the harness works in its scratch directory while it runs them (scripts/
// fuzz.sh gives libFuzzer an absolute place for crashing inputs).
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "converter/convert.h"
#include "converter/upgrade.h"
#include "converter/verify.h"
#include "crcdb/crcdb.h"
#include "foundation/crc32.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"
#include "foundation/frame.h"
#include "fuzz/fuzzutil.h"

// The files of the conversion the harness runs, and the month stamp its
// records carry.
static UpgradeFiles g_files;
constexpr uint8_t kMonth = 201;

namespace {

std::string g_home;  // the directory the harness started in

uint32_t Le32(const std::string& f, size_t at) {
  return GetLe32(reinterpret_cast<const uint8_t*>(f.data()) + at);
}

std::string Le32Bytes(uint32_t v) {
  uint8_t b[4];
  PutLe32(b, v);
  return std::string(reinterpret_cast<const char*>(b), 4);
}

// The temporary files the conversion writes for the old files.
void ModelFiles(const std::string& oldIdx, const std::string& oldDb, std::string* db,
                std::string* idx) {
  *db = std::string(kDbMagic, 4);
  for (size_t at = 0; at + 4 <= oldDb.size(); at += 4) {
    uint8_t record[kCrcRecordSize];
    EncodeCrcRecord({Le32(oldDb, at), kMonth, 0}, record);
    db->append(reinterpret_cast<const char*>(record), sizeof record);
  }
  std::string entries = oldIdx.substr(0, kIndexEntries * 4);
  entries.resize(kIndexEntries * 4, '\0');  // entries the old file lacks read as 0
  *idx = std::string(kDbMagic, 4);
  for (int k = 0; k < kIndexEntries; ++k) {
    *idx += Le32Bytes(uint32_t(Le32(entries, 4 * size_t(k)) * 3u >> 1) + 4u);
  }
  *idx += Le32Bytes(uint32_t(db->size()));
  *idx += Le32Bytes(Crc32Update(0, idx->data(), idx->size()));
  *idx += Le32Bytes(Crc32Update(0, db->data(), db->size()));
}

// The integrity test: for every old entry the value at its offset (and, from
// the second entry on, the one before it) must be the record at the new
// entry's offset (and the one before), or both must be missing.
bool SameValue(const std::string& oldDb, const std::string& db, int64_t oldAt, int64_t newAt) {
  bool oldThere = oldAt >= 0 && uint64_t(oldAt) + 4 <= oldDb.size();
  bool newThere = newAt >= 4 && uint64_t(newAt) + kCrcRecordSize <= db.size();
  if (oldThere != newThere) return false;
  if (!oldThere) return true;
  CrcRecord r = DecodeCrcRecord(reinterpret_cast<const uint8_t*>(db.data()) + newAt);
  return r.crc == Le32(oldDb, size_t(oldAt)) && r.month == kMonth && r.flags == 0;
}

int ModelTest(const std::string& oldIdx, const std::string& oldDb, const std::string& db,
              const std::string& idx) {
  for (int k = 0; k < kIndexEntries; ++k) {
    if (4 * size_t(k) + 4 > oldIdx.size()) return kConversionMismatch;
    int64_t oldAt = Le32(oldIdx, 4 * size_t(k));
    int64_t newAt = Le32(idx, 4 + 4 * size_t(k));
    if (!SameValue(oldDb, db, oldAt, newAt)) return kConversionMismatch;
    if (k > 0 && !SameValue(oldDb, db, oldAt - 4, newAt - kCrcRecordSize)) {
      return kConversionMismatch;
    }
  }
  return 0;
}

void Setup() {
  fuzz::SilenceConsole();
  fuzz::Check(AllocateDiskBuffer(16384) == 0, "no memory for the DiskBuffer");
  char here[PATH_MAX];
  fuzz::Check(getcwd(here, sizeof here) != nullptr, "no current directory");
  g_home = here;
  g_files.monthStamp = kMonth;
}

// Converts and tests; returns the first result that is not 0.
int Convert(const std::string& oldDbPath, const std::string& oldIdxPath) {
  g_files.oldDb = DosOpen(oldDbPath.c_str(), kDosRead, kDenyReadWrite);
  g_files.oldIndex = DosOpen(oldIdxPath.c_str(), kDosRead, kDenyReadWrite);
  fuzz::Check(g_files.oldDb >= 0 && g_files.oldIndex >= 0, "old files do not open");
  int result = WriteConvertedFiles(g_files);
  if (result == 0) result = AddCheckValues(g_files);
  if (result == 0) result = TestConversion(g_files);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    Setup();
    ready = true;
  }
  fuzz::Input in{data, size};
  uint8_t failure = in.Byte();
  unsigned failNth = (failure & 7) == 7 ? 1 + (failure >> 3) % 8 : 0;
  size_t idxLength = in.Word() % 1101;
  if (idxLength > in.size) idxLength = in.size;
  std::string oldIdx(reinterpret_cast<const char*>(in.data), idxLength);
  std::string oldDb(reinterpret_cast<const char*>(in.data) + idxLength, in.size - idxLength);
  std::string oldIdxPath = fuzz::ScratchPath("OLD.IDX");
  std::string oldDbPath = fuzz::ScratchPath("OLD.DB");
  fuzz::WriteFile(oldIdxPath, reinterpret_cast<const uint8_t*>(oldIdx.data()), oldIdx.size());
  fuzz::WriteFile(oldDbPath, reinterpret_cast<const uint8_t*>(oldDb.data()), oldDb.size());

  fuzz::Check(chdir(fuzz::ScratchDir().c_str()) == 0, "cannot enter the scratch directory");
  ResetUpgradeFiles(g_files);
  g_files.monthStamp = kMonth;
  fuzz::FailNthRead(failNth);
  int result = Convert(oldDbPath, oldIdxPath);
  fuzz::StopReadFailures();
  CloseUpgradeFiles(g_files);
  fuzz::Check(chdir(g_home.c_str()) == 0, "cannot go back to the start directory");

  std::string dbPath = fuzz::ScratchPath(kTempDbName);
  std::string idxPath = fuzz::ScratchPath(kTempIndexName);
  for (const std::string& path : {oldDbPath, oldIdxPath, dbPath, idxPath}) {
    fuzz::Check(!fuzz::StillOpen(path), "a file of the conversion left open");
  }
  fuzz::Check(result == 0 || result == kConversionMismatch || result == kOldNotRead ||
                  result == kTempNotOpened || result == kTempNotWritten,
              "conversion result out of range");
  fuzz::Check(fuzz::ReadFile(oldDbPath) == oldDb && fuzz::ReadFile(oldIdxPath) == oldIdx,
              "the conversion changed an old file");
  if (failNth == 0) {
    std::string db;
    std::string idx;
    ModelFiles(oldIdx, oldDb, &db, &idx);
    fuzz::Check(fuzz::ReadFile(dbPath) == db, "converted main file differs from the rules");
    fuzz::Check(fuzz::ReadFile(idxPath) == idx, "converted index file differs from the rules");
    fuzz::Check(result == ModelTest(oldIdx, oldDb, db, idx),
                "integrity test differs from the rules");
  }
  fuzz::RemoveFile(dbPath);
  fuzz::RemoveFile(idxPath);
  return 0;
}
