#include "tester/lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "foundation/config.h"
#include "foundation/crc32.h"
#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"
#include "foundation/frame.h"
#include "tester/tester.h"
#include "tests/archivebytes.h"
#include "tests/crcdbfiles.h"
#include "tests/dupefixture.h"
#include "tests/syscalls.h"
#include "tests/testutil.h"

namespace {

using testutil::ReadFile;
using testutil::ReadMainDb;
using testutil::Records;
using testutil::RunInChild;

constexpr uint8_t kMonth = 0x42;
const std::vector<uint32_t> kSorted = {0x01000001, 0x10000000, 0x10000005, 0x80000000, 0xF0000000};
const std::vector<CrcRecord> kTail = Records({0x20000000, 0x01000001}, 9, 1);

constexpr char kHeldWait[] = "CRC database in use by another program; waiting up to 10 seconds...";
constexpr char kLockFailed[] = "ERROR: Unable to lock main CRC database file for update.\n";

// Starts a process that opens each of `paths` deny-read/write, as kavdb's
// compile does, and holds them for `ms` milliseconds. Returns its process
// number once the files are held, or -1.
pid_t HoldFor(const std::vector<std::string>& paths, int ms) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    char held = 1;
    for (const std::string& path : paths) {
      if (DosOpen(path.c_str(), kDosReadWrite, kDenyReadWrite) < 0) held = 0;
    }
    if (write(ready[1], &held, 1) != 1) _exit(1);
    DosDelay(ms);
    _exit(0);  // the files go with the process
  }
  close(ready[1]);
  char held = 0;
  bool ok = pid > 0 && read(ready[0], &held, 1) == 1 && held == 1;
  close(ready[0]);
  return ok ? pid : -1;
}

// How many tries the lock failure reports ("Attempted N times."), -1 when
// `out` holds no such report.
int ReportedLockTries(const std::string& out) {
  size_t at = out.find(kLockFailed);
  int tries = -1;
  if (at == std::string::npos ||
      sscanf(out.c_str() + at + strlen(kLockFailed), "       Attempted %d times.\n", &tries) != 1) {
    return -1;
  }
  return tries;
}

// Run state of one node against a database in a scratch directory.
class LookupTest : public testutil::ScratchTest {
 protected:
  void SetUp() override {
    config_ = Config();
    db_ = scratch_.Path("CRC.DB");
    idx_ = scratch_.Path("CRC.IDX");
    ASSERT_LT(db_.size(), sizeof config_.DUPE_DB);
    snprintf(config_.DUPE_DB, sizeof config_.DUPE_DB, "%s", db_.c_str());
    snprintf(config_.DUPE_IDX, sizeof config_.DUPE_IDX, "%s", idx_.c_str());
    config_.DUPE_CHK = 1;
    session_.StartDirectory = scratch_.path() + "/";
    run_.NodeNumber = 3;
    session_.CurrentMonthStamp = kMonth;
    config_.lockingAvailable = 1;
    ASSERT_TRUE(testutil::WriteCrcDatabase(db_, idx_, kSorted, kTail));
    original_ = ReadFile(db_);
  }

  void TearDown() override { CloseCrcDatabase(); }

  std::string TempPath(int node = 3) const {
    return scratch_.Path("test" + std::to_string(node) + ".CRC");
  }

  // The records appended to the main file by the test.
  std::vector<CrcRecord> Appended() const {
    std::vector<CrcRecord> all = ReadMainDb(db_);
    size_t before = kSorted.size() + kTail.size();
    return all.size() > before ? std::vector<CrcRecord>(all.begin() + before, all.end())
                               : std::vector<CrcRecord>();
  }

  // Opens the database, makes the temporary file and looks `crcs` up.
  void RunUpload(const std::vector<uint32_t>& crcs) {
    ASSERT_EQ(OpenCrcDatabase(config_, session_), 0);
    ASSERT_EQ(CreateTempCrcFile(run_), 0);
    for (uint32_t c : crcs) LookupCrc(c);
  }

  Config config_{};
  Session session_;
  TesterRun run_{config_, session_, 3, false};
  std::string db_, idx_, original_;
  testutil::ScopedSyscalls syscalls_;  // the test's changes to g_dosSys end with it
};

