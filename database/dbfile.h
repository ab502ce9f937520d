// Streaming the records of a main database file: gathering them into the
// sort space, and writing a compiled file with its index and check value.
#pragma once

#include <cstdint>

#include "crcdb/crcdb.h"
#include "database/dbindex.h"

// Selects every permanent record in GatherRecords.
constexpr int kAllSegments = -1;

// Reads the records of the open main database file `handle` from offset 4
// to its end, in file order, and keeps in `space` the permanent ones (flags
// bit 0 clear) whose top four bits are `segment` (any, with kAllSegments).
// A partial record at the end of the file is not a record. Returns the
// number of records that qualified, which may exceed `capacity` (only the
// first `capacity` are stored), or -1 when a read fails.
int64_t GatherRecords(int handle, int segment, CrcRecord* space, uint32_t capacity);

// Counts the permanent records of each of the 16 segments in `bytes`, which
// hold whole records.
void CountSegments(const uint8_t* bytes, uint64_t n, uint64_t counts[16]);

// Writes a compiled main database file through one buffer: the magic, then
// sorted records without repeats. Every record is indexed and the CRC-32 of
// all bytes written is kept as they go.
struct DbWriter {
  int handle;
  IndexBuilder index;
  uint32_t crc;     // CRC-32 of the bytes handed to the file so far
  uint32_t length;  // bytes written so far (buffered ones included)
  uint32_t buffered;
  bool failed;  // a write failed: the file does not hold what was given
};

// Starts writing at the current position of `handle` with the magic.
void StartDbWriter(DbWriter* writer, int handle);

// Adds the `n` sorted records, leaving out every record whose CRC-32 equals
// that of the record just before it in `records`.
void WriteSortedRecords(DbWriter* writer, const CrcRecord* records, uint32_t n);

// Writes what is still buffered. Returns 0, or -1 when any write failed.
int FinishDbWriter(DbWriter* writer);
