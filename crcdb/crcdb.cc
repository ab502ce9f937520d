/*
 * Serializes a CrcIndex into its index file bytes.
 */
#include "crcdb/crcdb.h"

#include <cstring>

#include "foundation/crc32.h"

void EncodeIndexFile(const CrcIndex& index, uint32_t dbCheck, uint8_t* out) {
  memcpy(out, kDbMagic, sizeof kDbMagic);
  for (int b = 0; b < kIndexEntries; ++b) PutLe32(out + 4 + 4 * b, index.entry[b]);
  PutLe32(out + kIndexTailOffsetPos, index.tailOffset);
  // Comes after the entries and tail offset are written, as it covers them.
  PutLe32(out + kIndexCheckPos, Crc32Update(0, out, kIndexCheckPos));
  PutLe32(out + kIndexDbCheckPos, dbCheck);
}