bool SameRecords(const std::vector<CrcRecord>& a, const std::vector<CrcRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].crc != b[i].crc || a[i].month != b[i].month || a[i].flags != b[i].flags) return false;
  }
  return true;
}

// ---- Opening -----------------------------------------------------------------

struct OpenCase {
  const char* name;
  bool dbPresent;
  bool idxPresent;
  std::string idxBytes;  // replaces the index file when not empty
  int code;
  const char* message;
};

TEST_F(LookupTest, OpeningEndsWithTheCodeOfWhatWentWrong) {
  std::string goodIndex = ReadFile(idx_);
  const OpenCase kCases[] = {
      {"a compiled database", true, true, "", 0, nullptr},
      {"check values missing", true, true, goodIndex.substr(0, 1032), 0, nullptr},
      {"no main file", false, true, "", 113, "ERROR: Unable to open CRC database file(s).\n"},
      {"no index file", true, false, "", 113, "ERROR: Unable to open CRC database file(s).\n"},
      {"wrong magic", true, true, "DB02" + goodIndex.substr(4), 120,
       "ERROR: Invalid CRC database file format.\n"},
      {"shorter than the magic", true, true, "DB0", 120,
       "ERROR: Invalid CRC database file format.\n"},
      {"entries cut short", true, true, goodIndex.substr(0, 600), 120,
       "ERROR: Invalid CRC database file format.\n"},
      {"tail offset cut short", true, true, goodIndex.substr(0, 1030), 120,
       "ERROR: Invalid CRC database file format.\n"},
  };
  for (const OpenCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testutil::WriteCrcDatabase(db_, idx_, kSorted, kTail));
    if (!c.idxBytes.empty()) {
      ASSERT_TRUE(testutil::WriteFile(idx_, c.idxBytes));
    }
    if (!c.dbPresent) unlink(db_.c_str());
    if (!c.idxPresent) unlink(idx_.c_str());
    testutil::RunResult r = RunInChild([&] {
      int code = OpenCrcDatabase(config_, session_);
      // An opened database answers lookups from its index.
      if (code == 0 && (LookupCrc(0x10000005) != 1 || LookupCrc(0x20000000) != 1 ||
                        LookupCrc(0x10000004) != 0)) {
        code = 99;
      }
      _exit(code);
    });
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.out, c.message ? c.message : "");
  }
}

// The main file held deny-read/write by another program (the database
// processor at work) for a second: the tester says that it waits, and opens
// the database once the file is let go.
TEST_F(LookupTest, MainFileHeldByAnotherProgramIsWaitedFor) {
  pid_t holder = HoldFor({db_}, 1000);
  ASSERT_GT(holder, 0);
  testutil::RunResult r = RunInChild([&] {
    int code = OpenCrcDatabase(config_, session_);
    _exit(code == 0 && LookupCrc(0x10000005) != 1 ? 99 : code);
  });
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string(kHeldWait) + "\n");
}

// While a node holds the main file, another program cannot have it
// deny-read/write, and the index may be read by others but not written.
TEST_F(LookupTest, OpenNodeKeepsExclusiveProgramsOut) {
  ASSERT_EQ(OpenCrcDatabase(config_, session_), 0);
  testutil::RunResult r = RunInChild([this] {
    bool dbRefused = DosOpen(db_.c_str(), kDosReadWrite, kDenyReadWrite) < 0;
    bool idxReadable = DosOpen(idx_.c_str(), kDosRead, kDenyWrite) >= 0;
    _exit(dbRefused && idxReadable ? 0 : 1);
  });
  EXPECT_EQ(r.exitCode, 0);
}

// ---- The temporary CRC file -----------------------------------------------------

TEST_F(LookupTest, TemporaryFileIsNamedAfterTheNode) {
  for (int node : {3, 12, 256}) {
    run_.NodeNumber = int16_t(node);
    EXPECT_EQ(TempCrcFilePath(session_.StartDirectory, run_.NodeNumber), TempPath(node));
    ASSERT_EQ(CreateTempCrcFile(run_), 0);
    EXPECT_TRUE(TempCrcFileOpen());
    EXPECT_TRUE(testutil::PathExists(TempPath(node)));
  }
}

