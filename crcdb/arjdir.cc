// The ARJ header walk: from one header signature to the next, jumping over
// each member's compressed data.
#include "crcdb/crcdb.h"
#include "crcdb/headerscan.h"
#include "foundation/littleendian.h"

namespace {

// Offsets inside a header, from its signature 0x60 0xEA.
constexpr size_t kHeaderSizeAt = 2;       // 2 bytes: size of the basic header
constexpr size_t kFileTypeAt = 10;        // 1 byte: 3 is a folder
constexpr size_t kCompressedSizeAt = 16;  // 4 bytes
constexpr size_t kOriginalSizeAt = 20;    // 4 bytes
constexpr size_t kCrcAt = 24;             // 4 bytes: CRC-32 of the member
constexpr size_t kFieldsEnd = 28;         // the fields read end here
// Behind the basic header: its own 4-byte CRC and the 2-byte size of the
// (absent) extended header; then the compressed data.
constexpr uint64_t kHeaderOverhead = 4 + 4 + 2;
constexpr uint8_t kFolderType = 3;

size_t FindSignature(const uint8_t* data, size_t from, size_t n) {
  for (size_t i = from; i + 1 < n; ++i) {
    if (data[i] == 0x60 && data[i + 1] == 0xEA) return i;
  }
  return n;
}

}  // namespace

void ScanArjWindow(HeaderWalk* walk, const uint8_t* data, size_t n, bool atEnd, CrcSink sink,
                   void* context) {
  walk->need = 0;
  size_t i = 0;
  for (;;) {
    size_t at = FindSignature(data, i, n);
    if (at == n) {
      if (atEnd) {
        walk->done = true;
      } else {
        walk->position += n - 1;  // the last byte may be a signature's first
      }
      return;
    }
    size_t need = at + kHeaderSizeAt + 2;
    if (need <= n && GetLe16(data + at + kHeaderSizeAt) == 0) {
      walk->done = true;  // the end-of-archive header
      return;
    }
    if (at + kFieldsEnd > n) {
      if (atEnd) {
        walk->done = true;  // a header cut off by the end of the file
      } else {
        walk->position += at;
      }
      return;
    }
    uint32_t headerSize = GetLe16(data + at + kHeaderSizeAt);
    uint32_t compressedSize = GetLe32(data + at + kCompressedSizeAt);
    HeaderEntry entry{GetLe32(data + at + kCrcAt), uint16_t(GetLe16(data + at + 14)),
                      GetLe32(data + at + kOriginalSizeAt) == 0};
    if (data[at + kFileTypeAt] != kFolderType && sink(entry, context) != 0) {
      walk->done = true;
      walk->stopped = true;
      return;
    }
    uint64_t next = at + kHeaderOverhead + headerSize + uint64_t(compressedSize);
    if (next >= n) {
      walk->position += next;
      if (atEnd) walk->done = true;
      return;
    }
    i = static_cast<size_t>(next);
  }
}
