/*
 * Tests the operation log by calling it in a scratch directory and comparing the file byte for
 * byte with entries built here independently. Calls that may end the run, or must be timed or
 * counted on their own, go through RunInChild, which gives back the child's exit code and screen
 * output. Competing processes are made with HeldChild and fork. Tests that replace g_dosSys.write
 * rely on the fixture's ScopedSyscalls to undo the change when they end.
 */
#include "foundation/oplog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/config.h"
#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"
#include "foundation/frame.h"
#include "tests/syscalls.h"
#include "tests/testutil.h"

namespace {

using testutil::ReadFile;
using testutil::RunInChild;
using testutil::RunResult;

// Builds the expected header without padding, so it matches SessionHeader's "%8s %5s" only for
// dates of at least eight and times of at least five characters. For the defaults it is 17 + 8 + 1
// + 5 + 1 + 1 + 46 + 1 = 80 bytes.
std::string Header(const std::string& date = "03-15-92", const std::string& time = "14:07") {
  return "Program Session: " + date + " " + time + " \xC3" + std::string(46, '\xC4') + "\n";
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Another process of the suite holding the log open for appending, deny-write,
// as a tester writing its entry or a running KAVDB does.
bool HoldLog(const std::string& path) {
  // The handle is not closed here, so the deny-write hold lasts as long as the process that made
  // it.
  return DosOpen(path.c_str(), kDosAppend, kDenyWrite) >= 0;
}

// Each test works in a scratch directory with LOG_FILE "op.log" there and a
// fixed session date and time.
class OplogTest : public testutil::ScratchTest {
 protected:
  // The test enters the scratch directory because LOG_FILE is the relative name "op.log". log_
  // holds the full path for reading the file back, and TearDown returns to the old directory.
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
    config_ = Config{};
    strcpy(config_.LOG_FILE, "op.log");
    strcpy(session_.SessionDate, "03-15-92");
    strcpy(session_.SessionTime, "14:07");
    log_ = scratch_.Path("op.log");
  }
  void TearDown() override { EXPECT_EQ(chdir(oldCwd_.c_str()), 0); }

  Config config_{};
  Session session_;
  std::string oldCwd_;
  std::string log_;
  testutil::ScopedSyscalls syscalls_;  // the test's changes to g_dosSys end with it
};

const char kModeLine[] = "   KAVTEST File Processing...NORMAL mode enabled. (Node: 3)\n";
const char kResultLine[] = "   Processing file:  /UP/GAME.ZIP  (failed duplication: 45%)\n";

TEST_F(OplogTest, UploadEntryTerseAndVerbose) {
  const std::string lines = std::string(kModeLine) + kResultLine;
  struct Case {
    const char* name;
    int16_t logMode;
    bool showDuplicates;
    const char* oldest;
    std::string expected;
  } cases[] = {
      {"terse", 0, true, "01-02-91", Header() + lines},
      {"verbose", 1, true, "01-02-91",
       Header() + lines + "      Number of files:  12\n" + "      Number of duplicates:  4\n" +
           "      Oldest file:  01-02-91  Newest file:  03-10-92\n"},
      {"sysop test with duplicate check", 1, false, "01-02-91",
       Header() + lines + "      Number of files:  12\n" +
           "      Oldest file:  01-02-91  Newest file:  03-10-92\n"},
      {"no dates gathered", 1, true, "",
       Header() + lines + "      Number of files:  12\n" + "      Number of duplicates:  4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a missing log, so the file holds only that case's entry.
    unlink(log_.c_str());
    config_.LOG_MODE = c.logMode;
    // The counts 12 and 4 and the newest date "03-10-92" are what the verbose statistics lines in
    // `expected` show.
    ASSERT_EQ(WriteUploadLogEntry(config_, session_, kModeLine, kResultLine, 12, 4,
                                  c.showDuplicates, c.oldest, "03-10-92"),
              0);
    EXPECT_EQ(ReadFile(log_), c.expected);
  }
}

TEST_F(OplogTest, EntriesAreAppendedAndLinesEnded) {
  // "%8s" pads but never cuts, so a nine-character date makes the header one byte longer.
  strcpy(session_.SessionDate, "01-05-100");  // three year digits from 2000 on
  ASSERT_EQ(WriteUploadLogEntry(config_, session_, kModeLine, kResultLine, 1, 0, true, "", ""), 0);
  // Lines handed over without their newline still end in one.
  ASSERT_EQ(WriteUploadLogEntry(config_, session_, "   mode", "   result", 1, 0, true, "", ""), 0);
  std::string header = Header("01-05-100");
  // 17 + 9 + 1 + 5 + 1 + 1 + 46 + 1 = 81.
  EXPECT_EQ(header.size(), 81u);
  EXPECT_EQ(ReadFile(log_), header + kModeLine + kResultLine + header + "   mode\n   result\n");
}

TEST_F(OplogTest, EmptyLogFileLogsNothing) {
  config_.LOG_FILE[0] = '\0';
  EXPECT_EQ(WriteUploadLogEntry(config_, session_, kModeLine, kResultLine, 1, 0, true, "", ""), 0);
  // With LOG_FILE empty, OpenDbLog returns 0 without opening anything. g_dbLog then stays -1, so
  // PrintAndLog only prints and DbLogPrintf does nothing.
  RunResult r = RunInChild([&] {
    LogMessage(config_, session_, "ERROR: Invalid filename '/UP/X.ZIP'.");
    EXPECT_EQ(OpenDbLog(config_, session_), 0);
    PrintAndLog("ERROR: Unable to allocate heap memory.");
    DbLogPrintf("   KAVDB CRC-32 database ADDITION...adding '%s'\n", "/X");
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "ERROR: Invalid filename '/UP/X.ZIP'.\nERROR: Unable to allocate heap memory.\n");
  // An empty directory shows that none of the calls created a log file.
  EXPECT_TRUE(testutil::ListDir(scratch_.path()).empty());
}

TEST_F(OplogTest, LogMessagePrintsThenWritesStartupEntry) {
  ASSERT_TRUE(testutil::WriteFile(log_, "earlier\n"));
  RunResult r =
      RunInChild([&] { LogMessage(config_, session_, "ERROR: Invalid filename '/UP/X.ZIP'."); });
  // With the log openable, LogMessage returns after writing and the child ends normally.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "ERROR: Invalid filename '/UP/X.ZIP'.\n");
  EXPECT_EQ(ReadFile(log_), "earlier\n" + Header() + "ERROR: Invalid filename '/UP/X.ZIP'.\n");
}

TEST_F(OplogTest, LogMessageEndsRunWith111WhenLogCannotBeOpened) {
  // The directory "nodir" does not exist, so every open fails. The name is printed upper-cased in
  // the error.
  strcpy(config_.LOG_FILE, "nodir/op.log");
  auto start = std::chrono::steady_clock::now();
  RunResult r =
      RunInChild([&] { LogMessage(config_, session_, "ERROR: Invalid filename '/UP/X.ZIP'."); });
  double seconds = SecondsSince(start);
  EXPECT_EQ(r.exitCode, 111);
  const std::string expected =
      "ERROR: Invalid filename '/UP/X.ZIP'.\n"
      "ERROR: Unable to open/lock log file 'NODIR/OP.LOG'.\n"
      "       Attempted 3 times.\n";
  // Only the start of the output is compared with `expected`.
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  // Three tries, each followed by a second's wait.
  EXPECT_GE(seconds, 2.9);
  EXPECT_LT(seconds, 10.0);
  EXPECT_TRUE(testutil::ListDir(scratch_.path()).empty());
}

TEST_F(OplogTest, UploadEntryGivesUp111WhileAnotherProcessHoldsLog) {
  // The holder keeps the log locked for the whole test, so all three tries fail.
  testutil::HeldChild holder([&] { return HoldLog(log_); });
  ASSERT_TRUE(holder.ready());
  auto start = std::chrono::steady_clock::now();
  RunResult r = RunInChild([&] {
    _exit(WriteUploadLogEntry(config_, session_, kModeLine, kResultLine, 1, 0, true, "", ""));
  });
  double seconds = SecondsSince(start);
  EXPECT_EQ(r.exitCode, 111);
  EXPECT_EQ(r.out,
            "ERROR: Unable to open/lock log file 'OP.LOG'.\n"
            "       Attempted 3 times.\n");
  EXPECT_GE(seconds, 2.9);
  EXPECT_LT(seconds, 10.0);
  // The file exists only because the holder opened it; the tester wrote nothing into it.
  EXPECT_EQ(ReadFile(log_), "");
}

TEST_F(OplogTest, UploadEntryWrittenWhenHolderLetsGoBetweenTries) {
  testutil::HeldChild holder([&] { return HoldLog(log_); });
  ASSERT_TRUE(holder.ready());
  auto start = std::chrono::steady_clock::now();
  // The holder lets go at 1.5 s. That falls after the second try at about 1 s and before the third
  // at about 2 s, so the third try succeeds.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    holder.Release();
  });
  int rc = WriteUploadLogEntry(config_, session_, kModeLine, kResultLine, 1, 0, true, "", "");
  releaser.join();
  EXPECT_EQ(rc, 0);
  EXPECT_GE(SecondsSince(start), 1.4);
  EXPECT_EQ(ReadFile(log_), Header() + kModeLine + kResultLine);
}

TEST_F(OplogTest, EntriesOfTwoProcessesNeverInterleave) {
  config_.LOG_MODE = 1;
  constexpr int kEntries = 15;
  const std::string lineA = "   Processing file:  " + std::string(3000, 'A') + "  (passed)\n";
  const std::string lineB = "   Processing file:  " + std::string(3000, 'B') + "  (passed)\n";
  // The i-th expected entry of a writer carries i as its file count, so the check below also
  // proves each writer's entries stay in order.
  auto entry = [&](const std::string& line, int i) {
    return Header() + kModeLine + line + "      Number of files:  " + std::to_string(i) + "\n" +
           "      Number of duplicates:  0\n";
  };
  int go[2];
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
      const std::string& line = w == 0 ? lineA : lineB;
      for (int i = 0; i < kEntries; ++i) {
        if (WriteUploadLogEntry(config_, session_, kModeLine, line.c_str(), i, 0, true, "", "") !=
            0)
          _exit(1);
      }
      _exit(0);
    }
  }
  close(go[0]);
  close(go[1]);  // both start at once
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The log is the two sequences of whole entries merged in some order.
  std::string log = ReadFile(log_);
  size_t pos = 0;
  int nextA = 0;
  int nextB = 0;
  // Every entry shares its header and mode line, but the A and B lines differ, so at most one of
  // the two expected entries can match at `pos`. Any torn or interleaved bytes leave no match and
  // fail the test.
  while (pos < log.size()) {
    std::string a = nextA < kEntries ? entry(lineA, nextA) : "";
    std::string b = nextB < kEntries ? entry(lineB, nextB) : "";
    if (!a.empty() && log.compare(pos, a.size(), a) == 0) {
      pos += a.size();
      ++nextA;
    } else if (!b.empty() && log.compare(pos, b.size(), b) == 0) {
      pos += b.size();
      ++nextB;
    } else {
      FAIL() << "no whole entry at offset " << pos;
    }
  }
  EXPECT_EQ(nextA, kEntries);
  EXPECT_EQ(nextB, kEntries);
}

