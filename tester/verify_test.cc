/*
 * Tests the judgement of verification listings and the two CRC-32 text helpers. Each fixture test
 * builds an ARJ or PK listing from a fixed header, entry lines and a footer, writes it to a
 * scratch file, and runs JudgeVerificationListing through Judge, which resets the statistics on
 * each call. FakeLookup stands in for the duplicate database: it answers from g_known and records
 * every CRC-32 asked for in g_lookedUp, so tests can check which entries were looked up and in
 * what order. SetUp clears both sets, so no answer carries over from one test to the next.
 */
#include "tester/verify.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "tests/testutil.h"

namespace {

std::set<uint32_t> g_known;
std::vector<uint32_t> g_lookedUp;

// Appends the CRC-32 to g_lookedUp, then answers 1 when it is in g_known and 0 otherwise.
int FakeLookup(uint32_t crc) {
  g_lookedUp.push_back(crc);
  return g_known.count(crc) != 0 ? 1 : 0;
}

// The second line does not begin with "PK", so the kind rests on the first line's "ARJ". The last
// line is the header rule that the reader waits for, matched on its first eight dashes.
const char kArjHead[] =
    "ARJ 2.41a Copyright (c) 1990-93 Robert K Jung. Jun 01 1993\n"
    "Processing archive: GAME.ARJ\n"
    "Archive created: 1992-03-01 10:00:00, modified: 1992-03-01 10:00:00\n"
    "Filename       Original Compressed Ratio DateTime modified CRC-32   AttrBTPMGVX\n"
    "------------ ---------- ---------- ----- ----------------- -------- -----------\n";
const char kArjFoot[] =
    "------------ ---------- ---------- -----\n"
    "     2 files       2000       1000 0.500\n";
const char kPkHead[] =
    "\n"
    "PKUNZIP (R)    FAST!    Extract Utility    Version 2.04g  02-01-93\n"
    "Searching ZIP: GAME.ZIP\n"
    "\n"
    " Length  Method   Size  Ratio   Date    Time    CRC-32  Attr  Name\n"
    " ------  ------   ----- -----   ----    ----   -------- ----  ----\n";
const char kPkFoot[] =
    " ------          ------  ---                                  -------\n"
    "   2000             1000  50%                                        2\n";

// Split on spaces, this gives name, two sizes, ratio, date (field 5), time and CRC-32 (field 7),
// the positions the reader takes.
std::string ArjEntry(const char* name, const char* date, const char* crc) {
  return std::string(name) + "        1000        500 0.500 " + date + " 10:20:30 " + crc +
         " A--W B  1\n";
}

// Split on spaces, this gives two sizes around the method, ratio, date (field 5), time and CRC-32
// (field 7), with the name after them.
std::string PkEntry(const char* name, const char* date, const char* crc) {
  return std::string("   1000  DeflatN    500  50%  ") + date + "  10:20  " + crc + " --w-  " +
         name + "\n";
}

class VerifyTest : public testutil::ScratchTest {
 protected:
  // Each test starts from a default Config with DUPE_LIMIT 50, so tests that turn DUPE_CHK on
  // begin from a known limit.
  void SetUp() override {
    config_ = Config();
    config_.DUPE_LIMIT = 50;
    g_known.clear();
    g_lookedUp.clear();
  }

  // Judges `text` as read in the given month.
  int Judge(const std::string& text, int year = 1992, int month = 3) {
    // Each judgement deletes the listing, so it is written again at the same path on every call.
    path_ = scratch_.Path("VERIFY.KAV");
    EXPECT_TRUE(testutil::WriteFile(path_, text));
    stats_ = ArchiveStats();
    JudgeVerificationListing(config_, path_.c_str(), year, month, FakeLookup, &stats_, &verdict_);
    return verdict_.result;
  }

  std::string path_;
  ArchiveStats stats_;
  ListingVerdict verdict_;
  Config config_{};
};

// "0000000G" reads as 0x10 because a character above '9' counts as its upper-case letter's value,
// and G gives 16. "12345678ABC" stops after eight digits.
TEST(ParseHexCrcTest, ReadsEightHexDigits) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"CBF43926", 0xCBF43926},
      {"cbf43926", 0xCBF43926},
      {"00000000", 0},
      {"FFFFFFFF", 0xFFFFFFFF},
      {"12345678ABC", 0x12345678},
      {"1234", 0x1234},
      {"", 0},
      {"0000000G", 0x10},  // no check: G counts as 16
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHexCrc(c.text), c.value) << c.text;
}

TEST(ParseHexCrcTest, RecognisesCrcFields) {
  for (const char* good : {"CBF43926", "cbf43926", "00000000"}) EXPECT_TRUE(IsHexCrcField(good));
  for (const char* bad : {"", "1234", "CBF4392", "CBF439260", "CBF4392G", "--------"}) {
    EXPECT_FALSE(IsHexCrcField(bad)) << bad;
  }
}

