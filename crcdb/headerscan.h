// Reading the CRC-32 values of an archive's members straight from its own
// headers, without unpacking it. A scan works on windows of the file: each
// window holds the file's bytes from the walk's position on, and the scan
// either finishes the walk or moves the position to where the next window
// must start. Windows of any size give the same values (a header may lie
// across two of them), so the scans are tested over memory alone.
#pragma once

#include <cstddef>
#include <cstdint>

// One member as its header describes it.
struct HeaderEntry {
  uint32_t crc;
  // The DOS date word stored in the header: bytes 14..15 of a ZIP central
  // directory entry, and of an ARJ header (the high word of its
  // time-and-date field).
  uint16_t date;
  // The member is empty (its uncompressed size is 0, so its CRC-32 is 0 and
  // says nothing about copies). A member whose size cannot be read is not
  // empty.
  bool empty;
};

// Receives one member; returns 0, or -1 to stop the walk.
typedef int (*CrcSink)(const HeaderEntry& entry, void* context);

struct HeaderWalk {
  uint64_t position;  // file offset of the first byte of the next window
  bool done;
  bool stopped;  // the sink asked to stop
  size_t need;   // set by a scan: the next window must hold this many bytes
};

// A scan over one window: `data` holds `n` bytes of the file from
// walk->position on; `atEnd` tells that the window reaches the end of the
// file. A window that is not the last must hold at least kMinScanWindow
// bytes and at least walk->need bytes (a header longer than the window asks
// for a larger one), so that every call makes progress.
typedef void (*HeaderScan)(HeaderWalk* walk, const uint8_t* data, size_t n, bool atEnd,
                           CrcSink sink, void* context);

constexpr size_t kMinScanWindow = 64;

// ZIP: every central directory entry ("PK" 1 2) found anywhere in the file,
// in file order, gives the CRC-32 stored 16 bytes into it; the search goes
// on behind that field. An entry whose CRC-32 field is cut off by the end of
// the file gives nothing, and so does a folder entry (its whole name lies in
// the file and ends in "/"). The member is empty when its uncompressed size
// is 0, read from the ZIP64 extra field when the size field holds
// 0xFFFFFFFF. Starts at offset 0.
void ScanZipWindow(HeaderWalk* walk, const uint8_t* data, size_t n, bool atEnd, CrcSink sink,
                   void* context);
constexpr uint64_t kZipScanStart = 0;

// How the ZIP scan looks for signatures: every method finds the same ones,
// the vector methods many positions at a time.
enum ZipSearchMethod {
  kZipSearchBytewise,  // memchr for each "P", then the three bytes behind it
  kZipSearchSse2,      // 32 positions a step (x86-64)
  kZipSearchAvx2,      // 64 positions a step (x86-64 with AVX2)
};

// Makes the ZIP scan use `method` from now on; without a call the fastest
// that the processor runs is used. Returns 0, or -1 (nothing changed) when
// the processor cannot run it.
int SelectZipSearch(ZipSearchMethod method);

// ARJ: from offset 34 (behind the archive's own header signature), every
// header signature 0x60 0xEA gives the CRC-32 stored 24 bytes into it, unless
// its file type (10 bytes in) is 3, a folder; the member is empty when its
// original size (20 bytes in) is 0. The walk then jumps over the header and
// the member's compressed data to the next signature. A header size of 0
// marks the end of the archive. Sizes are unsigned, so every jump goes
// forward.
void ScanArjWindow(HeaderWalk* walk, const uint8_t* data, size_t n, bool atEnd, CrcSink sink,
                   void* context);
constexpr uint64_t kArjScanStart = 34;

// Walks the archive at `path` with `scan` from offset `start`: the archive is
// opened read-only, deny-read/write, read in windows and closed. Returns 0,
// -1 when it cannot be opened or a read fails (the values found before stay
// given), or -2 when the sink stopped the walk.
int WalkArchiveHeaders(const char* path, HeaderScan scan, uint64_t start, CrcSink sink,
                       void* context);

// Walks the archive at `path` by the headers of its format `arcExt` (an
// ARC_EXT): a ZIP's central directory or an ARJ's file headers. False, with
// nothing read, for any other format, whose headers are not read.
bool WalkArchiveDirectory(const char* path, const char* arcExt, CrcSink sink, void* context);
