#include "tester/fast.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/crc32.h"
#include "tests/archivebytes.h"
#include "tests/dupefixture.h"

namespace {

using testutil::DosDate;
using testutil::Le16;
using testutil::Le32;
using testutil::StageBanner;
using testutil::StoredZip;

using Files = std::vector<std::pair<std::string, std::string>>;

uint32_t CrcOf(const std::string& data) {
  return Crc32Update(0, data.data(), data.size());
}

// A stored ZIP whose central directory entries carry `dates`, one per file.
std::string ZipDated(const Files& files, const std::vector<uint16_t>& dates) {
  std::string zip = StoredZip(files);
  size_t at = 0;
  for (uint16_t date : dates) {
    at = zip.find(std::string("PK\x01\x02", 4), at);
    zip.replace(at + 14, 2, Le16(date));
    at += 4;
  }
  return zip;
}

// An ARJ file header as the scan reads it: signature, basic header size, the
// time-and-date field at 12, compressed size at 16, CRC-32 at 24, then the
// header's own CRC, an empty extended header and the data.
std::string ArjHeader(uint16_t date, uint32_t crc, const std::string& data,
                      int64_t compressedSize = -1) {
  std::string basic(30, '\0');
  uint32_t compressed = compressedSize < 0 ? uint32_t(data.size()) : uint32_t(compressedSize);
  basic.replace(8, 4, Le16(0x6000) + Le16(date));
  basic.replace(12, 12, Le32(compressed) + Le32(uint32_t(data.size())) + Le32(crc));
  return std::string("\x60\xEA", 2) + Le16(30) + basic + Le32(0) + Le16(0) + data;
}

// The archive's main header: the scan starts behind it, at offset 34.
const std::string kArjMain = std::string("\x60\xEA", 2) + Le16(30) + std::string(30, 'm');
const std::string kArjEnd = std::string("\x60\xEA\x00\x00", 4);

class ProcessFastTest : public testutil::DupeTest {
 protected:
  void SetUp() override {
    DupeTest::SetUp();
    AddArchiver("ZIP", 0);
    AddArchiver("ARJ", 0);
    AddArchiver("LZH", 0);
  }

  void AddArchiver(const char* ext, int testExit, int expected = 0) {
    ArchiverEntry& a = config_.ARCHIVER[config_.archiverCount++];
    snprintf(a.ARC_EXT, sizeof a.ARC_EXT, "%s", ext);
    std::string program = std::string("test") + ext;
    testutil::SetCommand(&a.ARC_TEST, Program(program, testExit) + " -t @ARCHIVE@");
    a.ARC_ERR = int16_t(expected);
  }

  // Replaces the self-test of archiver `n` by a script with `body`.
  void SetSelfTest(int n, const std::string& body) {
    std::string path = standIns_->BinDir() + "/selftest";
    ASSERT_TRUE(testutil::WriteFile(path, "#!/bin/sh\n" + body));
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    testutil::SetCommand(&config_.ARCHIVER[n - 1].ARC_TEST, path + " @ARCHIVE@");
  }

  // Writes the upload and tests it; the screen output is kept in out_.
  // Returns the archiver when it passed, else the failure.
  int Process(const std::string& name, const std::string& bytes, int16_t archiver) {
    EXPECT_TRUE(testutil::WriteFile(Upload(name), bytes));
    stats_ = ArchiveStats();
    testing::internal::CaptureStdout();
    ProcessOutcome outcome = ProcessArchiveFast(run_, name.c_str(), stats_, archiver);
    out_ = testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome.result == 0, outcome.archiver > 0);
    int result = outcome.result != 0 ? outcome.result : outcome.archiver;
    return result;
  }

  bool Printed(const std::string& text) const { return out_.find(text) != std::string::npos; }

  ArchiveStats stats_;
  std::string out_;
};

const Files kFive = {
    {"A.TXT", "a"}, {"B.TXT", "bb"}, {"C.TXT", "ccc"}, {"D.TXT", "dddd"}, {"E.TXT", "eeeee"}};
const std::vector<uint16_t> kFiveDates = {DosDate(1994, 3, 1), DosDate(1996, 7, 9),
                                          DosDate(1992, 1, 2), DosDate(1996, 7, 8),
                                          DosDate(1993, 12, 31)};

struct ScanCase {
  const char* name;
  std::string bytes;
  int16_t archiver;
  int files;
  uint16_t newest;
  uint16_t oldest;
};

