/*
 * Produces and inspects CRC-32 database files for tests. MainDbBytes writes the magic and then
 * each record through EncodeCrcRecord. IndexFor derives per-top-byte start offsets and the tail
 * offset from a sorted list, and IndexBytes serializes them and seals them with a CRC-32.
 * WriteCrcDatabase combines these so the main file and its index agree. ReadMainDb decodes a main
 * file back, and LookupRuleFinds searches raw bytes by the index rule.
 */
#include "tests/crcdbfiles.h"

#include <cstring>

#include "foundation/crc32.h"
#include "tests/testutil.h"

namespace testutil {

std::string MainDbBytes(const std::vector<CrcRecord>& records) {
  std::string out(kDbMagic, sizeof kDbMagic);
  for (const CrcRecord& r : records) {
    uint8_t bytes[kCrcRecordSize];
    EncodeCrcRecord(r, bytes);
    // Records go out in the order given, with no sorting.
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  return out;
}

std::vector<CrcRecord> Records(const std::vector<uint32_t>& crcs, uint8_t month, uint8_t flags) {
  std::vector<CrcRecord> out;
  for (uint32_t c : crcs) out.push_back({c, month, flags});
  return out;
}

CrcIndex IndexFor(const std::vector<uint32_t>& sorted) {
  CrcIndex index;
  // 0 can mark an unset entry because every real offset is at least 4, past the magic.
  const uint32_t kUnset = 0;
  for (uint32_t& e : index.entry) e = kUnset;
  // Walking backwards lets the lowest index of each top byte win; with kCrcRecordSize 6 and sorted
  // {0x01000005, 0x01000009, 0x03000000}, entry 1 becomes 4 and entry 3 becomes 16.
  for (size_t i = sorted.size(); i-- > 0;) {
    index.entry[sorted[i] >> 24] = uint32_t(4 + kCrcRecordSize * i);
  }
  for (int b = 0; b < kIndexEntries; ++b) {
    // In the example, entries 0 and 2 become 4 and entries 4 to 255 become 16, so a lookup
    // starting there passes smaller values until it meets a greater one.
    if (index.entry[b] == kUnset) index.entry[b] = b == 0 ? 4 : index.entry[b - 1];
  }
  // The end of the sorted part, 22 in the example, is where any tail begins.
  index.tailOffset = uint32_t(4 + kCrcRecordSize * sorted.size());
  return index;
}

std::string IndexBytes(const CrcIndex& index, uint32_t dbCheck) {
  uint8_t out[kIndexFileSize];
  memcpy(out, kDbMagic, sizeof kDbMagic);
  for (int b = 0; b < kIndexEntries; ++b) PutLe32(out + 4 + 4 * b, index.entry[b]);
  PutLe32(out + kIndexTailOffsetPos, index.tailOffset);
  // The check covers the bytes before kIndexCheckPos, so the entries and tail offset must already
  // be written; dbCheck is stored after it.
  PutLe32(out + kIndexCheckPos, Crc32Update(0, out, kIndexCheckPos));
  PutLe32(out + kIndexDbCheckPos, dbCheck);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

bool WriteCrcDatabase(const std::string& dbPath, const std::string& idxPath,
                      const std::vector<uint32_t>& sorted, const std::vector<CrcRecord>& tail) {
  std::vector<CrcRecord> all = Records(sorted);
  all.insert(all.end(), tail.begin(), tail.end());
  // The index is built from sorted alone, so tail records start at its tail offset; && skips the
  // index when the main file write fails.
  return WriteFile(dbPath, MainDbBytes(all)) && WriteFile(idxPath, IndexBytes(IndexFor(sorted)));
}

std::vector<CrcRecord> ReadMainDb(const std::string& path, size_t* partial, bool* magicOk) {
  std::string bytes = ReadFile(path);
  // Parsing below starts at byte 4 whether or not the magic matched.
  if (magicOk) *magicOk = bytes.size() >= 4 && memcmp(bytes.data(), kDbMagic, 4) == 0;
  std::vector<CrcRecord> out;
  size_t at = 4;
  for (; at + kCrcRecordSize <= bytes.size(); at += kCrcRecordSize) {
    out.push_back(DecodeCrcRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
  }
  // A 19-byte file gives two records and partial 3; files under 4 bytes give 0.
  if (partial) *partial = bytes.size() > at ? bytes.size() - at : 0;
  return out;
}

bool LookupRuleFinds(const std::string& db, const std::string& idx, uint32_t crc) {
  // The index must reach through the tail offset and the main file must hold the magic.
  if (idx.size() < size_t(kIndexTailOffsetPos) + 4 || db.size() < 4) return false;
  auto le32 = [](const std::string& s, size_t at) {
    return GetLe32(reinterpret_cast<const uint8_t*>(s.data() + at));
  };
  // The sorted part ascends, so the scan stops at the first value greater than crc.
  for (size_t at = le32(idx, 4 + 4 * (crc >> 24)); at + kCrcRecordSize <= db.size();
       at += kCrcRecordSize) {
    uint32_t here = le32(db, at);
    if (here == crc) return true;
    if (here > crc) break;
  }
  // The tail is unsorted, so every record to the end is compared.
  for (size_t at = le32(idx, kIndexTailOffsetPos); at + kCrcRecordSize <= db.size();
       at += kCrcRecordSize) {
    if (le32(db, at) == crc) return true;
  }
  return false;
}

}  // namespace testutil
