#include "integration/realtools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace e2e {

namespace {

std::string Le16(uint16_t v) {
  return std::string{char(v & 0xFF), char(v >> 8)};
}

std::string Le32(uint32_t v) {
  return Le16(uint16_t(v)) + Le16(uint16_t(v >> 16));
}

// `text` zero-filled (or cut) to `width` bytes.
std::string Field(const std::string& text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, '\0');
  return field;
}

time_t FileTime() {
  struct tm t = {};
  t.tm_year = kFileYear - 1900;
  t.tm_mon = kFileMonth - 1;
  t.tm_mday = kFileDay;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return mktime(&t);
}

// Gives `path` the members' date (local noon of the file day).
void SetFileTime(const std::string& path) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = FileTime();
  times[0].tv_nsec = times[1].tv_nsec = 0;
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

const char* const kTools[] = {"zip",      "unzip",    "arj",      "lha",    "nomarch",
                              "unar",     "lsar",     "arc",      "bsdtar", "7zz",
                              "clamscan", "gifbuild", "faketime", "gzip",   "xz"};

}  // namespace

std::string FormatName(Format format) {
  // In the order of Format.
  static const char* const kNames[] = {"ZIP", "ARJ", "LZH", "ARC", "PAK",
                                       "ZOO", "7Z",  "RAR", "TGZ", "TXZ"};
  return kNames[int(format)];
}

void PrintTo(Format format, std::ostream* os) {
  *os << FormatName(format);
}

uint16_t FileDosDate() {
  return uint16_t(((kFileYear - 1980) << 9) | (kFileMonth << 5) | kFileDay);
}

uint16_t FileDosTime() {
  return uint16_t(12 << 11);
}

std::string Text(const std::string& seed, int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) {
    text += seed + " line " + std::to_string(i) + " of the end-to-end fixture\r\n";
  }
  return text;
}

std::string Noise(uint32_t seed, size_t n) {
  std::string bytes(n, ' ');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = char(' ' + (x >> 24) % 95);
  }
  return bytes;
}

std::string Eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

uint16_t Crc16(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k)
      crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}

// LHarc's -lz5- (LZSS) stream with literals only: a flag byte of eight 1
// bits before every eight bytes.
std::string Lz5Literals(const std::string& data) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += 8) out += '\xFF' + data.substr(i, 8);
  return out;
}

// LZH, header level 0, one header per member followed by its data; a zero
// byte ends the archive. Offsets from the start of a header:
//   0  1  header size: the bytes from offset 2 to the end of the header
//   1  1  header checksum: the sum of those bytes, modulo 256
//   2  5  method "-lh0-" (stored), "-lz4-" or "-lz5-"
//   7  4  stored size          11 4  original size
//  15  2  DOS time             17 2  DOS date
//  19  1  attribute 0x20       20 1  header level 0
//  21  1  name length n        22 n  name
//  22+n 2 CRC-16 of the data
std::string LzhBytes(const std::vector<Member>& members, const std::string& method) {
  std::string out;
  for (const Member& m : members) {
    std::string packed = method == "-lz5-" ? Lz5Literals(m.data) : m.data;
    std::string body = method + Le32(uint32_t(packed.size())) + Le32(uint32_t(m.data.size())) +
                       Le16(FileDosTime()) + Le16(FileDosDate()) + std::string{'\x20', '\0'} +
                       char(m.name.size()) + m.name + Le16(Crc16(m.data));
    unsigned sum = 0;
    for (unsigned char b : body) sum += b;
    out += char(body.size()) + std::string(1, char(sum & 0xFF)) + body + packed;
  }
  return out + std::string(1, '\0');
}

