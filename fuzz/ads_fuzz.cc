// The ads database reader of KAVADS over any database file, through the
// whole addition of one ad file.
//
// Input: one byte gives the length (0 to 31) of the ad file, whose bytes
// follow; one byte whether (and which) read of the platform layer fails;
// the rest is the database file. A refused database must stay as it was; a
// written one must be "AD01", a count that matches its records, records in
// ascending order of CRC-32 without two equal neighbours, holding the new
// record and (when the old database was whole) every old one.
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "ads/addad.h"
#include "ads/adsdb.h"
#include "foundation/crc32.h"
#include "foundation/diskbuffer.h"
#include "fuzz/fuzzutil.h"

namespace {

using Record = std::pair<uint32_t, int32_t>;

uint32_t Le32(const std::string& f, size_t at) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(f.data()) + at;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The records an old database holds by its count (`count`, 0 for an empty
// file); false when it holds fewer (or its header is cut short).
bool OldRecords(const std::string& f, std::set<Record>* out, size_t* count) {
  *count = 0;
  if (f.empty()) return true;
  if (f.size() < kAdsHeaderSize) return false;
  *count = uint8_t(f[4]) | size_t(uint8_t(f[5])) << 8;
  if (f.size() < kAdsHeaderSize + *count * kAdRecordSize) return false;
  for (size_t i = 0; i < *count; ++i) {
    size_t at = kAdsHeaderSize + i * kAdRecordSize;
    out->insert({Le32(f, at), int32_t(Le32(f, at + 4))});
  }
  return true;
}

void CheckWritten(const std::string& f, std::set<Record>* records) {
  fuzz::Check(f.size() >= kAdsHeaderSize && memcmp(f.data(), kAdsMagic, 4) == 0,
              "written database lacks its magic");
  size_t count = uint8_t(f[4]) | size_t(uint8_t(f[5])) << 8;
  fuzz::Check(f.size() == kAdsHeaderSize + count * kAdRecordSize,
              "written count does not match the records");
  Record previous{0, 0};
  for (size_t i = 0; i < count; ++i) {
    size_t at = kAdsHeaderSize + i * kAdRecordSize;
    Record r{Le32(f, at), int32_t(Le32(f, at + 4))};
    if (i > 0) {
      fuzz::Check(r.first >= previous.first, "written records out of order");
      fuzz::Check(r != previous, "two equal neighbouring records written");
    }
    records->insert(r);
    previous = r;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dbPath = fuzz::ScratchPath("ADS.DB");
  static const std::string adPath = fuzz::ScratchPath("BBS.AD");
  static bool ready = false;
  if (!ready) {
    fuzz::SilenceConsole();
    fuzz::Check(AllocateDiskBuffer(16384) == 0, "no memory for the DiskBuffer");
    ready = true;
  }
  fuzz::Input in{data, size};
  size_t adLength = in.Byte() % 32;
  if (adLength > in.size) adLength = in.size;
  fuzz::WriteFile(adPath, in.data, adLength);
  Record added{Crc32Update(0, in.data, adLength), int32_t(adLength)};
  in.data += adLength;
  in.size -= adLength;
  uint8_t failure = in.Byte();
  unsigned failNth = (failure & 7) == 7 ? 1 + (failure >> 3) % 4 : 0;

  std::string old(reinterpret_cast<const char*>(in.data), in.size);
  fuzz::WriteFile(dbPath, in.data, in.size);
  fuzz::FailNthRead(failNth);
  int result = AddAdFile(dbPath.c_str(), adPath.c_str());
  fuzz::StopReadFailures();

  fuzz::Check(result == 0 || result == 110 || result == 114, "exit code out of range");
  fuzz::Check(!fuzz::StillOpen(dbPath) && !fuzz::StillOpen(adPath), "file left open");
  std::string now = fuzz::ReadFile(dbPath);
  std::set<Record> before;
  size_t oldCount = 0;
  bool whole = OldRecords(old, &before, &oldCount);
  if (result != 0) {
    fuzz::Check(now == old, "a refused database was changed");
    // A full database has no room for one more record.
    fuzz::Check(!whole || oldCount >= kAdsMaxRecords || failNth != 0,
                "a whole database was refused");
    return 0;
  }
  std::set<Record> after;
  CheckWritten(now, &after);
  if (failNth == 0) {
    fuzz::Check(whole, "a database holding fewer records than its count was rewritten");
    before.insert(added);
    fuzz::Check(after == before, "records lost or made up by the addition");
  }
  return 0;
}
