// Archive format identification: signatures in the first nine bytes (and the
// tar mark at offset 257), the extension of archivers that have no
// signature, and the self-extractor marks inside DOS executables.

#include "foundation/identify.h"

#include <cstring>

#include "foundation/ascii.h"
#include "foundation/config.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"

namespace {

constexpr int kHeaderLength = 9;       // the longest mark a self-extractor scan tests
constexpr int64_t kScanLimit = 16384;  // scan offsets beyond it are never tested
constexpr int64_t kArjMarkLimit = 1024;
constexpr int64_t kLzhMarkLimit = 100;
constexpr int kChunkOverlap = 10;
constexpr uint8_t kPakEndMark = 0xFE;
constexpr long kTarMarkOffset = 257;
// The first read takes the tar mark too ("ustar" at 257), so that a file that
// no other test matches needs no second read.
constexpr long kSignatureLength = kTarMarkOffset + 5;

// Compares at most `n` characters of two texts without regard to ASCII case.
bool SameText(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

// The first ARCHIVER block (1..10) for the format `name`, else `absent`.
int16_t LookupFormat(const Config& c, const char* name, int16_t absent) {
  for (int i = 0; i < c.archiverCount && i < kMaxArchivers; ++i) {
    if (SameText(c.ARCHIVER[i].ARC_EXT, name, 3)) return static_cast<int16_t>(i + 1);
  }
  return absent;
}

// The first archiver without a known signature whose extension the file
// carries, else 0.
int16_t ArchiverByExtension(const Config& c, const char* extension) {
  for (int i = 0; i < c.archiverCount && i < kMaxArchivers; ++i) {
    const ArchiverEntry& a = c.ARCHIVER[i];
    if (a.knownSignature == 0 && SameText(a.ARC_EXT, extension, 3)) {
      return static_cast<int16_t>(i + 1);
    }
  }
  return 0;
}

bool HasMark(const uint8_t* data, long length, long at, const char* mark, long n) {
  return at + n <= length && std::memcmp(data + at, mark, static_cast<size_t>(n)) == 0;
}

bool HasBytes(const uint8_t* data, long length, long at, const char* mark) {
  return HasMark(data, length, at, mark, static_cast<long>(std::strlen(mark)));
}

// True when the byte before the last one is 0xFE, the end mark of PAK.
bool HasPakEnd(int handle) {
  int64_t size = DosFileSize(handle);
  if (size < 2 || DosSeek(handle, size - 2, 0) < 0) return false;
  uint8_t byte = 0;
  return DosRead(handle, &byte, 1) == 1 && byte == kPakEndMark;
}

// The 0x1A family: PAK, ARC and HYP.
int16_t IdentifyArcFamily(const Config& c, int handle, const uint8_t* h, long n) {
  bool arcVersion = n >= 2 && h[1] >= 2 && h[1] <= 11;
  if (arcVersion && HasPakEnd(handle)) return LookupFormat(c, "PAK", kNotIdentified);
  if (n >= 2 && h[1] >= 2 && h[1] <= 9) return LookupFormat(c, "ARC", kNotIdentified);
  if (n >= 2 && !arcVersion && (HasBytes(h, n, 1, "HP") || HasBytes(h, n, 1, "ST"))) {
    return LookupFormat(c, "HYP", kNotIdentified);
  }
  return kNotIdentified;
}

// Today's formats, tested after the older ones. A compressed stream names
// two formats: the archiver for a compressed tar when one is configured,
// else the one for the bare stream (`plain`).
struct ModernFormat {
  const char* mark;
  long length;
  const char* name;
  const char* plain;
};
const ModernFormat kModernFormats[] = {
    {"7z\xBC\xAF\x27\x1C", 6, "7Z", nullptr},
    {"Rar!\x1A\x07", 6, "RAR", nullptr},
    {"MSCF\0\0\0\0", 8, "CAB", nullptr},
    {"\x1F\x8B\x08", 3, "TGZ", "GZ"},   // deflate, the only method gzip defines
    {"\xFD\x37zXZ\0", 6, "TXZ", "XZ"},  // \x37 is "7"
    {"\x28\xB5\x2F\xFD", 4, "TZS", "ZST"},
};

int16_t LookupPair(const Config& c, const char* name, const char* plain) {
  int16_t result = LookupFormat(c, name, kNotIdentified);
  return result == kNotIdentified && plain != nullptr ? LookupFormat(c, plain, kNotIdentified)
                                                      : result;
}

int16_t IdentifyModern(const Config& c, const uint8_t* h, long n) {
  for (const ModernFormat& f : kModernFormats) {
    if (HasMark(h, n, 0, f.mark, f.length)) return LookupPair(c, f.name, f.plain);
  }
  // bzip2: "BZh" and the block size, a digit 1 to 9.
  if (HasBytes(h, n, 0, "BZh") && n > 3 && h[3] >= '1' && h[3] <= '9') {
    return LookupPair(c, "TBZ", "BZ2");
  }
  if (HasMark(h, n, kTarMarkOffset, "ustar", 5)) return LookupFormat(c, "TAR", kNotIdentified);
  return kNotIdentified;
}

// The header test of the LHarc family: "-lh" (LHA), "-lz" (LHarc) or "-pm"
// (PMarc) at bytes 2 to 4.
bool IsLzhHeader(const uint8_t* h, long n) {
  return HasBytes(h, n, 2, "-lh") || HasBytes(h, n, 2, "-lz") || HasBytes(h, n, 2, "-pm");
}

// The signature tests in their order; the first that matches decides.
int16_t IdentifySignature(const Config& c, int handle, const uint8_t* h, long n) {
  if (HasBytes(h, n, 0, "PK\x03\x04")) return LookupFormat(c, "ZIP", kNoArchiverForSignature);
  if (n >= 2 && h[0] == 0x60 && h[1] == 0xEA)
    return LookupFormat(c, "ARJ", kNoArchiverForSignature);
  if (IsLzhHeader(h, n)) return LookupFormat(c, "LZH", kNotIdentified);
  if (n >= 1 && h[0] == 0x1A) return IdentifyArcFamily(c, handle, h, n);
  if (HasBytes(h, n, 0, "ZOO")) return LookupFormat(c, "ZOO", kNotIdentified);
  if (HasBytes(h, n, 0, "GIF8")) {
    if (HasBytes(h, n, 4, "7a")) return kGif87a;
    if (HasBytes(h, n, 4, "9a")) return kGif89a;
  }
  return IdentifyModern(c, h, n);
}

// Scan state of the self-extractor search.
struct SfxScan {
  const Config& c;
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
      s->result = LookupFormat(s->c, "ZIP", kNoArchiverForSignature);
      break;
    }
    if (offset < kArjMarkLimit && HasBytes(chunk, length, i, "aRJsfX")) {
      s->result = LookupFormat(s->c, "ARJ", kNotIdentified);
      break;
    }
    if (offset < kLzhMarkLimit && HasBytes(chunk, length, i, "'s SFX")) {
      s->result = LookupFormat(s->c, "LZH", kNotIdentified);
      break;
    }
  }
  s->endIndex = i;
}

