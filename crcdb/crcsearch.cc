#include "crcdb/crcsearch.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/dos.h"

namespace {

// Reads go through this buffer in whole records.
constexpr long kChunk = kCrcRecordSize * 2048;
uint8_t g_chunk[kChunk];

int g_handle = -1;
CrcIndex g_index;
int g_calls = 0;  // CrcSearchFind calls answered so far

enum FastState { kUnbuilt, kOn, kOff };
FastState g_fast = kUnbuilt;

// The sorted part, [4, tailOffset), mapped from the file: a run touches only
// the pages of the buckets it searches. Each bucket is checked once, the
// first time it is searched.
enum BucketState : uint8_t { kBucketUnread, kBucketSorted, kBucketScan };
const uint8_t* g_map = nullptr;
size_t g_mapLength = 0;
BucketState g_bucket[kIndexEntries];
// Where the scan of top byte t can first meet a record of a higher top byte:
// the next entry that differs from entry t (entries of top bytes that no
// record has repeat the entry before them), else the tail offset.
int64_t g_bucketEnd[kIndexEntries];

// The unsorted tail as a set: open addressing with linear probing; 0 marks an
// empty slot, so the value 0 is kept apart.
struct TailSet {
  uint32_t* slots = nullptr;
  uint64_t mask = 0;
  uint64_t count = 0;
  bool hasZero = false;
  uint64_t seed = 0;
};
TailSet g_tail;
int64_t g_tailEnd = 0;    // the tail is in the set up to here (whole records)
int64_t g_seenSize = -1;  // file size when the set was last filled

// Offset of a record boundary: 4 plus a multiple of 6.
bool OnRecord(int64_t offset) {
  return offset >= 4 && (offset - 4) % kCrcRecordSize == 0;
}

// Reads the whole records from `offset` to the end of the file, calling
// visit(crc) for each until it returns non-zero, which is returned. A failed
// seek or read ends the walk like the end of the file (0). `*consumed`, when
// given, receives the bytes of the whole records read.
template <class Visit>
int WalkRecords(int64_t offset, Visit visit, int64_t* consumed = nullptr) {
  if (consumed) *consumed = 0;
  if (DosSeek(g_handle, offset, 0) < 0) return 0;
  for (;;) {
    long n = DosRead(g_handle, g_chunk, kChunk);
    if (n <= 0) return 0;
    long whole = n - n % kCrcRecordSize;
    for (long i = 0; i < whole; i += kCrcRecordSize) {
      if (consumed) *consumed += kCrcRecordSize;
      int r = visit(GetLe32(g_chunk + i));
      if (r != 0) return r;
    }
    if (n < kChunk) return 0;
  }
}

// The sorted scan: from `offset`, a greater record ends it, an equal one hits.
// It does not stop at the tail offset.
int ScanSorted(int64_t offset, uint32_t crc) {
  int r = WalkRecords(offset, [crc](uint32_t c) { return c == crc ? 1 : (c > crc ? -1 : 0); });
  return r == 1 ? 1 : 0;
}

int ScanTail(uint32_t crc) {
  return WalkRecords(g_index.tailOffset, [crc](uint32_t c) { return c == crc ? 1 : 0; });
}

// ---- The tail set ---------------------------------------------------------

uint64_t Slot(uint32_t crc) {
  // Multiplicative hashing with a per-run seed: the CRC-32 values in the tail
  // come from uploads, and a fixed hash could be fed values that all collide.
  uint64_t h = (uint64_t(crc) ^ g_tail.seed) * 0x9E3779B97F4A7C15ull;
  return (h >> 32) & g_tail.mask;
}

bool TailHas(uint32_t crc) {
  if (crc == 0) return g_tail.hasZero;
  for (uint64_t i = Slot(crc);; i = (i + 1) & g_tail.mask) {
    if (g_tail.slots[i] == crc) return true;
    if (g_tail.slots[i] == 0) return false;
  }
}

void TailPut(uint32_t crc) {
  uint64_t i = Slot(crc);
  while (g_tail.slots[i] != 0 && g_tail.slots[i] != crc) i = (i + 1) & g_tail.mask;
  if (g_tail.slots[i] == 0) {
    g_tail.slots[i] = crc;
    g_tail.count++;
  }
}

// Makes room for `more` values (load at most one half). False when there is
// no memory.
bool TailReserve(uint64_t more) {
  uint64_t need = (g_tail.count + more) * 2;
  uint64_t capacity = g_tail.mask + 1;
  if (g_tail.slots != nullptr && need <= capacity) return true;
  while (capacity < need || capacity < 64) capacity *= 2;
  uint32_t* old = g_tail.slots;
  uint64_t oldCapacity = old ? g_tail.mask + 1 : 0;
  g_tail.slots = new (std::nothrow) uint32_t[capacity]();
  if (g_tail.slots == nullptr) {
    g_tail.slots = old;
    return false;
  }
  g_tail.mask = capacity - 1;
  g_tail.count = 0;
  for (uint64_t i = 0; i < oldCapacity; ++i) {
    if (old[i] != 0) TailPut(old[i]);
  }
  delete[] old;
  return true;
}

void TailFree() {
  delete[] g_tail.slots;
  g_tail = TailSet();
}

// Takes the whole records appended since the set was last filled into it.
// False when there is no memory for them (the set is then incomplete).
bool TailRefresh() {
  int64_t size = DosFileSize(g_handle);
  if (size < 0 || size == g_seenSize) return true;
  g_seenSize = size;
  if (size - g_tailEnd < kCrcRecordSize) return true;
  if (!TailReserve(uint64_t(size - g_tailEnd) / kCrcRecordSize)) return false;
  int64_t consumed = 0;
  int r = WalkRecords(
      g_tailEnd,
      [](uint32_t c) {
        if (c == 0) {
          g_tail.hasZero = true;
          return 0;
        }
        // Records appended after the size was taken come along too.
        if ((g_tail.count + 1) * 2 > g_tail.mask + 1 && !TailReserve(1)) return -1;
        TailPut(c);
        return 0;
      },
      &consumed);
  if (r != 0) return false;
  g_tailEnd += consumed;
  return true;
}

// ---- The sorted part --------------------------------------------------------

// The CRC-32 value of record `i` of the mapped sorted part.
uint32_t SortedAt(int64_t i) {
  return GetLe32(g_map + 4 + i * kCrcRecordSize);
}

// Checks bucket t and decides how it is searched: by bisection when its
// records are in order and its end is certain to stop the scan (the tail
// offset, or a record of a higher top byte); else from the file.
BucketState CheckBucket(int t) {
  int64_t start = g_index.entry[t];
  int64_t end = g_bucketEnd[t];
  if (!OnRecord(start) || !OnRecord(end) || end < start || end > g_index.tailOffset) {
    return kBucketScan;
  }
  int64_t first = (start - 4) / kCrcRecordSize;
  int64_t last = (end - 4) / kCrcRecordSize;  // one past the bucket
  for (int64_t i = first + 1; i < last; ++i) {
    if (SortedAt(i) < SortedAt(i - 1)) return kBucketScan;
  }
  // The record behind the bucket must be of a higher top byte.
  if (end < g_index.tailOffset && (SortedAt(last) >> 24) <= uint32_t(t)) return kBucketScan;
  return kBucketSorted;
}

int FindSorted(uint32_t crc) {
  int t = int(crc >> 24);
  if (g_bucket[t] == kBucketUnread) g_bucket[t] = CheckBucket(t);
  if (g_bucket[t] == kBucketScan) return ScanSorted(g_index.entry[t], crc);
  int64_t low = (g_index.entry[t] - 4) / kCrcRecordSize;
  int64_t high = (g_bucketEnd[t] - 4) / kCrcRecordSize;
  while (low < high) {
    int64_t middle = low + (high - low) / 2;
    if (SortedAt(middle) < crc) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low < (g_bucketEnd[t] - 4) / kCrcRecordSize && SortedAt(low) == crc ? 1 : 0;
}

void Release() {
  if (g_map != nullptr) DosUnmapFile(g_map, g_mapLength);
  g_map = nullptr;
  g_mapLength = 0;
  TailFree();
}

// Builds the kept structures; on any doubt the search stays with the scan.
void Build() {
  g_fast = kOff;
  int64_t size = DosFileSize(g_handle);
  int64_t tail = g_index.tailOffset;
  if (size < 0 || !OnRecord(tail) || tail > size) return;
  g_mapLength = size_t(tail);
  g_map = DosMapFile(g_handle, g_mapLength);
  if (g_map == nullptr) return;
  g_tail.seed = uint64_t(DosCalendarTime()) * 0x2545F4914F6CDD1Dull ^ uint64_t(uintptr_t(&g_tail));
  g_tailEnd = tail;
  g_seenSize = -1;
  if (!TailReserve(0) || !TailRefresh()) {
    Release();
    return;
  }
  for (int t = kIndexEntries - 1; t >= 0; --t) {
    g_bucket[t] = kBucketUnread;
    if (t == kIndexEntries - 1) {
      g_bucketEnd[t] = tail;
    } else if (g_index.entry[t + 1] != g_index.entry[t]) {
      g_bucketEnd[t] = g_index.entry[t + 1];
    } else {
      g_bucketEnd[t] = g_bucketEnd[t + 1];
    }
  }
  g_fast = kOn;
}

}  // namespace

void CrcSearchStart(int handle, const CrcIndex& index) {
  CrcSearchStop();
  g_handle = handle;
  g_index = index;
}

void CrcSearchStop() {
  Release();
  g_handle = -1;
  g_calls = 0;
  g_fast = kUnbuilt;
}

int CrcSearchScan(uint32_t crc) {
  if (g_handle < 0) return 0;
  if (ScanSorted(g_index.entry[crc >> 24], crc)) return 1;
  return ScanTail(crc) ? 1 : 0;
}

int CrcSearchFind(uint32_t crc) {
  if (g_handle < 0) return 0;
  if (g_fast == kUnbuilt) {
    if (++g_calls <= kCrcSearchScanCalls) return CrcSearchScan(crc);
    Build();
  }
  if (g_fast == kOff) return CrcSearchScan(crc);
  if (FindSorted(crc) || TailHas(crc)) return 1;
  // A miss: take in what other nodes appended meanwhile, then ask again.
  if (!TailRefresh()) {
    Release();
    g_fast = kOff;
    return CrcSearchScan(crc);
  }
  return TailHas(crc) ? 1 : 0;
}
