// The ZIP directory scan: a search for central directory signatures.
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "crcdb/crcdb.h"
#include "crcdb/headerscan.h"
#include "crcdb/zipfields.h"
#include "foundation/littleendian.h"

namespace {

constexpr uint8_t kCentralSignature[4] = {'P', 'K', 1, 2};
constexpr size_t kCrcFieldEnd = 20;  // the CRC-32 lies at bytes 16..19 of an entry
// Further fields of a central directory entry.
constexpr size_t kUncompressedAt = 24;
constexpr size_t kNameLengthAt = 28;
constexpr size_t kExtraLengthAt = 30;
constexpr size_t kFixedSize = 46;  // the name follows

// Offset of the first central directory signature in data[from, n), or n
// (none, or one that may still begin in the last three bytes). One byte at a
// time, with memchr finding each "P".
size_t FindSignatureBytewise(const uint8_t* data, size_t from, size_t n) {
  size_t i = from;
  while (i + 4 <= n) {
    const void* hit = memchr(data + i, 'P', n - 3 - i);
    if (hit == nullptr) return n;
    i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    if (memcmp(data + i, kCentralSignature, 4) == 0) return i;
    ++i;
  }
  return n;
}

#if defined(__x86_64__)
// The same search, many positions at a time: a position is a candidate when
// it holds "P" and the next one "K" (rare in compressed data); candidates
// are then checked in order. The vector loops stop where a candidate's four
// bytes might pass the end, and the byte-wise search does the rest.

// A bit for every position of the 16 from p that holds "P" followed by "K".
unsigned PairMask16(const uint8_t* p) {
  __m128i first =
      _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('P'));
  __m128i second =
      _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), _mm_set1_epi8('K'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(first, second)));
}

// The first candidate of `mask` (bit k: position i + k) that is a signature.
bool FirstSignature(const uint8_t* data, size_t i, uint64_t mask, size_t* at) {
  for (; mask != 0; mask &= mask - 1) {
    size_t k = i + static_cast<size_t>(__builtin_ctzll(mask));
    if (data[k + 2] == 1 && data[k + 3] == 2) {
      *at = k;
      return true;
    }
  }
  return false;
}

size_t FindSignatureSse2(const uint8_t* data, size_t from, size_t n) {
  size_t i = from;
  size_t at;
  for (; i + 32 + 3 <= n; i += 32) {
    uint64_t mask = PairMask16(data + i) | uint64_t(PairMask16(data + i + 16)) << 16;
    if (mask != 0 && FirstSignature(data, i, mask, &at)) return at;
  }
  return FindSignatureBytewise(data, i, n);
}

__attribute__((target("avx2"))) uint64_t PairMask32(const uint8_t* p) {
  __m256i first = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                    _mm256_set1_epi8('P'));
  __m256i second = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)),
                                     _mm256_set1_epi8('K'));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(first, second)));
}

__attribute__((target("avx2"))) size_t FindSignatureAvx2(const uint8_t* data, size_t from,
                                                         size_t n) {
  size_t i = from;
  size_t at;
  for (; i + 64 + 3 <= n; i += 64) {
    uint64_t mask = PairMask32(data + i) | PairMask32(data + i + 32) << 32;
    if (mask != 0 && FirstSignature(data, i, mask, &at)) return at;
  }
  return FindSignatureBytewise(data, i, n);
}
#endif

typedef size_t (*SignatureSearch)(const uint8_t* data, size_t from, size_t n);

SignatureSearch BestSearch() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2") ? FindSignatureAvx2 : FindSignatureSse2;
#else
  return FindSignatureBytewise;
#endif
}

SignatureSearch g_search = BestSearch();

size_t FindCentralSignature(const uint8_t* data, size_t from, size_t n) {
  return g_search(data, from, n);
}

}  // namespace

int SelectZipSearch(ZipSearchMethod method) {
  switch (method) {
    case kZipSearchBytewise:
      g_search = FindSignatureBytewise;
      return 0;
#if defined(__x86_64__)
    case kZipSearchSse2:
      g_search = FindSignatureSse2;
      return 0;
    case kZipSearchAvx2:
      if (!__builtin_cpu_supports("avx2")) return -1;
      g_search = FindSignatureAvx2;
      return 0;
#endif
    default:
      return -1;
  }
}

namespace {

// How many bytes from the signature decide what the entry `e` (of `n`
// bytes in the window) is: its fixed part, its name (for the folder mark)
// and, when its size lies in the ZIP64 extra field, that field too.
size_t EntryExtent(const uint8_t* e, size_t n) {
  if (n < kFixedSize) return kFixedSize;
  size_t extent = kFixedSize + GetLe16(e + kNameLengthAt);
  if (GetLe32(e + kUncompressedAt) == kZip64Marker) extent += GetLe16(e + kExtraLengthAt);
  return extent;
}

// What the entry `e` is, from the `n` bytes of the file there (fewer than its
// extent only when the file ends inside it).
struct EntryKind {
  bool folder;
  bool empty;
};

EntryKind KindOf(const uint8_t* e, size_t n) {
  EntryKind kind = {false, false};
  if (n < kFixedSize) {
    // The fixed part is cut off: the size is read when it lies in the file.
    kind.empty = n >= kUncompressedAt + 4 && GetLe32(e + kUncompressedAt) == 0;
    return kind;
  }
  size_t nameLength = GetLe16(e + kNameLengthAt);
  size_t extraLength = GetLe16(e + kExtraLengthAt);
  if (kFixedSize + nameLength <= n) kind.folder = IsZipFolderName(e + kFixedSize, nameLength);
  size_t extraAt = kFixedSize + nameLength;
  size_t extraHere = extraAt >= n ? 0 : (n - extraAt < extraLength ? n - extraAt : extraLength);
  // Only the uncompressed size is asked for: it comes first in the ZIP64
  // field, whatever else the entry keeps there.
  Zip64Sizes sizes;
  if (ReadZipSizes(e + (extraAt < n ? extraAt : n), extraHere, false, GetLe32(e + kUncompressedAt),
                   0, 0, &sizes)) {
    kind.empty = sizes.uncompressed == 0;
  }
  return kind;
}

}  // namespace

void ScanZipWindow(HeaderWalk* walk, const uint8_t* data, size_t n, bool atEnd, CrcSink sink,
                   void* context) {
  walk->need = 0;
  size_t i = 0;
  for (;;) {
    size_t at = FindCentralSignature(data, i, n);
    if (at == n) {
      // No signature begins before n - 3; the last three bytes may start one
      // (bytes before i were read already and are never looked at again).
      if (atEnd) {
        walk->done = true;
      } else {
        walk->position += n > i + 3 ? n - 3 : i;
      }
      return;
    }
    if (at + kCrcFieldEnd > n) {
      // The entry's CRC-32 field lies beyond this window: cut off when the file
      // ends here, else read again from the signature on.
      if (atEnd) {
        walk->done = true;
      } else {
        walk->position += at;
      }
      return;
    }
    size_t extent = EntryExtent(data + at, n - at);
    if (at + extent > n && !atEnd) {
      // The name (or the ZIP64 field) lies beyond this window: read again
      // from the signature on, in a window that holds it all.
      walk->position += at;
      walk->need = extent;
      return;
    }
    EntryKind kind = KindOf(data + at, n - at);
    if (!kind.folder) {
      HeaderEntry entry{GetLe32(data + at + 16), GetLe16(data + at + 14), kind.empty};
      if (sink(entry, context) != 0) {
        walk->done = true;
        walk->stopped = true;
        return;
      }
    }
    i = at + kCrcFieldEnd;
  }
}