// ZOO, version 1 directory entries (type 1), members stored (method 0).
// Archive header, 34 bytes:
//   0 20  "ZOO 2.10 Archive." and 0x1A, zero-filled
//  20  4  tag 0xFDC4A7DC       24 4  offset of the first entry (34)
//  28  4  minus that offset    32 2  version 1.0
// Each entry, 51 bytes, is followed by its member's data:
//   0  4  tag                  4  1  type 1        5 1  method 0
//   6  4  offset of the next entry                10 4  offset of the data
//  14  2  DOS date            16  2  DOS time     18 2  CRC-16 of the data
//  20  4  original size       24  4  stored size
//  28  2  version 1.0         30  1  deleted 0    31 1  structure 0
//  32  4  comment offset 0    36  2  comment size 0
//  38 13  name, zero-filled
// The chain ends with an entry whose next offset is 0.
std::string ZooBytes(const std::vector<Member>& members) {
  const uint32_t tag = 0xFDC4A7DCu;
  const uint32_t start = 34;
  const uint32_t entrySize = 51;
  std::string out = Field(std::string("ZOO 2.10 Archive.\x1A"), 20) + Le32(tag) + Le32(start) +
                    Le32(uint32_t(-int32_t(start))) + std::string{'\x01', '\0'};
  auto entry = [&](uint32_t next, uint32_t offset, const Member* m) {
    uint32_t size = m ? uint32_t(m->data.size()) : 0;
    return Le32(tag) + std::string{'\x01', '\0'} + Le32(next) + Le32(offset) +
           Le16(m ? FileDosDate() : 0) + Le16(m ? FileDosTime() : 0) +
           Le16(m ? Crc16(m->data) : 0) + Le32(size) + Le32(size) +
           std::string{m ? '\x01' : '\0', '\0', '\0', '\0'} + Le32(0) + Le16(0) +
           Field(m ? m->name : "", 13);
  };
  for (const Member& m : members) {
    uint32_t here = uint32_t(out.size());
    uint32_t data = here + entrySize;
    out += entry(data + uint32_t(m.data.size()), data, &m) + m.data;
  }
  return out + entry(0, 0, nullptr);
}

// ARC, one 29-byte header per member followed by its data, method 2
// (stored); 0x1A 0x00 ends the archive:
//   0  1  0x1A                  1  1  method 2
//   2 13  name, zero-terminated
//  15  4  stored size          19  2  DOS date   21 2  DOS time
//  23  2  CRC-16 of the data   25  4  original size
std::string ArcBytes(const std::vector<Member>& members) {
  std::string out;
  for (const Member& m : members) {
    out += std::string{'\x1A', '\x02'} + Field(m.name, 13) + Le32(uint32_t(m.data.size())) +
           Le16(FileDosDate()) + Le16(FileDosTime()) + Le16(Crc16(m.data)) +
           Le32(uint32_t(m.data.size())) + m.data;
  }
  return out + std::string("\x1A\x00", 2);
}

// PAK: the ARC layout, with 0xFE 0x00 behind the end mark. The identifier
// tells PAK from ARC by the byte before the last one being 0xFE; nomarch and
// lsar read the archive up to the end mark.
std::string PakBytes(const std::vector<Member>& members) {
  return ArcBytes(members) + std::string("\xFE\x00", 2);
}

// RAR 4 blocks: CRC-16 (the low half of the CRC-32 of the rest), type,
// flags, size of the block's header, the rest of the header.
std::string RarBlock(uint8_t type, uint16_t flags, const std::string& rest) {
  std::string header =
      std::string(1, char(type)) + Le16(flags) + Le16(uint16_t(7 + rest.size())) + rest;
  return Le16(uint16_t(Crc32(header) & 0xFFFF)) + header;
}

// A file header (type 0x74, flag 0x8000: data follow), then the data:
//   packed size 4, unpacked size 4, host OS 1, CRC-32 of the data 4,
//   DOS time and date 4, version 20, method 0x30 (stored), name length 2,
//   attributes 4, name.
std::string RarEntry(const std::string& name, const std::string& data, uint8_t hostOs,
                     uint32_t attributes) {
  uint32_t size = uint32_t(data.size());
  std::string rest = Le32(size) + Le32(size) + char(hostOs) + Le32(Crc32(data)) +
                     Le16(FileDosTime()) + Le16(FileDosDate()) + "\x14\x30" +
                     Le16(uint16_t(name.size())) + Le32(attributes) + name;
  return RarBlock(0x74, 0x8000, rest) + data;
}

// The mark "Rar!" 1A 07 00, the archive header (type 0x73, six reserved
// bytes), the entries and the end of the archive (type 0x7B).
std::string RarArchive(const std::string& entries) {
  return std::string("Rar!\x1A\x07\x00", 7) + RarBlock(0x73, 0, std::string(6, '\0')) + entries +
         RarBlock(0x7B, 0x4000, "");
}

std::string RarBytes(const std::vector<Member>& members) {
  std::string entries;
  for (const Member& m : members) entries += RarEntry(m.name, m.data);
  return RarArchive(entries);
}

// RAR 5 numbers: seven bits a byte, low first, the top bit set on all but
// the last byte.
std::string Vint(uint64_t n) {
  std::string out;
  for (; n >= 0x80; n >>= 7) out += char((n & 0x7F) | 0x80);
  return out + char(n);
}