// Read on 1992-03, 92-01-10 is (92 - 92) * 12 + (3 - 1) = 2 months old and 91-06-01 is 12 + (3 -
// 6) = 9. The ARJ dates come back as MM-DD-YY, and the newest age is 2.
TEST_F(VerifyTest, ArjListingAgesAndDates) {
  std::string listing = std::string(kArjHead) + ArjEntry("NEW.TXT", "92-01-10", "11111111") +
                        ArjEntry("OLD.TXT", "91-06-01", "22222222") + kArjFoot;
  EXPECT_EQ(Judge(listing), 0);
  EXPECT_EQ(stats_.fileCount, 2);
  EXPECT_EQ(verdict_.newestAge, 2);
  EXPECT_STREQ(verdict_.newestText, "01-10-92");
  EXPECT_STREQ(verdict_.oldestText, "06-01-91");
  EXPECT_TRUE(g_lookedUp.empty());  // DUPE_CHK is off
  EXPECT_FALSE(testutil::PathExists(path_));

  config_.AGE_CHK = 1;
  config_.AGE_LIMIT = 2;
  EXPECT_EQ(Judge(listing), 0);
  // An age fails only when it is above the limit: 2 is not above 2, but it is above 1.
  config_.AGE_LIMIT = 1;
  EXPECT_EQ(Judge(listing), TooOld);
  EXPECT_EQ(verdict_.newestAge, 2);
}

TEST_F(VerifyTest, PkzipListingKeepsDateFieldsAndEarlierTies) {
  std::string listing = std::string(kPkHead) + PkEntry("A.TXT", "03-20-91", "11111111") +
                        PkEntry("B.TXT", "03-01-91", "22222222") +
                        PkEntry("C.TXT", "02-28-92", "33333333") + kPkFoot;
  EXPECT_EQ(Judge(listing), 0);
  EXPECT_EQ(stats_.fileCount, 3);
  // Both 1991-03 entries are 12 months old, and the tie keeps A.TXT, the earlier line.
  EXPECT_STREQ(verdict_.oldestText, "03-20-91");  // the day is not read: a tie
  EXPECT_STREQ(verdict_.newestText, "02-28-92");
  EXPECT_EQ(verdict_.newestAge, 1);
}

// Both entries are 14 months old, over AGE_LIMIT 1, so TooOld is set first. Then 1 duplicate in 2
// files is 50 %, above 30, and the later duplicate verdict replaces TooOld.
TEST_F(VerifyTest, DuplicatesAreLookedUpAndReplaceAge) {
  config_.DUPE_CHK = 1;
  config_.DUPE_LIMIT = 30;
  config_.AGE_CHK = 1;
  config_.AGE_LIMIT = 1;
  g_known = {0xCBF43926};
  std::string listing = std::string(kArjHead) + ArjEntry("A.TXT", "91-01-01", "CBF43926") +
                        ArjEntry("B.TXT", "91-01-01", "0000ABCD") + kArjFoot;
  EXPECT_EQ(Judge(listing), TooManyDuplicates);
  EXPECT_EQ(stats_.duplicateCount, 1);
  EXPECT_EQ(g_lookedUp, (std::vector<uint32_t>{0xCBF43926, 0x0000ABCD}));

  config_.DUPE_LIMIT = 50;  // 50 % is not above the limit
  EXPECT_EQ(Judge(listing), TooOld);
}

// An empty file's CRC-32 (0) is never looked up, even when the database
// holds it; and the counts of a long listing stop at 32767.
TEST_F(VerifyTest, EmptyFilesAreNoDuplicatesAndCountsAreHeld) {
  config_.DUPE_CHK = 1;
  config_.DUPE_LIMIT = 50;
  g_known = {0, 0xCBF43926};
  std::string listing = std::string(kArjHead) + ArjEntry("EMPTY.TXT", "92-02-01", "00000000") +
                        ArjEntry("A.TXT", "92-02-01", "CBF43926") + kArjFoot;
  EXPECT_EQ(Judge(listing), 0);
  EXPECT_EQ(stats_.duplicateCount, 1);
  // Only the nonzero CRC-32 reaches the lookup. 1 duplicate in 2 files is 50 %, not above 50, so
  // the result stays 0.
  EXPECT_EQ(g_lookedUp, (std::vector<uint32_t>{0xCBF43926}));

  std::string many = kArjHead;
  for (int i = 0; i < 40000; ++i) many += ArjEntry("A.TXT", "92-02-01", "CBF43926");
  many += kArjFoot;
  config_.DUPE_LIMIT = 100;
  // Both counts stop at 32767, and 32767 * 100 / 32767 = 100 is not above DUPE_LIMIT 100.
  EXPECT_EQ(Judge(many), 0);
  EXPECT_EQ(stats_.fileCount, 32767);
  EXPECT_EQ(stats_.duplicateCount, 32767);
}

