// Many nodes against one database: eight nodes run the built kavtest on a
// stream of GIF uploads while kavdb adds pictures and compiles between them.
// Every kavtest passes or fails cleanly with 113 (the database was held);
// every permanent record survives; every record of a passed upload is in the
// main file until the next compile; after every compile the sorted part and
// the index hold their rules. KAV_SOAK_SECONDS and KAV_SOAK_NODES make the
// long form (scripts/soak.sh).
// CTest labels: soak
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database/kavdb_test_support.h"
#include "tests/crcdbfiles.h"
#include "tests/testutil.h"

namespace {

using Clock = std::chrono::steady_clock;

int EnvInt(const char* name, int fallback) {
  const char* v = getenv(name);
  return v != nullptr && atoi(v) > 0 ? atoi(v) : fallback;
}

std::string Gif(const std::string& tag) {
  return "GIF87a" + std::string("\x10\x00\x10\x00\x80", 5) + tag;
}

uint32_t Le32(const std::string& s, size_t at) {
  return GetLe32(reinterpret_cast<const uint8_t*>(s.data() + at));
}

class SoakTest : public testutil::ScratchTest {
 protected:
  std::string Cfg() { return scratch_.Path("kav.cfg"); }

  void WriteConfig() {
    ASSERT_TRUE(testutil::WriteFile(
        Cfg(), "DUPE_CHK Y\nDUPE_LIMIT 100\nDISK_BUFFER 4096\nDUPE_DB " + scratch_.Path("CRC.DB") +
                   "\nDUPE_IDX " + scratch_.Path("CRC.IDX") +
                   "\nARCHIVER\n   ARC_EXT ZIP\n   ARC_PRIMARY YES\n   ARC_PACK zip @ARCHIVE@ "
                   "@FILES@\n   ARC_UNPACK unzip @ARCHIVE@\n   ARC_TEST unzip -t @ARCHIVE@\n"
                   "   ARC_ERR 0\n"));
  }

  // One node: uploads until `seconds` have passed; each line of its log is
  // "exit-code epoch crc" of one finished kavtest.
  [[noreturn]] void Node(int node, int seconds) {
    std::string dir = scratch_.Path("node" + std::to_string(node));
    Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    FILE* log = fopen((dir + "/runs.log").c_str(), "a");
    for (int i = 0; Clock::now() < end && log != nullptr; ++i) {
      std::string gif = Gif("node " + std::to_string(node) + " upload " + std::to_string(i));
      std::string upload = dir + "/up/U" + std::to_string(i) + ".GIF";
      testutil::WriteFile(upload, gif);
      std::string epoch = testutil::ReadFile(scratch_.Path("epoch"));
      if (epoch.empty()) epoch = "-1";
      testutil::RunResult r =
          testutil::RunProgram("kavtest", {Cfg(), std::to_string(node), upload, "UPLOAD"}, dir);
      fprintf(log, "%d %s %u\n", r.exitCode, epoch.c_str(), kavdbtest::Crc32(gif));
      // The screen of a run that ended otherwise, for the report.
      if (r.exitCode != 0 && r.exitCode != 113) {
        testutil::WriteFile(dir + "/odd" + std::to_string(r.exitCode) + ".txt", r.out);
      }
      fflush(log);
      unlink(upload.c_str());
      // Uploads come at uneven intervals, leaving kavdb a gap now and then.
      usleep(1000 * (40 + (i * 37 + node * 53) % 260));
    }
    _exit(0);
  }

  // The runs logged by every node so far.
  struct Run {
    int code;
    int epoch;
    uint32_t crc;
  };
  std::vector<Run> Runs(int nodes) {
    std::vector<Run> runs;
    for (int node = 1; node <= nodes; ++node) {
      std::istringstream in(
          testutil::ReadFile(scratch_.Path("node" + std::to_string(node) + "/runs.log")));
      Run r;
      while (in >> r.code >> r.epoch >> r.crc) runs.push_back(r);
    }
    return runs;
  }

  // The screen of some node's run that ended with `code`.
  std::string OddScreen(int nodes, int code) {
    for (int node = 1; node <= nodes; ++node) {
      std::string path =
          scratch_.Path("node" + std::to_string(node) + "/odd" + std::to_string(code) + ".txt");
      if (testutil::PathExists(path)) return testutil::ReadFile(path);
    }
    return "";
  }

