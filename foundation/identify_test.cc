/*
 * Tests IdentifyArchive by writing each case's bytes to a file in a scratch directory and
 * comparing the returned block number. Every table-driven test first replaces the global
 * configuration with SetArchivers, then writes the file and calls the fixture's Identify, which
 * also checks that the file was closed again. SetUp gives the DiskBuffer 16384 bytes, and the
 * self-extractor cases reallocate it before each call, because its size sets the scan's chunk
 * length. The read-error tests make reads fail only inside a nested ScopedSyscalls, then identify
 * the same file again to show that the failure alone caused the -1.
 */
#include "foundation/identify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"
#include "tests/syscalls.h"
#include "tests/testutil.h"

using namespace std::string_literals;

namespace {

// One archiver block for SetArchivers: ext becomes ARC_EXT, and a nonzero knownSignature marks a
// format found by its contents, while 0 marks one found only by the file's extension, as SQZ is
// here.
struct Arch {
  const char* ext;
  int16_t knownSignature;
};

// Block numbers in the usual configuration below.
constexpr int16_t kZip = 1, kArj = 2, kLzh = 3, kArc = 4, kPak = 5, kHyp = 6, kZoo = 7, kSqz = 8;
// Block numbers are vector index plus one, so this order must match kZip..kSqz above: ZIP is block
// 1 and SQZ block 8; reordering it breaks every expectation that uses those constants.
const std::vector<Arch> kAllFormats = {{"ZIP", 1}, {"ARJ", 1}, {"LZH", 1}, {"ARC", 1},
                                       {"PAK", 1}, {"HYP", 1}, {"ZOO", 1}, {"SQZ", 0}};

// The configuration the tests identify with.
Config g_archivers;

// Starts from a fresh Config, so archivers from an earlier case never leak into the next one;
// blocks are filled in vector order, and strncpy copies at most one less than ARC_EXT's size.
void SetArchivers(const std::vector<Arch>& archivers) {
  g_archivers = Config{};
  for (const Arch& a : archivers) {
    ArchiverEntry& e = g_archivers.ARCHIVER[g_archivers.archiverCount++];
    std::strncpy(e.ARC_EXT, a.ext, sizeof e.ARC_EXT - 1);
    e.knownSignature = a.knownSignature;
  }
}

// Builds bytes from ints, so zero and high bytes need no escape sequences; {0x60, 0xEA} gives the
// two bytes of the ARJ mark.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// `length` zero bytes with `mark` written at `offset`.
std::string WithMark(size_t length, const std::string& mark, size_t offset) {
  // replace overwrites exactly mark.size() bytes, so the length stays `length`; WithMark(20000,
  // pk, 15000) puts PK\x03\x04 at offsets 15000 to 15003.
  std::string s(length, '\0');
  s.replace(offset, mark.size(), mark);
  return s;
}

class IdentifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetArchivers(kAllFormats);
    // 16384 bytes, as large as the scan limit, so a single chunk covers the whole scan unless a
    // case reallocates the buffer.
    ASSERT_EQ(AllocateDiskBuffer(16384), 0);
  }

  // Creates any parent directories, so a name such as "D.SQZ/PLAIN" lands in a subdirectory; the
  // full path is returned, and its last component decides the extension.
  std::string Write(const std::string& name, const std::string& contents) {
    std::string path = dir_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(testutil::WriteFile(path, contents)) << path;
    return path;
  }

  // Identifies the file and checks that it was closed again: a second
  // deny-read/write open conflicts with any open left behind.
  int16_t Identify(const std::string& path) {
    int16_t result = IdentifyArchive(g_archivers, path.c_str());
    EXPECT_TRUE(testutil::FileClosed(path)) << path << " was left open";
    return result;
  }

  testutil::ScratchDir scratch_;
  std::string dir_ = scratch_.path();
  testutil::ScopedSyscalls syscalls_;  // the test's changes to g_dosSys end with it
};

// label is printed when a case fails; name decides the extension; archivers replace the
// configuration for this case only; expected is a block number, 0, -1 or a GIF code.
struct SignatureCase {
  const char* label;
  const char* name;
  std::string contents;
  std::vector<Arch> archivers;
  int16_t expected;
};