TEST_F(VerifyTest, ListingsWithoutEntriesFailChecking) {
  const std::string cases[] = {
      "",
      "just some text\nwith lines\n",
      std::string(kArjHead) + kArjFoot,                  // no entry lines
      std::string("ARJ listing\nbut no header rule\n"),  // the rule never comes
      std::string(kPkHead),                              // ends right after the rule
  };
  for (const std::string& text : cases) {
    // With AGE_LIMIT 100, the unset newest age 0x7FFF would give TooOld. This shows that
    // CheckFailed, applied last for a zero file count, overrides it.
    config_.AGE_CHK = 1;
    config_.AGE_LIMIT = 100;
    EXPECT_EQ(Judge(text), CheckFailed) << text;
    EXPECT_EQ(stats_.fileCount, 0);
    EXPECT_FALSE(testutil::PathExists(path_));
  }
  stats_ = ArchiveStats();
  // A path that does not exist cannot be opened, so the reader sees no bytes and the result is
  // CheckFailed.
  JudgeVerificationListing(config_, scratch_.Path("MISSING").c_str(), 1992, 3, FakeLookup, &stats_,
                           &verdict_);
  EXPECT_EQ(verdict_.result, CheckFailed);
}

TEST_F(VerifyTest, TextFileConventions) {
  config_.DUPE_CHK = 1;
  // CR LF line ends; a 0x1A byte ends the file; a line longer than the
  // characters read is still one entry.
  std::string listing = std::string(kArjHead) + ArjEntry("A.TXT", "92-02-01", "AAAAAAAA") +
                        ArjEntry(std::string(150, 'L').c_str(), "92-02-01", "BBBBBBBB") + "\x1A" +
                        ArjEntry("C.TXT", "92-02-01", "CCCCCCCC");
  // Turns every LF into CR LF, which checks that the CR before each line end is dropped from the
  // fields.
  std::string crlf;
  for (char c : listing) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // The 150-character name fills all 126 kept characters, so that line has no date or CRC-32 field
  // but still counts. The 0x1A byte ends reading before C.TXT and before any footer, which leaves
  // 2 entries.
  EXPECT_EQ(Judge(crlf), 0);
  EXPECT_EQ(stats_.fileCount, 2);
  EXPECT_EQ(g_lookedUp, (std::vector<uint32_t>{0xAAAAAAAA}));  // the long line's CRC was cut
  EXPECT_STREQ(verdict_.newestText, "02-01-92");
}

TEST_F(VerifyTest, EntriesWithMissingOrOddFields) {
  config_.DUPE_CHK = 1;
  std::string listing = std::string(kArjHead) + "SHORT.TXT 1000 500\n" +
                        ArjEntry("A.TXT", "92-02-01", "NOTACRC!") +
                        ArjEntry("B.TXT", "92-1", "1234") + kArjFoot;
  // SHORT.TXT has only three fields, so it has no date or CRC-32. "NOTACRC!" and "1234" are not
  // eight hex digits, so nothing is looked up, yet all three lines count.
  EXPECT_EQ(Judge(listing), 0);
  EXPECT_EQ(stats_.fileCount, 3);
  EXPECT_TRUE(g_lookedUp.empty());
  // B's "92-1" gives month 1 and day 0, because offset 6 lies past the text. Its age is 0 * 12 +
  // (3 - 1) = 2, against A's 1.
  EXPECT_STREQ(verdict_.newestText, "02-01-92");
  EXPECT_STREQ(verdict_.oldestText, "01-00-92");  // a short date field reads what it has
}

TEST_F(VerifyTest, TwoDigitYearsFromTwoThousandOn) {
  config_.AGE_CHK = 1;
  config_.AGE_LIMIT = 12;
  std::string arj = std::string(kArjHead) + ArjEntry("A.TXT", "24-05-01", "11111111") + kArjFoot;
  // 24 is taken as 2024: (2024 - 1900 - 124) * 12 + (6 - 5) = 1.
  EXPECT_EQ(Judge(arj, 2024, 6), 0);
  EXPECT_EQ(verdict_.newestAge, 1);
  EXPECT_STREQ(verdict_.newestText, "05-01-24");
  // A three-digit year is already counted from 1900: (100 - 100) * 12 + (7 - 5) = 2.
  std::string pk = std::string(kPkHead) + PkEntry("A.TXT", "05-01-100", "11111111") + kPkFoot;
  EXPECT_EQ(Judge(pk, 2000, 7), 0);
  EXPECT_EQ(verdict_.newestAge, 2);
  std::string old = std::string(kPkHead) + PkEntry("A.TXT", "05-01-99", "11111111") + kPkFoot;
  // 99 is read as 1999: (124 - 99) * 12 + (6 - 5) = 301, which is above AGE_LIMIT 12.
  EXPECT_EQ(Judge(old, 2024, 6), TooOld);
  EXPECT_EQ(verdict_.newestAge, 301);
}

}  // namespace