// One write call per entry: with the log held deny-write and opened for
// appending, an entry then lands whole or not at all.
TEST_F(OplogTest, EachEntryIsWrittenWithOneCall) {
  // The hook is a lambda with no captures, so the counter it updates has to be static.
  static int writes;
  g_dosSys.write = [](int fd, const void* buf, size_t n) -> ssize_t {
    // Descriptor 1 is standard output, where ConPrintf writes. Only writes to the log are counted,
    // and even the three statistics lines of verbose mode must not add a write.
    if (fd != 1) ++writes;  // the screen is not the log
    return kDosRealSyscalls.write(fd, buf, n);
  };
  config_.LOG_MODE = 1;
  writes = 0;
  ASSERT_EQ(WriteUploadLogEntry(config_, session_, kModeLine, kResultLine, 3, 1, true, "01-02-91",
                                "03-10-92"),
            0);
  EXPECT_EQ(writes, 1);
  // Run in a child so that LogMessage's writes are counted on their own; the count comes back as
  // the exit code.
  RunResult r = RunInChild([&] {
    writes = 0;
    LogMessage(config_, session_, "ERROR: Unable to open temporary CRC storage file.");
    _exit(writes);
  });
  EXPECT_EQ(r.exitCode, 1);
}

TEST_F(OplogTest, EntryTheDiskCannotTakeWholeLeavesNoTornEntry) {
  ASSERT_EQ(WriteUploadLogEntry(config_, session_, kModeLine, kResultLine, 1, 0, true, "", ""), 0);
  const std::string before = ReadFile(log_);
  static int calls;
  calls = 0;
  {
    testutil::ScopedSyscalls fullDisk;
    g_dosSys.write = [](int fd, const void* buf, size_t n) -> ssize_t {
      if (calls++ == 0) return kDosRealSyscalls.write(fd, buf, n < 10 ? n : 10);
      errno = ENOSPC;
      return -1;
    };
    EXPECT_EQ(WriteUploadLogEntry(config_, session_, kModeLine, kResultLine, 1, 0, true, "", ""),
              0);
  }
  // At least two calls show that the first short write was followed by another attempt, which then
  // failed.
  EXPECT_GE(calls, 2);
  EXPECT_EQ(ReadFile(log_), before);
  ASSERT_EQ(WriteUploadLogEntry(config_, session_, kModeLine, kResultLine, 1, 0, true, "", ""), 0);
  // The same arguments give the same entry, so a normal write afterwards doubles the file exactly.
  EXPECT_EQ(ReadFile(log_), before + before);
}