// The s suffix makes a std::string of the whole literal, keeping the zero bytes after
// "PK\x03\x04\x14" that a plain char array would end on.
const std::string kZipHead = "PK\x03\x04\x14\x00\x00\x00\x08\x00rest"s;
const std::string kArjHead = Bytes({0x60, 0xEA, 0x26, 0, 0x1E, 7, 1, 0, 0x10, 0});
const std::string kLzhHead = "\x1F\x9A-lh5-\x10\x00\x00\x00"s;
const std::string kGif89 = "GIF89a\x10\x00\x10\x00"s;

// 0x1A, the version byte, filler, and `beforeLast` as the byte before last.
std::string ArcFamily(int version, int beforeLast) {
  // 34 bytes: 0x1A, version, 30 x's, beforeLast, 0; HasPakEnd reads offset 32, the beforeLast
  // byte. ArcFamily(10, 0xFE) passes the 2..11 range and the end mark, giving PAK, while
  // ArcFamily(10, 0) fails the end mark and ARC's 2..9 range, giving -1.
  return Bytes({0x1A, version}) + std::string(30, 'x') + Bytes({beforeLast, 0});
}

// twoZips puts ARJ in block 1, so the first ZIP block, and the expected result, is 2. A ZIP or ARJ
// signature without its archiver yields 0, while LZH, ARC or PAK without one yield -1.
TEST_F(IdentifyTest, SignaturesInTheirOrder) {
  const std::vector<Arch> noZipArj = {{"LZH", 1}, {"PAK", 1}};
  const std::vector<Arch> noLzhArc = {{"ZIP", 1}, {"ARJ", 1}};
  const std::vector<Arch> twoZips = {{"ARJ", 1}, {"ZIP", 1}, {"ZIP", 1}};
  const SignatureCase cases[] = {
      {"zip", "A.ZIP", kZipHead, kAllFormats, kZip},
      {"zip named arj", "A.ARJ", kZipHead, kAllFormats, kZip},
      {"zip of four bytes", "A", "PK\x03\x04", kAllFormats, kZip},
      {"zip cut to three bytes", "A", "PK\x03", kAllFormats, -1},
      {"arj", "A.ARJ", kArjHead, kAllFormats, kArj},
      {"arj of two bytes", "A", Bytes({0x60, 0xEA}), kAllFormats, kArj},
      {"lzh", "A.LZH", kLzhHead, kAllFormats, kLzh},
      {"pak version 5", "A", ArcFamily(5, 0xFE), kAllFormats, kPak},
      {"pak version 10", "A", ArcFamily(10, 0xFE), kAllFormats, kPak},
      {"pak version 11", "A", ArcFamily(11, 0xFE), kAllFormats, kPak},
      {"arc version 2", "A", ArcFamily(2, 0), kAllFormats, kArc},
      {"arc version 5", "A", ArcFamily(5, 0), kAllFormats, kArc},
      {"arc version 9", "A", ArcFamily(9, 0), kAllFormats, kArc},
      {"0xFE as the last byte is not pak", "A", ArcFamily(5, 0) + "\xFE", kAllFormats, kArc},
      {"version 10 without 0xFE", "A", ArcFamily(10, 0), kAllFormats, -1},
      {"version 11 without 0xFE", "A", ArcFamily(11, 0), kAllFormats, -1},
      {"version 1", "A", ArcFamily(1, 0xFE), kAllFormats, -1},
      {"version 12", "A", ArcFamily(12, 0xFE), kAllFormats, -1},
      {"arc of two bytes", "A", Bytes({0x1A, 5}), kAllFormats, kArc},
      {"lone 0x1A", "A", Bytes({0x1A}), kAllFormats, -1},
      {"hyp HP", "A", "\x1AHP\x25rest", kAllFormats, kHyp},
      {"hyp ST", "A", "\x1AST\x25rest", kAllFormats, kHyp},
      {"0x1A is never zoo", "A",
       "\x1A"
       "ZOO",
       kAllFormats, -1},
      {"zoo", "A.ZOO", "ZOO 2.10 Archive.\x1A", kAllFormats, kZoo},
      {"gif 87a", "P.GIF", "GIF87a\x10\x00\x10\x00"s, kAllFormats, kGif87a},
      {"gif 89a", "P.GIF", kGif89, kAllFormats, kGif89a},
      {"gif 88a", "P.GIF", "GIF88a\x10\x00\x10\x00"s, kAllFormats, -1},
      {"gif cut short", "P.GIF", "GIF89", kAllFormats, -1},
      {"plain text", "A.TXT", "just some text", kAllFormats, -1},
      {"empty", "A.ZIP", "", kAllFormats, -1},
      {"zip without zip archiver", "A.ZIP", kZipHead, noZipArj, 0},
      {"arj without arj archiver", "A.ARJ", kArjHead, noZipArj, 0},
      {"lzh without lzh archiver", "A.LZH", kLzhHead, noLzhArc, -1},
      {"arc without arc archiver", "A.ARC", ArcFamily(5, 0), noLzhArc, -1},
      {"pak without pak archiver", "A.PAK", ArcFamily(5, 0xFE), noLzhArc, -1},
      {"two zip archivers: the first", "A.ZIP", kZipHead, twoZips, 2},
      {"signature archivers ignore extension", "A.ZIP", "text", kAllFormats, -1},
  };
  // Cases that share a file name overwrite the earlier file, so each identification sees only its
  // own contents.
  for (const SignatureCase& c : cases) {
    SetArchivers(c.archivers);
    EXPECT_EQ(Identify(Write(c.name, c.contents)), c.expected) << c.label;
  }
}

