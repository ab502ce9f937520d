// Archive format identification: signatures in the first nine bytes, the
// extension of archivers that have no signature, and the self-extractor
// marks inside DOS executables.

#include "foundation/identify.h"

#include <cstring>

#include "foundation/config.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"

namespace {

constexpr int kHeaderLength = 9;
constexpr int64_t kScanLimit = 16384;  // scan offsets beyond it are never tested
constexpr int64_t kArjMarkLimit = 1024;
constexpr int64_t kLzhMarkLimit = 100;
constexpr int kChunkOverlap = 10;
constexpr uint8_t kPakEndMark = 0xFE;

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Compares at most `n` characters of two texts without regard to ASCII case.
bool SameText(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

// The extension: the text after the first dot of the last path component
// (empty without a dot).
const char* ExtensionOf(const char* path) {
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  const char* dot = std::strchr(name, '.');
  return dot ? dot + 1 : "";
}

// The first ARCHIVER block (1..10) for the format `name`, else `absent`.
int16_t LookupFormat(const char* name, int16_t absent) {
  for (int i = 0; i < g_config.archiverCount && i < kMaxArchivers; ++i) {
    if (SameText(g_config.ARCHIVER[i].ARC_EXT, name, 3)) return static_cast<int16_t>(i + 1);
  }
  return absent;
}

// The first archiver without a known signature whose extension the file
// carries, else 0.
int16_t ArchiverByExtension(const char* extension) {
  for (int i = 0; i < g_config.archiverCount && i < kMaxArchivers; ++i) {
    const ArchiverEntry& a = g_config.ARCHIVER[i];
    if (a.knownSignature == 0 && SameText(a.ARC_EXT, extension, 3)) {
      return static_cast<int16_t>(i + 1);
    }
  }
  return 0;
}

bool HasBytes(const uint8_t* data, long length, long at, const char* mark) {
  long n = static_cast<long>(std::strlen(mark));
  return at + n <= length && std::memcmp(data + at, mark, static_cast<size_t>(n)) == 0;
}

// True when the byte before the last one is 0xFE, the end mark of PAK.
bool HasPakEnd(int handle) {
  int64_t size = DosFileSize(handle);
  if (size < 2 || DosSeek(handle, size - 2, 0) < 0) return false;
  uint8_t byte = 0;
  return DosRead(handle, &byte, 1) == 1 && byte == kPakEndMark;
}

// The 0x1A family: PAK, ARC and HYP.
int16_t IdentifyArcFamily(int handle, const uint8_t* h, long n) {
  bool arcVersion = n >= 2 && h[1] >= 2 && h[1] <= 11;
  if (arcVersion && HasPakEnd(handle)) return LookupFormat("PAK", kNotIdentified);
  if (n >= 2 && h[1] >= 2 && h[1] <= 9) return LookupFormat("ARC", kNotIdentified);
  if (n >= 2 && !arcVersion && (HasBytes(h, n, 1, "HP") || HasBytes(h, n, 1, "ST"))) {
    return LookupFormat("HYP", kNotIdentified);
  }
  return kNotIdentified;
}

// The signature tests in their order; the first that matches decides.
int16_t IdentifySignature(int handle, const uint8_t* h, long n) {
  if (HasBytes(h, n, 0, "PK\x03\x04")) return LookupFormat("ZIP", kNoArchiverForSignature);
  if (n >= 2 && h[0] == 0x60 && h[1] == 0xEA) return LookupFormat("ARJ", kNoArchiverForSignature);
  if (HasBytes(h, n, 2, "-lh")) return LookupFormat("LZH", kNotIdentified);
  if (n >= 1 && h[0] == 0x1A) return IdentifyArcFamily(handle, h, n);
  if (HasBytes(h, n, 0, "ZOO")) return LookupFormat("ZOO", kNotIdentified);
  if (HasBytes(h, n, 0, "GIF8")) {
    if (HasBytes(h, n, 4, "7a")) return kGif87a;
    if (HasBytes(h, n, 4, "9a")) return kGif89a;
  }
  return kNotIdentified;
}

// Scan state of the self-extractor search.
struct SfxScan {
  int64_t chunkStart = 0;  // scan offset of the chunk: lengths of the chunks before it
  long endIndex = 0;       // where the scan of the last chunk ended
  bool limitReached = false;
  int16_t result = kNotIdentified;
};

// Tests positions 0..length-9 of one chunk; a mark ends the chunk's scan.
void ScanChunk(SfxScan* s, const uint8_t* chunk, long length) {
  long i = 0;
  for (; i + kHeaderLength <= length; ++i) {
    int64_t offset = s->chunkStart + i;
    if (offset > kScanLimit) {
      s->limitReached = true;
      break;
    }
    if (HasBytes(chunk, length, i, "PK\x03\x04")) {
      s->result = LookupFormat("ZIP", kNoArchiverForSignature);
      break;
    }
    if (offset < kArjMarkLimit && HasBytes(chunk, length, i, "aRJsfX")) {
      s->result = LookupFormat("ARJ", kNotIdentified);
      break;
    }
    if (offset < kLzhMarkLimit && HasBytes(chunk, length, i, "'s SFX")) {
      s->result = LookupFormat("LZH", kNotIdentified);
      break;
    }
  }
  s->endIndex = i;
}

// Searches an executable for the marks of self-extracting archives in
// DiskBuffer-sized chunks that overlap by 10 bytes, so that a mark lying
// across a boundary is still found. Read errors end the scan.
int16_t ScanSelfExtractor(int handle) {
  SfxScan s;
  int64_t size = DosFileSize(handle);
  if (size < 0 || DosSeek(handle, 0, 0) < 0) return kNotIdentified;
  int64_t position = 0;
  for (;;) {
    if (position >= size || s.chunkStart + s.endIndex > kScanLimit) break;
    long got = DosRead(handle, DiskBuffer, DiskBufferSize);
    if (got < 0) break;
    ScanChunk(&s, DiskBuffer, got);
    s.chunkStart += got;
    if (s.limitReached || s.result >= 1 || static_cast<unsigned long>(got) < DiskBufferSize) break;
    position = DosSeek(handle, -kChunkOverlap, 1);
    if (position < 0) break;
  }
  if (s.result == kNotIdentified && HasPakEnd(handle)) {
    return LookupFormat("PAK", kNotIdentified);
  }
  return s.result;
}

int16_t IdentifyOpenFile(int handle, const char* extension) {
  uint8_t header[kHeaderLength];
  long n = DosRead(handle, header, sizeof header);
  if (n < 0) return kNotIdentified;

  int16_t result = IdentifySignature(handle, header, n);
  if (result == kNotIdentified && SameText(extension, "EXE", 3)) {
    return ScanSelfExtractor(handle);
  }
  int16_t byExtension = ArchiverByExtension(extension);
  return byExtension != 0 ? byExtension : result;
}

}  // namespace

int16_t IdentifyArchive(const char* path) {
  if (SameText(path, "KAVID.EXE", 10)) return kNotIdentified;
  int handle = DosOpen(path, kDosRead, kDenyReadWrite);
  if (handle < 0) return kNotIdentified;
  int16_t result = IdentifyOpenFile(handle, ExtensionOf(path));
  DosClose(handle);
  return result;
}
