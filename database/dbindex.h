// Building the CrcIndex of a freshly compiled main database file, record by
// record in file order.
#pragma once

#include <cstdint>

#include "crcdb/crcdb.h"

// The index under construction. An entry of 0 is one not yet set: a set
// entry is never below 4, the offset of the first record.
struct IndexBuilder {
  uint32_t entry[kIndexEntries];
  uint8_t previousTop;  // top byte of the record before, 0 at the start
  uint32_t offset;      // where the next record lands in the file
};

// Starts an index for a file of magic plus records: entry 0 is 4.
void StartIndex(IndexBuilder* builder);

// Notes the record with `crc` written at the builder's offset: when its top
// byte differs from the previous record's, the entry of that top byte becomes
// the record's offset.
void IndexRecord(IndexBuilder* builder, uint32_t crc);

// Completes the index: every entry left unset takes the value of the entry
// before it, and the tail offset is the length of the file written.
void FinishIndex(const IndexBuilder* builder, CrcIndex* index);