TEST_F(ProcessFastTest, StatisticsComeFromTheArchivesHeaders) {
  std::string fake = std::string("PK\x01\x02", 4) + std::string(10, 'x') + Le16(0x2222) +
                     Le32(0x12345678) + "tail";
  std::string d1 = "first file", d2 = "second";
  std::string arj = kArjMain + ArjHeader(DosDate(1995, 5, 5), CrcOf(d1), d1) +
                    ArjHeader(DosDate(1991, 1, 1), CrcOf(d2), d2) +
                    ArjHeader(DosDate(1999, 9, 9), 7, "") + kArjEnd +
                    ArjHeader(DosDate(2010, 1, 1), 8, "behind the end");
  const ScanCase kCases[] = {
      {"ZIP of five files", ZipDated(kFive, kFiveDates), 1, 5, DosDate(1996, 7, 9),
       DosDate(1992, 1, 2)},
      {"central directory signature inside stored data counts once more",
       StoredZip({{"A.BIN", fake}}, 0x1C2F), 1, 2, 0x2222, 0x1C2F},
      {"ZIP without central directory",
       testutil::ZipLocalHeader("A.TXT", "a") + testutil::ZipLocalHeader("B.TXT", "b"), 1, 0, 0,
       0x7FFF},
      {"entry cut off before its CRC-32",
       ZipDated({{"A.TXT", "a"}}, {DosDate(1990, 1, 1)}) + std::string("PK\x01\x02", 4) + "12345",
       1, 1, DosDate(1990, 1, 1), DosDate(1990, 1, 1)},
      {"ARJ up to its end header", arj, 2, 3, DosDate(1999, 9, 9), DosDate(1991, 1, 1)},
      {"ARJ header whose data runs past the end",
       kArjMain + ArjHeader(DosDate(1995, 5, 5), 1, "x", 0xFFFFFFF0) +
           ArjHeader(DosDate(1996, 5, 5), 2, "never reached"),
       2, 1, DosDate(1995, 5, 5), DosDate(1995, 5, 5)},
      {"other formats are not read", kArjMain + fake + ArjHeader(1, 2, "x"), 3, 0, 0, 0x7FFF},
      {"dates compare as signed numbers",
       ZipDated({{"A.TXT", "a"}, {"B.TXT", "b"}}, {0x9000, DosDate(1992, 2, 2)}), 1, 2,
       DosDate(1992, 2, 2), 0x9000},
  };
  for (const ScanCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Process("UP.ARC", c.bytes, c.archiver), c.archiver);
    EXPECT_EQ(stats_.fileCount, c.files);
    EXPECT_EQ(stats_.newestDate, c.newest);
    EXPECT_EQ(stats_.oldestDate, c.oldest);
    EXPECT_EQ(stats_.duplicateCount, 0);
  }
}

struct JudgeCase {
  const char* name;
  int dupeLimit;
  uint16_t date;  // of every file
  int16_t archiver;
  int result;
};

// Duplicates are judged before age; an archive whose headers gave no file
// is not judged by age at all.
TEST_F(ProcessFastTest, JudgesDuplicationThenAge) {
  const uint16_t kOld = DosDate(1995, 6, 15);
  const uint16_t kNew = testutil::Today();
  const JudgeCase kCases[] = {
      {"75% against 50%", 50, kNew, 1, TooManyDuplicates},
      {"75% against 75%", 75, kNew, 1, 1},
      {"too many duplicates and too old", 50, kOld, 1, TooManyDuplicates},
      {"too old", 75, kOld, 1, TooOld},
      {"ARJ too old", 100, kOld, 2, TooOld},
      {"no file found: no age", 0, kOld, 3, 3},
  };
  config_.AGE_CHK = 1;
  config_.AGE_LIMIT = 12;
  Files files = {
      {"A.TXT", "known a"}, {"B.TXT", "new b"}, {"C.TXT", "known c"}, {"D.TXT", "known d"}};
  for (const JudgeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    CloseCrcDatabase();
    UseDatabase({CrcOf("known a"), CrcOf("known c"), CrcOf("known d")});
    config_.DUPE_LIMIT = int16_t(c.dupeLimit);
    std::string bytes = ZipDated(files, std::vector<uint16_t>(4, c.date));
    if (c.archiver == 2) {
      bytes = kArjMain;
      for (const auto& [name, data] : files) bytes += ArjHeader(c.date, CrcOf(data), data);
      bytes += kArjEnd;
    }
    EXPECT_EQ(Process("UP.ARC", bytes, c.archiver), c.result);
    EXPECT_EQ(stats_.duplicateCount, c.archiver == 3 ? 0 : 3);
    EXPECT_EQ(Noted(),
              c.archiver == 3 ? std::vector<uint32_t>{} : std::vector<uint32_t>{CrcOf("new b")});
  }
}

