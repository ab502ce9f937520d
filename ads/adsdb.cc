/*
 * Turns ad records into and out of their 8-byte little-endian form and readies a record array for
 * writing. SortAdRecords must run first, because DropRepeatedNeighbours compares each record only
 * with the one just before it.
 */
#include "ads/adsdb.h"

#include <utility>

#include "foundation/littleendian.h"

AdRecord DecodeAdRecord(const uint8_t* p) {
  return {GetLe32(p), static_cast<int32_t>(GetLe32(p + 4))};
}

void EncodeAdRecord(const AdRecord& record, uint8_t* p) {
  PutLe32(p, record.crc);
  PutLe32(p + 4, static_cast<uint32_t>(record.size));
}

void SortAdRecords(AdRecord* records, size_t count) {
  for (size_t i = 0; i + 1 < count; ++i) {
    for (size_t j = i + 1; j < count; ++j) {
      if (records[i].crc > records[j].crc) std::swap(records[i], records[j]);
    }
  }
}

size_t DropRepeatedNeighbours(const AdRecord* records, size_t count, AdRecord* out) {
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    // In place, records[i - 1] still holds its own value here, because no write so far has gone
    // past position i - 1.
    if (i > 0 && records[i].crc == records[i - 1].crc && records[i].size == records[i - 1].size) {
      continue;
    }
    out[written++] = records[i];
  }
  return written;
}
