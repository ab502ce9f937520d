// The database processor's compile over any main database file (the memory
// sort: up to 65,536 records).
//
// Input: one byte whether (and which) read of the platform layer fails; the
// rest is the main database file. A file without the magic is refused and
// left as it was, a failed compile leaves both files as they were, and a
// compile that succeeds must write exactly what the rules give: the magic
// and the permanent records in the order of the Shell sort, one of each
// run of equal CRC-32 values, and an index file that describes them. No
// file of the compile may stay behind beside the database.
#include <cstring>
#include <string>
#include <vector>

#include "crcdb/crcdb.h"
#include "database/compile.h"
#include "foundation/config.h"
#include "foundation/crc32.h"
#include "fuzz/fuzzutil.h"

// The configuration the harness hands to the code under test.
static Config g_harnessConfig;

namespace {

const char kOldIndex[] = "an index file that must stay as it is";

// The Shell sort of the compile: gaps 2^k - 1 from the smallest one at
// least n downwards, equal values exchanged too.
void ShellSort(std::vector<CrcRecord>* r) {
  size_t n = r->size();
  size_t g = 1;
  while (g < n) g = 2 * g + 1;
  for (g /= 2; g != 0; g /= 2) {
    for (size_t j = g; j < n; ++j) {
      for (size_t i = j - g; (*r)[i].crc >= (*r)[i + g].crc; i -= g) {
        std::swap((*r)[i], (*r)[i + g]);
        if (i < g) break;
      }
    }
  }
}

// The main file and the index file that a compile of `db` writes.
void ModelCompile(const std::string& db, std::string* newDb, std::string* newIdx) {
  std::vector<CrcRecord> kept;
  for (size_t at = 4; at + kCrcRecordSize <= db.size(); at += kCrcRecordSize) {
    CrcRecord r = DecodeCrcRecord(reinterpret_cast<const uint8_t*>(db.data()) + at);
    if ((r.flags & kCrcProvisional) == 0) kept.push_back(r);
  }
  ShellSort(&kept);
  *newDb = std::string(kDbMagic, 4);
  uint32_t entry[kIndexEntries] = {};
  entry[0] = 4;
  uint32_t previousTop = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0 && kept[i].crc == kept[i - 1].crc) continue;
    uint32_t top = kept[i].crc >> 24;
    if (top != previousTop) entry[top] = uint32_t(newDb->size());
    previousTop = top;
    uint8_t bytes[kCrcRecordSize];
    EncodeCrcRecord(kept[i], bytes);
    newDb->append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  for (int b = 1; b < kIndexEntries; ++b) {
    if (entry[b] == 0) entry[b] = entry[b - 1];
  }
  uint8_t idx[kIndexFileSize];
  memcpy(idx, kDbMagic, 4);
  for (int b = 0; b < kIndexEntries; ++b) PutLe32(idx + 4 + 4 * b, entry[b]);
  PutLe32(idx + kIndexTailOffsetPos, uint32_t(newDb->size()));
  PutLe32(idx + kIndexCheckPos, Crc32Update(0, idx, kIndexCheckPos));
  PutLe32(idx + kIndexDbCheckPos, Crc32Update(0, newDb->data(), newDb->size()));
  newIdx->assign(reinterpret_cast<const char*>(idx), sizeof idx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dbPath = fuzz::ScratchPath("CRC.DB");
  static const std::string idxPath = fuzz::ScratchPath("CRC.IDX");
  static bool ready = false;
  if (!ready) {
    fuzz::SilenceConsole();
    ready = true;
  }
  memset(&g_harnessConfig, 0, sizeof g_harnessConfig);
  fuzz::Check(idxPath.size() <= kTextLen, "scratch path longer than DUPE_IDX holds");
  snprintf(g_harnessConfig.DUPE_DB, sizeof g_harnessConfig.DUPE_DB, "%s", dbPath.c_str());
  snprintf(g_harnessConfig.DUPE_IDX, sizeof g_harnessConfig.DUPE_IDX, "%s", idxPath.c_str());

  fuzz::Input in{data, size};
  uint8_t failure = in.Byte();
  unsigned failNth = (failure & 7) == 7 ? 1 + (failure >> 3) % 4 : 0;
  std::string db(reinterpret_cast<const char*>(in.data), in.size);
  fuzz::WriteFile(dbPath, in.data, in.size);
  fuzz::WriteFile(idxPath, reinterpret_cast<const uint8_t*>(kOldIndex), sizeof kOldIndex);

  fuzz::FailNthRead(failNth);
  int result = Compile(g_harnessConfig);
  fuzz::StopReadFailures();

  fuzz::Check(!fuzz::StillOpen(dbPath) && !fuzz::StillOpen(idxPath), "database file left open");
  fuzz::Check(fuzz::ScratchFiles() == std::vector<std::string>{"CRC.DB", "CRC.IDX"},
              "the compile left a file behind");
  std::string nowDb = fuzz::ReadFile(dbPath);
  std::string nowIdx = fuzz::ReadFile(idxPath);
  bool magic = db.size() >= 4 && memcmp(db.data(), kDbMagic, 4) == 0;
  if (result != 0) {
    fuzz::Check(result == kCompileFailed || result == kCompileBadFormat, "compile result");
    fuzz::Check(nowDb == db, "a failed compile changed the main file");
    fuzz::Check(nowIdx == std::string(kOldIndex, sizeof kOldIndex),
                "a failed compile changed the index file");
    fuzz::Check(magic || result == kCompileBadFormat, "a file without magic not refused as such");
    fuzz::Check(failNth != 0 || !magic, "a database with magic not compiled");
    return 0;
  }
  fuzz::Check(magic, "a file without magic compiled");
  std::string expectedDb;
  std::string expectedIdx;
  ModelCompile(db, &expectedDb, &expectedIdx);
  fuzz::Check(nowDb == expectedDb, "compiled main file differs from the rules");
  fuzz::Check(nowIdx == expectedIdx, "compiled index file differs from the rules");
  return 0;
}
