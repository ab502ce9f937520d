// Many nodes against one database: eight nodes run the built kavtest on a
// stream of GIF uploads while kavdb adds pictures and compiles between them.
// Every kavtest passes: a node waits for a database that kavdb holds, and
// for the append lock that another node holds, rather than give up with 113;
// every permanent record survives; every record of a passed upload is in the
// main file until the next compile; after every compile the sorted part and
// the index hold their rules. A second soak has eight nodes pass uploads at
// the same instant, round after round, while kavdb compiles a database of a
// million records every two seconds. KAV_SOAK_SECONDS and KAV_SOAK_NODES make
// the long forms (scripts/soak.sh).
// CTest labels: soak
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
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
      if (r.exitCode != 0) {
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
  // Every kavtest passed: none gave up on a database that was only busy.
  int passes = 0;
  for (const Run& r : Runs(nodes)) {
    EXPECT_EQ(r.code, 0) << "kavtest ended with " << r.code << ":\n" << OddScreen(nodes, r.code);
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

// The i-th of the million permanent records, spread over every top byte.
uint32_t MillionValue(uint32_t i) {
  return i * 4294u + 1;
}

bool IsOneOfTheMillion(uint32_t crc, uint32_t count) {
  return (crc - 1) % 4294u == 0 && (crc - 1) / 4294u < count;
}

// Eight nodes pass uploads at the same instant, round after round, while
// kavdb compiles a database of a million permanent records every two
// seconds (trying again every 20 to 50 ms while a node holds the database).
// No node ends with 113; after every compile the million records are all
// there and the files keep their rules; every passed upload of an epoch is in
// the main file until the next compile.
TEST_F(SoakTest, NodesPassingAtOnceWhileAMillionRecordsAreCompiled) {
  const int nodes = EnvInt("KAV_SOAK_NODES", 8);
  const int seconds = EnvInt("KAV_SOAK_SECONDS", 6);
  constexpr uint32_t kRecords = 1000000;
  WriteConfig();
  std::vector<uint32_t> sorted(kRecords);
  for (uint32_t i = 0; i < kRecords; ++i) sorted[i] = MillionValue(i);
  ASSERT_TRUE(
      testutil::WriteCrcDatabase(scratch_.Path("CRC.DB"), scratch_.Path("CRC.IDX"), sorted));
  ASSERT_EQ(testutil::RunProgram("kavdb", {Cfg(), "compile"}).exitCode, 0);
  ASSERT_TRUE(testutil::WriteFile(scratch_.Path("epoch"), "0"));
  for (int node = 1; node <= nodes; ++node) {
    std::string dir = scratch_.Path("node" + std::to_string(node));
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/up").c_str(), 0755), 0);
  }
  // The rounds: every node's kavtest started at once, all waited for, each
  // logged as "exit-code epoch crc" in its node's runs.log.
  fflush(stdout);
  pid_t driver = fork();
  ASSERT_GE(driver, 0);
  if (driver == 0) {
    Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    for (int round = 0; Clock::now() < end; ++round) {
      std::string epoch = testutil::ReadFile(scratch_.Path("epoch"));
      std::vector<pid_t> runs;
      std::vector<uint32_t> crcs;
      for (int node = 1; node <= nodes; ++node) {
        std::string dir = scratch_.Path("node" + std::to_string(node));
        // A picture whose value is not one of the million (which would make
        // it a known picture, rightly failed).
        std::string gif = Gif("round " + std::to_string(round) + " node " + std::to_string(node));
        while (IsOneOfTheMillion(kavdbtest::Crc32(gif), kRecords)) gif += "+";
        std::string upload = dir + "/up/U" + std::to_string(round) + ".GIF";
        testutil::WriteFile(upload, gif);
        crcs.push_back(kavdbtest::Crc32(gif));
        std::string program = testutil::BinPath("kavtest");
        std::string nodeWord = std::to_string(node);
        std::string config = Cfg();
        pid_t pid = fork();
        if (pid == 0) {
          if (chdir(dir.c_str()) != 0) _exit(126);
          int out = open(("out" + nodeWord + ".txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(out, 1);
          execl(program.c_str(), program.c_str(), config.c_str(), nodeWord.c_str(), upload.c_str(),
                "UPLOAD", static_cast<char*>(nullptr));
          _exit(127);
        }
        runs.push_back(pid);
      }
      for (int node = 1; node <= nodes; ++node) {
        int status = 0;
        waitpid(runs[size_t(node - 1)], &status, 0);
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
        std::string dir = scratch_.Path("node" + std::to_string(node));
        if (code != 0) {
          rename((dir + "/out" + std::to_string(node) + ".txt").c_str(),
                 (dir + "/odd" + std::to_string(code) + ".txt").c_str());
        }
        FILE* log = fopen((dir + "/runs.log").c_str(), "a");
        if (log == nullptr) _exit(1);
        fprintf(log, "%d %s %u\n", code, epoch.c_str(), crcs[size_t(node - 1)]);
        fclose(log);
      }
      usleep(useconds_t(1000 * (20 + round * 37 % 120)));
    }
    _exit(0);
  }

  int epoch = 0, compiles = 0, compileTries = 0;
  std::mt19937 random(20261213);
  auto checkDatabase = [&](bool compiled) {
    // The runs are read before the database: a run is logged only after its
    // append, so every passed run of this epoch read here is in the file.
    std::vector<Run> runs = Runs(nodes);
    std::string db = testutil::ReadFile(scratch_.Path("CRC.DB"));
    std::string idx = testutil::ReadFile(scratch_.Path("CRC.IDX"));
    if (compiled) {
      ExpectCompiledRules(db, idx);
      ASSERT_EQ(Le32(idx, 1028), 4 + 6 * kRecords) << "permanent records lost or gained";
    }
    for (int i = 0; i < 200; ++i) {
      uint32_t crc = sorted[random() % kRecords];
      ASSERT_TRUE(testutil::LookupRuleFinds(db, idx, crc)) << "lost permanent record " << crc;
    }
    for (const Run& r : runs) {
      if (r.code == 0 && r.epoch == epoch) {
        ASSERT_TRUE(testutil::LookupRuleFinds(db, idx, r.crc)) << "lost upload";
      }
    }
  };
  Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  for (Clock::time_point next = Clock::now(); next < end; next += std::chrono::seconds(2)) {
    std::this_thread::sleep_until(next);
    checkDatabase(false);
    for (;;) {
      ++compileTries;
      testutil::RunResult r = testutil::RunProgram("kavdb", {Cfg(), "compile"});
      if (r.exitCode == 0) break;
      // Only a node holding the database may stop it.
      ASSERT_EQ(r.exitCode, 200) << r.out;
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 31));
    }
    ++compiles;
    testutil::WriteFile(scratch_.Path("epoch.new"), std::to_string(++epoch));
    rename(scratch_.Path("epoch.new").c_str(), scratch_.Path("epoch").c_str());
    checkDatabase(true);
    if (HasFatalFailure()) break;
  }
  int status = 0;
  if (HasFatalFailure()) kill(driver, SIGKILL);
  waitpid(driver, &status, 0);
  if (HasFatalFailure()) return;
  checkDatabase(false);
  int passes = 0;
  std::vector<Run> runs = Runs(nodes);
  for (const Run& r : runs) {
    EXPECT_EQ(r.code, 0) << "kavtest ended with " << r.code << ":\n" << OddScreen(nodes, r.code);
    passes += r.code == 0;
  }
  EXPECT_GT(passes, 0);
  EXPECT_GT(compiles, 0);
  RecordProperty("passes", passes);
  RecordProperty("compiles", compiles);
  printf(
      "soak at once: %d nodes, %d s, %zu runs, %d passed, %d compiles of %u records (%d tries)\n",
      nodes, seconds, runs.size(), passes, compiles, kRecords, compileTries);
}

}  // namespace
