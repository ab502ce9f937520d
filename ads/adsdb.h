// The ads database file: "AD01", a 16-bit record count and 8-byte records
// (CRC-32 and size of a known BBS ad file) in ascending order of CRC-32.
// All numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char kAdsMagic[4] = {'A', 'D', '0', '1'};
constexpr int kAdsHeaderSize = 6;  // magic and count
constexpr int kAdRecordSize = 8;
constexpr uint32_t kAdsMaxRecords = 65535;  // the count is 16 bits wide

struct AdRecord {
  uint32_t crc;
  int32_t size;  // as the ad file's directory entry gives it
};

AdRecord DecodeAdRecord(const uint8_t* p);
void EncodeAdRecord(const AdRecord& record, uint8_t* p);

// Sorts by exchange: every position is compared with each position behind
// it, and the two records are swapped whenever the CRC-32 in front is the
// greater one. Ascending by CRC-32; the sizes play no part, so the order of
// records with equal CRC-32 values is whatever the exchanges leave.
void SortAdRecords(AdRecord* records, size_t count);

// Copies the sorted records to `out` (room for `count`), leaving out every
// record equal in both fields to the record just before it. Returns the
// number copied. `out` may be `records` itself.
size_t DropRepeatedNeighbours(const AdRecord* records, size_t count, AdRecord* out);