// Folder entries are no files; empty files are counted but never looked up
// or noted, even with CRC-32 0 in the database.
TEST_F(ProcessFastTest, FolderEntriesAndEmptyFilesAreNoDuplicates) {
  UseDatabase({0, CrcOf("known")});
  config_.DUPE_LIMIT = 0;
  std::string zip = StoredZip({{"DOCS/", ""}, {"DOCS/EMPTY.TXT", ""}, {"DOCS/NEW.TXT", "new"}});
  EXPECT_EQ(Process("UP.ZIP", zip, 1), 1) << out_;
  EXPECT_EQ(stats_.fileCount, 2);
  EXPECT_EQ(stats_.duplicateCount, 0);
  EXPECT_EQ(Noted(), std::vector<uint32_t>{CrcOf("new")});

  // An ARJ folder entry (file type 3) and an empty member.
  std::string folder = ArjHeader(DosDate(1995, 5, 5), 0, "");
  folder[10] = 3;  // the file type, 10 bytes behind the signature
  std::string arj = kArjMain + folder + ArjHeader(DosDate(1995, 5, 5), 0, "") +
                    ArjHeader(DosDate(1995, 5, 5), CrcOf("known"), "known") + kArjEnd;
  CloseCrcDatabase();
  UseDatabase({0, CrcOf("known")});
  config_.DUPE_LIMIT = 50;
  EXPECT_EQ(Process("UP.ARJ", arj, 2), 2) << out_;
  EXPECT_EQ(stats_.fileCount, 2);
  EXPECT_EQ(stats_.duplicateCount, 1);
}

// More members than a signed 16-bit count holds: the counts stop at 32767.
TEST_F(ProcessFastTest, CountsAreHeldAtTheLimit) {
  std::string central;
  for (int i = 0; i < 70000; ++i) {
    central += testutil::ZipCentralHeader("F" + std::to_string(i), -1, 0, 1, CrcOf("known"));
  }
  UseDatabase({CrcOf("known")});
  config_.DUPE_LIMIT = 100;
  EXPECT_EQ(Process("MANY.ZIP", central, 1), 1) << out_;
  EXPECT_EQ(stats_.fileCount, 32767);
  EXPECT_EQ(stats_.duplicateCount, 32767);
}

// In a sysop test nothing is looked up and neither duplication nor age is
// judged.
TEST_F(ProcessFastTest, SysopTestJudgesNothing) {
  run_.TestInvoked = true;
  config_.AGE_CHK = 1;
  config_.AGE_LIMIT = 1;
  UseDatabase({CrcOf("a"), CrcOf("bb")});
  EXPECT_EQ(Process("GAME.ZIP", ZipDated({{"A.TXT", "a"}, {"B.TXT", "bb"}}, {1, 1}), 1), 1);
  EXPECT_EQ(stats_.fileCount, 2);
  EXPECT_EQ(stats_.duplicateCount, 0);
  EXPECT_TRUE(Printed("(FAST mode enabled)...PCBoard TEST invoked...\n"));
  EXPECT_TRUE(Printed(StageBanner("Compiling Archive Stats") + "Scanning archive...\n"));
}

TEST_F(ProcessFastTest, FailedSelfTestEndsBeforeTheScan) {
  config_.AGE_CHK = 1;
  AddArchiver("ZOO", 1, 0);
  EXPECT_EQ(Process("GAME.ZIP", ZipDated(kFive, kFiveDates), 4), UnpackFailed);
  EXPECT_EQ(stats_.fileCount, 0);
  EXPECT_FALSE(Printed("Scanning archive..."));
  EXPECT_EQ(standIns_->Runs(), std::vector<std::string>{"testZOO|" + up_ + "|-t GAME.ZIP"});
}

// The archive is gone when the statistics stage opens it: nothing is counted
// and the self-test's verdict stands, whatever the age test would say.
TEST_F(ProcessFastTest, ArchiveThatCannotBeOpenedCountsNothing) {
  config_.AGE_CHK = 1;
  SetSelfTest(1, "rm -f -- \"$1\"\nexit 0\n");
  EXPECT_EQ(Process("GAME.ZIP", ZipDated(kFive, kFiveDates), 1), 1);
  EXPECT_EQ(stats_.fileCount, 0);
  EXPECT_FALSE(testutil::PathExists(Upload("GAME.ZIP")));
}

