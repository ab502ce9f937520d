// Reserved device-name screening of ZIP and ARC/PAK archives over any file.
//
// Input: one byte chooses the archiver (ZIP, ARC, PAK or a number outside
// the table), one the file's extension, one whether (and which) read of the
// platform layer fails, one byte and one word a run of zero bytes put into
// the file (so that headers and skips lie across the screening's read
// window); the rest is the archive. The result must be 0, ReservedName or
// UnpackFailed, the file must be closed again, and without a failing read
// the result must equal a model that screens the bytes in memory.
#include <cstring>
#include <string>

#include "foundation/config.h"
#include "fuzz/fuzzutil.h"
#include "tester/screen.h"
#include "tester/tester.h"

// The configuration the harness hands to the code under test.
static Config g_harnessConfig;

namespace {

const char* const kExtensions[] = {"ZIP", "ARC", "EXE", "exe", "PAK", "", "EXEC", "ZIP"};

uint32_t Le32(const std::string& f, size_t at) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(f.data()) + at;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const std::string& f, size_t at) {
  return uint16_t(uint8_t(f[at]) | uint8_t(f[at + 1]) << 8);
}

// A ZIP name: every component of a DOS path, up to its last dot, cut to
// eight characters. A zero byte ends the name.
bool ReservedZipName(const std::string& f, size_t at, size_t n) {
  std::string name(f.c_str() + at, strnlen(f.c_str() + at, n));
  size_t start = 0;
  for (;;) {
    size_t slash = name.find_first_of("/\\", start);
    std::string part =
        name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    size_t dot = part.rfind('.');
    if (dot != std::string::npos) part = part.substr(0, dot);
    if (IsReservedDeviceName(part.substr(0, 8).c_str())) return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

// The compressed size of the local header at `at`: the 32-bit field, or
// for sizes holding 0xFFFFFFFF the second value of a ZIP64 block (tag 1, at
// least 16 bytes) of its extra field when that lies whole in the file; a
// marked compressed size without one is damage (-1).
int64_t LocalCompressedSize(const std::string& f, size_t at) {
  uint32_t compressed = Le32(f, at + 18);
  if (compressed != 0xFFFFFFFF && Le32(f, at + 22) != 0xFFFFFFFF) return compressed;
  size_t extra = at + 30 + Le16(f, at + 26);
  size_t end = extra + Le16(f, at + 28);
  if (end <= f.size()) {
    for (size_t p = extra; p + 4 <= end;) {
      size_t blockEnd = p + 4 + Le16(f, p + 2);
      if (blockEnd > end) break;
      if (Le16(f, p) == 1) {
        if (blockEnd < p + 20) break;
        return int64_t(uint64_t(Le32(f, p + 12)) | uint64_t(Le32(f, p + 16)) << 32);
      }
      p = blockEnd;
    }
  }
  return compressed == 0xFFFFFFFF ? -1 : int64_t(compressed);
}

// An ARC name: 13 bytes, up to the first zero byte, cut at the first dot.
bool ReservedArcName(const std::string& f, size_t at) {
  std::string name(f.c_str() + at, strnlen(f.c_str() + at, 13));
  size_t dot = name.find('.');
  if (dot != std::string::npos) name = name.substr(0, dot);
  return IsReservedDeviceName(name.c_str());
}

int ModelZip(const std::string& f) {
  int result = 0;
  size_t len = f.size();
  size_t pos = 0;
  for (;;) {
    size_t at = f.find('P', pos);
    if (at == std::string::npos) return result;
    bool local = f.compare(at, 4, std::string("PK\3\4", 4)) == 0;
    bool central = f.compare(at, 4, std::string("PK\1\2", 4)) == 0;
    if (at + 4 > len || (!local && !central)) {
      pos = at + 1;
      continue;
    }
    size_t nameAt;
    uint16_t nameLength;
    uint64_t skip = 0;  // the local data, skipped
    if (local) {
      if (at + 30 > len) return UnpackFailed;
      int64_t compressed = LocalCompressedSize(f, at);
      if (compressed < 0 || uint64_t(len - at - 27) <= uint64_t(compressed)) return UnpackFailed;
      nameAt = at + 30;
      nameLength = Le16(f, at + 26);
      skip = compressed;
    } else {
      if (at + 46 > len) return UnpackFailed;
      nameAt = at + 46;
      nameLength = Le16(f, at + 28);
    }
    if (nameLength == 0 || nameAt + nameLength > len) return UnpackFailed;
    if (ReservedZipName(f, nameAt, nameLength)) result = ReservedName;
    uint64_t next = nameAt + nameLength + skip;
    if (next >= len) return result;
    pos = size_t(next);
  }
}

int ModelArc(const std::string& f) {
  int result = 0;
  size_t len = f.size();
  size_t pos = 0;
  for (;;) {
    size_t at = f.find('\x1A', pos);
    if (at == std::string::npos || at + 1 >= len) return result;
    int8_t method = int8_t(f[at + 1]);
    if (method < 2 || method > 11) {
      pos = at + 1;
      continue;
    }
    if (at + 29 > len) return UnpackFailed;
    uint32_t compressed = Le32(f, at + 15);
    if (uint64_t(len - at - 17) <= compressed) return UnpackFailed;
    if (ReservedArcName(f, at + 2)) result = ReservedName;
    uint64_t next = at + 29 + uint64_t(compressed);
    if (next >= len) return result;
    pos = size_t(next);
  }
}

bool IsExe(const char* ext) {
  if (strlen(ext) != 3) return false;
  return (ext[0] | 0x20) == 'e' && (ext[1] | 0x20) == 'x' && (ext[2] | 0x20) == 'e';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool configured = false;
  if (!configured) {
    memset(&g_harnessConfig, 0, sizeof g_harnessConfig);
    strcpy(g_harnessConfig.ARCHIVER[0].ARC_EXT, "ZIP");
    strcpy(g_harnessConfig.ARCHIVER[1].ARC_EXT, "ARC");
    strcpy(g_harnessConfig.ARCHIVER[2].ARC_EXT, "PAK");
    g_harnessConfig.archiverCount = 3;
    configured = true;
  }
  fuzz::Input in{data, size};
  static const int16_t kArchivers[] = {1, 2, 3, 0, 4, 1, 2, 1};
  int16_t archiver = kArchivers[in.Byte() % 8];
  const char* ext = kExtensions[in.Byte() % 8];
  uint8_t failure = in.Byte();
  unsigned failNth = (failure & 7) == 7 ? 1 + (failure >> 3) % 4 : 0;
  uint8_t pad = in.Byte();
  uint16_t split = in.Word();

  // The archive, with (for a quarter of the inputs) a run of up to 504 KiB
  // of zero bytes put in at the split.
  std::string file(reinterpret_cast<const char*>(in.data), in.size);
  if ((pad & 0xC0) == 0xC0) {
    size_t at = split % (file.size() + 1);
    file.insert(at, size_t(pad & 0x3F) * 8192, '\0');
  }
  std::string path = fuzz::ScratchPath(ext[0] != '\0' ? "UPLOAD." : "UPLOAD") + ext;
  fuzz::WriteFile(path, reinterpret_cast<const uint8_t*>(file.data()), file.size());

  fuzz::FailNthRead(failNth);
  int result = ScreenArchive(g_harnessConfig, path.c_str(), archiver);
  fuzz::StopReadFailures();

  fuzz::Check(result == 0 || result == ReservedName || result == UnpackFailed,
              "screening result out of range");
  fuzz::Check(!fuzz::StillOpen(path), "screened archive left open");
  if (failNth == 0) {
    int expected = archiver == 1 ? ModelZip(file) : (IsExe(ext) ? 0 : ModelArc(file));
    fuzz::Check(result == expected, "screening differs from the rules");
  }
  fuzz::RemoveFile(path);
  return 0;
}
