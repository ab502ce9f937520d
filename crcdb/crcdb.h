// Layouts of the CRC-32 database shared by every program that reads or writes
// it: the main file ("DB01" and 6-byte records) and the 1,040-byte index
// file. All integers are little-endian on every host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/littleendian.h"

constexpr char kDbMagic[4] = {'D', 'B', '0', '1'};
constexpr int kCrcRecordSize = 6;
constexpr int kIndexEntries = 256;
constexpr int kIndexFileSize = 1040;
constexpr int kIndexTailOffsetPos = 1028;
constexpr int kIndexCheckPos = 1032;
constexpr int kIndexDbCheckPos = 1036;
constexpr uint8_t kCrcProvisional = 0x01;

// One known file: its CRC-32, the month stamp of the run that wrote it, and
// the flags (bit 0: provisional, written by the tester).
struct CrcRecord {
  uint32_t crc;
  uint8_t month;
  uint8_t flags;
};

// The index: entry b is the offset in the main file of the first sorted
// record whose CRC-32 has top byte b; tailOffset is where the unsorted tail
// begins.
struct CrcIndex {
  uint32_t entry[kIndexEntries];
  uint32_t tailOffset;
};

inline CrcRecord DecodeCrcRecord(const uint8_t* p) {
  return {GetLe32(p), p[4], p[5]};
}
inline void EncodeCrcRecord(const CrcRecord& r, uint8_t* p) {
  PutLe32(p, r.crc);
  p[4] = r.month;
  p[5] = r.flags;
}

// The 1,040 bytes of an index file: the magic, the 256 entries, the tail
// offset, the index check value (CRC-32 of the 1,032 bytes before it) and
// `dbCheck`, the CRC-32 of the whole main database file it describes.
void EncodeIndexFile(const CrcIndex& index, uint32_t dbCheck, uint8_t* out);