// SQZ has no known signature, so ArchiverByExtension compares three characters of the extension
// without regard to case, and its match beats any signature. "A.SQ" fails because the terminator
// of "SQ" is compared with 'Z'; "D.SQZ/PLAIN" yields "" because the last component has no dot.
TEST_F(IdentifyTest, ExtensionRuleForArchiversWithoutSignature) {
  const std::vector<Arch> twoSqz = {{"ZIP", 1}, {"SQZ", 0}, {"SQZ", 0}};
  const SignatureCase cases[] = {
      {"any content", "A.SQZ", "text", kAllFormats, kSqz},
      {"empty file", "A.SQZ", "", kAllFormats, kSqz},
      {"beats a zip signature", "A.SQZ", kZipHead, kAllFormats, kSqz},
      {"beats a gif", "P.SQZ", kGif89, kAllFormats, kSqz},
      {"lower case name", "a.sqz", "text", kAllFormats, kSqz},
      {"first three characters", "A.SQZIP", "text", kAllFormats, kSqz},
      {"text after the last dot", "A.TXT.SQZ", "text", kAllFormats, kSqz},
      {"not after an earlier dot", "A.SQZ.TXT", "text", kAllFormats, -1},
      {"a name of several dots", "GAME.V2.SQZ", "text", kAllFormats, kSqz},
      {"too short", "A.SQ", "text", kAllFormats, -1},
      {"a dot in the directory only", "D.SQZ/PLAIN", "text", kAllFormats, -1},
      {"two archivers: the first", "A.SQZ", "text", twoSqz, 2},
  };
  for (const SignatureCase& c : cases) {
    SetArchivers(c.archivers);
    EXPECT_EQ(Identify(Write(c.name, c.contents)), c.expected) << c.label;
  }
}

// A file that begins with `head` and is padded to `length` bytes.
std::string Padded(const std::string& head, size_t length) {
  std::string s = head;
  s.resize(length, '\0');
  return s;
}

// A tar header block: a member name and "ustar" at offset 257.
std::string TarHead(const char* mark = "ustar") {
  // A 512-byte block with a member name at 0 and the mark at 257; only five bytes are compared, so
  // the GNU form "ustar  " matches too.
  return WithMark(512, "README.TXT", 0).replace(257, std::strlen(mark), mark);
}

const std::string k7zHead = "7z\xBC\xAF\x27\x1C\x00\x04rest"s;
const std::string kRar4Head = "Rar!\x1A\x07\x00\xCF\x90"s;
const std::string kRar5Head = "Rar!\x1A\x07\x01\x00\x33"s;
const std::string kCabHead = "MSCF\0\0\0\0\x60\x00"s;
const std::string kGzipHead = "\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03"s;
const std::string kBzip2Head = "BZh91AY&SY"s;
const std::string kXzHead = "\xFD\x37zXZ\x00\x00\x04\xE6"s;
const std::string kZstdHead = "\x28\xB5\x2F\xFD\x24\x05\x29\x00\x00"s;

