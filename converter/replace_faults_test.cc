// The last step of the conversion on a disk that fills up: a copy cut short
// must not stay under the database's name, while the whole converted file
// stays under its temporary name.
// CTest labels: fault
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "converter/replace.h"
#include "converter/upgrade.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos_syscalls.h"
#include "tests/syscalls.h"
#include "tests/testutil.h"

namespace {

// Writes to a file whose path ends in `g_fullName` stop after 10 bytes with a
// full disk.
const char* g_fullName = "";
ssize_t FillingWrite(int fd, const void* buf, size_t n) {
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  size_t tail = strlen(g_fullName);
  if (length > 0 && size_t(length) >= tail) {
    target[length] = '\0';
    if (strcmp(target + length - tail, g_fullName) == 0) {
      struct stat st;
      if (fstat(fd, &st) == 0 && st.st_size >= 10) {
        errno = ENOSPC;
        return -1;
      }
      return kDosRealSyscalls.write(fd, buf, n < 10 ? n : 10);
    }
  }
  return kDosRealSyscalls.write(fd, buf, n);
}

class ReplaceFaultTest : public testutil::ScratchTest {};

TEST_F(ReplaceFaultTest, CopyCutShortByAFullDiskLeavesNoPartOfItBehind) {
  const std::string db = "DB01" + std::string(600, 'r');
  const std::string idx = "DB01" + std::string(1036, 'i');
  struct Case {
    const char* full;  // the copy that meets the full disk
    bool dbInPlace;
    bool idxInPlace;
  };
  for (Case c : {Case{"/CRC.DB", false, true}, Case{"/CRC.IDX", true, false}}) {
    ASSERT_TRUE(testutil::WriteFile(scratch_.Path("KAVUPG.DB"), db));
    ASSERT_TRUE(testutil::WriteFile(scratch_.Path("KAVUPG.IDX"), idx));
    ASSERT_TRUE(testutil::WriteFile(scratch_.Path("CRC.DB"), "old values"));
    ASSERT_TRUE(testutil::WriteFile(scratch_.Path("CRC.IDX"), "old index"));
    std::string dir = scratch_.path();
    testutil::RunResult r = testutil::RunInChild([&] {
      if (chdir(dir.c_str()) != 0 || AllocateDiskBuffer(16384) != 0) _exit(90);
      UpgradeFiles files;
      ResetUpgradeFiles(files);
      snprintf(files.oldDbPath, sizeof files.oldDbPath, "CRC.DB");
      snprintf(files.oldIndexPath, sizeof files.oldIndexPath, "CRC.IDX");
      g_fullName = c.full;
      int result;
      {
        testutil::ScopedSyscalls fillingDisk;
        g_dosSys.write = FillingWrite;
        result = ReplaceOldFiles(files);
      }
      _exit(result == 0 ? 0 : 1);
    });
    EXPECT_EQ(r.exitCode, 1) << c.full;
    EXPECT_NE(r.out.find("   ERROR: Unable to copy"), std::string::npos) << r.out;
    // Each name holds the whole converted file or nothing.
    EXPECT_EQ(testutil::PathExists(scratch_.Path("CRC.DB")), c.dbInPlace) << c.full;
    EXPECT_EQ(testutil::PathExists(scratch_.Path("CRC.IDX")), c.idxInPlace) << c.full;
    if (c.dbInPlace) {
      EXPECT_TRUE(testutil::ReadFile(scratch_.Path("CRC.DB")) == db);
    }
    if (c.idxInPlace) {
      EXPECT_TRUE(testutil::ReadFile(scratch_.Path("CRC.IDX")) == idx);
    }
    // The temporary file of the failed copy stays whole.
    std::string kept = c.dbInPlace ? "KAVUPG.IDX" : "KAVUPG.DB";
    EXPECT_TRUE(testutil::ReadFile(scratch_.Path(kept)) == (c.dbInPlace ? idx : db));
    unlink(scratch_.Path(kept).c_str());
  }
}

}  // namespace
