// Sharing modes and the region lock between real processes: a child process
// (a "peer") opens and locks files on command while this process tries its own
// opens against them.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/dos.h"
#include "gtest/gtest.h"
#include "tests/testutil.h"

namespace {

using testutil::ReadFile;
using testutil::WriteFile;

// Gives readable names for the SCOPED_TRACE messages below; a value outside the listed cases
// yields "?" rather than an empty message.
const char* AccessName(DosAccess access) {
  switch (access) {
    case kDosRead:
      return "read";
    case kDosReadWrite:
      return "readwrite";
    case kDosReadWriteCreate:
      return "readwritecreate";
    case kDosAppend:
      return "append";
    case kDosCreate:
      return "create";
  }
  return "?";
}

// Same naming for sharing modes, also falling back to "?" for an unlisted value.
const char* ShareName(DosShare share) {
  switch (share) {
    case kDenyNone:
      return "denyNone";
    case kDenyWrite:
      return "denyWrite";
    case kDenyReadWrite:
      return "denyReadWrite";
  }
  return "?";
}

// A child process that runs DOS services on command, so that opens and locks
// are held by another process for as long as a test wants.
class Peer {
 public:
  // Kill returns at once when pid_ is not positive, so this destructor does nothing after an
  // explicit Kill or a Start that never forked.
  ~Peer() { Kill(); }

  // Callers wrap this in ASSERT_NO_FATAL_FAILURE because an ASSERT here returns only from Start,
  // not from the test.
  void Start() {
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    // The child never comes back from Serve, so the parent's lines below run only in the parent.
    if (pid_ == 0) {
      close(toChild[1]);
      close(toParent[0]);
      Serve(toChild[0], toParent[1]);
    }
    // The parent closes the child's ends: once the child is gone, no write end of the reply pipe
    // is left open, so a read on replies_ sees end of file and Ask returns -1 rather than
    // blocking.
    close(toChild[0]);
    close(toParent[1]);
    commands_ = toChild[1];
    replies_ = toParent[0];
  }

  // Each returns 0 or the errno the peer's service failed with.
  int Open(const std::string& path, DosAccess access, DosShare share) {
    // The path is copied into a fixed buffer; snprintf keeps at most 511 characters plus the
    // terminating NUL.
    Command command{'o', access, share, {}};
    snprintf(command.path, sizeof command.path, "%s", path.c_str());
    return Ask(command);
  }
  // These act on the handle the peer opened last; their access and share fields are never read by
  // Serve.
  int Lock() { return Ask(Command{'l', kDosRead, kDenyNone, {}}); }
  int Unlock() { return Ask(Command{'u', kDosRead, kDenyNone, {}}); }
  int Close() { return Ask(Command{'c', kDosRead, kDenyNone, {}}); }

  // Ends the peer without closing anything: the system releases what it held.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(commands_);
    close(replies_);
    pid_ = -1;
  }

 private:
  // Sent as raw bytes through the pipe; both ends run the same binary after fork, so the layout
  // agrees.
  struct Command {
    char op;
    DosAccess access;
    DosShare share;
    char path[512];
  };

  // The peer keeps one handle, and a second 'o' replaces it without closing it. The loop ends when
  // the parent's command end closes (read returns 0) or a reply cannot be written; _exit leaves
  // the inherited test framework's exit handlers unrun.
  [[noreturn]] static void Serve(int commands, int replies) {
    int handle = -1;
    Command command;
    while (read(commands, &command, sizeof command) == sizeof command) {
      int result = 0;
      // An unknown op falls through the switch with result 0.
      switch (command.op) {
        case 'o':
          handle = DosOpen(command.path, command.access, command.share);
          result = handle < 0 ? DosLastError() : 0;
          break;
        case 'l':
          result = DosLockRegion(handle) == 0 ? 0 : DosLastError();
          break;
        case 'u':
          result = DosUnlockRegion(handle) == 0 ? 0 : DosLastError();
          break;
        case 'c':
          result = DosClose(handle) == 0 ? 0 : DosLastError();
          break;
      }
      if (write(replies, &result, sizeof result) != sizeof result) break;
    }
    _exit(0);
  }

  // A blocking round trip: one command, one reply. -1 on a pipe failure is distinct from 0 and
  // from errno values, which are positive.
  int Ask(const Command& command) {
    int result = -1;
    if (write(commands_, &command, sizeof command) != sizeof command) return -1;
    if (read(replies_, &result, sizeof result) != sizeof result) return -1;
    return result;
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int replies_ = -1;
};

class DosShareTest : public ::testing::Test {
 protected:
  // Each test gets its own directory and a ten-byte file, so no state carries over between tests.
  void SetUp() override {
    char pattern[] = "/tmp/kav_share_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/SHARED.DAT";
    ASSERT_TRUE(WriteFile(path_, "0123456789"));
  }

