// The tester's files when the system fails it: a disk that fills while the
// result file, the temporary CRC file or the database append is written, an
// open that is refused, a lock of the main database file's bytes 0-3 that
// is never granted, and database files held by another program at start-up. The failures are
// injected through the platform layer's table of system calls in a forked child, where the run may
// end the process; the test then reads what the child left on disk.
// CTest labels: fault
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/crc32.h"
#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"
#include "tester/resultfile.h"
#include "tester/upload.h"
#include "tests/crcdbfiles.h"
#include "tests/dupefixture.h"
#include "tests/syscalls.h"

namespace {

using testutil::MainDbBytes;
using testutil::PathExists;
using testutil::ReadFile;
using testutil::Records;
using testutil::RunInChild;
using testutil::RunResult;

// ---- Injected failures ------------------------------------------------------------

// What the replaced calls do. Files are named by their last path component.
struct FaultPlan {
  std::vector<std::string> openNames;  // opens of these files fail...
  int openErrno = 0;                   // ...with this error
  std::string writeName;               // writes to this file...
  long writeBudget = 0;                // ...take this many bytes in all, then the disk is full
  bool lockRefused = false;            // the region lock of bytes 0-3 is never granted
  int lockTries = 0;                   // how often that lock was asked for
  // A clock of the test's own: time stands still except in the layer's
  // pauses, which return at once with the clock moved to their end.
  bool virtualClock = false;
  int64_t nowMs = 0;
  std::vector<int64_t> lockTriedAt;  // the clock at each try of the lock
  // Handle of an open that holds the database deny-read/write until the
  // clock reaches releaseAtMs.
  int holder = -1;
  int64_t releaseAtMs = 0;
};

FaultPlan g_plan;

std::string LastName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string NameOfDescriptor(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return std::string();
  return LastName(std::string(target, size_t(n)));
}

int FaultyOpen(const char* path, int flags, mode_t mode) {
  const std::vector<std::string>& names = g_plan.openNames;
  if (std::find(names.begin(), names.end(), LastName(path)) != names.end()) {
    errno = g_plan.openErrno;
    return -1;
  }
  return kDosRealSyscalls.open(path, flags, mode);
}

ssize_t FaultyWrite(int fd, const void* buf, size_t n) {
  if (g_plan.writeName.empty() || NameOfDescriptor(fd) != g_plan.writeName) {
    return kDosRealSyscalls.write(fd, buf, n);
  }
  if (g_plan.writeBudget <= 0) {
    errno = ENOSPC;
    return -1;
  }
  size_t take = std::min(n, size_t(g_plan.writeBudget));
  ssize_t written = kDosRealSyscalls.write(fd, buf, take);
  if (written > 0) g_plan.writeBudget -= written;
  return written;
}

int FaultyFcntl(int fd, int cmd, struct flock* lock) {
  if (g_plan.lockRefused && cmd == F_OFD_SETLK && lock->l_type != F_UNLCK && lock->l_start == 0 &&
      lock->l_len == 4) {
    ++g_plan.lockTries;
    g_plan.lockTriedAt.push_back(g_plan.nowMs);
    errno = EAGAIN;
    return -1;
  }
  return kDosRealSyscalls.fcntl(fd, cmd, lock);
}

int VirtualClockGet(clockid_t /*clock*/, struct timespec* now) {
  now->tv_sec = g_plan.nowMs / 1000;
  now->tv_nsec = long(g_plan.nowMs % 1000) * 1000 * 1000;
  return 0;
}

int VirtualSleep(clockid_t /*clock*/, int flags, const struct timespec* until,
                 struct timespec* /*left*/) {
  int64_t ms = int64_t(until->tv_sec) * 1000 + until->tv_nsec / (1000 * 1000);
  g_plan.nowMs = (flags & TIMER_ABSTIME) ? std::max(g_plan.nowMs, ms) : g_plan.nowMs + ms;
  if (g_plan.holder >= 0 && g_plan.nowMs >= g_plan.releaseAtMs) {
    DosClose(g_plan.holder);
    g_plan.holder = -1;
  }
  return 0;
}

// Installs `plan` in the calling process (a child: the test's own table is
// never changed).
void Inject(const FaultPlan& plan) {
  g_plan = plan;
  g_dosSys.open = FaultyOpen;
  g_dosSys.write = FaultyWrite;
  g_dosSys.fcntl = FaultyFcntl;
  if (plan.virtualClock) {
    g_dosSys.clock_gettime = VirtualClockGet;
    g_dosSys.clock_nanosleep = VirtualSleep;
  }
}

FaultPlan FailOpen(const std::vector<std::string>& names, int error) {
  FaultPlan plan;
  plan.openNames = names;
  plan.openErrno = error;
  return plan;
}

FaultPlan FillDisk(const std::string& name, long budget) {
  FaultPlan plan;
  plan.writeName = name;
  plan.writeBudget = budget;
  return plan;
}

// How many descriptors of this process are open on files named `name`.
int DescriptorsOn(const std::string& name) {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.' && NameOfDescriptor(atoi(e->d_name)) == name) ++count;
  }
  closedir(dir);
  return count;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---- The fixture ---------------------------------------------------------------------

const std::string kMark = "KAV 0.91\xE1";
const std::string kGif = "GIF89a\x10\x00\x10\x00 picture bytes";
const uint32_t kGifCrc = Crc32Update(0, kGif.data(), kGif.size());
const std::vector<uint32_t> kKnown = {0x01000001, 0x10000000, 0x80000000};

constexpr char kAdding[] = "\n      Adding new CRCs to CRC database...\n";
constexpr char kAddFailed[] = "ERROR: Unable to add new CRCs to CRC database.\n";
constexpr char kTempFailed[] = "ERROR: Unable to open temporary CRC storage file.\n";
constexpr char kDbFailed[] = "ERROR: Unable to open CRC database file(s).\n";
constexpr char kLockFailed[] = "ERROR: Unable to lock main CRC database file for update.\n";
constexpr char kHeldWait[] =
    "CRC database in use by another program; waiting up to 10 seconds...\n";

// Node 3 in UPLOAD mode with DUPE_CHK on, a database of kKnown, a log in the
// start directory and the upload PIC.GIF (a picture whose CRC-32 is new).
class FaultsTest : public testutil::DupeTest {
 protected:
  void SetUp() override {
    DupeTest::SetUp();
    idx_ = config_.DUPE_IDX;
    log_ = scratch_.Path("kav.log");
    snprintf(config_.LOG_FILE, sizeof config_.LOG_FILE, "%s", log_.c_str());
    config_.LOG_MODE = 1;
    config_.DUPE_CHK = 1;
    config_.DUPE_LIMIT = 50;
    config_.TEST_MODE = 1;
    ASSERT_TRUE(testutil::WriteCrcDatabase(db_, idx_, kKnown));
    original_ = ReadFile(db_);
    ASSERT_TRUE(testutil::WriteFile(Upload("PIC.GIF"), kGif));
  }

