/*
 * Checks ScreenArchive by writing byte strings into a scratch directory under a chosen file name
 * and comparing the returned code with 0, ReservedName or UnpackFailed. The fixture sets up four
 * archivers. Those whose ARC_EXT is not "ZIP" are read as ARC headers, and the file name decides
 * whether the EXE exception applies. The cases cover name rules, header damage and ZIP64 sizes.
 * Further tests move headers across the search blocks and the read-window edge, screen an archive
 * made by the zip program, and check the device-name table directly.
 */
#include "tester/screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "tester/tester.h"
#include "tests/archivebytes.h"
#include "tests/testutil.h"

namespace {

using testutil::ArcEnd;
using testutil::ArcHeader;
using testutil::StoredZip;
using testutil::ZipCentralHeader;
using testutil::ZipLocalHeader;

// Archiver numbers passed to ScreenArchive; they follow the order of the extensions set in SetUp.
constexpr int16_t kZip = 1;
constexpr int16_t kArc = 2;
constexpr int16_t kPak = 3;
constexpr int16_t kLzh = 4;

class ScreenTest : public testutil::ScratchTest {
 protected:
  // Each test starts from a default Config holding exactly these four archivers, so no state
  // carries over between tests.
  void SetUp() override {
    config_ = Config();
    const char* exts[] = {"ZIP", "ARC", "PAK", "LZH"};
    for (int i = 0; i < 4; ++i) strcpy(config_.ARCHIVER[i].ARC_EXT, exts[i]);
    config_.archiverCount = 4;
  }

  // The file name matters as well as the bytes: an "EXE" extension skips ARC scanning. A failed
  // write is only reported, so the screen still runs on whatever is there.
  int Screen(const std::string& fileName, const std::string& bytes, int16_t archiver) {
    std::string path = scratch_.Path(fileName);
    EXPECT_TRUE(testutil::WriteFile(path, bytes));
    return ScreenArchive(config_, path.c_str(), archiver);
  }

  Config config_{};
};

// Each stored file's data is "data of " followed by its name, so no entry is empty.
std::string Zip(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& n : names) files.push_back({n, "data of " + n});
  return StoredZip(files);
}

// A stored local header whose sizes hold 0xFFFFFFFF and stand in the ZIP64
// extra field (uncompressed size, then `compressed`).
std::string Zip64Local(const std::string& name, const std::string& data, uint64_t compressed) {
  // The extra field has ID 1 and 16 data bytes: the 64-bit uncompressed size (data length, high
  // half 0), then the 64-bit compressed size split into halves. For example, 0x100000000 gives a
  // low half of 0 and a high half of 1.
  std::string extra = testutil::Le16(1) + testutil::Le16(16) +
                      testutil::Le32(uint32_t(data.size())) + testutil::Le32(0) +
                      testutil::Le32(uint32_t(compressed)) +
                      testutil::Le32(uint32_t(compressed >> 32));
  // Version 45, no flags, method 0 (stored), zero time, date and CRC, then both 32-bit sizes set
  // to 0xFFFFFFFF, so the scanner must take the sizes from the extra field.
  return std::string("PK\x03\x04", 4) + testutil::Le16(45) + testutil::Le16(0) + testutil::Le16(0) +
         testutil::Le32(0) + testutil::Le32(0) + testutil::Le32(0xFFFFFFFF) +
         testutil::Le32(0xFFFFFFFF) + testutil::Le16(uint16_t(name.size())) +
         testutil::Le16(uint16_t(extra.size())) + name + extra + data;
}

// `what` names the case in the failure message, and `fileName` supplies the extension.
struct ScreenCase {
  const char* what;
  const char* fileName;
  int16_t archiver;
  std::string bytes;
  int expected;
};