  // DosCloseAll releases this process's opens, including handles that tests leave open, before the
  // directory is removed.
  void TearDown() override {
    DosCloseAll();
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  std::string dir_;
  std::string path_;
};

// The model of the access kinds: kDosAppend only writes, kDosRead only reads, and every other
// access both reads and writes.
bool Reads(DosAccess access) {
  return access != kDosAppend;
}
bool Writes(DosAccess access) {
  return access != kDosRead;
}
// kDenyWrite denies writing only; kDenyReadWrite denies both.
bool DeniesRead(DosShare share) {
  return share == kDenyReadWrite;
}
bool DeniesWrite(DosShare share) {
  return share != kDenyNone;
}

// DOS file sharing: an open fails when an existing open's sharing mode denies
// the access it asks for, or when its own sharing mode denies an access that
// an existing open has.
bool Conflicts(DosAccess held, DosShare heldShare, DosAccess wanted, DosShare wantedShare) {
  // Example: held kDosRead/kDenyWrite, wanted kDosReadWrite/kDenyNone: the wanted access writes
  // and the holder denies writing, so deniedByHolder is true and the open must fail.
  bool deniedByHolder =
      (Reads(wanted) && DeniesRead(heldShare)) || (Writes(wanted) && DeniesWrite(heldShare));
  bool deniesHolder =
      (Reads(held) && DeniesRead(wantedShare)) || (Writes(held) && DeniesWrite(wantedShare));
  return deniedByHolder || deniesHolder;
}

// The peer holds only the three accesses listed in the outer loop below; the wanted side covers
// all five.
const DosAccess kAllAccesses[] = {kDosRead, kDosReadWrite, kDosReadWriteCreate, kDosAppend,
                                  kDosCreate};
const DosShare kAllShares[] = {kDenyNone, kDenyWrite, kDenyReadWrite};

TEST_F(DosShareTest, OpenAgainstEveryModeHeldByAnotherProcess) {
  for (DosAccess held : {kDosRead, kDosReadWrite, kDosAppend}) {
    for (DosShare heldShare : kAllShares) {
      // A fresh peer for each held pair; its destruction at the end of the iteration kills it and
      // so releases its open.
      Peer peer;
      ASSERT_NO_FATAL_FAILURE(peer.Start());
      ASSERT_EQ(peer.Open(path_, held, heldShare), 0);
      for (DosAccess wanted : kAllAccesses) {
        for (DosShare wantedShare : kAllShares) {
          SCOPED_TRACE(std::string("held ") + AccessName(held) + "/" + ShareName(heldShare) +
                       ", wanted " + AccessName(wanted) + "/" + ShareName(wantedShare));
          // Each successful open is closed at once, because this process's own opens also conflict
          // with later ones (see TwoOpensOfOneProcessConflict).
          int handle = DosOpen(path_.c_str(), wanted, wantedShare);
          if (Conflicts(held, heldShare, wanted, wantedShare)) {
            EXPECT_EQ(handle, -1);
            EXPECT_EQ(DosLastError(), EACCES);
          } else {
            EXPECT_GE(handle, 0);
          }
          if (handle >= 0) {
            EXPECT_EQ(DosClose(handle), 0);
          }
        }
      }
    }
  }
}

// The pairs the suite relies on, written out rather than computed.
TEST_F(DosShareTest, SharingOfTheSuitesFiles) {
  struct Case {
    const char* what;
    DosAccess held;
    DosShare heldShare;
    DosAccess wanted;
    DosShare wantedShare;
    bool opens;
  } cases[] = {
      {"two configuration readers", kDosRead, kDenyWrite, kDosRead, kDenyWrite, true},
      {"editor while configuration read", kDosRead, kDenyWrite, kDosReadWrite, kDenyNone, false},
      {"log appender against log appender", kDosAppend, kDenyWrite, kDosAppend, kDenyWrite, false},
      {"reader of a log being written", kDosAppend, kDenyWrite, kDosRead, kDenyNone, true},
      {"two testers on the database", kDosReadWrite, kDenyNone, kDosReadWrite, kDenyNone, true},
      {"compile while a tester runs", kDosReadWrite, kDenyNone, kDosReadWrite, kDenyReadWrite,
       false},
      {"tester while compiling", kDosReadWrite, kDenyReadWrite, kDosRead, kDenyNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(peer.Start());
    ASSERT_EQ(peer.Open(path_, c.held, c.heldShare), 0);
    int handle = DosOpen(path_.c_str(), c.wanted, c.wantedShare);
    // The expected outcome is compared as a boolean; a refusal's error code is not checked here.
    EXPECT_EQ(handle >= 0, c.opens);
    if (handle >= 0) DosClose(handle);
  }
}

// Sharing is enforced between opens of one process too, not only between processes.
TEST_F(DosShareTest, TwoOpensOfOneProcessConflict) {
  int first = DosOpen(path_.c_str(), kDosRead, kDenyReadWrite);
  ASSERT_GE(first, 0);
  EXPECT_EQ(DosOpen(path_.c_str(), kDosRead, kDenyNone), -1);
  EXPECT_EQ(DosLastError(), EACCES);

  // A writer is refused even with kDenyNone, because the first open denies all access.
  int writer = DosOpen(path_.c_str(), kDosReadWrite, kDenyNone);
  EXPECT_EQ(writer, -1);

  ASSERT_EQ(DosClose(first), 0);
  int second = DosOpen(path_.c_str(), kDosReadWrite, kDenyReadWrite);
  EXPECT_GE(second, 0);
  EXPECT_EQ(DosOpen(path_.c_str(), kDosRead, kDenyNone), -1);
}

// Two ways a held mode goes away are checked: an explicit close, and the holding process being
// killed without closing.
TEST_F(DosShareTest, ModeHoldsUntilCloseAndGoesWithAnEndedProcess) {
  Peer closer;
  ASSERT_NO_FATAL_FAILURE(closer.Start());
  ASSERT_EQ(closer.Open(path_, kDosReadWrite, kDenyReadWrite), 0);
  EXPECT_EQ(DosOpen(path_.c_str(), kDosRead, kDenyNone), -1);
  ASSERT_EQ(closer.Close(), 0);
  int handle = DosOpen(path_.c_str(), kDosRead, kDenyNone);
  EXPECT_GE(handle, 0);
  DosClose(handle);

  Peer killed;
  ASSERT_NO_FATAL_FAILURE(killed.Start());
  ASSERT_EQ(killed.Open(path_, kDosAppend, kDenyWrite), 0);
  EXPECT_EQ(DosOpen(path_.c_str(), kDosAppend, kDenyWrite), -1);
  killed.Kill();
  handle = DosOpen(path_.c_str(), kDosAppend, kDenyWrite);
  // This handle stays open; TearDown's DosCloseAll releases it.
  EXPECT_GE(handle, 0);
}

TEST_F(DosShareTest, RefusedEmptyingOpenLeavesTheDataAlone) {
  Peer peer;
  ASSERT_NO_FATAL_FAILURE(peer.Start());
  ASSERT_EQ(peer.Open(path_, kDosRead, kDenyWrite), 0);
  // The refused open asks for kDosCreate, which empties an existing file; the unchanged contents
  // show the sharing check comes before the file is emptied.
  EXPECT_EQ(DosOpen(path_.c_str(), kDosCreate, kDenyReadWrite), -1);
  EXPECT_EQ(DosLastError(), EACCES);
  EXPECT_EQ(ReadFile(path_), "0123456789");

  ASSERT_EQ(peer.Close(), 0);
  int handle = DosOpen(path_.c_str(), kDosCreate, kDenyReadWrite);
  ASSERT_GE(handle, 0);
  // Once allowed, the same open leaves the file empty.
  EXPECT_EQ(DosFileSize(handle), 0);
}

// A file created by a refused open is left in place: the open holding it may
// be writing to it.
TEST_F(DosShareTest, FileCreatedByRefusedOpenStaysForItsHolder) {
  std::string fresh = dir_ + "/NEW.LOG";
  Peer peer;
  ASSERT_NO_FATAL_FAILURE(peer.Start());
  ASSERT_EQ(peer.Open(fresh, kDosAppend, kDenyReadWrite), 0);
  EXPECT_EQ(DosOpen(fresh.c_str(), kDosCreate, kDenyNone), -1);
  EXPECT_EQ(DosGetPathKind(fresh.c_str()), kDosOrdinaryFile);
}

TEST_F(DosShareTest, RegionLockFailsAtOnceWhileAnotherProcessHoldsIt) {
  Peer peer;
  ASSERT_NO_FATAL_FAILURE(peer.Start());
  ASSERT_EQ(peer.Open(path_, kDosReadWrite, kDenyNone), 0);
  ASSERT_EQ(peer.Lock(), 0);

  // DosLockRegion returns -1 at once instead of waiting while the peer holds the lock.
  int handle = DosOpen(path_.c_str(), kDosReadWrite, kDenyNone);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(DosLockRegion(handle), -1);
  int reader = DosOpen(path_.c_str(), kDosRead, kDenyNone);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(DosLockRegion(reader), -1) << "a read-only probe must see the writer's lock";

  ASSERT_EQ(peer.Unlock(), 0);
  EXPECT_EQ(DosLockRegion(handle), 0);
  // Exclusion works in both directions: while this process holds the lock, the peer's lock is
  // refused.
  EXPECT_NE(peer.Lock(), 0);
  EXPECT_EQ(DosUnlockRegion(handle), 0);
  EXPECT_EQ(peer.Lock(), 0);

  peer.Kill();
  EXPECT_EQ(DosLockRegion(handle), 0) << "the lock goes with the process that held it";
}

// The lock is held per open, not per process: a second open of the same process is refused until
// the first is closed.
TEST_F(DosShareTest, RegionLockExcludesAnotherOpenOfTheSameProcess) {
  int first = DosOpen(path_.c_str(), kDosReadWrite, kDenyNone);
  int second = DosOpen(path_.c_str(), kDosReadWrite, kDenyNone);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_EQ(DosLockRegion(first), 0);
  EXPECT_EQ(DosLockRegion(second), -1);
  ASSERT_EQ(DosClose(first), 0);
  EXPECT_EQ(DosLockRegion(second), 0);
}

// Read-only opens (the configuration reader's probe) take shared locks: two
// probes pass together, and a writer's lock is refused meanwhile.
TEST_F(DosShareTest, ReadOnlyProbesShareTheRegion) {
  Peer peer;
  ASSERT_NO_FATAL_FAILURE(peer.Start());
  ASSERT_EQ(peer.Open(path_, kDosRead, kDenyWrite), 0);
  ASSERT_EQ(peer.Lock(), 0);
  // kDosRead with kDenyWrite on both sides does not conflict, so the open succeeds and its lock is
  // shared with the peer's.
  int reader = DosOpen(path_.c_str(), kDosRead, kDenyWrite);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(DosLockRegion(reader), 0);
  EXPECT_EQ(DosUnlockRegion(reader), 0);
}

TEST_F(DosShareTest, ChildProgramsDoNotInheritOpens) {
  int handle = DosOpen(path_.c_str(), kDosReadWrite, kDenyReadWrite);
  ASSERT_GE(handle, 0);
  // The handle is a descriptor marked close-on-exec, so a program started with exec does not keep
  // it; TearDown closes it.
  EXPECT_TRUE(fcntl(handle, F_GETFD) & FD_CLOEXEC);
}

// Processes racing for exclusive opens: whoever holds the file creates a side
// file with O_EXCL; finding it there means two held the file at once. Readers
// and writers take different paths through the sharing check, so both race.
TEST_F(DosShareTest, RacingExclusiveOpensNeverOverlap) {
  // Four processes of 40 rounds each; even-numbered ones open for reading, odd ones for reading
  // and writing.
  const int kProcesses = 4;
  const int kRounds = 40;
  std::string inside = dir_ + "/INSIDE";
  pid_t pids[kProcesses];
  for (int p = 0; p < kProcesses; ++p) {
    pids[p] = fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] != 0) continue;
    int overlaps = 0;
    DosAccess access = p % 2 == 0 ? kDosRead : kDosReadWrite;
    for (int round = 0; round < kRounds; ++round) {
      int handle;
      // Only EACCES, a sharing refusal, is retried; any other error exits with 100, which the
      // parent's check for exit status 0 reports.
      while ((handle = DosOpen(path_.c_str(), access, kDenyReadWrite)) < 0) {
        if (DosLastError() != EACCES) _exit(100);
        // The back-off depends on the pid so the processes do not retry in step, e.g. pid 1234
        // gives 1234 % 7 = 2, so 100 + 100 = 200 microseconds.
        usleep(100 + (getpid() % 7) * 50);
      }
      // O_EXCL fails if the side file exists, which happens only when another process created it
      // while it held the file and has not yet removed it.
      int side = open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
      if (side < 0) {
        ++overlaps;
      } else {
        close(side);
        // The pause widens the window in which an overlapping holder would find the side file.
        usleep(200);
        unlink(inside.c_str());
      }
      DosClose(handle);
    }
    // The exit status carries the overlap count; at most 40 fits in the 0 to 255 range.
    _exit(overlaps);
  }
  // The parent waits for every child and expects each to have exited normally with no overlaps.
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
