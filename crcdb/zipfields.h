// Fields of ZIP headers that more than one reader needs: the ZIP64 extended
// information that stands in for 32-bit sizes and offsets holding
// 0xFFFFFFFF, and the mark of a folder entry.
#pragma once

#include <cstddef>
#include <cstdint>

// The 32-bit value that says "the real value is in the ZIP64 extra field".
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

// Sizes and offset of one entry, from its header or its ZIP64 extra field.
struct Zip64Sizes {
  uint64_t uncompressed;
  uint64_t compressed;
  uint64_t offset;  // local header offset (central directory entries only)
};

// Fills `out` from the 32-bit header fields and, where one holds
// kZip64Marker, from the ZIP64 extended information (tag 0x0001) of the
// extra field `extra` of `n` bytes. Its 8-byte values follow in the order
// uncompressed size, compressed size, offset, each present only when the
// header field holds the marker; a local header (`local`) always carries
// both sizes when either is marked. Returns false when a marked value is
// missing (no such block, or a block that runs past the extra field): the
// header's sizes cannot then be known.
bool ReadZipSizes(const uint8_t* extra, size_t n, bool local, uint32_t uncompressed,
                  uint32_t compressed, uint32_t offset, Zip64Sizes* out);

// A central directory entry whose name ends in "/" is a folder, not a file.
inline bool IsZipFolderName(const uint8_t* name, size_t n) {
  return n > 0 && name[n - 1] == '/';
}