TEST_F(ScreenTest, CraftedArchives) {
  // A local header named AUX.TXT placed before a damaged one shows that damage found later
  // outweighs an earlier match.
  const std::string aux = ZipLocalHeader("AUX.TXT", "x");
  const ScreenCase cases[] = {
      {"base name CON matches", "A.ZIP", kZip, Zip({"README.TXT", "CON.TXT"}), ReservedName},
      {"a name without extension", "A.ZIP", kZip, Zip({"CON"}), ReservedName},
      {"longer base names pass", "A.ZIP", kZip, Zip({"CONSOLE.TXT", "CON1"}), 0},
      {"names are compared case-sensitively", "A.ZIP", kZip, Zip({"con.txt", "Nul"}), 0},
      {"the last component of a path with /", "A.ZIP", kZip, Zip({"SUB/NUL"}), ReservedName},
      {"the last component of a path with \\", "A.ZIP", kZip, Zip({"SUB\\NUL"}), ReservedName},
      {"a folder named like a device", "A.ZIP", kZip, Zip({"CON/FILE.TXT"}), ReservedName},
      {"a folder deeper down, with an extension", "A.ZIP", kZip, Zip({"A/NUL.TXT/B/FILE.TXT"}),
       ReservedName},
      {"a folder entry named like a device", "A.ZIP", kZip, Zip({"DOCS/PRN/"}), ReservedName},
      {"folders with longer names pass", "A.ZIP", kZip, Zip({"CONFIG/AUXILIARY/FILE.TXT"}), 0},
      {"COM5 and LPT4 are no devices", "A.ZIP", kZip, Zip({"COM5", "LPT4.DOC"}), 0},
      {"CLOCK$ is a device", "A.ZIP", kZip, Zip({"CLOCK$"}), ReservedName},
      {"the extension begins at the last dot", "A.ZIP", kZip, Zip({"CON.TXT.BAK"}), 0},
      {"every table name", "A.ZIP", kZip, Zip({"LPT3.X"}), ReservedName},
      {"a self-extracting ZIP is scanned", "GAME.EXE", kZip, "MZ" + Zip({"PRN.COM"}), ReservedName},
      {"a device name only in the central directory", "A.ZIP", kZip,
       ZipLocalHeader("A.TXT", "x") + ZipCentralHeader("AUX.TXT"), ReservedName},
      {"a damaged header after a match", "A.ZIP", kZip,
       aux + ZipLocalHeader("B.TXT", "x", 1000) + ZipCentralHeader("AUX.TXT"), UnpackFailed},
      {"compressed size past the end", "A.ZIP", kZip,
       ZipLocalHeader("A.TXT", "abc", 100) + ZipCentralHeader("A.TXT"), UnpackFailed},
      // The damage bound: file length - offset - 27 must exceed the size.
      {"compressed size at the damage bound", "A.ZIP", kZip, ZipLocalHeader("A.TXT", "abc", 11),
       UnpackFailed},
      {"compressed size below the damage bound", "A.ZIP", kZip, ZipLocalHeader("A.TXT", "abc", 10),
       0},
      {"a size near 4 GiB does not wrap", "A.ZIP", kZip,
       ZipLocalHeader("A.TXT", "abc", 0xFFFFFFF0) + ZipCentralHeader("A.TXT"), UnpackFailed},
      {"local name length 0", "A.ZIP", kZip, ZipLocalHeader("A", "x", -1, 0) + "xxxx",
       UnpackFailed},
      {"name length 128 is allowed", "A.ZIP", kZip,
       ZipLocalHeader(std::string(128, 'A'), "x") + ZipCentralHeader("A"), 0},
      {"name length 127 is allowed", "A.ZIP", kZip, Zip({std::string(127, 'A')}), 0},
      {"a path of 130 characters", "A.ZIP", kZip,
       Zip({std::string(60, 'D') + "/" + std::string(60, 'E') + "/FILE.TXT"}), 0},
      {"the longest name the format allows", "A.ZIP", kZip, Zip({std::string(65535, 'L')}), 0},
      {"a device at the end of the longest name", "A.ZIP", kZip,
       Zip({std::string(65531, 'L') + "/CON"}), ReservedName},
      {"a long local name running past the end", "A.ZIP", kZip,
       ZipLocalHeader("A", "", -1, 300) + std::string(200, 'n'), UnpackFailed},
      {"ZIP64 sizes in the extra field", "A.ZIP", kZip,
       Zip64Local("A.TXT", "abcdef", 6) + ZipCentralHeader("A.TXT"), 0},
      {"ZIP64 sizes with a device name", "A.ZIP", kZip,
       Zip64Local("NUL", "abcdef", 6) + ZipCentralHeader("A.TXT"), ReservedName},
      {"ZIP64 compressed size past the end", "A.ZIP", kZip,
       Zip64Local("A.TXT", "abcdef", 0x100000000) + ZipCentralHeader("A.TXT"), UnpackFailed},
      {"ZIP64 marker without the extra field", "A.ZIP", kZip,
       ZipLocalHeader("A.TXT", "abc", 0xFFFFFFFF) + ZipCentralHeader("A.TXT"), UnpackFailed},
      {"central name length 0", "A.ZIP", kZip, ZipCentralHeader("A", 0) + "xxxx", UnpackFailed},
      {"central name running past the end", "A.ZIP", kZip, ZipCentralHeader("AB", 90),
       UnpackFailed},
      {"local header cut short at the end", "A.ZIP", kZip,
       Zip({"A.TXT"}) + ZipLocalHeader("B.TXT", "x").substr(0, 20), UnpackFailed},
      {"central header cut short at the end", "A.ZIP", kZip,
       Zip({"A.TXT"}) + ZipCentralHeader("B.TXT").substr(0, 40), UnpackFailed},
      {"a P or PK at the very end is no header", "A.ZIP", kZip, Zip({"A.TXT"}) + "xPK\x03", 0},
      {"stored data is skipped, not screened", "A.ZIP", kZip,
       StoredZip({{"INNER.ZIP", Zip({"CON.TXT"}) + "tail of the data"}}), 0},
      {"an empty file", "A.ZIP", kZip, "", 0},
      {"ARC entry PRN.DOC", "A.ARC", kArc, ArcHeader("PRN.DOC", "abc") + ArcEnd(), ReservedName},
      {"ARC names are cut at their first dot", "A.ARC", kArc,
       ArcHeader("A.TXT", "1") + ArcHeader("NUL.X.Y", "2") + ArcEnd(), ReservedName},
      {"ARC lower case passes", "A.ARC", kArc, ArcHeader("prn.doc", "abc") + ArcEnd(), 0},
      {"PAK entries are read as ARC", "A.PAK", kPak, ArcHeader("AUX", "abc") + ArcEnd(),
       ReservedName},
      {"an ARC archive named EXE is not scanned", "A.EXE", kArc,
       ArcHeader("PRN.DOC", "abc") + ArcEnd(), 0},
      {"lower-case exe is an EXE too", "a.exe", kArc, ArcHeader("PRN.DOC", "abc") + ArcEnd(), 0},
      {"the extension follows the last dot", "GAME.V2.EXE", kArc,
       ArcHeader("PRN.DOC", "abc") + ArcEnd(), 0},
      {"other archivers are read as ARC", "A.LZH", kLzh, ArcHeader("CON", "a") + ArcEnd(),
       ReservedName},
      {"ARC method 1 or 12 is no header", "A.ARC", kArc,
       ArcHeader("CON", "a", 1) + ArcHeader("CON", "a", 12) + ArcEnd(), 0},
      {"ARC compressed size past the end", "A.ARC", kArc, ArcHeader("A.TXT", "abc", 2, 50),
       UnpackFailed},
      {"ARC header cut short at the end", "A.ARC", kArc,
       ArcHeader("A.TXT", "a") + ArcHeader("B.TXT", "").substr(0, 20), UnpackFailed},
      {"ARC name filling all 13 bytes", "A.ARC", kArc, ArcHeader("ABCDEFGHIJKLM", "a") + ArcEnd(),
       0},
      {"ARC data is skipped", "A.ARC", kArc, ArcHeader("A.TXT", ArcHeader("CON", "")) + ArcEnd(),
       0},
  };
  // Every case reuses the same scratch path per file name, and each write replaces the file left
  // by the case before.
  for (const ScreenCase& c : cases) {
    EXPECT_EQ(Screen(c.fileName, c.bytes, c.archiver), c.expected) << c.what;
  }
}