TEST_F(LookupTest, TemporaryFileLeftByAnEarlierRunIsEmptied) {
  ASSERT_TRUE(testutil::WriteFile(TempPath(), "left over by a run that ended early"));
  RunUpload({});
  ASSERT_EQ(UpdateCrcDatabase(config_, true), 0);
  EXPECT_EQ(ReadFile(db_), original_);
}

TEST_F(LookupTest, TemporaryFileThatCannotBeMadeEndsWith200) {
  // Held by another process (deny-read/write), and in a missing directory.
  int held = DosOpen(TempPath().c_str(), kDosCreate, kDenyReadWrite);
  ASSERT_GE(held, 0);
  testutil::RunResult r = RunInChild([&] { _exit(CreateTempCrcFile(run_)); });
  EXPECT_EQ(r.exitCode, 200);
  EXPECT_EQ(r.out, "ERROR: Unable to open temporary CRC storage file.\n");
  DosClose(held);

  session_.StartDirectory = scratch_.path() + "/missing/";
  r = RunInChild([&] { _exit(CreateTempCrcFile(run_) + (TempCrcFileOpen() ? 1 : 0)); });
  EXPECT_EQ(r.exitCode, 200);
}

// ---- Lookups and the update -------------------------------------------------------

// Misses, repeats among them, are noted with the run's month stamp and flags
// 1 and appended in order behind everything; hits are not.
TEST_F(LookupTest, PassedUploadAppendsItsMisses) {
  ASSERT_EQ(OpenCrcDatabase(config_, session_), 0);
  ASSERT_EQ(CreateTempCrcFile(run_), 0);
  const std::pair<uint32_t, int> kLookups[] = {
      {0x10000005, 1},                   // sorted part
      {0x55555555, 0}, {0x20000000, 1},  // tail
      {0x55555555, 0},                   // the same file twice in one upload
      {0x01000001, 1}, {0xFFFFFFFF, 0}, {0x00000000, 0}, {0x10000004, 0},
  };
  for (auto [crc, found] : kLookups) EXPECT_EQ(LookupCrc(crc), found) << std::hex << crc;
  testutil::RunResult r = RunInChild([&] { _exit(UpdateCrcDatabase(config_, true)); });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "\n      Adding new CRCs to CRC database...\n");
  EXPECT_TRUE(SameRecords(
      Appended(),
      Records({0x55555555, 0x55555555, 0xFFFFFFFF, 0x00000000, 0x10000004}, kMonth, 1)));
  EXPECT_FALSE(testutil::PathExists(TempPath()));
  EXPECT_EQ(ReadFile(db_).substr(0, original_.size()), original_);
}

TEST_F(LookupTest, PassedUploadWithoutMissesAppendsNothing) {
  RunUpload({0x10000005, 0x20000000});
  testutil::RunResult r = RunInChild([&] { _exit(UpdateCrcDatabase(config_, true)); });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "\n      Adding new CRCs to CRC database...\n");
  EXPECT_EQ(ReadFile(db_), original_);
}

TEST_F(LookupTest, FailedUploadDiscardsItsMisses) {
  RunUpload({0x55555555, 0x66666666});
  testutil::RunResult r = RunInChild([&] { _exit(UpdateCrcDatabase(config_, false)); });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  UpdateCrcDatabase(config_, false);
  EXPECT_EQ(ReadFile(db_), original_);
  EXPECT_FALSE(testutil::PathExists(TempPath()));
  EXPECT_FALSE(TempCrcFileOpen());
}

// Without a temporary file (a sysop test, an unknown format, a verification
// listing) lookups answer but note nothing and the update does nothing.
TEST_F(LookupTest, WithoutTemporaryFileNothingIsNoted) {
  ASSERT_EQ(OpenCrcDatabase(config_, session_), 0);
  EXPECT_EQ(LookupCrc(0x55555555), 0);
  EXPECT_EQ(LookupCrc(0x80000000), 1);
  testutil::RunResult r = RunInChild([&] { _exit(UpdateCrcDatabase(config_, true)); });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(db_), original_);
  EXPECT_TRUE(testutil::ListDir(scratch_.path()) ==
              std::vector<std::string>({"CRC.DB", "CRC.IDX"}));
}