// Block numbers of a configuration of today's formats.
constexpr int16_t k7z = 2, kRar = 3, kCab = 4, kTgz = 5, kTbz = 6, kTxz = 7, kTzs = 8, kTar = 9,
                  kSqzLast = 10;
// ZIP holds block 1, so "zip named tar" gives kZip, and SQZ, the only extension-only archiver,
// holds block 10.
const std::vector<Arch> kModernFormats = {{"ZIP", 1}, {"7Z", 1},  {"RAR", 1}, {"CAB", 1},
                                          {"TGZ", 1}, {"TBZ", 1}, {"TXZ", 1}, {"TZS", 1},
                                          {"TAR", 1}, {"SQZ", 0}};
// Only the archivers of the bare streams.
const std::vector<Arch> kBareStreams = {{"GZ", 1}, {"BZ2", 1}, {"XZ", 1}, {"ZST", 1}};
// Both kinds: the compressed tar's archiver comes first, wherever its block is.
const std::vector<Arch> kBothKinds = {{"GZ", 1}, {"TGZ", 1}, {"BZ2", 1}, {"TBZ", 1}};

// For a stream, LookupPair tries the compressed tar's name first and the bare one only if that
// fails, so with kBothKinds gzip gives 2 (TGZ) although GZ is block 1. A file cut to 260 bytes
// fails the tar test, which needs 257 + 5 = 262 bytes. A first byte of 0x1A sends the file to the
// ARC family only; TarHead's second byte is 'E', outside 2..11 and not HP or ST, so the modern
// tests never run and the result is -1.
TEST_F(IdentifyTest, TodaysFormatsBySignature) {
  const SignatureCase cases[] = {
      {"7z", "A.7Z", k7zHead, kModernFormats, k7z},
      {"rar 4", "A.RAR", kRar4Head, kModernFormats, kRar},
      {"rar 5", "A.RAR", kRar5Head, kModernFormats, kRar},
      {"cabinet", "A.CAB", kCabHead, kModernFormats, kCab},
      {"gzip", "A.TGZ", kGzipHead, kModernFormats, kTgz},
      {"bzip2", "A.TBZ", kBzip2Head, kModernFormats, kTbz},
      {"xz", "A.TXZ", kXzHead, kModernFormats, kTxz},
      {"zstd", "A.TZS", kZstdHead, kModernFormats, kTzs},
      {"tar", "A.TAR", TarHead(), kModernFormats, kTar},
      {"gnu tar", "A.TAR", TarHead("ustar  "), kModernFormats, kTar},
      // Misnamed: the contents decide, as for the older formats.
      {"7z named zip", "A.ZIP", k7zHead, kModernFormats, k7z},
      {"rar named exe", "A.EXE", Padded(kRar4Head, 5000), kModernFormats, kRar},
      {"cabinet named txt", "A.TXT", kCabHead, kModernFormats, kCab},
      {"gzip of several dots", "SRC.TAR.GZ", kGzipHead, kModernFormats, kTgz},
      {"xz without extension", "A", kXzHead, kModernFormats, kTxz},
      {"tar named 7z", "A.7Z", TarHead(), kModernFormats, kTar},
      {"zip named tar", "A.TAR", kZipHead, kModernFormats, kZip},
      {"an extension-only archiver still wins", "A.SQZ", k7zHead, kModernFormats, kSqzLast},
      // The bare stream's archiver when no compressed tar's is configured.
      {"gzip, bare", "A.GZ", kGzipHead, kBareStreams, 1},
      {"bzip2, bare", "A.BZ2", kBzip2Head, kBareStreams, 2},
      {"xz, bare", "A.XZ", kXzHead, kBareStreams, 3},
      {"zstd, bare", "A.ZST", kZstdHead, kBareStreams, 4},
      {"gzip, both kinds", "A.GZ", kGzipHead, kBothKinds, 2},
      {"bzip2, both kinds", "A.BZ2", kBzip2Head, kBothKinds, 4},
      // No archiver for the format: not identified (never 0).
      {"7z without archiver", "A.7Z", k7zHead, kAllFormats, -1},
      {"gzip without archiver", "A.GZ", kGzipHead, kAllFormats, -1},
      {"tar without archiver", "A.TAR", TarHead(), kBareStreams, -1},
      // Near misses.
      {"gzip of another method", "A.GZ", "\x1F\x8B\x07\x00rest"s, kModernFormats, -1},
      {"BZh without a block size", "A.TXT", "BZhello there", kModernFormats, -1},
      {"rar without its version bytes", "A.RAR", "Rar!\x1A\x06\x00"s, kModernFormats, -1},
      {"cabinet with a reserved word set", "A.CAB", "MSCF\x01\0\0\0"s, kModernFormats, -1},
      {"ustar at 256", "A.TAR", WithMark(512, "ustar", 256), kModernFormats, -1},
      {"tar cut inside its mark", "A.TAR", TarHead().substr(0, 260), kModernFormats, -1},
      {"0x1A is never tar", "A.TAR", TarHead().replace(0, 1, "\x1A"), kModernFormats, -1},
      {"old formats first", "A.TAR", kZipHead + TarHead().substr(kZipHead.size()), kModernFormats,
       kZip},
  };
  // Same loop as the other tables: configure, write and identify each case.
  for (const SignatureCase& c : cases) {
    SetArchivers(c.archivers);
    EXPECT_EQ(Identify(Write(c.name, c.contents)), c.expected) << c.label;
  }
}

