/*
 * Builds a CrcIndex in one pass over records in file order: IndexRecord sets an entry at each
 * change of top byte, and FinishIndex fills unset entries forward.
 */
#include "database/dbindex.h"

#include <cstring>

void StartIndex(IndexBuilder* builder) {
  memset(builder->entry, 0, sizeof builder->entry);
  builder->entry[0] = sizeof kDbMagic;
  builder->previousTop = 0;
  builder->offset = sizeof kDbMagic;
}

void IndexRecord(IndexBuilder* builder, uint32_t crc) {
  uint8_t top = uint8_t(crc >> 24);
  // previousTop starts at 0, so a first record with top byte 0 leaves entry 0 at its preset 4.
  if (top != builder->previousTop) {
    builder->entry[top] = builder->offset;
    builder->previousTop = top;
  }
  builder->offset += kCrcRecordSize;
}

void FinishIndex(const IndexBuilder* builder, CrcIndex* index) {
  index->entry[0] = builder->entry[0];
  for (int b = 1; b < kIndexEntries; ++b) {
    index->entry[b] = builder->entry[b] != 0 ? builder->entry[b] : index->entry[b - 1];
  }
  index->tailOffset = builder->offset;
}