// More misses than one block of the temporary file: all arrive, in order.
TEST_F(LookupTest, LongUploadsKeepEveryMiss) {
  std::vector<uint32_t> misses;
  for (uint32_t i = 0; i < 5000; ++i) misses.push_back(0x30000000 + i * 7);
  RunUpload(misses);
  ASSERT_EQ(UpdateCrcDatabase(config_, true), 0);
  EXPECT_TRUE(SameRecords(Appended(), Records(misses, kMonth, 1)));
}

// A trailing partial record (left by an append that failed) is never read
// as a record, and the next append puts its records on their boundaries.
TEST_F(LookupTest, TrailingPartialRecordIsIgnoredAndOverwritten) {
  ASSERT_TRUE(testutil::WriteFile(db_, original_ + std::string("\x55\x55\x55", 3)));
  ASSERT_EQ(OpenCrcDatabase(config_, session_), 0);
  ASSERT_EQ(CreateTempCrcFile(run_), 0);
  EXPECT_EQ(LookupCrc(0x00555555), 0);
  EXPECT_EQ(LookupCrc(0x20000000), 1);
  ASSERT_EQ(UpdateCrcDatabase(config_, true), 0);
  size_t partial = 99;
  std::vector<CrcRecord> all = ReadMainDb(db_, &partial);
  EXPECT_EQ(partial, 0u);
  EXPECT_TRUE(SameRecords(Appended(), Records({0x00555555}, kMonth, 1)));
}

// ---- Locking ---------------------------------------------------------------------

// Another node holds the lock of bytes 0-3 throughout: tries 20 to 50 ms
// apart for three seconds, then 113 with the temporary file kept and the
// main file unchanged.
TEST_F(LookupTest, LockHeldByAnotherNodeEndsWith113AndKeepsTheTemporaryFile) {
  RunUpload({0x55555555, 0x66666666});
  int holder = DosOpen(db_.c_str(), kDosReadWrite, kDenyNone);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(DosLockRegion(holder), 0);

  auto start = std::chrono::steady_clock::now();
  testutil::RunResult r = RunInChild([&] { _exit(UpdateCrcDatabase(config_, true)); });
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  DosClose(holder);

  EXPECT_EQ(r.exitCode, 113);
  EXPECT_EQ(r.out.find(kLockFailed), 0u) << r.out;
  int tries = ReportedLockTries(r.out);
  EXPECT_GE(tries, 3000 / 50) << r.out;
  EXPECT_LE(tries, 3000 / 20 + 2) << r.out;
  EXPECT_EQ(r.out,
            std::string(kLockFailed) + "       Attempted " + std::to_string(tries) + " times.\n");
  EXPECT_GE(waited, 2.9);
  EXPECT_EQ(ReadFile(db_), original_);
  std::string temp = ReadFile(TempPath());
  EXPECT_EQ(temp, testutil::MainDbBytes(Records({0x55555555, 0x66666666}, kMonth, 1)).substr(4));
}

// Another process holds the lock for half a second: a later try takes it.
TEST_F(LookupTest, LockFreedDuringTheWaitIsTaken) {
  RunUpload({0x55555555});
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int h = DosOpen(db_.c_str(), kDosReadWrite, kDenyNone);
    bool locked = h >= 0 && DosLockRegion(h) == 0;
    char byte = locked ? 1 : 0;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    DosDelay(500);
    _exit(0);  // the lock goes with the process
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_EQ(byte, 1);
  EXPECT_EQ(UpdateCrcDatabase(config_, true), 0);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(SameRecords(Appended(), Records({0x55555555}, kMonth, 1)));
  EXPECT_FALSE(testutil::PathExists(TempPath()));
}

// Without working locks the records are appended at once, even while another
// process holds bytes 0-3.
TEST_F(LookupTest, WithoutLockingTheAppendTakesNoLock) {
  RunUpload({0x55555555});
  int holder = DosOpen(db_.c_str(), kDosReadWrite, kDenyNone);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(DosLockRegion(holder), 0);
  config_.lockingAvailable = 0;
  auto start = std::chrono::steady_clock::now();
  testutil::RunResult r = RunInChild([&] { _exit(UpdateCrcDatabase(config_, true)); });
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  DosClose(holder);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "\n      Adding new CRCs to CRC database...\n");
  EXPECT_LT(waited, 0.9);
  EXPECT_TRUE(SameRecords(Appended(), Records({0x55555555}, kMonth, 1)));
}