  // The rules of a compiled database, checked while nodes may append.
  void ExpectCompiledRules(const std::string& db, const std::string& idx) {
    ASSERT_EQ(idx.size(), 1040u);
    ASSERT_EQ(idx.substr(0, 4), "DB01");
    ASSERT_EQ(db.substr(0, 4), "DB01");
    uint32_t tail = Le32(idx, 1028);
    ASSERT_LE(tail, db.size());
    ASSERT_EQ((tail - 4) % 6, 0u);
    std::vector<uint32_t> sorted;
    for (size_t at = 4; at < tail; at += 6) {
      ASSERT_EQ(db[at + 5] & 1, 0) << "provisional record in the sorted part";
      if (!sorted.empty()) {
        ASSERT_LT(sorted.back(), Le32(db, at)) << "sorted part out of order";
      }
      sorted.push_back(Le32(db, at));
    }
    std::string want = testutil::IndexBytes(testutil::IndexFor(sorted));
    ASSERT_EQ(idx.substr(0, 1032), want.substr(0, 1032)) << "index does not match";
  }
};

TEST_F(SoakTest, EightNodesAndKavdbShareOneDatabase) {
  const int nodes = EnvInt("KAV_SOAK_NODES", 8);
  const int seconds = EnvInt("KAV_SOAK_SECONDS", 4);
  WriteConfig();
  ASSERT_TRUE(testutil::WriteFile(scratch_.Path("CRC.DB"), "DB01"));
  ASSERT_TRUE(testutil::WriteFile(scratch_.Path("epoch"), "0"));
  ASSERT_EQ(testutil::RunProgram("kavdb", {Cfg(), "compile"}).exitCode, 0);
  for (int node = 1; node <= nodes; ++node) {
    std::string dir = scratch_.Path("node" + std::to_string(node));
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/up").c_str(), 0755), 0);
  }
  std::vector<pid_t> pids;
  for (int node = 1; node <= nodes; ++node) {
    pid_t pid = fork();
    if (pid == 0) Node(node, seconds);
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  std::set<uint32_t> permanent;
  int epoch = 0, compiles = 0, round = 0;
  Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  auto checkRecords = [&](bool final) {
    // The runs are read before the database: a run is logged only after its
    // append, so every passed run read here is in the database read next.
    std::vector<Run> runs = Runs(nodes);
    std::string db = testutil::ReadFile(scratch_.Path("CRC.DB"));
    std::string idx = testutil::ReadFile(scratch_.Path("CRC.IDX"));
    for (uint32_t crc : permanent)
      ASSERT_TRUE(testutil::LookupRuleFinds(db, idx, crc)) << "lost permanent record";
    if (final) return;
    // A passed upload of this epoch (started after the last compile) is in
    // the main file until the next compile.
    for (const Run& r : runs) {
      if (r.code == 0 && r.epoch == epoch) {
        ASSERT_TRUE(testutil::LookupRuleFinds(db, idx, r.crc)) << "lost upload";
      }
    }
  };
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    checkRecords(false);
    std::string add = scratch_.Path("add" + std::to_string(++round));
    ASSERT_EQ(mkdir(add.c_str(), 0755), 0);
    std::vector<uint32_t> added;
    for (int k = 0; k < 3; ++k) {
      std::string gif = Gif("kavdb round " + std::to_string(round) + " " + std::to_string(k));
      ASSERT_TRUE(testutil::WriteFile(add + "/A" + std::to_string(k) + ".GIF", gif));
      added.push_back(kavdbtest::Crc32(gif));
    }
    testutil::RunResult r = testutil::RunProgram("kavdb", {Cfg(), "add:" + add + "/"});
    bool addDone = r.out.find("Total number of archives processed") != std::string::npos;
    if (addDone) permanent.insert(added.begin(), added.end());
    if (r.exitCode == 0) {
      ++compiles;
      // Renamed into place, so that a node never reads it half written.
      testutil::WriteFile(scratch_.Path("epoch.new"), std::to_string(++epoch));
      rename(scratch_.Path("epoch.new").c_str(), scratch_.Path("epoch").c_str());
      ExpectCompiledRules(testutil::ReadFile(scratch_.Path("CRC.DB")),
                          testutil::ReadFile(scratch_.Path("CRC.IDX")));
    } else {
      // Only a node holding the database may stop it.
      ASSERT_EQ(r.exitCode, 200) << r.out;
      ASSERT_NE(r.out.find("ERROR: Unable to open/lock main CRC-32 database file"),
                std::string::npos)
          << r.out;
    }
    if (HasFatalFailure()) break;
  }
  for (pid_t pid : pids) {
    int status = 0;
    if (HasFatalFailure()) kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (HasFatalFailure()) return;
  checkRecords(false);
  // Every kavtest worked or met a held database.
  int passes = 0;
  for (const Run& r : Runs(nodes)) {
    EXPECT_TRUE(r.code == 0 || r.code == 113) << "kavtest ended with " << r.code << ":\n"
                                              << OddScreen(nodes, r.code);
    passes += r.code == 0;
  }
  ASSERT_EQ(testutil::RunProgram("kavdb", {Cfg(), "compile"}).exitCode, 0);
  ExpectCompiledRules(testutil::ReadFile(scratch_.Path("CRC.DB")),
                      testutil::ReadFile(scratch_.Path("CRC.IDX")));
  checkRecords(true);
  EXPECT_GT(passes, 0);
  RecordProperty("passes", passes);
  RecordProperty("compiles", compiles);
  printf("soak: %d nodes, %d s, %d passed uploads, %zu runs, %d compiles, %zu permanent\n", nodes,
         seconds, passes, Runs(nodes).size(), compiles, permanent.size());
}

}  // namespace
