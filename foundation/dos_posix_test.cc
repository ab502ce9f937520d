// Files, listings, attributes, directories, dates and the console of the
// platform layer, and failures injected through g_dosSys.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"
#include "gtest/gtest.h"
#include "tests/syscalls.h"
#include "tests/testutil.h"

namespace {

using testutil::ReadFile;
using testutil::WriteFile;

// Fixture giving each test a fresh private directory under /tmp, the UTC zone and a ScopedSyscalls
// member, so any entry a test puts into g_dosSys is put back when the test ends, even without an
// inner scope.
class DosPosixTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX of the pattern in place, which is why dir_ is copied from the
  // pattern afterwards; TZ is pinned to UTC and tzset called so the local-time conversions in the
  // date tests do not depend on the host's zone.
  void SetUp() override {
    char pattern[] = "/tmp/kav_dos_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // DosCloseAll runs first so descriptors a test left open are gone before the tree is removed;
  // chmod -R restores the owner bits that tests strip (modes 0, 0500, 0555), otherwise rm -rf
  // could not descend; only rm's status reaches the assertion, because chmod's output is discarded
  // and the commands are joined by ';'.
  void TearDown() override {
    DosCloseAll();
    std::string command = "chmod -R u+rwx '" + dir_ + "' 2>/dev/null; rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Uses lstat, so a link reports its own mode and not its target's; keeps permission plus set-id
  // and sticky bits, and gives 0 when the path cannot be stat'ed.
  static mode_t ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  // Sets access and modification time alike to whole seconds; AT_SYMLINK_NOFOLLOW stamps a link
  // itself rather than its target.
  static void SetMtime(const std::string& path, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  std::string dir_;
  testutil::ScopedSyscalls syscalls_;  // the test's changes to g_dosSys end with it
};

// ---- Opens, reads and writes --------------------------------------------------

TEST_F(DosPosixTest, AccessModesCreateShortenAndAppendAsDeclared) {
  std::string path = Path("DATA.BIN");
  // Neither read-only nor read-write access creates a missing file; both fail with ENOENT.
  EXPECT_EQ(DosOpen(path.c_str(), kDosRead, kDenyNone), -1);
  EXPECT_EQ(DosLastError(), ENOENT);
  EXPECT_EQ(DosOpen(path.c_str(), kDosReadWrite, kDenyNone), -1);
  EXPECT_EQ(DosLastError(), ENOENT);

  int handle = DosOpen(path.c_str(), kDosReadWriteCreate, kDenyNone);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(DosWrite(handle, "abcdef", 6), 6);
  ASSERT_EQ(DosClose(handle), 0);

  // Reopening with create-without-truncate keeps the 6 bytes, and the write at position 0 replaces
  // only the first byte, giving "Xbcdef".
  handle = DosOpen(path.c_str(), kDosReadWriteCreate, kDenyNone);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(DosFileSize(handle), 6) << "never shortened";
  EXPECT_EQ(DosWrite(handle, "X", 1), 1);
  ASSERT_EQ(DosClose(handle), 0);
  EXPECT_EQ(ReadFile(path), "Xbcdef");

  // The seek back to 0 must not matter: append mode writes after the last byte, so the file
  // becomes 8 bytes long.
  handle = DosOpen(path.c_str(), kDosAppend, kDenyWrite);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(DosSeek(handle, 0, 0), 0);
  EXPECT_EQ(DosWrite(handle, "gh", 2), 2);
  ASSERT_EQ(DosClose(handle), 0);
  EXPECT_EQ(ReadFile(path), "Xbcdefgh") << "appends go to the end wherever the position is";

  // Plain create truncates an existing file to zero length.
  handle = DosOpen(path.c_str(), kDosCreate, kDenyReadWrite);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(DosFileSize(handle), 0);
  ASSERT_EQ(DosClose(handle), 0);

  std::string appended = Path("NEW.LOG");
  handle = DosOpen(appended.c_str(), kDosAppend, kDenyWrite);
  ASSERT_GE(handle, 0) << "append creates a missing file";
  EXPECT_EQ(DosClose(handle), 0);
}

TEST_F(DosPosixTest, ReadSeekSizeTruncate) {
  std::string path = Path("DATA.BIN");
  ASSERT_TRUE(WriteFile(path, "0123456789"));
  int handle = DosOpen(path.c_str(), kDosReadWrite, kDenyNone);
  ASSERT_GE(handle, 0);
  char buf[16] = {};
  EXPECT_EQ(DosRead(handle, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // Whence 0, 1 and 2 count from start, current position and end: -2 from the end of a 10-byte
  // file gives 8, leaving 2 bytes to read before a read of 0 marks the end; whence 7 is rejected
  // with -1.
  EXPECT_EQ(DosSeek(handle, -2, 2), 8);
  EXPECT_EQ(DosRead(handle, buf, sizeof buf), 2) << "a short count at the end";
  EXPECT_EQ(DosRead(handle, buf, sizeof buf), 0);
  EXPECT_EQ(DosSeek(handle, 3, 0), 3);
  EXPECT_EQ(DosSeek(handle, 2, 1), 5);
  EXPECT_EQ(DosSeek(handle, 0, 7), -1);
  EXPECT_EQ(DosTruncate(handle, 3), 0);
  EXPECT_EQ(DosFileSize(handle), 3);
  EXPECT_EQ(DosSync(handle), 0);
  EXPECT_EQ(DosClose(handle), 0);
  // A handle closed once is unknown afterwards, so a second close fails with EBADF.
  EXPECT_EQ(DosClose(handle), -1);
  EXPECT_EQ(DosLastError(), EBADF);
}

TEST_F(DosPosixTest, CloseAllClosesWhatIsStillOpen) {
  std::string path = Path("DATA.BIN");
  ASSERT_TRUE(WriteFile(path, "x"));
  int handles[3];
  for (int& handle : handles) {
    handle = DosOpen(path.c_str(), kDosRead, kDenyNone);
    ASSERT_GE(handle, 0);
  }
  // One handle is closed beforehand, so DosCloseAll must skip it without counting a failure; the
  // return value counts failed closes, 0 here.
  ASSERT_EQ(DosClose(handles[1]), 0);
  EXPECT_EQ(DosCloseAll(), 0);
  // The handles are checked as plain descriptors: F_GETFD fails once a descriptor is closed.
  for (int handle : handles) EXPECT_EQ(fcntl(handle, F_GETFD), -1);
  EXPECT_EQ(DosCloseAll(), 0) << "nothing left to close";
}

// ---- Failures injected through the system call table -----------------------

// An entry added to the table but not to the real calls would be a null
// pointer that only crashes when that call is first made.
TEST(DosSyscallTableTest, EveryRealEntryIsSet) {
  // Treats the table as a plain array of function pointers, which holds as long as each member is
  // one; the closing memcmp also requires g_dosSys to hold the real calls here, as this test has
  // no fixture to reset it.
  static_assert(sizeof(DosSyscalls) % sizeof(void (*)()) == 0);
  void (*entries[sizeof(DosSyscalls) / sizeof(void (*)())])();
  memcpy(entries, &kDosRealSyscalls, sizeof entries);
  for (size_t i = 0; i < std::size(entries); ++i) EXPECT_NE(entries[i], nullptr) << "entry " << i;
  EXPECT_EQ(memcmp(&g_dosSys, &kDosRealSyscalls, sizeof g_dosSys), 0);
}

// State of the injected calls (one test at a time uses them).
size_t g_writeBudget = 0;
// Counts every injected read; odd-numbered calls fail and even ones read, so the parity sets the
// alternation.
int g_readCalls = 0;
int g_closeCalls = 0;

// Writes at most 3 bytes a call and never past the remaining budget, then fails with ENOSPC. With
// a budget of 10 and 16 bytes asked, calls write 3, 3, 3 and 1 before failing, so DosWrite must
// keep looping on short writes and report the 10 written.
ssize_t WriteUntilDiskFull(int fd, const void* buf, size_t n) {
  if (g_writeBudget == 0) {
    errno = ENOSPC;
    return -1;
  }
  size_t now = n < g_writeBudget ? n : g_writeBudget;
  now = now > 3 ? 3 : now;  // partial writes too
  g_writeBudget -= now;
  return kDosRealSyscalls.write(fd, buf, now);
}

// Each odd-numbered call fails with EINTR and each even one reads a single byte, so 5 bytes take
// 10 calls; DosRead must retry interrupts and continue after short reads to fill the request.
ssize_t ReadOneByteAfterInterrupt(int fd, void* buf, size_t n) {
  if (++g_readCalls % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  return kDosRealSyscalls.read(fd, buf, n > 0 ? 1 : 0);
}

ssize_t ReadFailsWithIo(int, void*, size_t) {
  errno = EIO;
  return -1;
}

int OpenFailsWithTooManyFiles(const char*, int, mode_t) {
  errno = EMFILE;
  return -1;
}

// The static flag alternates, so calls 1, 3, 5 and so on fail with EINTR and the others reach the
// real open.
int OpenInterruptedOnce(const char* path, int flags, mode_t mode) {
  static bool interrupted = false;
  interrupted = !interrupted;
  if (interrupted) {
    errno = EINTR;
    return -1;
  }
  return kDosRealSyscalls.open(path, flags, mode);
}

// Stands in for fcntl; the test expects opens that take a sharing lock through it to fail with
// ENOLCK.
int LocksUnavailable(int, int, struct flock*) {
  errno = ENOLCK;
  return -1;
}

// Really closes the descriptor before reporting EIO, so the failure path leaks nothing and the
// counter shows how many closes were tried.
int CloseCountsAndFails(int fd) {
  ++g_closeCalls;
  kDosRealSyscalls.close(fd);
  errno = EIO;
  return -1;
}

int TruncateFails(int, off_t) {
  errno = EIO;
  return -1;
}

// Probes descriptors 0 to 1023 only; it is used to compare counts before and after opens that
// fail.
int OpenDescriptorCount() {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd) count += fcntl(fd, F_GETFD) != -1;
  return count;
}

TEST_F(DosPosixTest, WriteOnFullDiskGivesTheCountWritten) {
  int handle = DosOpen(Path("OUT.BIN").c_str(), kDosCreate, kDenyNone);
  ASSERT_GE(handle, 0);
  {
    // The inner scope restores the real write before DosClose, so the close and the read-back work
    // on the real file.
    testutil::ScopedSyscalls fullDisk;
    g_dosSys.write = WriteUntilDiskFull;
    g_writeBudget = 10;
    // Budget 10 split into 3+3+3+1, then ENOSPC: the count written is returned and the error kept
    // for DosLastError.
    EXPECT_EQ(DosWrite(handle, "0123456789abcdef", 16), 10);
    EXPECT_EQ(DosLastError(), ENOSPC);
    // With the budget at zero the first call fails, and with nothing written the result is -1
    // rather than 0.
    EXPECT_EQ(DosWrite(handle, "more", 4), -1) << "nothing written at all";
    EXPECT_EQ(DosLastError(), ENOSPC);
  }
  ASSERT_EQ(DosClose(handle), 0);
  EXPECT_EQ(ReadFile(Path("OUT.BIN")), "0123456789");
}

TEST_F(DosPosixTest, ReadRetriesInterruptsAndPartialReads) {
  ASSERT_TRUE(WriteFile(Path("IN.BIN"), "abcdefgh"));
  int handle = DosOpen(Path("IN.BIN").c_str(), kDosRead, kDenyNone);
  ASSERT_GE(handle, 0);
  // No inner scope: the fixture's ScopedSyscalls puts the real read back when the test ends.
  g_dosSys.read = ReadOneByteAfterInterrupt;
  char buf[16] = {};
  EXPECT_EQ(DosRead(handle, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  // From offset 5 only 3 bytes remain, so the call returns 3 after the injected reads reach the
  // end of file.
  EXPECT_EQ(DosRead(handle, buf, sizeof buf), 3);
  g_dosSys.read = ReadFailsWithIo;
  EXPECT_EQ(DosRead(handle, buf, sizeof buf), -1);
  EXPECT_EQ(DosLastError(), EIO);
}

TEST_F(DosPosixTest, FailedOpensReportTheirErrorAndLeaveNothingOpen) {
  std::string path = Path("DATA.BIN");
  ASSERT_TRUE(WriteFile(path, "keep"));
  // Descriptor count taken before the failures, to show below that a failed open closes what it
  // opened.
  int before = OpenDescriptorCount();

  {
    testutil::ScopedSyscalls tooManyFiles;
    g_dosSys.open = OpenFailsWithTooManyFiles;
    EXPECT_EQ(DosOpen(path.c_str(), kDosRead, kDenyNone), -1);
    EXPECT_EQ(DosLastError(), EMFILE);
  }
  {
    testutil::ScopedSyscalls noLocks;
    g_dosSys.fcntl = LocksUnavailable;
    // Read-write with no denial and read with write denied both expect ENOLCK, so both paths call
    // fcntl during the open.
    EXPECT_EQ(DosOpen(path.c_str(), kDosReadWrite, kDenyNone), -1);
    EXPECT_EQ(DosLastError(), ENOLCK);
    EXPECT_EQ(DosOpen(path.c_str(), kDosRead, kDenyWrite), -1);
    EXPECT_EQ(DosLastError(), ENOLCK);
  }
  {
    testutil::ScopedSyscalls failingTruncate;
    g_dosSys.ftruncate = TruncateFails;
    // Create with full denial fails when truncation fails; the descriptor count and the untouched
    // "keep" contents show the failure closed the file and changed nothing.
    EXPECT_EQ(DosOpen(path.c_str(), kDosCreate, kDenyReadWrite), -1);
    EXPECT_EQ(DosLastError(), EIO);
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
  EXPECT_EQ(ReadFile(path), "keep");
  // An open asking for the strictest sharing still succeeds, so none of the failed opens left
  // anything that would deny it.
  int handle = DosOpen(path.c_str(), kDosReadWrite, kDenyReadWrite);
  EXPECT_GE(handle, 0) << "no marks left behind by the failed opens";

  g_dosSys.open = OpenInterruptedOnce;
  // The first injected open is interrupted and the second reaches the real call, so success means
  // DosOpen retried after EINTR.
  int again = DosOpen(Path("OTHER.BIN").c_str(), kDosCreate, kDenyNone);
  EXPECT_GE(again, 0) << "an interrupted open is retried";
}

TEST_F(DosPosixTest, CloseAllCountsFailures) {
  ASSERT_TRUE(WriteFile(Path("A"), "a"));
  ASSERT_GE(DosOpen(Path("A").c_str(), kDosRead, kDenyNone), 0);
  ASSERT_GE(DosOpen(Path("A").c_str(), kDosRead, kDenyNone), 0);
  g_closeCalls = 0;
  g_dosSys.close = CloseCountsAndFails;
  // Both closes fail, and the result is the number of failures, 2, with the last error set to EIO.
  EXPECT_EQ(DosCloseAll(), 2);
  EXPECT_EQ(g_closeCalls, 2);
  EXPECT_EQ(DosLastError(), EIO);
  // A handle whose close failed is dropped all the same, so a second call finds nothing to close.
  EXPECT_EQ(DosCloseAll(), 0) << "a failed close is not tried again";
}

// ---- Listings and attributes ---------------------------------------------------

TEST_F(DosPosixTest, ListingHoldsOrdinaryFilesSortedByByte) {
  // WriteFile is given the name as content, so each file's size equals its name's length; B.TXT is
  // 5 bytes.
  for (const char* name : {"b.txt", "a.ZIP", ".hidden", "B.TXT", "\xE9t\xE9.doc"}) {
    ASSERT_TRUE(WriteFile(Path(name), name));
  }
  ASSERT_EQ(mkdir(Path("SUBDIR").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(Path(".dotdir").c_str(), 0700), 0);
  ASSERT_EQ(symlink("a.ZIP", Path("LINK.ZIP").c_str()), 0);
  ASSERT_EQ(symlink("SUBDIR", Path("LINKDIR").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("FIFO").c_str(), 0600), 0);

  std::vector<DosDirEntry> entries;
  // Only regular files are listed: the directories, both links and the FIFO are left out, while
  // dot names are kept.
  ASSERT_EQ(DosListFiles(dir_.c_str(), &entries), 0);
  std::vector<std::string> names;
  for (const DosDirEntry& entry : entries) names.push_back(entry.name);
  // Order is by raw byte, not by letter: '.' (0x2E) before 'B' (0x42) before 'a' (0x61), and the
  // name whose first byte is above 0x7F sorts last.
  EXPECT_EQ(names,
            (std::vector<std::string>{".hidden", "B.TXT", "a.ZIP", "b.txt", "\xE9t\xE9.doc"}));
  EXPECT_EQ(entries[1].size, 5);

  // On failure the vector is emptied, even though it held the previous listing.
  EXPECT_EQ(DosListFiles(Path("MISSING").c_str(), &entries), -1);
  EXPECT_EQ(DosLastError(), ENOENT);
  EXPECT_TRUE(entries.empty());
}

TEST_F(DosPosixTest, TreeListingHoldsEveryOrdinaryFileBelowWithoutFollowingLinks) {
  std::string outside = Path("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(outside + "/SECRET.TXT", "s"));
  ASSERT_EQ(mkdir(Path("tree").c_str(), 0700), 0);
  std::string deep = Path("tree");
  // 200 nested "D" directories, so names below are longer than 400 characters and the walk goes
  // 200 levels deep.
  for (int i = 0; i < 200; ++i) {
    deep += "/D";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  ASSERT_TRUE(WriteFile(deep + "/BOTTOM", "b"));
  ASSERT_EQ(mkdir(Path("tree/A").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(Path("tree/A/.dot").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(Path("tree/EMPTY").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(Path("tree/A/.dot/x"), "x"));
  ASSERT_TRUE(WriteFile(Path("tree/A.TXT"), "a"));
  ASSERT_TRUE(WriteFile(Path("tree/A/B.TXT"), "bb"));
  // Links to the root, to the parent, to a directory outside and to a file outside must all be
  // skipped, not followed; none of SECRET.TXT appears.
  ASSERT_EQ(symlink("/", Path("tree/ROOT").c_str()), 0);
  ASSERT_EQ(symlink("..", Path("tree/A/UP").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), Path("tree/OUT").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/SECRET.TXT").c_str(), Path("tree/A/LINK.TXT").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("tree/A/FIFO").c_str(), 0600), 0);
  // A folder its owner may not read is opened all the same.
  ASSERT_EQ(mkdir(Path("tree/LOCKED").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(Path("tree/LOCKED/IN"), "i"));
  ASSERT_EQ(chmod(Path("tree/LOCKED").c_str(), 0), 0);

  std::vector<DosDirEntry> entries;
  ASSERT_EQ(DosListTree(Path("tree").c_str(), &entries), 0);
  std::vector<std::string> names;
  for (const DosDirEntry& entry : entries) names.push_back(entry.name);
  std::string bottom;
  for (int i = 0; i < 200; ++i) bottom += "D/";
  // Names are relative to the listed root with '/' separators and sorted by byte, so "A.TXT"
  // precedes "A/.dot/x" because '.' (0x2E) sorts before '/' (0x2F); the empty directory, the FIFO
  // and the links add nothing.
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "A/.dot/x", "A/B.TXT", bottom + "BOTTOM",
                                             "LOCKED/IN"}));
  EXPECT_EQ(entries[2].size, 2);

  // Listing a subtree makes names relative to that subtree, so the file shows as just "x".
  ASSERT_EQ(DosListTree(Path("tree/A/.dot").c_str(), &entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "x");

  EXPECT_EQ(DosListTree(Path("MISSING").c_str(), &entries), -1);
  EXPECT_TRUE(entries.empty());
}

TEST_F(DosPosixTest, EntriesCarryDosDateTimeAndReadOnly) {
  std::string path = Path("FILE.DAT");
  ASSERT_TRUE(WriteFile(path, "12345"));
  SetMtime(path, 946684798);  // 1999-12-31 23:59:58 UTC
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);

  std::vector<DosDirEntry> entries;
  ASSERT_EQ(DosListFiles(dir_.c_str(), &entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  // DOS date word: years since 1980 from bit 9, month from bit 5, day in the low 5 bits;
  // 1999-12-31 gives 19, 12 and 31.
  EXPECT_EQ(entries[0].date, (19 << 9) | (12 << 5) | 31);
  // DOS time word: hour from bit 11, minute from bit 5, seconds halved in the low 5 bits, so 58
  // seconds is stored as 29.
  EXPECT_EQ(entries[0].time, (23 << 11) | (59 << 5) | 29);
  EXPECT_EQ(entries[0].attr, kDosAttrReadOnly);

  DosDirEntry found;
  ASSERT_EQ(DosFindFile(path.c_str(), &found), 0);
  // The found entry carries the base name only, not the directory part of the path.
  EXPECT_EQ(found.name, "FILE.DAT");
  EXPECT_EQ(found.size, 5);
  EXPECT_EQ(found.date, entries[0].date);
  EXPECT_EQ(found.attr, kDosAttrReadOnly);

  ASSERT_EQ(chmod(path.c_str(), 0464), 0);
  ASSERT_EQ(DosFindFile(path.c_str(), &found), 0);
  EXPECT_EQ(found.attr, 0) << "any write bit means writable";
}

TEST_F(DosPosixTest, FindFileAndPathKindDoNotFollowLinks) {
  ASSERT_TRUE(WriteFile(Path("FILE"), "x"));
  ASSERT_EQ(mkdir(Path("DIR").c_str(), 0700), 0);
  ASSERT_EQ(symlink("FILE", Path("LINK").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("FIFO").c_str(), 0600), 0);
  DosDirEntry found;
  // DosFindFile accepts only a regular file: a directory, a link to a regular file and a missing
  // path all give -1.
  EXPECT_EQ(DosFindFile(Path("DIR").c_str(), &found), -1);
  EXPECT_EQ(DosFindFile(Path("LINK").c_str(), &found), -1);
  EXPECT_EQ(DosFindFile(Path("NONE").c_str(), &found), -1);

  struct Case {
    const char* name;
    DosPathKind kind;
  } cases[] = {{"FILE", kDosOrdinaryFile}, {"DIR", kDosDirectory}, {"LINK", kDosOtherKind},
               {"FIFO", kDosOtherKind},    {"NONE", kDosMissing},  {"FILE/X", kDosMissing}};
  for (const Case& c : cases) EXPECT_EQ(DosGetPathKind(Path(c.name).c_str()), c.kind) << c.name;
}

TEST_F(DosPosixTest, DateWordsAreLocalTimeClampedToTheDosRange) {
  struct Case {
    const char* tz;
    int64_t when;
    uint16_t date;
    uint16_t time;
  } cases[] = {
      {"UTC", 946684799, (19 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
      {"EST5", 946695600, (19 << 9) | (12 << 5) | 31, (22 << 11)},  // 2000-01-01 03:00 UTC
      {"UTC", 315532800, (1 << 5) | 1, 0},                          // 1980-01-01 00:00
      {"UTC", 0, (1 << 5) | 1, 0},
      {"UTC", -300000000, (1 << 5) | 1, 0},
      {"UTC", 4354819199, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},  // 2107 end
      {"UTC", 4354819200, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},  // 2108
      {"UTC", INT64_C(1) << 60, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    uint16_t date = 0;
    uint16_t time = 0;
    DosDateTimeWords(c.when, &date, &time);
    EXPECT_EQ(date, c.date) << c.when;
    EXPECT_EQ(time, c.time) << c.when;
  }
  setenv("TZ", "EST5", 1);
  tzset();
  DosDateTime local;
  // DosLocalDateTime gives the same local moment as plain fields, with the full year rather than
  // an offset from 1980.
  DosLocalDateTime(946695600, &local);
  EXPECT_EQ(local.year, 1999);
  EXPECT_EQ(local.month, 12);
  EXPECT_EQ(local.day, 31);
  EXPECT_EQ(local.hour, 22);
  EXPECT_EQ(local.minute, 0);
}

TEST_F(DosPosixTest, ReadOnlyAttributeKeepsOtherBits) {
  struct Case {
    mode_t start;
    bool readOnly;
    mode_t after;
  } cases[] = {
      {0664, true, 0444},  {0755, true, 0555},  {0444, false, 0644},
      {0555, false, 0755}, {0600, false, 0600}, {0400, true, 0400},
  };
  std::string path = Path("FILE");
  ASSERT_TRUE(WriteFile(path, "x"));
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(path.c_str(), c.start), 0);
    EXPECT_EQ(DosSetReadOnly(path.c_str(), c.readOnly), 0);
    EXPECT_EQ(ModeOf(path), c.after) << std::oct << c.start;
  }
}

TEST_F(DosPosixTest, ReadOnlyAttributeNeverGoesThroughALink) {
  std::string target = Path("TARGET");
  ASSERT_TRUE(WriteFile(target, "x"));
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(symlink("TARGET", Path("LINK").c_str()), 0);
  // Refused with ELOOP on a link, and the target's mode stays 0644.
  EXPECT_EQ(DosSetReadOnly(Path("LINK").c_str(), true), -1);
  EXPECT_EQ(DosLastError(), ELOOP);
  EXPECT_EQ(ModeOf(target), 0644u);

  ASSERT_EQ(mkdir(Path("DIR").c_str(), 0755), 0);
  // A directory is refused too, and its mode is left as it was.
  EXPECT_EQ(DosSetReadOnly(Path("DIR").c_str(), true), -1);
  EXPECT_EQ(ModeOf(Path("DIR")), 0755u);
  EXPECT_EQ(DosSetReadOnly(Path("NONE").c_str(), false), -1);
  EXPECT_EQ(DosLastError(), ENOENT);
}

// ---- Directories ---------------------------------------------------------------

TEST_F(DosPosixTest, DirectoriesAreMadePrivateAndTheCurrentOneIsAbsolute) {
  std::string start;
  ASSERT_EQ(DosGetCurrentDirectory(&start), 0);
  std::string work = Path("temp3.kav");
  // umask is zeroed around the call, so the 0700 found afterwards is the mode DosMakeDirectory
  // asked for, not one narrowed by a mask.
  mode_t oldMask = umask(0);
  EXPECT_EQ(DosMakeDirectory(work.c_str()), 0);
  umask(oldMask);
  EXPECT_EQ(ModeOf(work), 0700u);
  EXPECT_EQ(DosMakeDirectory(work.c_str()), -1);
  EXPECT_EQ(DosLastError(), EEXIST);

  ASSERT_EQ(DosChangeDirectory(work.c_str()), 0);
  std::string here;
  EXPECT_EQ(DosGetCurrentDirectory(&here), 0);
  // Compared with realpath, which resolves any links in dir_, so the current directory is reported
  // absolute and with links resolved.
  char* real = realpath(work.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(here, real);
  free(real);
  ASSERT_EQ(DosChangeDirectory("/"), 0);
  EXPECT_EQ(DosGetCurrentDirectory(&here), 0);
  EXPECT_EQ(here, "/");
  // Goes back to the starting directory so later tests run where the process began.
  ASSERT_EQ(DosChangeDirectory(start.c_str()), 0);
  EXPECT_EQ(DosChangeDirectory(Path("NONE").c_str()), -1);

  ASSERT_TRUE(WriteFile(Path("OLD"), "data"));
  EXPECT_EQ(DosRenameFile(Path("OLD").c_str(), Path("NEW").c_str()), 0);
  EXPECT_EQ(ReadFile(Path("NEW")), "data");
  EXPECT_EQ(DosDeleteFile(Path("NEW").c_str()), 0);
  // The second delete fails because the file is already gone.
  EXPECT_EQ(DosDeleteFile(Path("NEW").c_str()), -1);
  EXPECT_EQ(DosRemoveDirectory(work.c_str()), 0);
}

TEST_F(DosPosixTest, EmptyDirectoryRemovesTheTreeButNothingOutside) {
  std::string outside = Path("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(outside + "/KEEP", "keep"));
  // The outside directory and file get narrow modes that are checked afterwards, so emptying the
  // tree must not change permissions on anything reached through DIRLINK or FILELINK.
  ASSERT_EQ(chmod(outside.c_str(), 0555), 0);
  ASSERT_TRUE(WriteFile(Path("OUTFILE"), "keep"));
  ASSERT_EQ(chmod(Path("OUTFILE").c_str(), 0444), 0);

  std::string work = Path("temp1.kav");
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(work + "/A.TXT", "a"));
  ASSERT_TRUE(WriteFile(work + "/.hidden", "h"));
  ASSERT_EQ(mkdir((work + "/SUB").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((work + "/SUB/DEEPER").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(work + "/SUB/DEEPER/Y", "y"));
  ASSERT_TRUE(WriteFile(work + "/SUB/.x", "x"));
  ASSERT_EQ(mkdir((work + "/RO").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(work + "/RO/Z", "z"));
  // RO (0500) and NOPERM (0) cannot have their entries removed as they stand, so DosEmptyDirectory
  // has to open them up to empty them.
  ASSERT_EQ(chmod((work + "/RO").c_str(), 0500), 0);
  ASSERT_EQ(mkdir((work + "/NOPERM").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(work + "/NOPERM/W", "w"));
  ASSERT_EQ(chmod((work + "/NOPERM").c_str(), 0), 0);
  ASSERT_EQ(symlink(outside.c_str(), (work + "/DIRLINK").c_str()), 0);
  ASSERT_EQ(symlink(Path("OUTFILE").c_str(), (work + "/FILELINK").c_str()), 0);
  ASSERT_EQ(mkfifo((work + "/FIFO").c_str(), 0600), 0);

  EXPECT_EQ(DosEmptyDirectory(work.c_str()), 0);
  // The directory itself stays and only its contents go; the rmdir below succeeds only if nothing
  // is left inside.
  EXPECT_EQ(DosGetPathKind(work.c_str()), kDosDirectory);
  EXPECT_EQ(rmdir(work.c_str()), 0) << "the directory is empty";
  EXPECT_EQ(ReadFile(outside + "/KEEP"), "keep");
  EXPECT_EQ(ModeOf(outside), 0555u);
  EXPECT_EQ(ModeOf(Path("OUTFILE")), 0444u);
}

// An archive may unpack directories that its owner may not read, search or
// write. Root passes every permission check, so the emptying runs in a child
// that has given up root for the owner of the tree.
TEST_F(DosPosixTest, EmptyDirectoryOpensUpLockedSubdirectoriesOfItsOwner) {
  const uid_t kOwner = 65534;
  std::string work = Path("temp5.kav");
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((work + "/RO").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((work + "/RO/INNER").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(work + "/RO/INNER/Z", "z"));
  ASSERT_TRUE(WriteFile(work + "/RO/Y", "y"));
  ASSERT_EQ(mkdir((work + "/CLOSED").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(work + "/CLOSED/W", "w"));
  ASSERT_TRUE(WriteFile(work + "/READONLY", "r"));
  bool root = geteuid() == 0;
  if (root) {
    // As root, the parent directory gets search permission for others and the tree is handed to
    // kOwner, so the child can still reach work once it drops root.
    ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
    std::string command =
        "chown -R " + std::to_string(kOwner) + ":" + std::to_string(kOwner) + " '" + work + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  ASSERT_EQ(chmod((work + "/READONLY").c_str(), 0), 0);
  ASSERT_EQ(chmod((work + "/RO/INNER").c_str(), 0500), 0);
  ASSERT_EQ(chmod((work + "/RO").c_str(), 0500), 0);
  ASSERT_EQ(chmod((work + "/CLOSED").c_str(), 0), 0);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is changed before the user, since after setuid the process can no longer change
    // its group; status 200 marks a failed drop.
    if (root && (setgid(kOwner) != 0 || setuid(kOwner) != 0)) _exit(200);
    if (access((work + "/CLOSED").c_str(), R_OK) == 0) _exit(201);  // still privileged
    // _exit skips the parent's cleanup handlers in the child; the exit status is 0 or the error
    // number from DosLastError, so the parent's assertion shows which error occurred.
    _exit(DosEmptyDirectory(work.c_str()) == 0 ? 0 : DosLastError());
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(rmdir(work.c_str()), 0) << "the directory is empty";
}

TEST_F(DosPosixTest, EmptyDirectoryRefusesALinkInPlaceOfTheDirectory) {
  std::string outside = Path("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(outside + "/KEEP", "keep"));
  ASSERT_EQ(symlink(outside.c_str(), Path("temp2.kav").c_str()), 0);
  // A link standing where the directory should be is refused, and nothing behind it is deleted.
  EXPECT_EQ(DosEmptyDirectory(Path("temp2.kav").c_str()), -1);
  EXPECT_EQ(ReadFile(outside + "/KEEP"), "keep");
  EXPECT_EQ(DosEmptyDirectory(Path("NONE").c_str()), -1);
  EXPECT_EQ(DosLastError(), ENOENT);
}

int UnlinkAtRefusesFiles(int dirfd, const char* path, int flags) {
  // Flags 0 means a file removal, not AT_REMOVEDIR, and the name is relative, so only the file
  // STUCK is refused; everything else is removed for real.
  if (flags == 0 && strcmp(path, "STUCK") == 0) {
    errno = EPERM;
    return -1;
  }
  return kDosRealSyscalls.unlinkat(dirfd, path, flags);
}

TEST_F(DosPosixTest, EmptyDirectoryReportsWhatStayed) {
  std::string work = Path("temp4.kav");
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((work + "/SUB").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(work + "/SUB/STUCK", "s"));
  ASSERT_TRUE(WriteFile(work + "/OTHER", "o"));
  {
    testutil::ScopedSyscalls refusedUnlinks;
    g_dosSys.unlinkat = UnlinkAtRefusesFiles;
    // One refused file makes the whole call fail with its EPERM, yet the walk does not stop at it.
    EXPECT_EQ(DosEmptyDirectory(work.c_str()), -1);
    EXPECT_EQ(DosLastError(), EPERM);
  }
  // OTHER is gone while STUCK, and so SUB holding it, remains.
  EXPECT_EQ(DosGetPathKind((work + "/OTHER").c_str()), kDosMissing) << "the rest is removed";
  EXPECT_EQ(DosGetPathKind((work + "/SUB/STUCK").c_str()), kDosOrdinaryFile);
}

// ---- Delay -------------------------------------------------------------------

void IgnoreAlarm(int) {}

TEST(DosDelayTest, PauseLastsItsTimeThroughSignals) {
  struct sigaction quiet {};
  quiet.sa_handler = IgnoreAlarm;  // no SA_RESTART: each tick interrupts the sleep
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGALRM, &quiet, &old), 0);
  // The timer fires every 7 ms after a first 7 ms, so a 100 ms pause is interrupted about 14
  // times.
  struct itimerval ticks {
    {0, 7000}, { 0, 7000 }
  };
  ASSERT_EQ(setitimer(ITIMER_REAL, &ticks, nullptr), 0);
  struct timespec start;
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  // DosDelay must sleep again for the time still left after each interruption; a single nanosleep
  // would return after about 7 ms.
  DosDelay(100);
  clock_gettime(CLOCK_MONOTONIC, &end);
  struct itimerval off {};
  // The timer is stopped and the old handler restored before the check, so the signals reach no
  // other test.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  int64_t elapsedNs =
      (end.tv_sec - start.tv_sec) * INT64_C(1000000000) + end.tv_nsec - start.tv_nsec;
  // Only a lower bound of 100 ms is checked, since scheduling may lengthen the pause.
  EXPECT_GE(elapsedNs, INT64_C(100000000));
}

// ---- Console ---------------------------------------------------------------------

// Runs `step` in a child whose standard output is a pipe, with KAV_CHARSET set
// to `charset` (unset when null); returns what the child wrote.
std::string CaptureChildOutput(const char* charset, void (*step)()) {
  // In a child, the environment and any g_dosSys change stay out of the test process, and the
  // child's standard output is a pipe.
  testutil::RunResult run = testutil::RunInChild([&] {
    if (charset != nullptr) {
      setenv("KAV_CHARSET", charset, 1);
    } else {
      unsetenv("KAV_CHARSET");
    }
    // Every child starts in a UTF-8 locale, so the pipe cases show that such a locale alone does
    // not turn on conversion when output is not a terminal.
    setenv("LC_ALL", "C.UTF-8", 1);
    step();
  });
  return run.out;
}

void WriteBoxText() {
  static const char kText[] = "\xC9\xCD\xBB 0.91\xE1\r\n";
  // sizeof counts the terminating NUL, which is left out of the write.
  DosConsoleWrite(kText, sizeof kText - 1);
}

void ClearAndTone() {
  DosClearScreen();
  DosTone(700, 250);
}

// On a pipe the bytes pass through unchanged unless KAV_CHARSET is "utf8"; "cp437" and an unset
// variable both leave them alone.
TEST(DosConsoleTest, TextIsConvertedOnlyWhenAsked) {
  const std::string cp437 = "\xC9\xCD\xBB 0.91\xE1\r\n";
  EXPECT_EQ(CaptureChildOutput(nullptr, WriteBoxText), cp437) << "a pipe gets the bytes";
  EXPECT_EQ(CaptureChildOutput("cp437", WriteBoxText), cp437);
  EXPECT_EQ(CaptureChildOutput("utf8", WriteBoxText), "\u2554\u2550\u2557 0.91\u00DF\r\n");
}

void WriteEveryByte() {
  char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  // 8 writes of all 256 byte values, 2048 bytes in all.
  for (int i = 0; i < 8; ++i) DosConsoleWrite(all, sizeof all);  // longer than one chunk
}

TEST(DosConsoleTest, ConversionKeepsControlsAndMapsEveryByte) {
  std::string out = CaptureChildOutput("utf8", WriteEveryByte);
  ASSERT_FALSE(out.empty());
  std::string expected;
  for (int i = 0; i < 0x80; ++i) expected.push_back(static_cast<char>(i));
  // Bytes below 0x80, control characters included, come out unchanged and in place.
  EXPECT_EQ(out.substr(0, 0x80), expected);
  EXPECT_NE(out.find("\u2500"), std::string::npos);  // 0xC4
  EXPECT_NE(out.find("\u00C7"), std::string::npos);  // 0x80
  EXPECT_NE(out.find("\u00A0"), std::string::npos);  // 0xFF
  // Every 256-byte write converts alike, wherever the output chunks break.
  size_t one = out.size() / 8;
  // The output divides evenly into 8 equal parts, so each write converts the same way with no
  // state carried between writes.
  EXPECT_EQ(out.size(), one * 8);
  for (size_t i = 1; i < 8; ++i) EXPECT_EQ(out.substr(i * one, one), out.substr(0, one));
}

TEST(DosConsoleTest, ScreenClearAndToneWriteNothingOnAPipe) {
  // On a pipe neither the screen clear nor the tone writes anything, whatever the charset.
  EXPECT_EQ(CaptureChildOutput(nullptr, ClearAndTone), "");
  EXPECT_EQ(CaptureChildOutput("utf8", ClearAndTone), "");
}

// Reports every descriptor as a terminal.
int AlwaysATerminal(int) {
  return 1;
}

// With standard output taken for a terminal, the escapes and the bell are
// written, and a UTF-8 locale turns on the conversion.
void ClearToneAndTextOnTerminal() {
  // Changed inside the child only, so the parent's table is untouched.
  g_dosSys.isatty = AlwaysATerminal;
  ClearAndTone();
  WriteBoxText();
}

TEST(DosConsoleTest, TerminalGetsEscapesBellAndUtf8) {
  // On a terminal the clear writes reset attributes, white on black, erase display and cursor
  // home, then the tone writes a bell; with no KAV_CHARSET the UTF-8 locale turns conversion on.
  EXPECT_EQ(CaptureChildOutput(nullptr, ClearToneAndTextOnTerminal),
            "\x1b[0m\x1b[37;40m\x1b[2J\x1b[H\a\u2554\u2550\u2557 0.91\u00DF\r\n");
  // An explicit "cp437" keeps the bytes unchanged even on a terminal with a UTF-8 locale.
  EXPECT_EQ(CaptureChildOutput("cp437", ClearToneAndTextOnTerminal),
            "\x1b[0m\x1b[37;40m\x1b[2J\x1b[H\a\xC9\xCD\xBB 0.91\xE1\r\n");
}

void TerminalWithPlainLocale() {
  g_dosSys.isatty = AlwaysATerminal;
  // The locale is switched to "C" after CaptureChildOutput set UTF-8 and before anything is
  // written.
  setenv("LC_ALL", "C", 1);
  WriteBoxText();
}

TEST(DosConsoleTest, TerminalWithoutUtf8LocaleGetsTheBytes) {
  // A terminal in a non-UTF-8 locale gets the bytes unchanged.
  EXPECT_EQ(CaptureChildOutput(nullptr, TerminalWithPlainLocale), "\xC9\xCD\xBB 0.91\xE1\r\n");
}

}  // namespace
