#include "ads/adsdb.h"

#include <utility>

namespace {

uint32_t GetLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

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
    if (i > 0 && records[i].crc == records[i - 1].crc && records[i].size == records[i - 1].size) {
      continue;
    }
    out[written++] = records[i];
  }
  return written;
}
