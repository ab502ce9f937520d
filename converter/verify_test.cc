/*
 * Checks TestConversion on hand-built files in a scratch directory: two old values with their
 * converted records, changed one defect at a time, then an empty database and a missing KAVUPG.DB.
 * Each Test call rewrites every file and reopens the handles.
 */
#include "converter/verify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "converter/upgrade.h"
#include "foundation/dos.h"
#include "foundation/frame.h"
#include "tests/testutil.h"

namespace {

constexpr uint8_t kStamp = 40;

std::string Le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i)));
  return out;
}

std::string Record(uint32_t crc, uint8_t month = kStamp, uint8_t flags = 0) {
  return Le32(crc) + char(month) + char(flags);
}

// Old files of two values, 0x01... at offset 0 and 0x02... at offset 4.
std::string OldIndex() {
  std::string out = Le32(0) + Le32(0);
  for (int b = 2; b < 256; ++b) out += Le32(4);
  return out;
}

std::string NewIndex() {
  // ConvertOffset takes old offsets 0 and 4 to 4 and 4 * 3 / 2 + 4 = 10, where the two 6-byte
  // records sit behind the magic.
  std::string out = "DB01" + Le32(4) + Le32(4);
  for (int b = 2; b < 256; ++b) out += Le32(10);
  return out;
}

// Runs the test in a scratch directory holding the old files and the
// temporary files as given.
class TestConversionTest : public testutil::ScratchTest {
 protected:
  void SetUp() override {
    // TestConversion opens KAVUPG.DB by a relative name, so the test works from the scratch
    // directory and returns home in TearDown.
    ASSERT_EQ(0, getcwd(home_, sizeof home_) == nullptr);
    ASSERT_EQ(0, chdir(scratch_.path().c_str()));
    files_.monthStamp = kStamp;
  }
  void TearDown() override {
    CloseUpgradeFiles(files_);
    EXPECT_EQ(0, chdir(home_));
  }

  // `tempDb` null: no "KAVUPG.DB" at all.
  int Test(const std::string& oldDb, const std::string& oldIndex, const std::string& tempIndex,
           const std::string* tempDb) {
    // Closes the previous case's handles before its files are rewritten.
    CloseUpgradeFiles(files_);
    EXPECT_TRUE(testutil::WriteFile("old.db", oldDb));
    EXPECT_TRUE(testutil::WriteFile("old.idx", oldIndex));
    EXPECT_TRUE(testutil::WriteFile(kTempIndexName, tempIndex));
    // Removes an earlier case's KAVUPG.DB, so a null tempDb leaves none.
    DosDeleteFile(kTempDbName);
    if (tempDb != nullptr) {
      EXPECT_TRUE(testutil::WriteFile(kTempDbName, *tempDb));
    }
    files_.oldDb = DosOpen("old.db", kDosRead, kDenyReadWrite);
    files_.oldIndex = DosOpen("old.idx", kDosRead, kDenyReadWrite);
    files_.tempIndex = DosOpen(kTempIndexName, kDosReadWrite, kDenyReadWrite);
    return TestConversion(files_);
  }

  char home_[4096];
  // All handles start at -1, so the first CloseUpgradeFiles has nothing to close.
  UpgradeFiles files_{"", "", -1, -1, -1, -1, 0};
};

TEST_F(TestConversionTest, EveryConvertedValueMustBeThere) {
  const std::string oldDb = Le32(0x01000000) + Le32(0x02000000);
  struct Case {
    const char* what;
    std::string tempDb;
    int result;
  };
  const Case cases[] = {
      {"faithful", "DB01" + Record(0x01000000) + Record(0x02000000), 0},
      {"last record missing", "DB01" + Record(0x01000000), kConversionMismatch},
      {"other value", "DB01" + Record(0x01000000) + Record(0x02000001), kConversionMismatch},
      {"other month stamp", "DB01" + Record(0x01000000) + Record(0x02000000, kStamp + 1),
       kConversionMismatch},
      {"provisional", "DB01" + Record(0x01000000) + Record(0x02000000, kStamp, 1),
       kConversionMismatch},
  };
  for (const Case& c : cases) {
    // In the missing-record case, entry 2 names old offset 4, whose value exists, but new offset
    // 10 lies past the 10-byte file.
    EXPECT_EQ(c.result, Test(oldDb, OldIndex(), NewIndex(), &c.tempDb)) << c.what;
  }
}

TEST_F(TestConversionTest, EmptyDatabasePassesAndMissingFileIsReported) {
  // An old database without values: nothing on either side to compare.
  const std::string emptyDb = "DB01";
  std::string fours = "DB01";
  for (int b = 0; b < 256; ++b) fours += Le32(4);
  // Every old entry 0 finds no value in the empty file and every new entry 4 finds no record
  // behind the magic, so both sides are absent.
  EXPECT_EQ(0, Test("", std::string(1024, '\0'), fours, &emptyDb));

  EXPECT_EQ(kTempNotOpened,
            Test(Le32(0x01000000) + Le32(0x02000000), OldIndex(), NewIndex(), nullptr));
}

}  // namespace