// ---- A full disk ------------------------------------------------------------------

// Writes to the file with inode g_fullInode go half through, then the disk
// is full.
ino_t g_fullInode = 0;
bool g_fullHalfWritten = false;

ssize_t WriteOnFullDisk(int fd, const void* buf, size_t n) {
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_ino == g_fullInode) {
    if (g_fullHalfWritten || n < 2) {
      errno = ENOSPC;
      return -1;
    }
    g_fullHalfWritten = true;
    return kDosRealSyscalls.write(fd, buf, n / 2);
  }
  return kDosRealSyscalls.write(fd, buf, n);
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The append runs out of space: the main file is cut back to what it was,
// the run reports it with 113, and the noted values stay in the temporary
// file.
TEST_F(LookupTest, AppendOnAFullDiskLeavesTheMainFileWhole) {
  RunUpload({0x55555555, 0x66666666, 0x77777777});
  g_fullInode = InodeOf(db_);
  g_fullHalfWritten = false;
  testutil::RunResult r;
  {
    testutil::ScopedSyscalls fullDisk;
    g_dosSys.write = WriteOnFullDisk;
    r = RunInChild([&] { _exit(UpdateCrcDatabase(config_, true)); });
  }
  EXPECT_EQ(r.exitCode, 113);
  EXPECT_EQ(r.out,
            "\n      Adding new CRCs to CRC database...\n"
            "ERROR: Unable to add new CRCs to CRC database.\n");
  EXPECT_EQ(ReadFile(db_), original_);
  EXPECT_EQ(
      ReadFile(TempPath()),
      testutil::MainDbBytes(Records({0x55555555, 0x66666666, 0x77777777}, kMonth, 1)).substr(4));
}

// The temporary file runs out of space: the values it could not keep would
// be missing from the database, so the update refuses to append a part.
TEST_F(LookupTest, TemporaryFileOnAFullDiskIsNotPassedOnAsWhole) {
  ASSERT_EQ(OpenCrcDatabase(config_, session_), 0);
  ASSERT_EQ(CreateTempCrcFile(run_), 0);
  g_fullInode = InodeOf(TempPath());
  g_fullHalfWritten = false;
  testutil::RunResult r;
  {
    testutil::ScopedSyscalls fullDisk;
    g_dosSys.write = WriteOnFullDisk;
    r = RunInChild([&] {
      LookupCrc(0x55555555);
      LookupCrc(0x66666666);
      _exit(UpdateCrcDatabase(config_, true));
    });
  }
  EXPECT_EQ(r.exitCode, 113);
  EXPECT_EQ(ReadFile(db_), original_);
  EXPECT_TRUE(testutil::PathExists(TempPath()));
  EXPECT_EQ(ReadFile(TempPath()).size() % kCrcRecordSize, 0u);
}

// ---- Several nodes ---------------------------------------------------------------