TEST_F(ScreenTest, ArchiveThatCannotBeOpenedFailsAsUnpack) {
  EXPECT_EQ(ScreenArchive(config_, scratch_.Path("MISSING.ZIP").c_str(), kZip), UnpackFailed);
  // A directory given in place of an archive must also fail as UnpackFailed, not pass as empty.
  EXPECT_EQ(ScreenArchive(config_, scratch_.path().c_str(), kArc), UnpackFailed);
}

// Headers are found wherever they lie against the blocks the search tests
// and the read window, and data of any size is skipped.
TEST_F(ScreenTest, HeadersAcrossReadBoundaries) {
  // The 'P' padding puts a marker byte everywhere, but none is followed by 'K', so only the real
  // header is a candidate. Pads 0 to 80 try every offset within the 64-byte step and the 16-byte
  // blocks. Pads just below 262144 make the header end at or straddle the window edge: 53 is the
  // whole 46-byte central header plus "CON.TXT".
  const std::string con = ZipCentralHeader("CON.TXT");
  const std::string prn = ArcHeader("PRN", "") + ArcEnd();
  std::vector<size_t> pads;
  for (size_t pad = 0; pad <= 80; ++pad) pads.push_back(pad);
  for (size_t before : {53, 47, 30, 17, 16, 15, 2, 1, 0}) pads.push_back(262144 - before);
  pads.push_back(262144 + 1);
  pads.push_back(size_t(1) << 20);
  for (size_t pad : pads) {
    std::string bytes(pad, 'P');
    EXPECT_EQ(Screen("A.ZIP", bytes + con, kZip), ReservedName) << "pad " << pad;
    // Dropping the last byte leaves the name one byte short of the file's end, which ScreenZipName
    // reports as UnpackFailed.
    EXPECT_EQ(Screen("A.ZIP", bytes + con.substr(0, con.size() - 1), kZip), UnpackFailed)
        << "pad " << pad;
    // A 0x1A padding byte followed by another 0x1A gives method 26, outside 2 to 11, so only the
    // real ARC header counts.
    std::string arcPad(pad, '\x1A');
    EXPECT_EQ(Screen("A.ARC", arcPad + prn, kArc), ReservedName) << "pad " << pad;
  }
  // The 700000-byte stored entry is longer than the 262144-byte window, so skipping its data must
  // refill the window past it before the NUL entry is found.
  std::string big(700000, 'P');
  std::string zip = StoredZip({{"BIG.DAT", big}, {"NUL", "x"}});
  EXPECT_EQ(Screen("A.ZIP", zip, kZip), ReservedName);
}