  std::string PassFile() const { return scratch_.Path("PCBPASS.TXT"); }
  std::string FailFile() const { return scratch_.Path("PCBFAIL.TXT"); }
  std::string TempFile() const { return scratch_.Path("test3.CRC"); }

  // The start-up's part (the database opened) and then ProcessUpload of
  // PIC.GIF under `plan` in a child; its exit code is ProcessUpload's result.
  RunResult ProcessGifUpload(const FaultPlan& plan) {
    EXPECT_EQ(OpenCrcDatabase(config_, session_), 0);
    std::string upload = Upload("PIC.GIF");
    return RunInChild([&] {
      Inject(plan);
      std::vector<char> path(upload.begin(), upload.end());
      path.push_back('\0');
      _exit(ProcessUpload(run_, path.data()));
    });
  }

  // The temporary file's bytes for `crcs` noted as new.
  static std::string NotedBytes(const std::vector<uint32_t>& crcs) {
    return MainDbBytes(Records(crcs, kMonth, 1)).substr(4);
  }

  // The main file still holds its records whole and nothing more.
  void ExpectMainFileAsBefore() {
    size_t partial = 0;
    bool magicOk = false;
    testutil::ReadMainDb(db_, &partial, &magicOk);
    EXPECT_TRUE(magicOk);
    EXPECT_EQ(partial, 0u);
    EXPECT_EQ(ReadFile(db_), original_);
  }

  std::string idx_, log_, original_;
  testutil::ScopedSyscalls syscalls_;  // the test's changes to g_dosSys end with it
};

// `count` CRC-32 values that are not in the database.
std::vector<uint32_t> NewValues(size_t count) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < count; ++i) out.push_back(0x40000000u + uint32_t(i) * 7u);
  return out;
}

// ---- The result file -------------------------------------------------------------

struct ResultFileCase {
  const char* what;
  int result;  // the verdict's ProcessResult
  FaultPlan plan;
};