// A record appended by another node is found by the next lookup, also once
// the lookups no longer read the file every time.
TEST_F(LookupTest, LookupSeesWhatAnotherNodeAppendedAMomentAgo) {
  ASSERT_EQ(OpenCrcDatabase(config_, session_), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(LookupCrc(0x77777777), 0);
  testutil::RunResult r = RunInChild([&] {
    run_.NodeNumber = 4;
    if (OpenCrcDatabase(config_, session_) != 0 || CreateTempCrcFile(run_) != 0) _exit(1);
    LookupCrc(0x77777777);
    _exit(UpdateCrcDatabase(config_, true));
  });
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(LookupCrc(0x77777777), 1);
}

// Eight nodes pass uploads at the same moment: every miss of every node is in
// the main file afterwards, each record whole, each node's records together
// and in order. On a loaded machine a node may meet the lock taken at all
// three seconds of tries: it ends with 113, appends nothing and
// keeps its temporary file whole.
TEST_F(LookupTest, EightNodesAppendingAtOnceLoseNoRecord) {
  constexpr int kNodes = 8;
  constexpr uint32_t kMisses = 300;
  size_t appended = 0;
  for (uint32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    fflush(stdout);
    std::vector<pid_t> nodes;
    for (int node = 1; node <= kNodes; ++node) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(ready[0]);
        close(go[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        run_.NodeNumber = int16_t(node);
        if (OpenCrcDatabase(config_, session_) != 0 || CreateTempCrcFile(run_) != 0) _exit(2);
        for (uint32_t k = 0; k < kMisses; ++k) {
          LookupCrc((0xA0u + uint32_t(node)) << 24 | round << 16 | k);
          if (k % 50 == 0) LookupCrc(kSorted[k % kSorted.size()]);
        }
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(3);
        // Wait until every node is ready, then all update together.
        if (read(go[0], &byte, 1) != 0) _exit(4);
        _exit(UpdateCrcDatabase(config_, true));
      }
      nodes.push_back(pid);
    }
    close(ready[1]);
    close(go[0]);
    char byte;
    for (int i = 0; i < kNodes; ++i) ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(go[1]);
    close(ready[0]);
    std::vector<int> held;
    for (int node = 1; node <= kNodes; ++node) {
      int status = 0;
      ASSERT_EQ(waitpid(nodes[size_t(node - 1)], &status, 0), nodes[size_t(node - 1)]);
      ASSERT_TRUE(WIFEXITED(status)) << status;
      ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 113) << WEXITSTATUS(status);
      if (WEXITSTATUS(status) == 113) held.push_back(node);
    }
    ASSERT_LT(held.size(), size_t(kNodes)) << "no node had the lock";
    const size_t passed = kNodes - held.size();
    appended += passed * kMisses;

    size_t partial = 99;
    bool magicOk = false;
    std::vector<CrcRecord> all = ReadMainDb(db_, &partial, &magicOk);
    EXPECT_TRUE(magicOk);
    EXPECT_EQ(partial, 0u);
    std::vector<CrcRecord> added = Appended();
    ASSERT_EQ(added.size(), appended);
    std::vector<CrcRecord> thisRound(added.end() - long(passed * kMisses), added.end());
    std::map<int, uint32_t> next;  // node -> the k expected next
    int current = -1;
    std::vector<int> seen;
    for (const CrcRecord& rec : thisRound) {
      int node = int(rec.crc >> 24) - 0xA0;
      ASSERT_TRUE(node >= 1 && node <= kNodes) << std::hex << rec.crc;
      ASSERT_EQ((rec.crc >> 16) & 0xFF, round);
      ASSERT_EQ(rec.month, kMonth);
      ASSERT_EQ(rec.flags, 1);
      if (node != current) {
        // A node's records come in one piece: a node is never met twice.
        ASSERT_EQ(std::count(seen.begin(), seen.end(), node), 0) << "node " << node;
        seen.push_back(node);
        current = node;
      }
      ASSERT_EQ(rec.crc & 0xFFFF, next[node]++);
    }
    EXPECT_EQ(seen.size(), passed);
    for (int node = 1; node <= kNodes; ++node) {
      bool wasHeld = std::count(held.begin(), held.end(), node) > 0;
      EXPECT_EQ(std::count(seen.begin(), seen.end(), node) > 0, !wasHeld) << "node " << node;
      if (wasHeld) {
        EXPECT_EQ(ReadFile(TempPath(node)).size(), kMisses * kCrcRecordSize) << "node " << node;
        unlink(TempPath(node).c_str());
      } else {
        EXPECT_FALSE(testutil::PathExists(TempPath(node)));
      }
    }
  }
}

// ---- Whole kavtest runs ------------------------------------------------------------