// The dash marks are compared byte for byte at offsets 2 to 4, so "-LZ" fails; "-pm" without an
// LZH archiver gives -1, not 0, because the LZH lookup's fallback is kNotIdentified.
TEST_F(IdentifyTest, LharcAndPmarcHeadersAreLzh) {
  const SignatureCase cases[] = {
      {"lharc -lz4-", "A.LZH", "\x1F\x9A-lz4-\x10\x00\x00\x00"s, kAllFormats, kLzh},
      {"lharc -lz5-", "A.LZS", "\x1F\x9A-lz5-\x10\x00\x00\x00"s, kAllFormats, kLzh},
      {"lharc -lzs-", "A", "\x1F\x9A-lzs-\x10\x00\x00\x00"s, kAllFormats, kLzh},
      {"pmarc -pm0-", "A.PMA", "\x1F\x9A-pm0-\x10\x00\x00\x00"s, kAllFormats, kLzh},
      {"pmarc -pm2-", "A.PMA", "\x1F\x9A-pm2-\x10\x00\x00\x00"s, kAllFormats, kLzh},
      {"-pm without an lzh archiver", "A.PMA", "\x1F\x9A-pm2-\x10"s, {{"ZIP", 1}}, -1},
      {"another dash mark", "A.LZH", "\x1F\x9A-lx5-\x10\x00\x00\x00"s, kAllFormats, -1},
      {"upper case is not lzh", "A.LZH", "\x1F\x9A-LZ5-\x10\x00\x00\x00"s, kAllFormats, -1},
  };
  for (const SignatureCase& c : cases) {
    SetArchivers(c.archivers);
    EXPECT_EQ(Identify(Write(c.name, c.contents)), c.expected) << c.label;
  }
}

// bufferSize is the DiskBuffer size for the case and hence the length of each chunk the scan
// reads.
struct ExeCase {
  const char* label;
  const char* name;
  uint32_t bufferSize;
  std::string contents;
  std::vector<Arch> archivers;
  int16_t expected;
};