// Only ZIP archives are screened in fast mode; a reserved name ends the
// test before the archiver runs.
TEST_F(ProcessFastTest, ScreensZipArchivesOnly) {
  config_.SCREEN_ARC = 1;
  EXPECT_EQ(Process("BAD.ZIP", StoredZip({{"CON.TXT", "x"}}), 1), ReservedName);
  EXPECT_TRUE(standIns_->Runs().empty());

  std::string arj = kArjMain + ArjHeader(1, 2, "x") + kArjEnd;
  EXPECT_EQ(Process("GAME.ARJ", arj, 2), 2);
  EXPECT_FALSE(Printed("Screening"));
}

TEST_F(ProcessFastTest, ScreenOutput) {
  config_.SCREEN_ARC = 1;
  UseDatabase({});
  EXPECT_EQ(Process("game.zip", ZipDated(kFive, kFiveDates), 1), 1);
  EXPECT_EQ(out_, testutil::DoubleBox("  Processing Archive:  '    GAME.ZIP'  ") +
                      "(FAST mode enabled)\n" +
                      StageBanner("Screening Archive for DOS Reserved Keywords") +
                      "Screening archive...no DOS reserved keywords found.\n" +
                      StageBanner("Executing Archiver Self-testing Program") +
                      StageBanner("Performing Duplicate Search/Compiling Archive Stats") +
                      "Scanning archive...\n");
  EXPECT_EQ(standIns_->Runs(), std::vector<std::string>{"testZIP|" + up_ + "|-t game.zip"});
}

}  // namespace

namespace {

// A ZIP upload of at least TEST_LIMIT kilobytes is forced into fast mode; its
// age is that of the newest central directory date on the day of the test.
TEST(FastKavtestTest, ForcedFastJudgesTheNewestEntryOnTheDay) {
  testutil::ScratchDir scratch;
  std::string db = scratch.Path("CRC.DB"), idx = scratch.Path("CRC.IDX");
  ASSERT_TRUE(testutil::WriteCrcDatabase(db, idx, {}));
  std::string big(1500, 'z');
  ASSERT_TRUE(testutil::WriteFile(scratch.Path("GAME.ZIP"),
                                  ZipDated({{"OLD.TXT", "old"}, {"BIG.DAT", big}},
                                           {DosDate(1991, 6, 1), DosDate(1992, 3, 15)})));
  struct {
    int ageLimit;
    int code;
    const char* failText;
  } kCases[] = {
      // A failed upload adds nothing, so the passing run comes second.
      {14, 7, "Aged archive: newest file is 15 months old (limit is 14 months). (KAV 0.91\xE1)\n"},
      {15, 0, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ageLimit);
    ASSERT_TRUE(testutil::WriteFile(
        scratch.Path("kav.cfg"),
        testutil::KavtestConfig(db, idx,
                                "TEST_LIMIT    1\nAGE_CHK       YES\nAGE_LIMIT     " +
                                    std::to_string(c.ageLimit) + "\nLOG_FILE      kav.log\n")));
    unlink(scratch.Path("kav.log").c_str());
    testutil::RunResult r = testutil::RunProgram("kavtest", {"kav.cfg", "2", "GAME.ZIP", "UPLOAD"},
                                                 scratch.path(), "1993-06-02 12:00:00");
    EXPECT_EQ(r.exitCode, c.code) << r.out;
    EXPECT_NE(r.out.find("(FAST mode enabled)"), std::string::npos);
    EXPECT_NE(testutil::ReadFile(scratch.Path("kav.log"))
                  .find("   KAVTEST File Processing...FORCED FAST mode enabled. (Node: 2)\n"),
              std::string::npos);
    if (c.failText) {
      EXPECT_EQ(testutil::ReadFile(scratch.Path("PCBFAIL.TXT")), c.failText);
    }
  }
  // The passed run appended both values with the month stamp of June 1993.
  std::vector<CrcRecord> all = testutil::ReadMainDb(db);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].crc, CrcOf("old"));
  EXPECT_EQ(all[1].crc, CrcOf(big));
  EXPECT_EQ(all[0].month, 17);
  EXPECT_EQ(all[1].flags, 1);
}

}  // namespace