// kavtest runs of several nodes: each node starts in its own directory (where
// its result file and temporary CRC file go) and tests an upload of the
// shared upload directory.
class KavtestNodesTest : public LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    ASSERT_EQ(mkdir(scratch_.Path("up").c_str(), 0755), 0);
    configPath_ = scratch_.Path("kav.cfg");
    ASSERT_TRUE(testutil::WriteFile(
        configPath_,
        testutil::KavtestConfig(
            db_, idx_, "LOG_FILE      " + scratch_.Path("kav.log") + "\nLOG_MODE      VERBOSE\n")));
  }

  std::string NodeDir(int node) {
    std::string dir = scratch_.Path("node" + std::to_string(node));
    mkdir(dir.c_str(), 0755);
    return dir;
  }

  // Starts kavtest for `node` on `upload` without waiting; its screen output
  // goes to out.txt in the node's directory.
  pid_t StartNode(int node, const std::string& upload) {
    std::string dir = NodeDir(node);
    std::string program = testutil::BinPath("kavtest");
    std::string nodeWord = std::to_string(node);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = open("/dev/null", O_RDONLY);
      dup2(out, 1);
      dup2(in, 0);
      execl(program.c_str(), program.c_str(), configPath_.c_str(), nodeWord.c_str(), upload.c_str(),
            "UPLOAD", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }

  static int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
  }

  // A stored ZIP of `count` files whose contents are unique to `tag`; their
  // CRC-32 values, in the order of their names, go to `crcs`.
  std::string UploadOf(const std::string& tag, int count, std::vector<uint32_t>* crcs) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < count; ++i) {
      char name[16];
      snprintf(name, sizeof name, "F%03d.TXT", i);
      std::string data = tag + " file " + std::to_string(i);
      files.push_back({name, data});
      crcs->push_back(Crc32Update(0, data.data(), data.size()));
    }
    std::string path = scratch_.Path("up/" + tag + ".ZIP");
    EXPECT_TRUE(testutil::WriteFile(path, testutil::StoredZip(files)));
    return path;
  }

  std::string configPath_;
};

// Eight nodes pass uploads at the same moment: afterwards the main file holds
// every new value of every upload, each record whole and each upload's
// records together, in the order its files were walked. A node that meets the
// lock taken for three seconds of tries ends with 113 and keeps its
// temporary file.
TEST_F(KavtestNodesTest, EightNodesPassingAtOnceLoseNoRecord) {
  constexpr int kNodes = 8;
  constexpr int kFiles = 40;
  std::vector<uint32_t> expected[kNodes + 1];
  std::vector<CrcRecord> before = ReadMainDb(db_);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> uploads;
    std::vector<uint32_t> crcs[kNodes + 1];
    for (int node = 1; node <= kNodes; ++node) {
      std::string tag = "R" + std::to_string(round) + "N" + std::to_string(node);
      uploads.push_back(UploadOf(tag, kFiles, &crcs[node]));
    }
    std::vector<pid_t> pids;
    for (int node = 1; node <= kNodes; ++node) pids.push_back(StartNode(node, uploads[node - 1]));
    std::vector<int> held;
    for (int node = 1; node <= kNodes; ++node) {
      int code = Wait(pids[node - 1]);
      ASSERT_TRUE(code == 0 || code == 113) << code << ReadFile(NodeDir(node) + "/out.txt");
      if (code == 113) held.push_back(node);
      EXPECT_TRUE(testutil::PathExists(NodeDir(node) + "/PCBPASS.TXT"));
      std::string temp = NodeDir(node) + "/test" + std::to_string(node) + ".CRC";
      EXPECT_EQ(testutil::PathExists(temp), code == 113) << "node " << node;
      unlink(temp.c_str());
    }
    ASSERT_LT(held.size(), size_t(kNodes)) << "no node had the lock";
    const size_t passed = kNodes - held.size();

    size_t partial = 99;
    bool magicOk = false;
    std::vector<CrcRecord> all = ReadMainDb(db_, &partial, &magicOk);
    EXPECT_TRUE(magicOk);
    EXPECT_EQ(partial, 0u);
    ASSERT_EQ(all.size(), before.size() + passed * kFiles);
    EXPECT_TRUE(
        SameRecords(std::vector<CrcRecord>(all.begin(), all.begin() + before.size()), before));
    // Which node each value belongs to.
    std::map<uint32_t, int> owner;
    for (int node = 1; node <= kNodes; ++node) {
      for (uint32_t c : crcs[node]) owner[c] = node;
    }
    std::vector<int> order;
    for (size_t i = before.size(); i < all.size(); i += kFiles) {
      int node = owner.count(all[i].crc) ? owner[all[i].crc] : 0;
      ASSERT_NE(node, 0) << std::hex << all[i].crc;
      std::vector<CrcRecord> block(all.begin() + i, all.begin() + i + kFiles);
      EXPECT_TRUE(SameRecords(block, Records(crcs[node], all[i].month, 1))) << "node " << node;
      order.push_back(node);
    }
    std::sort(order.begin(), order.end());
    EXPECT_EQ(size_t(std::unique(order.begin(), order.end()) - order.begin()), passed);
    for (int node : held) EXPECT_EQ(std::count(order.begin(), order.end(), node), 0) << node;
    before = all;
  }
}

