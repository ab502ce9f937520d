/*
 * Fills the sizes from the 32-bit header fields, then overwrites each field holding the marker
 * with an 8-byte value taken in turn from the ZIP64 block of the extra field.
 */
#include "crcdb/zipfields.h"

#include "foundation/littleendian.h"

namespace {

constexpr uint16_t kZip64Tag = 0x0001;

}  // namespace

bool ReadZipSizes(const uint8_t* extra, size_t n, bool local, uint32_t uncompressed,
                  uint32_t compressed, uint32_t offset, Zip64Sizes* out) {
  *out = {uncompressed, compressed, offset};
  bool sizeMarked = uncompressed == kZip64Marker || compressed == kZip64Marker;
  // For example, a central entry with only the compressed size marked wants {false, true, false},
  // so the block's first 8 bytes become the compressed size.
  bool wanted[3] = {local ? sizeMarked : uncompressed == kZip64Marker,
                    local ? sizeMarked : compressed == kZip64Marker,
                    !local && offset == kZip64Marker};
  if (!wanted[0] && !wanted[1] && !wanted[2]) return true;
  uint64_t* fields[3] = {&out->uncompressed, &out->compressed, &out->offset};
  size_t at = 0;
  while (at + 4 <= n) {
    uint16_t tag = GetLe16(extra + at);
    size_t size = GetLe16(extra + at + 2);
    // A block whose declared size runs past `n` ends the search as a failure.
    if (at + 4 + size > n) return false;
    if (tag == kZip64Tag) {
      size_t used = 0;
      for (int i = 0; i < 3; ++i) {
        if (!wanted[i]) continue;
        if (used + 8 > size) return false;
        *fields[i] = GetLe64(extra + at + 4 + used);
        used += 8;
      }
      // Only the first ZIP64 block is read; any later one is ignored.
      return true;
    }
    at += 4 + size;
  }
  return false;
}