// An open that is refused or a disk that fills while the line is written:
// the writer reports it, and no result file is left that claims a verdict.
const ResultFileCase kResultFileCases[] = {
    {"pass file cannot be created", 0, FailOpen({"PCBPASS.TXT"}, EACCES)},
    {"fail file cannot be created", UnknownFormat, FailOpen({"PCBFAIL.TXT"}, ENOSPC)},
    {"pass file on a full disk", 0, FillDisk("PCBPASS.TXT", 0)},
    {"pass file full after five bytes", 0, FillDisk("PCBPASS.TXT", 5)},
    {"fail file full in the middle of its line", TooManyDuplicates, FillDisk("PCBFAIL.TXT", 20)},
    {"fail file full one byte before its end", CheckFailed, FillDisk("PCBFAIL.TXT", 49)},
};

// Writes the verdict's result file under the case's plan in a child and
// checks the report; returns the result file's path.
std::string WriteUnderFault(const ResultFileCase& c, const std::string& startDirectory) {
  std::string name = c.result >= 0 ? "PCBPASS.TXT" : "PCBFAIL.TXT";
  RunResult r = RunInChild([&] {
    Inject(c.plan);
    _exit(WriteResultFile(Verdict{c.result, 60, 0, 0, 0}, startDirectory) == -1 ? 0 : 1);
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "ERROR: Unable to write result file '" + name + "'.\n");
  return startDirectory + name;
}

TEST_F(FaultsTest, ResultFileThatCannotBeCreatedIsReported) {
  for (const ResultFileCase& c : kResultFileCases) {
    if (c.plan.openNames.empty()) continue;
    SCOPED_TRACE(c.what);
    WriteUnderFault(c, session_.StartDirectory);
    EXPECT_FALSE(PathExists(PassFile()));
    EXPECT_FALSE(PathExists(FailFile()));
  }
}

// A full disk must not leave the result file on disk under the verdict's
// name, empty or cut short (such as "(KAV "), after reporting the error.
TEST_F(FaultsTest, ResultFileOnAFullDiskLeavesNoTornVerdict) {
  for (const ResultFileCase& c : kResultFileCases) {
    if (c.plan.writeName.empty()) continue;
    SCOPED_TRACE(c.what);
    std::string path = WriteUnderFault(c, session_.StartDirectory);
    EXPECT_FALSE(PathExists(path)) << "holds \"" << ReadFile(path) << "\"";
    unlink(path.c_str());
  }
}

// The whole run: a pass file that cannot be written is reported, and the
// verdict still stands for the exit code, the database and the log.
TEST_F(FaultsTest, UploadWhosePassFileCannotBeWrittenStillAddsAndLogs) {
  RunResult r = ProcessGifUpload(FailOpen({"PCBPASS.TXT"}, EACCES));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(
      Contains(r.out, "ERROR: Unable to write result file 'PCBPASS.TXT'.\n" + std::string(kAdding)))
      << r.out;
  EXPECT_FALSE(PathExists(PassFile()));
  EXPECT_FALSE(PathExists(FailFile()));
  EXPECT_EQ(ReadFile(db_), original_ + NotedBytes({kGifCrc}));
  EXPECT_FALSE(PathExists(TempFile()));
  EXPECT_TRUE(Contains(ReadFile(log_), "  (passed)\n")) << ReadFile(log_);
}

// ---- The database append -------------------------------------------------------------

struct AppendCase {
  const char* what;
  size_t newValues;
  long budget;  // bytes the main file takes before the disk is full
};

// The append of a passed upload runs out of space: 113 with its message, the
// main file exactly as before (nothing half-appended), the temporary file
// kept whole; once there is room again, the same update appends every record
// once.
TEST_F(FaultsTest, AppendOnAFullDiskLeavesTheMainFileWhole) {
  const AppendCase kCases[] = {
      {"full before the first byte", 1, 0},
      {"full inside the first record", 3, 3},
      {"full after one whole record", 3, 6},
      {"full inside the second block of records", 1500, 6144 + 9},
  };
  for (const AppendCase& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testutil::WriteCrcDatabase(db_, idx_, kKnown));
    ASSERT_EQ(OpenCrcDatabase(config_, session_), 0);
    ASSERT_EQ(CreateTempCrcFile(run_), 0);
    std::vector<uint32_t> values = NewValues(c.newValues);
    std::string afterFault = scratch_.Path("db-after-fault");
    std::string tempAfterFault = scratch_.Path("temp-after-fault");
    RunResult r = RunInChild([&] {
      for (uint32_t v : values) LookupCrc(v);
      int first;
      {
        testutil::ScopedSyscalls fullDisk;
        Inject(FillDisk("CRC.DB", c.budget));
        first = UpdateCrcDatabase(config_, true);
        testutil::WriteFile(afterFault, ReadFile(db_));
        testutil::WriteFile(tempAfterFault, ReadFile(TempFile()));
      }
      _exit(first == 113 ? UpdateCrcDatabase(config_, true) : 1);
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string(kAdding) + kAddFailed + kAdding);
    EXPECT_EQ(ReadFile(afterFault), original_);
    EXPECT_EQ(ReadFile(tempAfterFault), NotedBytes(values));
    EXPECT_EQ(ReadFile(db_), original_ + NotedBytes(values));
    EXPECT_FALSE(PathExists(TempFile()));
    CloseCrcDatabase();
  }
}

// The same through the driver: the pass file is written whole before the
// append fails, the run ends with 113 and writes no log entry, and the noted
// value waits in the temporary file.
TEST_F(FaultsTest, UploadWhoseAppendRunsOutOfSpaceEndsWith113) {
  RunResult r = ProcessGifUpload(FillDisk("CRC.DB", 2));
  EXPECT_EQ(r.exitCode, 113) << r.out;
  EXPECT_TRUE(Contains(r.out, std::string(kAdding) + kAddFailed)) << r.out;
  EXPECT_EQ(ReadFile(PassFile()), "(" + kMark + ")\n");
  ExpectMainFileAsBefore();
  EXPECT_EQ(ReadFile(TempFile()), NotedBytes({kGifCrc}));
  EXPECT_FALSE(PathExists(log_));
}

// ---- The temporary CRC file --------------------------------------------------------

struct TempFileCase {
  const char* what;
  size_t newValues;
  long budget;  // bytes the temporary file takes before the disk is full
  bool passed;
};

// The temporary file runs out of space while misses are noted: a passed
// upload appends nothing (a part of its values would pass for all of them)
// and keeps the file with whole records only; a failed one discards it.
TEST_F(FaultsTest, TemporaryFileOnAFullDiskIsNeverAppendedInPart) {
  const TempFileCase kCases[] = {
      {"full at once, passed", 2, 0, true},
      {"full inside the second record, passed", 2, 9, true},
      {"first block whole, second refused, passed", 1500, 6144, true},
      {"full inside the second block, passed", 1500, 6144 + 3, true},
      {"full inside the first block, failed", 1500, 100, false},
  };
  for (const TempFileCase& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(OpenCrcDatabase(config_, session_), 0);
    ASSERT_EQ(CreateTempCrcFile(run_), 0);
    std::vector<uint32_t> values = NewValues(c.newValues);
    RunResult r = RunInChild([&] {
      Inject(FillDisk("test3.CRC", c.budget));
      for (uint32_t v : values) LookupCrc(v);
      _exit(UpdateCrcDatabase(config_, c.passed));
    });
    ExpectMainFileAsBefore();
    if (c.passed) {
      EXPECT_EQ(r.exitCode, 113);
      EXPECT_EQ(r.out, std::string(kAdding) + kAddFailed);
      ASSERT_TRUE(PathExists(TempFile()));
      std::string kept = ReadFile(TempFile());
      EXPECT_EQ(kept.size() % kCrcRecordSize, 0u);
      EXPECT_LE(long(kept.size()), c.budget);
      EXPECT_EQ(kept, NotedBytes(values).substr(0, kept.size()));
    } else {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(PathExists(TempFile()));
    }
    unlink(TempFile().c_str());
    CloseCrcDatabase();
  }
}

// ---- Opens that are refused ----------------------------------------------------------

// The temporary CRC file cannot be made: 200 with its message logged, no
// result file (the stale ones are gone) and nothing added.
TEST_F(FaultsTest, TemporaryFileThatCannotBeOpenedEndsWith200) {
  for (int error : {EACCES, ENOSPC, EMFILE}) {
    SCOPED_TRACE(strerror(error));
    ASSERT_TRUE(testutil::WriteFile(PassFile(), "stale\n"));
    ASSERT_TRUE(testutil::WriteFile(FailFile(), "stale\n"));
    unlink(log_.c_str());
    RunResult r = ProcessGifUpload(FailOpen({"test3.CRC"}, error));
    EXPECT_EQ(r.exitCode, 200) << r.out;
    EXPECT_TRUE(Contains(r.out, kTempFailed)) << r.out;
    EXPECT_FALSE(PathExists(PassFile()));
    EXPECT_FALSE(PathExists(FailFile()));
    EXPECT_FALSE(PathExists(TempFile()));
    ExpectMainFileAsBefore();
    std::string log = ReadFile(log_);
    EXPECT_TRUE(log.size() > strlen(kTempFailed) &&
                log.compare(log.size() - strlen(kTempFailed), std::string::npos, kTempFailed) == 0)
        << log;
    CloseCrcDatabase();
  }
}

// Either database file refused at start-up: 113 with its message logged,
// and the other file is not left open.
TEST_F(FaultsTest, DatabaseFileThatCannotBeOpenedEndsWith113) {
  struct Case {
    std::string file;
    int error;
  };
  const Case kCases[] = {
      {"CRC.DB", EACCES}, {"CRC.DB", EMFILE}, {"CRC.IDX", EACCES}, {"CRC.IDX", EIO}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file + " " + strerror(c.error));
    unlink(log_.c_str());
    RunResult r = RunInChild([&] {
      Inject(FailOpen({c.file}, c.error));
      int code = OpenCrcDatabase(config_, session_);
      dprintf(STDOUT_FILENO, "database files left open: %d\n",
              DescriptorsOn("CRC.DB") + DescriptorsOn("CRC.IDX"));
      _exit(code);
    });
    EXPECT_EQ(r.exitCode, 113);
    EXPECT_EQ(r.out, std::string(kDbFailed) + "database files left open: 0\n");
    EXPECT_TRUE(Contains(ReadFile(log_), kDbFailed));
    ExpectMainFileAsBefore();
  }
}

