/*
 * Tests ProcessGif through a DupeTest fixture that writes PIC.GIF into the upload directory, gives
 * it a DOS date and captures what it prints. A table of cases sets the GIF checkers, the CRC
 * database, the sysop test flag and the newestDate counted before the GIF. Each case then checks
 * the result, the duplicate count and newestDate, and that fileCount and oldestDate are left
 * alone. Further tests check the order and arguments of the checkers, noting of an unknown CRC,
 * the screen output and a whole kavtest run on an uploaded GIF.
 */
#include "tester/gif.h"

#include <gtest/gtest.h>

#include "foundation/crc32.h"
#include "tests/dupefixture.h"

namespace {

using testutil::DosDate;
using testutil::StageBanner;

const std::string kGif = "GIF89a\x10\x00\x10\x00 picture bytes";
// Every case writes the same bytes, so kGifCrc is the CRC-32 the lookup computes; a database
// holding it makes the GIF known.
const uint32_t kGifCrc = Crc32Update(0, kGif.data(), kGif.size());

class ProcessGifTest : public testutil::DupeTest {
 protected:
  // Writes PIC.GIF dated `date` and processes it at `level`; returns its
  // result and keeps the screen output in out_.
  int Process(int level, uint16_t date) {
    EXPECT_TRUE(testutil::WriteFile(Upload("PIC.GIF"), kGif));
    EXPECT_TRUE(testutil::SetFileDate(Upload("PIC.GIF"), date));
    testing::internal::CaptureStdout();
    ProcessOutcome outcome = ProcessGif(run_, "PIC.GIF", stats_, level);
    out_ = testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome.archiver, 0) << "a GIF has no archiver";
    return outcome.result;
  }

  void AddGifChecker(const std::string& name, int exitCode, int expected = 0) {
    // Each call takes the next free GIF_CHECKER slot, so a case must reset gifCheckerCount to 0
    // before adding its own checkers.
    CheckerEntry& c = config_.GIF_CHECKER[config_.gifCheckerCount++];
    testutil::SetCommand(&c.CHK_CMD, Program(name, exitCode) + " /V @FILES@");
    // CHK_ERR is the exit code the checker must end with to pass.
    c.CHK_ERR = int16_t(expected);
  }

  ArchiveStats stats_;
  std::string out_;
};

struct GifCase {
  const char* name;
  std::vector<int> checkerExits;  // each checker expects 0
  bool known;
  bool old;  // dated 15 June 1995 rather than today
  int level;
  bool sysopTest;
  // 0 means no earlier file, so any GIF date is newer and becomes newestDate.
  uint16_t newestBefore;  // newestDate of the files counted before the GIF
  int result;
  int duplicates;
  bool dated;  // the GIF's date became newestDate
};

TEST_F(ProcessGifTest, JudgesChecksAgeAndDuplication) {
  const uint16_t kRecent = testutil::Today();
  const GifCase kCases[] = {
      {"new GIF passes and is dated", {}, false, false, 1, false, 0, 0, 0, true},
      {"checker fails: no date, no lookup", {1}, true, true, 1, false, 0, GifCheckFailed, 0, false},
      {"known upload fails whatever DUPE_LIMIT says",
       {0},
       true,
       false,
       1,
       false,
       0,
       TooManyDuplicates,
       1,
       true},
      {"known and old upload is a duplicate, not too old",
       {},
       true,
       true,
       1,
       false,
       0,
       TooManyDuplicates,
       1,
       true},
      {"known nested GIF only adds to the count", {}, true, false, 2, false, 0, 0, 1, true},
      {"old nested GIF met first fails at its level",
       {},
       false,
       true,
       3,
       false,
       0,
       TooOld,
       0,
       true},
      {"old nested GIF after a newer file passes", {}, false, true, 2, false, kRecent, 0, 0, false},
      {"sysop test judges neither age nor duplication", {0}, true, true, 1, true, 0, 0, 0, true},
  };
  for (const GifCase& c : kCases) {
    SCOPED_TRACE(c.name);
    CloseCrcDatabase();
    config_.gifCheckerCount = 0;
    for (size_t i = 0; i < c.checkerExits.size(); ++i) {
      AddGifChecker("check" + std::to_string(i), c.checkerExits[i]);
    }
    // AGE_LIMIT 12 puts a 1995 date past the limit, while DUPE_LIMIT 100 shows that a known upload
    // fails as a duplicate whatever the limit.
    config_.AGE_CHK = 1;
    config_.AGE_LIMIT = 12;
    config_.DUPE_LIMIT = 100;
    run_.TestInvoked = c.sysopTest;
    // Every database holds CRC 1; a known case adds kGifCrc as well.
    UseDatabase(c.known ? std::vector<uint32_t>{1, kGifCrc} : std::vector<uint32_t>{1});
    stats_ = ArchiveStats();
    stats_.newestDate = c.newestBefore;
    // Marked values, so the checks below catch any change ProcessGif makes to the caller's counts.
    stats_.fileCount = 7;
    stats_.oldestDate = 0x1234;

    // Worked case "old nested GIF after a newer file": newestBefore is today and the GIF is dated
    // 1995, so newestDate stays today, the age stays under 12 and the result is 0 with dated
    // false.
    uint16_t gifDate = c.old ? DosDate(1995, 6, 15) : testutil::Today();
    EXPECT_EQ(Process(c.level, gifDate), c.result);
    EXPECT_EQ(stats_.duplicateCount, c.duplicates);
    EXPECT_EQ(stats_.newestDate, c.dated ? gifDate : c.newestBefore);
    EXPECT_EQ(stats_.fileCount, 7) << "counting is the caller's";
    EXPECT_EQ(stats_.oldestDate, 0x1234) << "counting is the caller's";
  }
}

