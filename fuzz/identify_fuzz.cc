// Archive identification over any file, the self-extractor scan included.
//
// Input: two bytes choose DISK_BUFFER (2048..16384), one the file's
// extension, one which archivers are configured, one in what order and from
// which table of formats, one whether (and which) read of the platform layer
// fails; the rest is the file. The result must be one IdentifyArchive can give, the file must be
// closed again, and without a failing read the result must equal that of a
// model that follows the identification rules over the bytes in memory.
#include <cstring>
#include <string>

#include "foundation/config.h"
#include "foundation/diskbuffer.h"
#include "foundation/identify.h"
#include "fuzz/fuzzutil.h"

// The configuration the harness hands to the code under test.
static Config g_harnessConfig;

namespace {

// Tables of eight formats: the older ones, today's, and the bare streams
// beside the compressed tars.
const char* const kFormats[][8] = {
    {"ZIP", "ARJ", "LZH", "PAK", "ARC", "HYP", "ZOO", "SQZ"},
    {"7Z", "RAR", "CAB", "TGZ", "TBZ", "TXZ", "TZS", "TAR"},
    {"GZ", "BZ2", "XZ", "ZST", "TGZ", "ZIP", "LZH", "SQZ"},
    {"TAR", "ZST", "TXZ", "BZ2", "GZ", "ARC", "7Z", "SQZ"},
};
const char* const kExtensions[] = {"EXE",    "exe",     "ZIP",     "ARJ", "SQZ",    "sqz",
                                   "GIF",    "",        "EXEC",    "ex",  "TXT",    "PAK",
                                   "ZOO",    "Exe",     "SQ",      "LZH", "V2.EXE", "EXE.TXT",
                                   "TAR.GZ", "TXT.SQZ", "SQZ.TXT", "GZ",  "7Z",     "TAR"};
constexpr int kExtensionCount = sizeof kExtensions / sizeof kExtensions[0];

bool IsSignatureFormat(const char* ext) {
  for (const char* f : {"ARC", "ARJ", "HYP", "LZH", "PAK", "ZIP", "ZOO", "7Z", "RAR", "CAB", "TAR",
                        "TGZ", "GZ", "TBZ", "BZ2", "TXZ", "XZ", "TZS", "ZST"}) {
    if (strcmp(ext, f) == 0) return true;
  }
  return false;
}

void Configure(uint8_t mask, uint8_t rotate) {
  memset(&g_harnessConfig, 0, sizeof g_harnessConfig);
  const char* const* formats = kFormats[(rotate >> 3) & 3];
  int count = 0;
  for (int k = 0; k < 8; ++k) {
    int f = (k + rotate) % 8;
    if ((mask & (1 << f)) == 0) continue;
    ArchiverEntry& a = g_harnessConfig.ARCHIVER[count++];
    strcpy(a.ARC_EXT, formats[f]);
    a.knownSignature = IsSignatureFormat(formats[f]) ? 1 : 0;
  }
  // The same format twice: the block that comes first must win.
  if ((rotate & 0x80) != 0 && count > 0 && count < kMaxArchivers) {
    g_harnessConfig.ARCHIVER[count] = g_harnessConfig.ARCHIVER[0];
    ++count;
  }
  g_harnessConfig.archiverCount = int16_t(count);
}

// ---- The model ----------------------------------------------------------

char Up(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

// Names compared on their first three characters, without regard to case.
bool Same3(const char* a, const char* b) {
  for (int i = 0; i < 3; ++i) {
    if (Up(a[i]) != Up(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

int16_t Lookup(const char* name, int16_t absent) {
  for (int i = 0; i < g_harnessConfig.archiverCount; ++i) {
    if (Same3(g_harnessConfig.ARCHIVER[i].ARC_EXT, name)) return int16_t(i + 1);
  }
  return absent;
}

bool At(const std::string& f, size_t at, const char* mark, size_t n) {
  return at + n <= f.size() && memcmp(f.data() + at, mark, n) == 0;
}

bool At(const std::string& f, size_t at, const char* mark) {
  return At(f, at, mark, strlen(mark));
}

// The tar archiver when configured, else the bare stream's.
int16_t Pair(const char* tar, const char* bare) {
  int16_t r = Lookup(tar, -1);
  return r != -1 ? r : Lookup(bare, -1);
}

// Today's formats, after the older ones: marks at the start, the tar mark at
// offset 257 of the whole file.
int16_t ModelModern(const std::string& f, const std::string& h) {
  auto byte = [&](size_t i) { return i < h.size() ? int(uint8_t(h[i])) : -1; };
  if (At(h, 0, "7z\xBC\xAF\x27\x1C")) return Lookup("7Z", -1);
  if (At(h, 0, "Rar!\x1A\x07")) return Lookup("RAR", -1);
  if (At(h, 0, "MSCF\0\0\0\0", 8)) return Lookup("CAB", -1);
  if (At(h, 0, "\x1F\x8B\x08")) return Pair("TGZ", "GZ");
  if (At(h, 0, "\xFD\x37zXZ\0", 6)) return Pair("TXZ", "XZ");
  if (At(h, 0, "\x28\xB5\x2F\xFD")) return Pair("TZS", "ZST");
  if (At(h, 0, "BZh") && byte(3) >= '1' && byte(3) <= '9') return Pair("TBZ", "BZ2");
  if (At(f, 257, "ustar")) return Lookup("TAR", -1);
  return -1;
}

bool PakEnd(const std::string& f) {
  return f.size() >= 2 && uint8_t(f[f.size() - 2]) == 0xFE;
}

int16_t ModelSignature(const std::string& f) {
  std::string h = f.substr(0, 9);
  auto byte = [&](size_t i) { return i < h.size() ? int(uint8_t(h[i])) : -1; };
  if (At(h, 0, "PK\x03\x04")) return Lookup("ZIP", 0);
  if (byte(0) == 0x60 && byte(1) == 0xEA) return Lookup("ARJ", 0);
  if (At(h, 2, "-lh") || At(h, 2, "-lz") || At(h, 2, "-pm")) return Lookup("LZH", -1);
  if (byte(0) == 0x1A) {
    int m = byte(1);
    if (m >= 2 && m <= 11 && PakEnd(f)) return Lookup("PAK", -1);
    if (m >= 2 && m <= 9) return Lookup("ARC", -1);
    if (m >= 0 && !(m >= 2 && m <= 11) && (At(h, 1, "HP") || At(h, 1, "ST"))) {
      return Lookup("HYP", -1);
    }
    return -1;
  }
  if (At(h, 0, "ZOO")) return Lookup("ZOO", -1);
  if (At(h, 0, "GIF8")) {
    if (At(h, 4, "7a")) return kGif87a;
    if (At(h, 4, "9a")) return kGif89a;
  }
  return ModelModern(f, h);
}

// The self-extractor scan with chunks of `chunk` bytes that overlap by ten;
// scan offsets count whole chunk lengths.
int16_t ModelScan(const std::string& f, size_t chunk) {
  int16_t result = -1;
  size_t pos = 0;
  int64_t lengths = 0;
  int64_t endIndex = 0;
  while (pos < f.size() && lengths + endIndex <= 16384) {
    size_t got = f.size() - pos < chunk ? f.size() - pos : chunk;
    std::string c = f.substr(pos, got);
    pos += got;
    bool limit = false;
    size_t i = 0;
    for (; i + 9 <= got; ++i) {
      int64_t offset = lengths + int64_t(i);
      if (offset > 16384) {
        limit = true;
        break;
      }
      if (At(c, i, "PK\x03\x04")) {
        result = Lookup("ZIP", 0);
        break;
      }
      if (offset < 1024 && At(c, i, "aRJsfX")) {
        result = Lookup("ARJ", -1);
        break;
      }
      if (offset < 100 && At(c, i, "'s SFX")) {
        result = Lookup("LZH", -1);
        break;
      }
    }
    endIndex = int64_t(i);
    lengths += int64_t(got);
    if (limit || result >= 1 || got < chunk) break;
    pos -= 10;
  }
  if (result == -1 && PakEnd(f)) return Lookup("PAK", -1);
  return result;
}

int16_t Model(const std::string& f, const char* name, size_t chunk) {
  // The extension is the text after the last dot of the name.
  const char* dot = strrchr(name, '.');
  const char* ext = dot != nullptr ? dot + 1 : "";
  int16_t result = ModelSignature(f);
  if (result == -1 && Same3(ext, "EXE")) return ModelScan(f, chunk);
  for (int i = 0; i < g_harnessConfig.archiverCount; ++i) {
    const ArchiverEntry& a = g_harnessConfig.ARCHIVER[i];
    if (a.knownSignature == 0 && Same3(a.ARC_EXT, ext)) return int16_t(i + 1);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  uint32_t bufferSize = 2048 + in.Word() % (16384 - 2048 + 1);
  const char* ext = kExtensions[in.Byte() % kExtensionCount];
  uint8_t mask = in.Byte();
  uint8_t rotate = in.Byte();
  uint8_t failure = in.Byte();
  unsigned failNth = (failure & 7) == 7 ? 1 + (failure >> 3) % 4 : 0;

  Configure(mask, rotate);
  fuzz::Check(AllocateDiskBuffer(bufferSize) == 0, "no memory for the DiskBuffer");
  std::string path = fuzz::ScratchPath(ext[0] != '\0' ? "UPLOAD." : "UPLOAD") + ext;
  fuzz::WriteFile(path, in.data, in.size);

  fuzz::FailNthRead(failNth);
  int16_t result = IdentifyArchive(g_harnessConfig, path.c_str());
  fuzz::StopReadFailures();

  fuzz::Check(result == kNotIdentified || result == kNoArchiverForSignature ||
                  (result >= 1 && result <= g_harnessConfig.archiverCount) || result == kGif87a ||
                  result == kGif89a,
              "identification result out of range");
  fuzz::Check(!fuzz::StillOpen(path), "identified file left open");
  if (failNth == 0) {
    std::string file(reinterpret_cast<const char*>(in.data), in.size);
    std::string name = path.substr(path.rfind('/') + 1);
    fuzz::Check(result == Model(file, name.c_str(), bufferSize),
                "identification differs from the rules");
  }
  fuzz::RemoveFile(path);
  return 0;
}