// The log cannot be opened for the start-up error: three tries, the log
// error, and the run ends with 111.
TEST_F(FaultsTest, LogThatCannotBeOpenedAtStartUpEndsWith111) {
  RunResult r = RunInChild([&] {
    Inject(FailOpen({"CRC.IDX", "kav.log"}, EACCES));
    _exit(OpenCrcDatabase(config_, session_));
  });
  EXPECT_EQ(r.exitCode, 111);
  // What comes before the closing line.
  EXPECT_EQ(r.out.substr(0, r.out.find("\nKAVTEST ")),
            std::string(kDbFailed) + "ERROR: Unable to open/lock log file '" + Upper(log_) +
                "'.\n       Attempted 3 times.\n")
      << r.out;
  EXPECT_FALSE(PathExists(log_));
  ExpectMainFileAsBefore();
}

// The log refused for the upload entry: 111, with the result file and the
// database update already done.
TEST_F(FaultsTest, LogThatCannotBeOpenedForTheEntryEndsWith111) {
  RunResult r = ProcessGifUpload(FailOpen({"kav.log"}, EACCES));
  EXPECT_EQ(r.exitCode, 111) << r.out;
  EXPECT_TRUE(Contains(r.out, std::string(kAdding) + "ERROR: Unable to open/lock log file '" +
                                  Upper(log_) + "'.\n       Attempted 3 times.\n"))
      << r.out;
  EXPECT_EQ(ReadFile(PassFile()), "(" + kMark + ")\n");
  EXPECT_EQ(ReadFile(db_), original_ + NotedBytes({kGifCrc}));
  EXPECT_FALSE(PathExists(TempFile()));
  EXPECT_FALSE(PathExists(log_));
}

