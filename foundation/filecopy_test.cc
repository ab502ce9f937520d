/*
 * Tests BufferedCopy with a 2048-byte disk buffer. A table of source and destination lengths
 * checks three things: the destination holds the source bytes followed by any tail of a longer old
 * destination, the source is unchanged, and both files end up closed. Failed opens, a disk that
 * fills part-way and failing reads must each give -1 with both files closed. Faults are injected
 * by replacing g_dosSys entries inside an inner ScopedSyscalls, whose scope ends before the
 * checks, so the checks run on the real calls.
 */
#include "foundation/filecopy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/diskbuffer.h"
#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"
#include "tests/syscalls.h"
#include "tests/testutil.h"

namespace {

// Small enough that every case spans several buffer fills: with 4096 bytes the copy reads 2048,
// 2048 and then 0, and only that short last read ends it.
constexpr uint32_t kBuffer = 2048;

// Bytes cycle through 23 values starting at `first`; 23 does not divide 2048, so a block written
// twice or at the wrong offset shows up as a mismatch.
std::string Pattern(size_t n, char first) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
  return s;
}

class BufferedCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = dir_ + "/SOURCE.DAT";
    destination_ = dir_ + "/DEST.DAT";
    ASSERT_EQ(AllocateDiskBuffer(kBuffer), 0);
  }

  static void Write(const std::string& path, const std::string& contents) {
    EXPECT_TRUE(testutil::WriteFile(path, contents)) << path;
  }

  testutil::ScratchDir scratch_;
  // Can use scratch_ here because scratch_ is declared, and so constructed, before dir_.
  std::string dir_ = scratch_.path();
  std::string source_, destination_;
  testutil::ScopedSyscalls syscalls_;  // the test's changes to g_dosSys end with it
};

struct CopyCase {
  const char* label;
  size_t sourceLength;
  bool destinationExists;
  size_t destinationLength;
};

TEST_F(BufferedCopyTest, CopiesWithoutShorteningTheDestination) {
  const CopyCase cases[] = {
      {"empty source, new destination", 0, false, 0},
      {"twice the buffer", 2 * kBuffer, false, 0},
      {"not a multiple of the buffer", 2 * kBuffer + 77, false, 0},
      {"over a shorter destination", 5000, true, 100},
      {"over a longer destination", 3000, true, 3 * kBuffer + 10},
      {"empty source over a longer destination", 0, true, 500},
  };
  for (const CopyCase& c : cases) {
    std::filesystem::remove(destination_);
    std::string source = Pattern(c.sourceLength, 'a');
    std::string old = Pattern(c.destinationLength, 'A');
    Write(source_, source);
    if (c.destinationExists) Write(destination_, old);

    ASSERT_EQ(BufferedCopy(source_.c_str(), destination_.c_str()), 0) << c.label;
    std::string expected = source;
    // For the longer destination case this is 3000 source bytes followed by old bytes 3000 to 6153
    // of the 6154 written.
    if (old.size() > source.size()) expected += old.substr(source.size());
    EXPECT_EQ(testutil::ReadFile(destination_), expected) << c.label;
    EXPECT_EQ(testutil::ReadFile(source_), source) << c.label;
    EXPECT_TRUE(testutil::FileClosed(source_) && testutil::FileClosed(destination_)) << c.label;
  }
}

TEST_F(BufferedCopyTest, FailedOpensGiveMinusOneAndCloseTheOther) {
  // The missing source fails the first open, so no destination is made; below, the missing
  // directory fails the second open after the source was opened, and the source must then be
  // closed.
  EXPECT_EQ(BufferedCopy(source_.c_str(), destination_.c_str()), -1);
  EXPECT_FALSE(std::filesystem::exists(destination_));

  Write(source_, Pattern(100, 'a'));
  std::string inMissingDir = dir_ + "/NODIR/DEST.DAT";
  EXPECT_EQ(BufferedCopy(source_.c_str(), inMissingDir.c_str()), -1);
  EXPECT_TRUE(testutil::FileClosed(source_));

  // Onto itself: the second open conflicts with the first, nothing changes.
  EXPECT_EQ(BufferedCopy(source_.c_str(), source_.c_str()), -1);
  EXPECT_EQ(testutil::ReadFile(source_), Pattern(100, 'a'));
  EXPECT_TRUE(testutil::FileClosed(source_));
}

// A disk that fills up after `g_writeRoom` bytes.
size_t g_writeRoom = 0;
ssize_t FullDiskWrite(int fd, const void* buf, size_t n) {
  if (g_writeRoom == 0) {
    errno = ENOSPC;
    return -1;
  }
  size_t part = n < g_writeRoom ? n : g_writeRoom;
  ssize_t written = kDosRealSyscalls.write(fd, buf, part);
  if (written > 0) g_writeRoom -= static_cast<size_t>(written);
  return written;
}

TEST_F(BufferedCopyTest, ShortWriteGivesMinusOneAndClosesBoth) {
  Write(source_, Pattern(3 * kBuffer, 'a'));
  // Room for 2148 bytes: the first 2048-byte block is written whole, leaving 100, and the second
  // write gets only 100 of 2048 bytes, a short write, so the destination keeps exactly the first
  // 2148 source bytes.
  g_writeRoom = kBuffer + 100;
  int result;
  {
    testutil::ScopedSyscalls fullDisk;
    g_dosSys.write = FullDiskWrite;
    result = BufferedCopy(source_.c_str(), destination_.c_str());
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(testutil::ReadFile(destination_), Pattern(kBuffer + 100, 'a'));
  EXPECT_TRUE(testutil::FileClosed(source_));
  EXPECT_TRUE(testutil::FileClosed(destination_));
}

TEST_F(BufferedCopyTest, ReadErrorGivesMinusOne) {
  Write(source_, Pattern(3 * kBuffer, 'a'));
  int result;
  {
    testutil::ScopedSyscalls failingReads;
    testutil::FailReadsAfter(1);
    result = BufferedCopy(source_.c_str(), destination_.c_str());
  }
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(testutil::FileClosed(source_));
  EXPECT_TRUE(testutil::FileClosed(destination_));
}

}  // namespace