// Another process holds the append lock: the node waits about three seconds,
// ends with 113 without a log entry, and keeps its result file and its
// temporary CRC file with the values it found.
TEST_F(KavtestNodesTest, NodeWhoseLockStaysTakenEndsWith113) {
  std::vector<uint32_t> crcs;
  std::string upload = UploadOf("LOCKED", 3, &crcs);
  int holder = DosOpen(db_.c_str(), kDosReadWrite, kDenyNone);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(DosLockRegion(holder), 0);
  auto start = std::chrono::steady_clock::now();
  testutil::RunResult r =
      testutil::RunProgram("kavtest", {configPath_, "5", upload, "UPLOAD"}, NodeDir(5));
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  DosClose(holder);

  EXPECT_EQ(r.exitCode, 113) << r.out;
  EXPECT_GE(ReportedLockTries(r.out), 3000 / 50) << r.out;
  EXPECT_GE(waited, 2.9);
  EXPECT_EQ(ReadFile(db_), original_);
  EXPECT_TRUE(testutil::PathExists(NodeDir(5) + "/PCBPASS.TXT"));
  DosDateTime now;
  DosLocalDateTime(DosCalendarTime(), &now);
  EXPECT_EQ(ReadFile(NodeDir(5) + "/test5.CRC"),
            testutil::MainDbBytes(Records(crcs, MonthStamp(now.year, now.month), 1)).substr(4));
  EXPECT_FALSE(testutil::PathExists(scratch_.Path("kav.log")));
}

// The database processor holds both files deny-read/write while a node
// starts. Let go after two seconds, the node says once that it waits, then
// passes the upload and adds its values; held past ten seconds, it ends at
// start-up with 113 and writes no result file.
TEST_F(KavtestNodesTest, NodeStartedWhileTheDatabaseIsHeldWaitsTenSeconds) {
  struct Case {
    const char* what;
    int holdMs;
    int code;
  };
  const Case kCases[] = {{"let go after 2 s", 2000, 0}, {"held for 11.5 s", 11500, 113}};
  int node = 6;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<CrcRecord> before = ReadMainDb(db_);
    std::vector<uint32_t> crcs;
    std::string upload = UploadOf("HELD" + std::to_string(node), 2, &crcs);
    auto start = std::chrono::steady_clock::now();
    pid_t holder = HoldFor({db_, idx_}, c.holdMs);
    ASSERT_GT(holder, 0);
    testutil::RunResult r = testutil::RunProgram(
        "kavtest", {configPath_, std::to_string(node), upload, "UPLOAD"}, NodeDir(node));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(r.exitCode, c.code) << r.out;
    size_t wait = r.out.find(std::string(kHeldWait) + "\n");
    EXPECT_NE(wait, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kHeldWait, wait + 1), std::string::npos) << r.out;
    std::vector<CrcRecord> after = ReadMainDb(db_);
    if (c.code == 0) {
      EXPECT_TRUE(testutil::PathExists(NodeDir(node) + "/PCBPASS.TXT"));
      ASSERT_EQ(after.size(), before.size() + crcs.size());
      for (size_t i = 0; i < crcs.size(); ++i) EXPECT_EQ(after[before.size() + i].crc, crcs[i]);
    } else {
      EXPECT_GE(waited, 10.0);
      EXPECT_NE(
          r.out.find(std::string(kHeldWait) + "\nERROR: Unable to open CRC database file(s).\n"),
          std::string::npos)
          << r.out;
      EXPECT_EQ(testutil::ListDir(NodeDir(node)), std::vector<std::string>{});
      EXPECT_EQ(after.size(), before.size());
    }
    ++node;
  }
}

}  // namespace