// Every checker runs, in order, with the GIF's name, even after one failed.
TEST_F(ProcessGifTest, EveryCheckerRunsWithTheGifsName) {
  AddGifChecker("first", 3);
  AddGifChecker("second", 0);
  AddGifChecker("third", 7, 7);
  // "first" exits 3 where 0 is expected, failing with GifCheckFailed, yet "second" and "third"
  // still run; "third" passes because it exits with its expected 7.
  EXPECT_EQ(Process(1, DosDate(2001, 1, 1)), GifCheckFailed);
  // Each run shows the program, the upload directory and its arguments, with @FILES@ given as
  // PIC.GIF.
  EXPECT_EQ(standIns_->Runs(), (std::vector<std::string>{"first|" + up_ + "|/V PIC.GIF",
                                                         "second|" + up_ + "|/V PIC.GIF",
                                                         "third|" + up_ + "|/V PIC.GIF"}));
}

// A GIF that is not known is noted for the database; a known one is not.
TEST_F(ProcessGifTest, NewGifIsNotedForTheDatabase) {
  UseDatabase({5});
  // Database {5} lacks kGifCrc, so the GIF at level 2 passes and its CRC is noted.
  EXPECT_EQ(Process(2, DosDate(2020, 2, 2)), 0);
  EXPECT_EQ(Noted(), std::vector<uint32_t>{kGifCrc});
}

TEST_F(ProcessGifTest, ScreenOutput) {
  AddGifChecker("check", 0);
  UseDatabase({});
  EXPECT_EQ(Process(1, DosDate(2020, 2, 2)), 0);
  EXPECT_EQ(out_, testutil::DoubleBox("  Processing GIF:  '     PIC.GIF'  ") +
                      StageBanner("Executing GIF File-checking Program(s)") +
                      StageBanner("Performing Duplicate Search/Compiling GIF Stats", "\n"));

  CloseCrcDatabase();
  // With TestInvoked set, the header adds the TEST line and the stats banner drops "Duplicate
  // Search"; with no checkers the checker banner is skipped.
  run_.TestInvoked = true;
  config_.gifCheckerCount = 0;
  EXPECT_EQ(Process(2, DosDate(2020, 2, 2)), 0);
  EXPECT_EQ(out_, testutil::DoubleBox("  Processing GIF:  '     PIC.GIF'  ") +
                      "PCBoard TEST invoked...\n" + StageBanner("Compiling GIF Stats", "\n"));
}

}  // namespace

namespace {

// A GIF uploaded by itself: a known one fails even with DUPE_LIMIT 100, a new
// one passes and is added.
TEST(GifKavtestTest, UploadedGifIsJudgedAndAdded) {
  testutil::ScratchDir scratch;
  std::string db = scratch.Path("CRC.DB"), idx = scratch.Path("CRC.IDX");
  // The database holds only this GIF's CRC, so KNOWN.GIF counts as 100% duplicates and exits 5
  // although DUPE_LIMIT is 100.
  ASSERT_TRUE(testutil::WriteCrcDatabase(db, idx, {kGifCrc}));
  ASSERT_TRUE(testutil::WriteFile(scratch.Path("kav.cfg"),
                                  testutil::KavtestConfig(db, idx, "DUPE_LIMIT    100\n")));
  ASSERT_TRUE(testutil::WriteFile(scratch.Path("KNOWN.GIF"), kGif));
  testutil::RunResult r =
      testutil::RunProgram("kavtest", {"kav.cfg", "1", "KNOWN.GIF", "UPLOAD"}, scratch.path());
  EXPECT_EQ(r.exitCode, 5) << r.out;
  EXPECT_EQ(testutil::ReadFile(scratch.Path("PCBFAIL.TXT")),
            "Excessive duplication: contains 100% duplicates (limit is 100%). (KAV 0.91\xE1)\n");

  // Appended bytes give another CRC, so NEW.GIF passes and becomes the second record, with flags
  // 1.
  std::string other = kGif + " another";
  ASSERT_TRUE(testutil::WriteFile(scratch.Path("NEW.GIF"), other));
  r = testutil::RunProgram("kavtest", {"kav.cfg", "1", "NEW.GIF", "UPLOAD"}, scratch.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<CrcRecord> all = testutil::ReadMainDb(db);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].crc, Crc32Update(0, other.data(), other.size()));
  EXPECT_EQ(all[1].flags, 1);
}

}  // namespace