// A mark at 2040 lies past the last tested index of a 2048-byte chunk (2039), but the next chunk
// starts 10 bytes back at 2038, where it is tested at index 2. An EXE's scan result is returned
// directly, so the EXE block of exeArchiver is never looked up by extension.
TEST_F(IdentifyTest, SelfExtractorScan) {
  const std::string pk = "PK\x03\x04";
  const std::string arj = "aRJsfX";
  const std::string lzh = "'s SFX";
  const std::vector<Arch> noZip = {{"ARJ", 1}, {"LZH", 1}, {"PAK", 1}};
  const std::vector<Arch> noLzh = {{"ZIP", 1}, {"ARJ", 1}};
  const std::vector<Arch> exeArchiver = {{"ZIP", 1}, {"EXE", 0}};
  // The LZH mark at 50 matches but looks up no archiver, giving -1 and ending only the first
  // chunk; the loop continues, since it stops for results of 1 or more, and finds PK at 3000 in
  // the chunk starting at 2038.
  std::string lzhThenPk = WithMark(20000, lzh, 50);
  lzhThenPk.replace(3000, pk.size(), pk);
  // PK at 100 with no ZIP block gives 0; the 5000-byte read is short, so the scan stops, and since
  // 0 is not kNotIdentified the PAK end at 4998 is never tested.
  std::string zipMarkAndPakEnd = WithMark(5000, pk, 100);
  zipMarkAndPakEnd[4998] = '\xFE';
  // No mark anywhere, so the scan ends with -1 and HasPakEnd finds 0xFE at size - 2 = 4998, giving
  // PAK, block 5.
  std::string pakEnd(5000, '\0');
  pakEnd[4998] = '\xFE';
  const ExeCase cases[] = {
      {"pk at 15000", "S.EXE", 16384, WithMark(20000, pk, 15000), kAllFormats, kZip},
      {"pk at 15000, small chunks", "S.EXE", 2048, WithMark(20000, pk, 15000), kAllFormats, kZip},
      {"pk at the last tested index", "S.EXE", 16384, WithMark(20000, pk, 16375), kAllFormats,
       kZip},
      // The chunk ends at 16383; positions from 16376 on would need a
      // further chunk, which would start beyond the offset limit.
      {"pk past the first chunk", "S.EXE", 16384, WithMark(20000, pk, 16380), kAllFormats, -1},
      // 2048-byte chunks start every 2038 bytes (they overlap by 10), so the
      // eighth and last chunk read starts at 14266 and is tested up to 16305
      // (scan offset 16375); the next chunk would begin beyond the limit.
      {"pk at the last position scanned, small chunks", "S.EXE", 2048, WithMark(20000, pk, 16305),
       kAllFormats, kZip},
      {"pk one byte further, small chunks", "S.EXE", 2048, WithMark(20000, pk, 16306), kAllFormats,
       -1},
      {"pk across a chunk boundary", "S.EXE", 2048, WithMark(5000, pk, 2046), kAllFormats, kZip},
      {"pk in the untested end of a chunk", "S.EXE", 2048, WithMark(5000, pk, 2040), kAllFormats,
       kZip},
      {"pk at the last index of a whole-buffer file", "S.EXE", 2048, WithMark(2048, pk, 2039),
       kAllFormats, kZip},
      {"arj mark at 1000", "S.EXE", 16384, WithMark(5000, arj, 1000), kAllFormats, kArj},
      {"arj mark at 1023", "S.EXE", 2048, WithMark(5000, arj, 1023), kAllFormats, kArj},
      {"arj mark at 1024", "S.EXE", 16384, WithMark(5000, arj, 1024), kAllFormats, -1},
      {"arj mark at 2000", "S.EXE", 16384, WithMark(5000, arj, 2000), kAllFormats, -1},
      {"lzh mark at 50", "S.EXE", 16384, WithMark(5000, lzh, 50), kAllFormats, kLzh},
      {"lzh mark at 99", "S.EXE", 16384, WithMark(5000, lzh, 99), kAllFormats, kLzh},
      {"lzh mark at 100", "S.EXE", 16384, WithMark(5000, lzh, 100), kAllFormats, -1},
      {"lower-case extension", "s.exe", 16384, WithMark(5000, pk, 300), kAllFormats, kZip},
      {"exe after the last dot", "GAME.V2.EXE", 16384, WithMark(5000, pk, 300), kAllFormats, kZip},
      {"exe before the last dot", "GAME.EXE.TXT", 16384, WithMark(5000, pk, 300), kAllFormats, -1},
      {"not an exe", "S.COM", 16384, WithMark(5000, pk, 300), kAllFormats, -1},
      {"no extension", "SEXE", 16384, WithMark(5000, pk, 300), kAllFormats, -1},
      {"signature first", "S.EXE", 16384, kArjHead + WithMark(5000, pk, 300), kAllFormats, kArj},
      {"empty exe", "S.EXE", 16384, "", kAllFormats, -1},
      {"pak end after the scan", "S.EXE", 16384, pakEnd, kAllFormats, kPak},
      {"zip mark without archiver: 0, no pak test", "S.EXE", 16384, zipMarkAndPakEnd, noZip, 0},
      {"mark without archiver ends only its chunk", "S.EXE", 2048, lzhThenPk, noLzh, kZip},
      {"no extension rule for a scanned exe", "S.EXE", 16384, std::string(5000, '\0'), exeArchiver,
       -1},
  };
  for (const ExeCase& c : cases) {
    SetArchivers(c.archivers);
    // ASSERT ends the test if allocation fails, since every later case would scan with the wrong
    // chunk length.
    ASSERT_EQ(AllocateDiskBuffer(c.bufferSize), 0);
    EXPECT_EQ(Identify(Write(c.name, c.contents)), c.expected) << c.label;
  }
}