// A RAR 5 block: CRC-32 of the rest, the size of the header, the header.
std::string Rar5Block(const std::string& header) {
  std::string sized = Vint(header.size()) + header;
  return Le32(Crc32(sized)) + sized;
}

// After the mark "Rar!" 1A 07 01 00: the main header (type 1), one file
// header (type 2, flag 2: data follow) per member, the end (type 5). A file
// header holds the data size, file flags 6 (Unix time and CRC-32 present),
// the size, attributes 0x20, the time, the CRC-32, compression 0 (stored),
// host 0, the name's length and the name.
std::string Rar5Bytes(const std::vector<Member>& members) {
  std::string out = std::string("Rar!\x1A\x07\x01\x00", 8) + Rar5Block(Vint(1) + Vint(0) + Vint(0));
  for (const Member& m : members) {
    out += Rar5Block(Vint(2) + Vint(2) + Vint(m.data.size()) + Vint(6) + Vint(m.data.size()) +
                     Vint(0x20) + Le32(uint32_t(FileTime())) + Le32(Crc32(m.data)) + Vint(0) +
                     Vint(0) + Vint(m.name.size()) + m.name) +
           m.data;
  }
  return out + Rar5Block(Vint(5) + Vint(0) + Vint(0));
}

// `value` in octal, zero-filled to `width` - 1 digits and a NUL.
std::string Octal(uint64_t value, size_t width) {
  std::string digits;
  for (size_t i = 0; i + 1 < width; ++i, value >>= 3) digits.insert(0, 1, char('0' + (value & 7)));
  return digits + '\0';
}

// ustar header: name 100, mode 8, uid 8, gid 8, size 12, mtime 12, checksum
// 8, type 1, link name 100, "ustar" NUL "00", user and group names 32 each;
// the checksum sums the block's bytes with its own field as blanks.
std::string TarHeader(const std::string& name, uint64_t size, char type, const std::string& link) {
  std::string h = Field(name, 100) + Octal(0644, 8) + Octal(0, 8) + Octal(0, 8) + Octal(size, 12) +
                  Octal(uint64_t(FileTime()), 12) + std::string(8, ' ') + type + Field(link, 100) +
                  std::string(
                      "ustar\0"
                      "00",
                      8) +
                  Field("root", 32) + Field("root", 32);
  h.resize(512, '\0');
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  h.replace(148, 8, Octal(sum, 7) + ' ');
  return h;
}

std::string TarBytes(const std::vector<Member>& members) {
  std::string out;
  for (const Member& m : members) {
    out += TarHeader(m.name, m.data.size()) + m.data;
    out.resize((out.size() + 511) / 512 * 512, '\0');
  }
  return out + std::string(1024, '\0');
}

std::string Damaged(std::string bytes) {
  size_t at = bytes.size() / 2;
  for (size_t i = 0; i < 8 && at + i < bytes.size(); ++i) bytes[at + i] = (i % 2) ? '\0' : '\xFF';
  return bytes;
}

std::string Truncated(const std::string& bytes) {
  return bytes.substr(0, bytes.size() / 2);
}

bool ContentBelow(const std::string& dir, const std::string& content) {
  for (const std::string& entry : testutil::ListDir(dir)) {
    std::string path = dir + "/" + entry;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && testutil::ReadFile(path) == content) return true;
    if (S_ISDIR(st.st_mode) && ContentBelow(path, content)) return true;
  }
  return false;
}

std::string GifText(int width, int height, uint32_t seed) {
  std::ostringstream text;
  text << "screen width " << width << "\nscreen height " << height
       << "\nscreen colors 4\nscreen background 0\npixel aspect byte 0\n\n"
       << "screen map\n\trgb 000 000 000 is 0\n\trgb 255 255 255 is 1\n"
       << "\trgb 255 000 000 is 2\n\trgb 000 000 255 is 3\nend\n\n"
       << "image # 1\nimage left 0\nimage top 0\nimage bits " << width << " by " << height << "\n";
  std::string pixels = Noise(seed, size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) text << char('0' + pixels[size_t(y * width + x)] % 4);
    text << "\n";
  }
  return text.str();
}

std::string FindTool(const std::string& tool) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// ---- RealTools ----------------------------------------------------------------