TEST_F(OplogTest, DbLogHeldOpenForTheRun) {
  ASSERT_TRUE(testutil::WriteFile(log_, "earlier\n"));
  RunResult r = RunInChild([&] {
    // Exit codes 1 to 3 tell which of the checks in the child failed.
    if (OpenDbLog(config_, session_) != 0) _exit(1);
    // The header is there at once, before anything else is logged.
    if (ReadFile("op.log") != "earlier\n" + Header()) _exit(2);
    // Held deny-write: a tester's open meanwhile fails.
    if (DosOpen("op.log", kDosAppend, kDenyWrite) >= 0) _exit(3);
    DbLogPrintf("   KAVDB CRC-32 database ADDITION...adding '%s'\n", "/FILES");
    PrintAndLog("   KAVDB CRC-32 database COMPILE, SORT and INDEXING...");
    DbLogPrintf("      Number of directories processed:     %d\n", 2);
  });
  EXPECT_EQ(r.exitCode, 0);
  // Only PrintAndLog reaches the screen; DbLogPrintf text goes to the log alone.
  EXPECT_EQ(r.out, "   KAVDB CRC-32 database COMPILE, SORT and INDEXING...\n");
  EXPECT_EQ(ReadFile(log_), "earlier\n" + Header() +
                                "   KAVDB CRC-32 database ADDITION...adding '/FILES'\n"
                                "   KAVDB CRC-32 database COMPILE, SORT and INDEXING...\n"
                                "      Number of directories processed:     2\n");
}

TEST_F(OplogTest, DbLogOpenFailsAtOnceWhileAnotherProcessHoldsLog) {
  testutil::HeldChild holder([&] { return HoldLog(log_); });
  ASSERT_TRUE(holder.ready());
  auto start = std::chrono::steady_clock::now();
  RunResult r = RunInChild([&] { _exit(OpenDbLog(config_, session_)); });
  // OpenDbLog makes one try with no wait, so it fails well under the one-second retry delay.
  EXPECT_LT(SecondsSince(start), 0.9);
  EXPECT_EQ(r.exitCode, 111);
  EXPECT_EQ(r.out, "ERROR: Unable to open/lock operation log file 'OP.LOG'.\n");
  EXPECT_EQ(ReadFile(log_), "");
}

}  // namespace