// ---- A lock that is never granted --------------------------------------------------

// Tries 20 to 50 ms apart over three seconds (on the test's clock), the last
// on the three-second mark, then 113: the pass file stands, nothing is
// appended, the temporary file stays with the noted value, no log entry.
TEST_F(FaultsTest, LockNeverGrantedEndsWith113AfterThreeSecondsOfTries) {
  FaultPlan plan;
  plan.lockRefused = true;
  plan.virtualClock = true;
  ASSERT_EQ(OpenCrcDatabase(config_, session_), 0);
  std::string upload = Upload("PIC.GIF");
  RunResult r = RunInChild([&] {
    Inject(plan);
    std::vector<char> path(upload.begin(), upload.end());
    path.push_back('\0');
    int code = ProcessUpload(run_, path.data());
    const std::vector<int64_t>& at = g_plan.lockTriedAt;
    int64_t shortest = 1000000, longest = 0;
    for (size_t i = 1; i + 1 < at.size(); ++i) {
      shortest = std::min(shortest, at[i] - at[i - 1]);
      longest = std::max(longest, at[i] - at[i - 1]);
    }
    dprintf(STDOUT_FILENO, "tries %d, from %lld to %lld ms, %lld to %lld ms apart\n",
            g_plan.lockTries, (long long)at.front(), (long long)at.back(), (long long)shortest,
            (long long)longest);
    _exit(code);
  });
  EXPECT_EQ(r.exitCode, 113) << r.out;
  size_t failed = r.out.find(kLockFailed);
  ASSERT_NE(failed, std::string::npos) << r.out;
  int reported = 0, tries = 0;
  long long first = -1, last = -1, shortest = -1, longest = -1;
  ASSERT_EQ(sscanf(r.out.c_str() + failed + strlen(kLockFailed),
                   "       Attempted %d times.\ntries %d, from %lld to %lld ms, %lld to %lld ms "
                   "apart\n",
                   &reported, &tries, &first, &last, &shortest, &longest),
            6)
      << r.out;
  EXPECT_EQ(reported, tries);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 3000);
  EXPECT_GE(shortest, 20);
  EXPECT_LE(longest, 50);
  EXPECT_GE(tries, 3000 / 50);
  EXPECT_LE(tries, 3000 / 20 + 2);
  EXPECT_FALSE(Contains(r.out, kAdding));
  EXPECT_EQ(ReadFile(PassFile()), "(" + kMark + ")\n");
  ExpectMainFileAsBefore();
  EXPECT_EQ(ReadFile(TempFile()), NotedBytes({kGifCrc}));
  EXPECT_FALSE(PathExists(log_));
}