// Searches an executable for the marks of self-extracting archives in
// DiskBuffer-sized chunks that overlap by 10 bytes, so that a mark lying
// across a boundary is still found. Read errors end the scan.
int16_t ScanSelfExtractor(const Config& c, int handle) {
  SfxScan s{c};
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
    return LookupFormat(c, "PAK", kNotIdentified);
  }
  return s.result;
}

int16_t IdentifyOpenFile(const Config& c, int handle, const char* extension) {
  uint8_t header[kSignatureLength];
  long n = DosRead(handle, header, sizeof header);
  if (n < 0) return kNotIdentified;

  int16_t result = IdentifySignature(c, handle, header, n);
  if (result == kNotIdentified && SameText(extension, "EXE", 3)) {
    return ScanSelfExtractor(c, handle);
  }
  int16_t byExtension = ArchiverByExtension(c, extension);
  return byExtension != 0 ? byExtension : result;
}

}  // namespace

int16_t IdentifyOpenArchive(const Config& config, int handle, const char* path) {
  if (SameText(path, "KAVID.EXE", 10)) return kNotIdentified;
  return IdentifyOpenFile(config, handle, FileExtension(path));
}

int16_t IdentifyArchive(const Config& config, const char* path) {
  if (SameText(path, "KAVID.EXE", 10)) return kNotIdentified;
  int handle = DosOpen(path, kDosRead, kDenyReadWrite);
  if (handle < 0) return kNotIdentified;
  int16_t result = IdentifyOpenArchive(config, handle, path);
  DosClose(handle);
  return result;
}

bool IsSignatureFormat(const char* ext) {
  // The seven older formats, then today's: the names the tests above look up.
  static const char* const kFormats[] = {"ARC", "ARJ", "HYP", "LZH", "PAK", "ZIP", "ZOO",
                                         "7Z",  "RAR", "CAB", "TAR", "TGZ", "GZ",  "TBZ",
                                         "BZ2", "TXZ", "XZ",  "TZS", "ZST"};
  for (const char* format : kFormats) {
    if (std::strcmp(ext, format) == 0) return true;
  }
  return false;
}

const char* FileExtension(const char* path) {
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  const char* dot = std::strrchr(name, '.');
  return dot ? dot + 1 : "";
}
