// Crash safety of a node's database update: a passed upload's new values go
// from the temporary CRC file onto the end of the main database file. The
// node is stopped with SIGKILL at every system call that changes a file
// (before it, after it, and in the middle of a write), in forked children
// running the real code. After each kill the main file is the old one with
// at most the new records (and part of one) behind it; the next passed upload
// of another node lines its records up again; and a compile gives the same
// database as after a run that was never stopped.
// CTest labels: crashsafety
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crcdb/crcdb.h"
#include "database/compile.h"
#include "foundation/frame.h"
#include "tester/lookup.h"
#include "tester/tester.h"
#include "tests/crcdbfiles.h"
#include "tests/killpoint.h"
#include "tests/testutil.h"

namespace {

using testutil::ReadFile;

constexpr uint8_t kMonth = 0x42;
constexpr long kMaxKillPoints = 500;

// More new values than one block of the temporary file holds, so that both
// the temporary file and the append are written in two pieces; the second
// holds an odd number of records, so a write torn in half ends inside one.
std::vector<uint32_t> NewValues() {
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < 1031; ++i) values.push_back(0x30000000u + i * 0x9E37u);
  return values;
}

class AppendCrashTest : public testutil::ScratchTest {
 protected:
  void SetUp() override {
    std::vector<uint32_t> sorted;
    for (uint32_t i = 0; i < 400; ++i) sorted.push_back(i * 0x00A00001u + 5u);
    std::vector<CrcRecord> tail = testutil::Records({0x20000000, sorted[7], 0xFFFFFFF0}, 9, 0);
    ASSERT_TRUE(testutil::WriteCrcDatabase(Path("CRC.DB"), Path("CRC.IDX"), sorted, tail));
    oldDb_ = ReadFile(Path("CRC.DB"));
    oldIdx_ = ReadFile(Path("CRC.IDX"));
  }

  std::string Path(const char* name) const { return scratch_.Path(name); }

  void Put(const std::string& db, const std::string& idx) {
    ASSERT_TRUE(testutil::WriteFile(Path("CRC.DB"), db));
    ASSERT_TRUE(testutil::WriteFile(Path("CRC.IDX"), idx));
    unlink(Path("test3.CRC").c_str());
  }

  // The run state of node 3 (kavtest) or of kavdb, in a child.
  // The start values go to session_.
  Config Configure(FrameProgram program) {
    Config config = killpoint::StartDatabaseChild(program, scratch_.path(), &session_);
    session_.StartDirectory = scratch_.path() + "/";
    session_.CurrentMonthStamp = kMonth;
    config.lockingAvailable = 1;
    return config;
  }

  // A passed upload whose files have `values`: looked up, then appended.
  // With `killAt` > 0 the node is stopped at that changing call. The child's
  // exit code: 0 for a whole run.
  int RunUpload(const std::vector<uint32_t>& values, long killAt, killpoint::Mode mode) {
    return testutil::RunInChild([&] {
             Config config = Configure(kKavTest);
             killpoint::Arm(killAt, mode);
             if (OpenCrcDatabase(config, session_) != 0 ||
                 CreateTempCrcFile(TesterRun{config, session_, 3, false}) != 0) {
               _exit(3);
             }
             for (uint32_t v : values) LookupCrc(v);
             int rc = UpdateCrcDatabase(config, true);
             CloseCrcDatabase();
             _exit(rc == 0 ? 0 : 4);
           })
        .exitCode;
  }

  // 1 for each of `values` that a node opening the database now finds.
  int CountFound(const std::vector<uint32_t>& values) {
    return testutil::RunInChild([&] {
             Config config = Configure(kKavTest);
             if (OpenCrcDatabase(config, session_) != 0) _exit(255);
             int found = 0;
             for (uint32_t v : values) found += LookupCrc(v);
             _exit(found == int(values.size()) ? 0 : 1);
           }).exitCode == 0
               ? int(values.size())
               : -1;
  }

  int RunCompile() {
    return testutil::RunInChild([&] {
             Config config = Configure(kKavDb);
             _exit(Compile(config) == 0 ? 0 : 3);
           })
        .exitCode;
  }

  std::string oldDb_, oldIdx_;
  Session session_;
};

TEST_F(AppendCrashTest, NodeStoppedAnywhereInItsUpdate) {
  const std::vector<uint32_t> values = NewValues();

  // The run that is never stopped, then a compile: the reference.
  ASSERT_EQ(RunUpload(values, 0, killpoint::kBefore), 0);
  ASSERT_EQ((ReadFile(Path("CRC.DB")).size() - oldDb_.size()) / 6, values.size());
  ASSERT_EQ(RunCompile(), 0);
  const std::string refDb = ReadFile(Path("CRC.DB"));
  const std::string refIdx = ReadFile(Path("CRC.IDX"));

  for (killpoint::Mode mode : {killpoint::kBefore, killpoint::kAfter, killpoint::kTornWrite}) {
    long n = 1;
    for (; n < kMaxKillPoints; ++n) {
      Put(oldDb_, oldIdx_);
      int code = RunUpload(values, n, mode);
      if (code != killpoint::kKilled) {
        ASSERT_EQ(code, 0) << "mode " << mode << " call " << n;
        break;
      }
      const std::string context = "mode " + std::to_string(mode) + " call " + std::to_string(n);

      // The old file is untouched; behind it only whole records of the
      // upload, in order, and perhaps part of one more.
      const std::string db = ReadFile(Path("CRC.DB"));
      ASSERT_EQ(db.compare(0, oldDb_.size(), oldDb_), 0) << context << ": old records changed";
      EXPECT_EQ(ReadFile(Path("CRC.IDX")), oldIdx_) << context;
      std::vector<CrcRecord> behind = testutil::ReadMainDb(Path("CRC.DB"));
      behind.erase(behind.begin(), behind.begin() + long(oldDb_.size() - 4) / 6);
      ASSERT_LE(behind.size(), values.size()) << context;
      for (size_t i = 0; i < behind.size(); ++i) {
        ASSERT_EQ(behind[i].crc, values[i]) << context << " record " << i;
        ASSERT_EQ(behind[i].flags, kCrcProvisional) << context;
      }
      const std::string killed = db;

      // Another node's passed upload appends on the 6-byte boundary, over
      // any part of a record, and every value is found.
      ASSERT_EQ(RunUpload(values, 0, killpoint::kBefore), 0) << context;
      size_t partial = 0;
      testutil::ReadMainDb(Path("CRC.DB"), &partial);
      EXPECT_EQ(partial, 0u) << context;
      EXPECT_EQ(CountFound(values), int(values.size())) << context;

      // A compile of what the kill left gives the reference database.
      Put(killed, oldIdx_);
      ASSERT_EQ(RunCompile(), 0) << context;
      ASSERT_TRUE(ReadFile(Path("CRC.DB")) == refDb) << context << ": compile differs";
      ASSERT_TRUE(ReadFile(Path("CRC.IDX")) == refIdx) << context << ": index differs";
    }
    ASSERT_GT(n, 5) << "the update made almost no changing call";
    ASSERT_LT(n, kMaxKillPoints);
  }
}

}  // namespace