// ---- Database files held at start-up ----------------------------------------------

// Another program holds a database file deny-read/write (on the test's
// clock): one line says the node waits; released within ten seconds, the
// database opens; held longer, the run ends with 113 at the ten-second mark.
// A file that is missing is not waited for.
TEST_F(FaultsTest, DatabaseHeldAtStartUpIsWaitedForTenSeconds) {
  struct Case {
    const char* what;
    std::string file;  // held deny-read/write by another open, or removed
    bool removed;
    int64_t releaseAtMs;
    int code;
    std::string out;
    int64_t endsAtMs;
  };
  const Case kCases[] = {
      {"main file released", "CRC.DB", false, 1500, 0, kHeldWait, 10000},
      {"index released", "CRC.IDX", false, 9900, 0, kHeldWait, 10000},
      {"main file held on", "CRC.DB", false, 60000, 113, std::string(kHeldWait) + kDbFailed, 10000},
      {"index held on", "CRC.IDX", false, 60000, 113, std::string(kHeldWait) + kDbFailed, 10000},
      {"index missing", "CRC.IDX", true, 0, 113, kDbFailed, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    unlink(log_.c_str());
    ASSERT_TRUE(testutil::WriteCrcDatabase(db_, idx_, kKnown));
    std::string path = c.file == "CRC.DB" ? db_ : idx_;
    if (c.removed) unlink(path.c_str());
    RunResult r = RunInChild([&] {
      FaultPlan plan;
      plan.virtualClock = true;
      plan.releaseAtMs = c.releaseAtMs;
      if (!c.removed) plan.holder = DosOpen(path.c_str(), kDosReadWrite, kDenyReadWrite);
      Inject(plan);
      int code = OpenCrcDatabase(config_, session_);
      if (code == 0 && LookupCrc(kKnown[1]) != 1) code = 99;
      dprintf(STDOUT_FILENO, "at %lld ms\n", (long long)g_plan.nowMs);
      _exit(code);
    });
    EXPECT_EQ(r.exitCode, c.code);
    size_t last = r.out.rfind("at ");
    ASSERT_NE(last, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, last), c.out);
    long long endedAt = -1;
    ASSERT_EQ(sscanf(r.out.c_str() + last, "at %lld ms", &endedAt), 1) << r.out;
    // Released: the try after the release opens it (tries 50 to 150 ms apart).
    if (c.code == 0) {
      EXPECT_GE(endedAt, c.releaseAtMs);
      EXPECT_LE(endedAt, std::min(c.releaseAtMs + 150, c.endsAtMs));
    } else {
      EXPECT_EQ(endedAt, c.endsAtMs);
    }
    EXPECT_EQ(Contains(ReadFile(log_), kDbFailed), c.code == 113);
  }
}

}  // namespace