void RealTools::SetUp() {
  std::string missing;
  for (const char* tool : kTools) {
    if (FindTool(tool).empty()) missing += std::string(" ") + tool;
  }
  if (!missing.empty())
    GTEST_SKIP() << "missing tools (scripts/setup.sh installs them):" << missing;

  node_ = Dir("node");
  up_ = Dir("up");
  std::string clamav = Dir("clamav");
  ASSERT_TRUE(testutil::WriteFile(clamav + "/eicar.ndb", testutil::ReadFile(testutil::SourcePath(
                                                             "examples/clamav/eicar.ndb"))));
  // The unpack guard and the plain-name wrapper, and the file they share.
  for (const char* script : {"unpack", "plain", "wrappers.sh"}) {
    std::string path = scratch_.Path(script);
    ASSERT_TRUE(testutil::WriteFile(
        path, testutil::ReadFile(testutil::SourcePath(std::string("examples/") + script))));
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }

  config_ = testutil::ReadFile(testutil::SourcePath("examples/sample/kav.cfg"));
  ASSERT_NE(config_.find("ARCHIVER"), std::string::npos) << "examples/sample/kav.cfg not read";
  Replace("/usr/local/share/kav/clamav", clamav);
  Replace("/usr/local/libexec/kav/", scratch_.Path(""));
  // The commands must still fit their fields, or the reader cuts them.
  ASSERT_LE(("clamscan -i -d " + clamav + " --alert-exceeds-max @FILES@").size(), 80u)
      << "the scratch directory's path is too long for FILE_CHK_CMD; use a shorter TMPDIR";

  // A new, empty database, made the way a sysop makes it.
  Dir("empty");
  WriteConfig();
  testutil::RunResult db = testutil::RunProgram("kavdb", {"kav.cfg", "add:../empty/"}, node_);
  ASSERT_EQ(db.exitCode, 0) << db.out;
}

void RealTools::ShareByAbsolutePath() {
  for (const char* key : {"DUPE_DB", "DUPE_IDX", "LOG_FILE"}) {
    std::string name = key == std::string("DUPE_DB")    ? "/kavcrc.db"
                       : key == std::string("DUPE_IDX") ? "/kavcrc.idx"
                                                        : "/kav.log";
    ASSERT_LE((node_ + name).size(), 40u) << "use a shorter TMPDIR";
    Set(key, node_ + name);
  }
}

void RealTools::Set(const std::string& key, const std::string& value) {
  std::istringstream in(config_);
  std::string out;
  std::string line;
  bool done = false;
  while (std::getline(in, line)) {
    std::string word = line.substr(0, line.find_first_of(" \t"));
    if (!done && word == key) {
      line = key + " " + value;
      done = true;
    }
    out += line + "\n";
  }
  if (!done) out += key + " " + value + "\n";
  config_ = out;
}

void RealTools::Replace(const std::string& from, const std::string& to) {
  size_t at = 0;
  while ((at = config_.find(from, at)) != std::string::npos) {
    config_.replace(at, from.size(), to);
    at += to.size();
  }
}

void RealTools::WriteConfig(const std::string& path) {
  ASSERT_TRUE(testutil::WriteFile(path.empty() ? node_ + "/kav.cfg" : path, config_));
}

int RealTools::Tool(const std::string& dir, const std::string& tool,
                    const std::vector<std::string>& args) {
  std::string program = FindTool(tool);
  EXPECT_FALSE(program.empty()) << tool;
  return testutil::RunProgram(program, args, dir).exitCode;
}

std::string RealTools::Dir(const std::string& name) {
  std::string dir = scratch_.Path(name);
  mkdir(dir.c_str(), 0755);
  return dir;
}

