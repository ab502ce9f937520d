// Crash safety of the database: kavdb's addition and compile are stopped
// with SIGKILL at every system call that changes a file (before it, after
// it, and in the middle of a write), in forked children running the real
// code. After each kill the main file is the old one or the new one, whole;
// lookups through whatever index is in place still find every record; and
// running again gives the same database as a run that was never stopped.
// CTest labels: crashsafety
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "crcdb/crcdb.h"
#include "database/addition.h"
#include "database/compile.h"
#include "database/kavdb_test_support.h"
#include "foundation/frame.h"
#include "tests/crcdbfiles.h"
#include "tests/killpoint.h"
#include "tests/testutil.h"

namespace {

using kavdbtest::Rec;

// Every step a kill can meet is reached long before this many calls.
constexpr long kMaxKillPoints = 2000;

class CrashSafetyTest : public testutil::ScratchTest {
 protected:
  std::string Db() { return testutil::ReadFile(scratch_.Path("CRC.DB")); }
  std::string Idx() { return testutil::ReadFile(scratch_.Path("CRC.IDX")); }

  // The database before the run: a sorted part with its index, and a tail
  // of repeats, provisional records and new values.
  void PutStartDatabase(size_t sorted, size_t tail, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> values;
    for (size_t i = 0; i < sorted; ++i) values.push_back(uint32_t(i * 0x10003u * 61u + 7u));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::vector<CrcRecord> records;
    for (size_t i = 0; i < tail; ++i) {
      uint32_t v = i % 3 == 0 && !values.empty() ? values[rng() % values.size()] : uint32_t(rng());
      records.push_back({v, uint8_t(i), uint8_t(i % 5 == 0 ? 1 : 0)});
    }
    ASSERT_TRUE(testutil::WriteCrcDatabase(scratch_.Path("CRC.DB"), scratch_.Path("CRC.IDX"),
                                           values, records));
    oldDb_ = Db();
    oldIdx_ = Idx();
  }

  // Runs kavdb's steps in a child: the addition of files/ when `add`, then
  // the compile; with `killAt` > 0 the child is stopped at that changing
  // call. The result is the child's exit code (0 for a whole run).
  int RunKavDb(bool add, long killAt, killpoint::Mode mode) {
    std::string dir = scratch_.path();
    testutil::RunResult r = testutil::RunInChild([&] {
      Session session;
      Config config = killpoint::StartDatabaseChild(kKavDb, dir, &session);
      killpoint::Arm(killAt, mode);
      int result = add ? Addition(config, session, "files/") : 0;
      if (result == 0) result = Compile(config);
      _exit(result == 0 ? 0 : 3);
    });
    return r.exitCode;
  }

  void Restore() {
    ASSERT_TRUE(testutil::WriteFile(scratch_.Path("CRC.DB"), oldDb_));
    ASSERT_TRUE(testutil::WriteFile(scratch_.Path("CRC.IDX"), oldIdx_));
  }

  // What a kill may leave: the old main file (perhaps with whole records of
  // the addition behind it, and part of one when a write was torn) under the
  // old index; or the new main file under the old or the new index. Every
  // permanent record of the start is found through the index in place.
  void ExpectWholeAfterKill(const std::string& context) {
    std::string db = Db();
    std::string idx = Idx();
    bool isNew = db == newDb_;
    if (!isNew) {
      ASSERT_EQ(db.compare(0, oldDb_.size(), oldDb_), 0) << context << ": old file damaged";
      EXPECT_EQ(idx, oldIdx_) << context << ": index changed before the main file";
    } else {
      EXPECT_TRUE(idx == oldIdx_ || idx == newIdx_) << context << ": index is neither";
    }
    for (const Rec& r : kavdbtest::DecodeRecords(oldDb_.substr(4))) {
      if ((r.flags & 1) == 0) {
        ASSERT_TRUE(testutil::LookupRuleFinds(db, idx, r.crc))
            << context << ": lost " << std::hex << r.crc;
      }
    }
  }

  // Stops the run at every changing call in turn, in every mode; after each
  // kill checks the files and runs again to the end.
  void KillEverywhere(bool add) {
    Restore();
    ASSERT_EQ(RunKavDb(add, 0, killpoint::kBefore), 0);
    newDb_ = Db();
    newIdx_ = Idx();
    for (killpoint::Mode mode : {killpoint::kBefore, killpoint::kAfter, killpoint::kTornWrite}) {
      long n = 1;
      for (; n < kMaxKillPoints; ++n) {
        Restore();
        int code = RunKavDb(add, n, mode);
        if (code != killpoint::kKilled) {
          ASSERT_EQ(code, 0) << "mode " << mode << " call " << n;
          break;
        }
        std::string context = "mode " + std::to_string(mode) + " call " + std::to_string(n);
        ExpectWholeAfterKill(context);
        ASSERT_EQ(RunKavDb(add, 0, killpoint::kBefore), 0) << context;
        ASSERT_TRUE(Db() == newDb_) << context << ": run again differs";
        ASSERT_TRUE(Idx() == newIdx_) << context << ": index after run again differs";
        for (const char* leftover : {"KAVSORT.TMP", "KAVINDEX.TMP", "KAVSORT.BAK"}) {
          ASSERT_FALSE(testutil::PathExists(scratch_.Path(leftover))) << context << leftover;
        }
      }
      ASSERT_GT(n, 5) << "the run made almost no changing call";
      ASSERT_LT(n, kMaxKillPoints);
    }
  }

  std::string oldDb_, oldIdx_, newDb_, newIdx_;
};

TEST_F(CrashSafetyTest, CompileStoppedAnywhere) {
  // The memory sort, then the segment sort (more than 65,536 records).
  for (size_t sorted : {size_t(300), size_t(66000)}) {
    PutStartDatabase(sorted, 200, 1);
    KillEverywhere(false);
    // The run that was never stopped compiles as the rules say.
    std::vector<Rec> all = kavdbtest::DecodeRecords(oldDb_.substr(4));
    EXPECT_TRUE(newDb_ == kavdbtest::ModelCompile(all).db) << sorted;
  }
}

TEST_F(CrashSafetyTest, AdditionAndCompileStoppedAnywhere) {
  ASSERT_EQ(mkdir(scratch_.Path("files").c_str(), 0755), 0);
  for (int i = 0; i < 12; ++i) {
    std::string gif =
        "GIF87a" + std::string("\x10\x00\x10\x00\x80", 5) + "picture " + std::to_string(i);
    ASSERT_TRUE(testutil::WriteFile(scratch_.Path("files/P" + std::to_string(i) + ".GIF"), gif));
  }
  PutStartDatabase(50, 20, 2);
  KillEverywhere(true);
  EXPECT_EQ((newDb_.size() - 4) % 6, 0u);
}

}  // namespace
