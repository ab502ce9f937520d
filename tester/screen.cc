// Reserved device-name screening of ZIP and ARC/PAK archives. The archive is
// read through a large window: the search for the next header runs over the
// window sixteen bytes at a time, and a recognised header's data is skipped
// by moving the window, so screening costs little more than reading the file.
#include "tester/screen.h"

#include <cstring>

#include "crcdb/zipfields.h"
#include "foundation/ascii.h"
#include "foundation/config.h"
#include "foundation/dos.h"
#include "foundation/frame.h"
#include "foundation/identify.h"
#include "foundation/littleendian.h"
#include "tester/tester.h"

const char ReservedDeviceNames[kReservedDeviceNameCount][7] = {
    "AUX", "CLOCK$", "COM1", "COM2", "COM3", "COM4", "CON", "LPT1", "LPT2", "LPT3", "NUL", "PRN",
};

bool IsReservedDeviceName(const char* baseName) {
  for (const char* device : ReservedDeviceNames) {
    if (strcmp(baseName, device) == 0) return true;
  }
  return false;
}

namespace {

// Header layouts, offsets from the marker's first byte.
constexpr int kZipLocalSize = 30;  // fields up to the name
constexpr int kZipLocalCompressedSize = 18;
constexpr int kZipLocalUncompressedSize = 22;
constexpr int kZipLocalNameLength = 26;
constexpr int kZipLocalExtraLength = 28;
constexpr int kZipLocalDamageBias = 27;
constexpr int kZipCentralSize = 46;
constexpr int kZipCentralNameLength = 28;
constexpr int kArcHeaderSize = 29;  // marker, method, name, sizes, date, time, CRC-16
constexpr int kArcName = 2;
constexpr int kArcNameSize = 13;
constexpr int kArcCompressedSize = 15;
constexpr int kArcDamageBias = 17;
constexpr size_t kMaxNameLength = 65535;  // a ZIP name length is a 16-bit field

// The read window. One per process: screening is never re-entered.
constexpr size_t kWindowSize = size_t(1) << 18;
uint8_t g_window[kWindowSize];

struct ScanFile {
  int handle;
  int64_t length;  // from the file's directory entry when opened
  int64_t start;   // file offset of g_window[0]
  int64_t filled;  // bytes of the window that hold file data
};

// Fills the window from `offset`. Returns false when the read fails.
bool FillWindow(ScanFile* f, int64_t offset) {
  if (DosSeek(f->handle, offset, 0) != offset) return false;
  long n = DosRead(f->handle, g_window, kWindowSize);
  if (n < 0) return false;
  f->start = offset;
  f->filled = n;
  return true;
}

// Results of ReadAt.
enum ReadResult { kRead, kPastEnd, kReadFailed };

// Copies the `n` bytes at `offset` into `out`; kPastEnd when the file does
// not hold them all (nothing beyond its end is ever read).
ReadResult ReadAt(ScanFile* f, int64_t offset, void* out, size_t n) {
  if (offset + int64_t(n) > f->length) return kPastEnd;
  if (offset < f->start || offset + int64_t(n) > f->start + f->filled) {
    if (!FillWindow(f, offset)) return kReadFailed;
    if (f->filled < int64_t(n)) return kPastEnd;  // the file shrank meanwhile
  }
  memcpy(out, g_window + (offset - f->start), n);
  return kRead;
}

// Candidates for a header: a marker byte whose next byte may begin the rest
// of a header ("PK" for ZIP; 0x1A and a method from 2 to 11 for ARC). The
// window is tested in blocks of sixteen bytes, sixty-four bytes a step; a hit
// is confirmed byte by byte, and the caller reads every candidate whole
// before it counts.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

enum CandidateKind { kZipCandidate, kArcCandidate };

bool NextMatches(CandidateKind kind, uint8_t next) {
  return kind == kZipCandidate ? next == 'K' : uint8_t(next - 2) <= 9;
}

// Candidate bytes among the sixteen at p (p[16] must be readable).
Bytes16 CandidatesAt(const uint8_t* p, CandidateKind kind, uint8_t marker) {
  Bytes16 here;
  Bytes16 next;
  memcpy(&here, p, 16);
  memcpy(&next, p + 1, 16);
  if (kind == kZipCandidate) return Bytes16((here == marker) & (next == 'K'));
  return Bytes16((here == marker) & ((next - 2) <= 9));
}

// Index of the first candidate in p[0, n), or n. The last byte is a
// candidate when it is a marker: its next byte lies beyond the window.
size_t FindCandidate(const uint8_t* p, size_t n, CandidateKind kind) {
  const uint8_t marker = kind == kZipCandidate ? 'P' : 0x1A;
  size_t i = 0;
  // Sixty-four bytes a step while no candidate is among them.
  for (; i + 65 <= n; i += 64) {
    Bytes16 hits = CandidatesAt(p + i, kind, marker) | CandidatesAt(p + i + 16, kind, marker) |
                   CandidatesAt(p + i + 32, kind, marker) | CandidatesAt(p + i + 48, kind, marker);
    uint64_t halves[2];
    memcpy(halves, &hits, 16);
    if ((halves[0] | halves[1]) != 0) break;
  }
  for (; i < n; ++i) {
    if (p[i] == marker && (i + 1 == n || NextMatches(kind, p[i + 1]))) return i;
  }
  return n;
}

// Offset of the next candidate at or after `from`: -1 at the end of the
// file, -2 when a read fails.
int64_t FindMarker(ScanFile* f, int64_t from, CandidateKind kind) {
  while (from < f->length) {
    if (from < f->start || from >= f->start + f->filled) {
      if (!FillWindow(f, from)) return -2;
      if (f->filled == 0) return -1;  // the file shrank meanwhile
    }
    int64_t end = f->start + f->filled;
    if (end > f->length) end = f->length;
    size_t at = size_t(from - f->start);
    size_t hit = at + FindCandidate(g_window + at, size_t(end - from), kind);
    if (f->start + int64_t(hit) < end) return f->start + int64_t(hit);
    from = end;
  }
  return -1;
}

// One component of a DOS path: its base name (the extension begins at the
// last dot), cut to eight characters, compared with the device names.
bool IsReservedComponent(const char* component, size_t len) {
  char base[9];
  const void* dot = len == 0 ? nullptr : memrchr(component, '.', len);
  if (dot != nullptr) len = size_t(static_cast<const char*>(dot) - component);
  if (len > 8) len = 8;
  memcpy(base, component, len);
  base[len] = '\0';
  return IsReservedDeviceName(base);
}

// A ZIP entry name is split as a DOS path (separators "\" and "/"); every
// component counts, folders as well as the file: "CON/README.TXT" cannot be
// unpacked on DOS any more than "DOCS/CON.TXT".
bool IsReservedZipName(const char* name, size_t n) {
  n = strnlen(name, n);  // a zero byte ends the name
  size_t start = 0;
  for (size_t i = 0; i <= n; ++i) {
    if (i == n || name[i] == '/' || name[i] == '\\') {
      if (IsReservedComponent(name + start, i - start)) return true;
      start = i + 1;
    }
  }
  return false;
}

// An ARC/PAK entry name is cut at its first dot.
bool IsReservedArcName(const uint8_t* field) {
  char base[kArcNameSize + 1];
  memcpy(base, field, kArcNameSize);
  base[kArcNameSize] = '\0';
  char* dot = strchr(base, '.');
  if (dot != nullptr) *dot = '\0';
  return IsReservedDeviceName(base);
}

// Room for the longest name or extra field the format allows.
char g_field[kMaxNameLength + 1];

// Reads the name of `nameLength` bytes at `offset` and screens it. Returns
// 0, ReservedName or UnpackFailed (an empty name, or the name runs past the
// end of the file).
int ScreenZipName(ScanFile* f, int64_t offset, uint16_t nameLength) {
  if (nameLength == 0) return UnpackFailed;
  if (ReadAt(f, offset, g_field, nameLength) != kRead) return UnpackFailed;
  return IsReservedZipName(g_field, nameLength) ? ReservedName : 0;
}

// The compressed size of the local header `h` whose extra field begins at
// `extraAt`: the 32-bit field, or the ZIP64 extended information's when the
// header's sizes hold 0xFFFFFFFF. False when a marked compressed size has no
// such information in the file: the header is damaged.
bool LocalCompressedSize(ScanFile* f, const uint8_t* h, int64_t extraAt, uint64_t* size) {
  uint32_t compressed = GetLe32(h + kZipLocalCompressedSize);
  uint32_t uncompressed = GetLe32(h + kZipLocalUncompressedSize);
  *size = compressed;
  if (compressed != kZip64Marker && uncompressed != kZip64Marker) return true;
  uint16_t extraLength = GetLe16(h + kZipLocalExtraLength);
  Zip64Sizes sizes;
  if (ReadAt(f, extraAt, g_field, extraLength) == kRead &&
      ReadZipSizes(reinterpret_cast<const uint8_t*>(g_field), extraLength, true, uncompressed,
                   compressed, 0, &sizes)) {
    *size = sizes.compressed;
    return true;
  }
  return compressed != kZip64Marker;
}

// Local headers and central directory entries, found by their signatures
// anywhere in the file. The data of a local header is skipped; everything
// else is scanned.
int ScanZip(ScanFile* f) {
  int result = 0;
  int64_t pos = 0;
  for (;;) {
    int64_t at = FindMarker(f, pos, kZipCandidate);
    if (at == -1) return result;
    if (at == -2) return UnpackFailed;
    uint8_t sig[4];
    ReadResult r = ReadAt(f, at, sig, sizeof sig);
    if (r == kReadFailed) return UnpackFailed;
    if (r == kPastEnd || sig[1] != 'K' ||
        !((sig[2] == 3 && sig[3] == 4) || (sig[2] == 1 && sig[3] == 2))) {
      pos = at + 1;
      continue;
    }
    int screened;
    if (sig[2] == 3) {
      uint8_t h[kZipLocalSize];
      if (ReadAt(f, at, h, sizeof h) != kRead) return UnpackFailed;
      uint16_t nameLength = GetLe16(h + kZipLocalNameLength);
      uint64_t compressed;
      if (!LocalCompressedSize(f, h, at + kZipLocalSize + nameLength, &compressed)) {
        return UnpackFailed;
      }
      // The data must end before the file does (the file length is at least
      // at + 30 here, so the difference cannot wrap).
      if (uint64_t(f->length - at - kZipLocalDamageBias) <= compressed) return UnpackFailed;
      screened = ScreenZipName(f, at + kZipLocalSize, nameLength);
      pos = at + kZipLocalSize + nameLength + int64_t(compressed);
    } else {
      uint8_t h[kZipCentralSize];
      if (ReadAt(f, at, h, sizeof h) != kRead) return UnpackFailed;
      uint16_t nameLength = GetLe16(h + kZipCentralNameLength);
      screened = ScreenZipName(f, at + kZipCentralSize, nameLength);
      pos = at + kZipCentralSize + nameLength;
    }
    if (screened == UnpackFailed) return UnpackFailed;
    // A match does not end the scan: a damaged header after it still counts.
    if (screened == ReservedName) result = ReservedName;
  }
}

// ARC and PAK entry headers: a 0x1A marker followed by a method from 2 to 11.
int ScanArc(ScanFile* f) {
  int result = 0;
  int64_t pos = 0;
  for (;;) {
    int64_t at = FindMarker(f, pos, kArcCandidate);
    if (at == -1) return result;
    if (at == -2) return UnpackFailed;
    uint8_t method;
    ReadResult r = ReadAt(f, at + 1, &method, 1);
    if (r == kReadFailed) return UnpackFailed;
    if (r == kPastEnd) return result;
    if (int8_t(method) < 2 || int8_t(method) > 11) {
      pos = at + 1;
      continue;
    }
    uint8_t h[kArcHeaderSize];
    if (ReadAt(f, at, h, sizeof h) != kRead) return UnpackFailed;
    uint32_t compressed = GetLe32(h + kArcCompressedSize);
    if (uint64_t(f->length - at - kArcDamageBias) <= compressed) return UnpackFailed;
    if (IsReservedArcName(h + kArcName)) result = ReservedName;
    pos = at + kArcHeaderSize + int64_t(compressed);
  }
}

bool ExtensionIsExe(const char* name) {
  return UpperCased(FileExtension(name)) == "EXE";
}

}  // namespace

int ScreenArchive(const Config& config, const char* name, int16_t archiver) {
  const ArchiverEntry* entry = ArchiverOf(config, archiver);
  bool zip = entry != nullptr && strcmp(entry->ARC_EXT, "ZIP") == 0;
  ScanFile f{DosOpen(name, kDosRead, kDenyReadWrite), 0, 0, 0};
  if (f.handle < 0) return UnpackFailed;
  f.length = DosFileSize(f.handle);
  int result;
  if (f.length < 0) {
    result = UnpackFailed;
  } else if (zip) {
    result = ScanZip(&f);
  } else {
    // A self-extracting program is not read as ARC headers.
    result = ExtensionIsExe(name) ? 0 : ScanArc(&f);
  }
  DosClose(f.handle);
  return result;
}
