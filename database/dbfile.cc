/*
 * Streams main-database records through two static chunk buffers: GatherRecords filters the file's
 * permanent records of one segment into sort space, and a DbWriter encodes sorted records into
 * g_writeChunk, folding each flushed chunk into its CRC-32 and each record into its index. A
 * writer runs StartDbWriter, then WriteSortedRecords any number of times, then FinishDbWriter;
 * with a single write buffer, only one writer can be in progress at a time.
 */
#include "database/dbfile.h"

#include <cstring>

#include "foundation/crc32.h"
#include "foundation/dos.h"

namespace {

// Whole records per read and per write: a few hundred kilobytes at a time,
// so that the many passes of a segment sort cost little besides the copying.
constexpr uint32_t kChunkRecords = 32768;
// With 6-byte records this is 196,608 bytes per buffer.
constexpr uint32_t kChunkBytes = kChunkRecords * kCrcRecordSize;
uint8_t g_readChunk[kChunkBytes];
uint8_t g_writeChunk[kChunkBytes];

// The segment is the top four bits, so 0x5A000000 is in segment 5; provisional records are dropped
// whatever the segment.
bool Keeps(uint32_t crc, uint8_t flags, int segment) {
  if ((flags & kCrcProvisional) != 0) return false;
  return segment == kAllSegments || int(crc >> 28) == segment;
}

// The CRC takes in the bytes even when the write falls short, and the buffer is emptied either
// way; once set, failed stays set.
void FlushWriter(DbWriter* writer) {
  if (writer->buffered == 0) return;
  writer->crc = Crc32Update(writer->crc, g_writeChunk, writer->buffered);
  long written = DosWrite(writer->handle, g_writeChunk, writer->buffered);
  if (written != static_cast<long>(writer->buffered)) writer->failed = true;
  writer->buffered = 0;
}

}  // namespace

int64_t GatherRecords(int handle, int segment, CrcRecord* space, uint32_t capacity) {
  if (DosSeek(handle, sizeof kDbMagic, 0) < 0) return -1;
  int64_t found = 0;
  for (;;) {
    long n = DosRead(handle, g_readChunk, kChunkBytes);
    if (n < 0) return -1;
    // Since kChunkBytes is whole records, only the last, short read can end in part of a record:
    // 20 bytes read give 18 used and 2 dropped.
    long whole = n - n % kCrcRecordSize;
    for (long at = 0; at < whole; at += kCrcRecordSize) {
      const uint8_t* p = g_readChunk + at;
      uint32_t crc = GetLe32(p);
      if (!Keeps(crc, p[5], segment)) continue;
      // Counting goes on past capacity so the caller learns how much space the full set needs.
      if (found < capacity) space[found] = CrcRecord{crc, p[4], p[5]};
      ++found;
    }
    if (n < static_cast<long>(kChunkBytes)) return found;
  }
}

void CountSegments(const uint8_t* bytes, uint64_t n, uint64_t counts[16]) {
  for (uint64_t at = 0; at + kCrcRecordSize <= n; at += kCrcRecordSize) {
    // Byte 3 is the CRC's top byte in its little-endian form, so >> 4 gives the same segment as
    // crc >> 28 in Keeps; counts are added to, not reset.
    if ((bytes[at + 5] & kCrcProvisional) == 0) ++counts[bytes[at + 3] >> 4];
  }
}

void StartDbWriter(DbWriter* writer, int handle) {
  writer->handle = handle;
  StartIndex(&writer->index);
  writer->crc = 0;
  writer->failed = false;
  memcpy(g_writeChunk, kDbMagic, sizeof kDbMagic);
  writer->buffered = sizeof kDbMagic;
  writer->length = sizeof kDbMagic;
}

void WriteSortedRecords(DbWriter* writer, const CrcRecord* records, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    // Compares with the previous input record, so in sorted input each run of equal CRCs keeps
    // only its first: 7, 7, 9 writes 7 and 9.
    if (i > 0 && records[i].crc == records[i - 1].crc) continue;
    if (writer->buffered + kCrcRecordSize > kChunkBytes) FlushWriter(writer);
    EncodeCrcRecord(records[i], g_writeChunk + writer->buffered);
    writer->buffered += kCrcRecordSize;
    writer->length += kCrcRecordSize;
    IndexRecord(&writer->index, records[i].crc);
  }
}

int FinishDbWriter(DbWriter* writer) {
  FlushWriter(writer);
  return writer->failed ? -1 : 0;
}