// Outside the failing scope the same file identifies as ZIP, so the -1 inside it comes from the
// failed read, and Identify's check shows the handle was still closed.
TEST_F(IdentifyTest, ReadErrorEndsTheScanAndClosesTheFile) {
  ASSERT_EQ(AllocateDiskBuffer(2048), 0);
  std::string path = Write("S.EXE", WithMark(8000, "PK\x03\x04", 5000));
  // Header, first chunk, then the chunk holding the mark fails.
  {
    testutil::ScopedSyscalls failingReads;
    testutil::FailReadsAfter(2);
    EXPECT_EQ(IdentifyArchive(g_archivers, path.c_str()), -1);
  }
  EXPECT_EQ(Identify(path), kZip);
}

// A failed header read returns -1 before the extension rule; with reads restored, A.SQZ gives kSqz
// even though its contents are a ZIP head.
TEST_F(IdentifyTest, HeaderReadErrorIsNotIdentified) {
  std::string path = Write("A.SQZ", kZipHead);
  {
    testutil::ScopedSyscalls failingReads;
    testutil::FailReadsAfter(0);
    EXPECT_EQ(IdentifyArchive(g_archivers, path.c_str()), -1);
  }
  EXPECT_EQ(Identify(path), kSqz);
}

// SameText compares ten characters including the terminator, without regard to case, so only the
// bare name in either case matches; chdir lets the bare name reach the file. inDir starts with the
// scratch path and differs at its first character.
TEST_F(IdentifyTest, KavidExeIsNeverIdentified) {
  std::string inDir = Write("KAVID.EXE", kZipHead);
  Write("kavid.exe", kZipHead);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  int16_t upper = IdentifyArchive(g_archivers, "KAVID.EXE");
  int16_t lower = IdentifyArchive(g_archivers, "kavid.exe");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(upper, -1);
  EXPECT_EQ(lower, -1);
  // Only the name alone is meant: a path leading to it is identified.
  EXPECT_EQ(Identify(inDir), kZip);
}

// The open fails, so -1 comes back before the extension rule; even the SQZ name is not identified.
TEST_F(IdentifyTest, MissingFileIsNotIdentified) {
  EXPECT_EQ(IdentifyArchive(g_archivers, (dir_ + "/NONE.ZIP").c_str()), -1);
  EXPECT_EQ(IdentifyArchive(g_archivers, (dir_ + "/NONE.SQZ").c_str()), -1);
}

// The child holds the file open deny-none; IdentifyArchive's deny-read/write open conflicts with
// it and fails, giving -1, and after Release the same file identifies as ZIP.
TEST_F(IdentifyTest, FileHeldByAnotherProcessIsNotIdentified) {
  std::string path = Write("A.ZIP", kZipHead);
  // Another process holds it open, deny-none.
  testutil::HeldChild hold([&] { return DosOpen(path.c_str(), kDosRead, kDenyNone) >= 0; });
  ASSERT_TRUE(hold.ready());
  EXPECT_EQ(IdentifyArchive(g_archivers, path.c_str()), -1);
  hold.Release();
  EXPECT_EQ(Identify(path), kZip);
}

}  // namespace