std::string RealTools::MakeArchive(Format format, const std::string& name,
                                   const std::vector<Member>& members) {
  std::string archive = up_ + "/" + name;
  unlink(archive.c_str());
  switch (format) {
    case Format::kLzh:
      return PutUpload(name, LzhBytes(members));
    case Format::kZoo:
      return PutUpload(name, ZooBytes(members));
    case Format::kPak:
      return PutUpload(name, PakBytes(members));
    case Format::kRar:
      return PutUpload(name, RarBytes(members));
    default:
      break;
  }
  std::string dir = Dir("pack" + std::to_string(++made_));
  std::vector<std::string> names;
  for (const Member& m : members) {
    size_t slash = m.name.rfind('/');
    if (slash != std::string::npos) {
      mkdir((dir + "/" + m.name.substr(0, slash)).c_str(), 0755);
    }
    EXPECT_TRUE(testutil::WriteFile(dir + "/" + m.name, m.data));
    SetFileTime(dir + "/" + m.name);
    names.push_back(m.name);
  }
  std::vector<std::string> args;
  std::string tool;
  if (format == Format::kZip) {
    tool = "zip";
    args = {"-q", "-X", archive};
  } else if (format == Format::kArj) {
    tool = "arj";
    args = {"a", "-y", archive};
  } else if (format == Format::k7z) {
    // 7zz names its archive by the extension: give it a name it knows.
    tool = "7zz";
    args = {"a", "-bd", "-y", archive + ".7z"};
  } else if (format == Format::kTgz || format == Format::kTxz) {
    tool = "tar";
    args = {format == Format::kTgz ? "-czf" : "-cJf", archive};
  } else {
    tool = "arc";
    args = {"a", archive};
  }
  args.insert(args.end(), names.begin(), names.end());
  EXPECT_EQ(Tool(dir, tool, args), 0) << tool << " could not build " << name;
  if (format == Format::k7z) rename((archive + ".7z").c_str(), archive.c_str());
  SetFileTime(archive);
  return archive;
}

std::string RealTools::PutCompressed(const std::string& name, const std::string& tar,
                                     const std::string& compressor) {
  std::string dir = Dir("pack" + std::to_string(++made_));
  EXPECT_TRUE(testutil::WriteFile(dir + "/ARCHIVE", tar));
  EXPECT_EQ(Tool(dir, compressor, {"ARCHIVE"}), 0) << compressor;
  std::string packed = testutil::ReadFile(dir + "/ARCHIVE" + (compressor == "xz" ? ".xz" : ".gz"));
  return PutUpload(name, packed);
}

std::string RealTools::PackFolder(Format format, const std::string& name,
                                  const std::vector<Member>& members,
                                  const std::vector<std::string>& options) {
  std::string archive = up_ + "/" + name;
  unlink(archive.c_str());
  std::string dir = Dir("pack" + std::to_string(++made_));
  std::vector<std::string> folders;
  for (const Member& m : members) {
    for (size_t slash = m.name.find('/'); slash != std::string::npos;
         slash = m.name.find('/', slash + 1)) {
      std::string folder = dir + "/" + m.name.substr(0, slash);
      mkdir(folder.c_str(), 0755);
      folders.push_back(folder);
    }
    EXPECT_TRUE(testutil::WriteFile(dir + "/" + m.name, m.data));
    SetFileTime(dir + "/" + m.name);
  }
  for (const std::string& folder : folders) SetFileTime(folder);
  std::vector<std::string> args;
  std::string tool = format == Format::kArj ? "arj" : "zip";
  if (format == Format::kArj) {
    args = {"a", "-r", "-a1", "-y", archive, "*"};
  } else {
    args = {"-q", "-r"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {archive, "."});
  }
  EXPECT_EQ(Tool(dir, tool, args), 0) << tool << " could not build " << name;
  SetFileTime(archive);
  return archive;
}

std::string RealTools::PutUpload(const std::string& name, const std::string& bytes) {
  std::string path = up_ + "/" + name;
  EXPECT_TRUE(testutil::WriteFile(path, bytes));
  SetFileTime(path);
  return path;
}

std::string RealTools::MakeGif(const std::string& name, const std::string& text) {
  std::string source = scratch_.Path(name + ".txt");
  EXPECT_TRUE(testutil::WriteFile(source, text));
  testutil::RunResult made = testutil::RunProgram(FindTool("gifbuild"), {source});
  EXPECT_EQ(made.exitCode, 0) << "gifbuild could not build " << name;
  return PutUpload(name, made.out);
}

testutil::RunResult RealTools::Kavtest(const std::string& upload, const std::string& mode,
                                       const std::string& fakeDate) {
  WriteConfig();
  return testutil::RunProgram("kavtest", {"kav.cfg", "1", "../up/" + upload, mode}, node_,
                              fakeDate);
}

std::string RealTools::ResultLine() const {
  std::string pass = testutil::ReadFile(node_ + "/PCBPASS.TXT");
  return pass.empty() ? testutil::ReadFile(node_ + "/PCBFAIL.TXT") : pass;
}

int RealTools::FilesCounted(const std::string& out) {
  const std::string label = "Number of files in archive:";
  size_t at = out.rfind(label);
  if (at == std::string::npos) return -1;
  return atoi(out.c_str() + at + label.size());
}

}  // namespace e2e