// The zip program writes the archive. It first holds only readme.txt and must pass, and after
// SUB/NUL is added to the same archive it must be refused.
TEST_F(ScreenTest, ArchiveMadeByZip) {
  testutil::ScratchDir src;
  ASSERT_TRUE(testutil::WriteFile(src.Path("readme.txt"), "hello"));
  ASSERT_EQ(mkdir(src.Path("SUB").c_str(), 0700), 0);
  ASSERT_TRUE(testutil::WriteFile(src.Path("SUB/NUL"), "device"));
  std::string zip = scratch_.Path("REAL.ZIP");
  ASSERT_EQ(
      testutil::RunProgram("/usr/bin/zip", {"-q", "-r", zip, "readme.txt"}, src.path()).exitCode,
      0);
  EXPECT_EQ(ScreenArchive(config_, zip.c_str(), kZip), 0);
  ASSERT_EQ(testutil::RunProgram("/usr/bin/zip", {"-q", "-r", zip, "SUB/NUL"}, src.path()).exitCode,
            0);
  EXPECT_EQ(ScreenArchive(config_, zip.c_str(), kZip), ReservedName);
}

// Matching is exact and case-sensitive: a trailing space, lower case, a longer name or the empty
// string are not devices.
TEST(ReservedDeviceNameTest, TheTwelveNames) {
  for (const char* name : {"AUX", "CLOCK$", "COM1", "COM2", "COM3", "COM4", "CON", "LPT1", "LPT2",
                           "LPT3", "NUL", "PRN"}) {
    EXPECT_TRUE(IsReservedDeviceName(name)) << name;
  }
  for (const char* name : {"", "COM5", "LPT4", "CLOCK", "con", "CON ", "NULL", "PRN1"}) {
    EXPECT_FALSE(IsReservedDeviceName(name)) << name;
  }
}

}  // namespace
