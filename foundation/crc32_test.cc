/*
 * Checks every CRC-32 method against a table-free bit-by-bit reference and against the byte table,
 * over many lengths, alignments and uneven pieces, and checks the value of files read through each
 * DiskBuffer size. It also covers the choice of method for the processor, and opens or reads that
 * fail. Methods the processor cannot run are skipped, either because Crc32SelectMethod refuses
 * them or because Crc32MethodSupported says no. TearDown puts the best method back, and
 * ScopedSyscalls undoes any change to the system calls, so no test leaves its setting to the next.
 */
#include "foundation/crc32.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "foundation/crc32_internal.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"
#include "tests/syscalls.h"
#include "tests/testutil.h"

namespace {

// This list also holds methods the processor may lack; every loop over it skips those that
// selection refuses.
const Crc32Method kAllMethods[] = {kCrc32Bytewise, kCrc32Slicing, kCrc32Clmul, kCrc32ClmulWide,
                                   kCrc32Clmul512};

// Each method's register function, for the methods this processor runs.
struct RawMethod {
  Crc32Method method;
  uint32_t (*raw)(uint32_t reg, const uint8_t* data, size_t n);
};
// The byte-wise method is left out here because the tests that use this table treat it as the
// reference.
const RawMethod kRawMethods[] = {{kCrc32Slicing, Crc32RawSlicing},
                                 {kCrc32Clmul, Crc32RawClmul},
                                 {kCrc32ClmulWide, Crc32RawClmulWide},
                                 {kCrc32Clmul512, Crc32RawClmul512}};

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> data(n);
  // Each byte is the low 8 bits of one generator output, so a seed always gives the same data.
  for (auto& b : data) b = static_cast<uint8_t>(random());
  return data;
}

// The reference: bit by bit, without any table.
uint32_t BitwiseCrc(const uint8_t* data, size_t n) {
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    reg ^= data[i];
    // 0u - (reg & 1) is all ones when the low bit is set and zero otherwise, so the reflected
    // polynomial is XORed in without a branch.
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1)));
  }
  // With the all-ones start and this final inversion, "123456789" gives the check value
  // 0xCBF43926.
  return ~reg;
}

class Crc32Test : public ::testing::Test {
 protected:
  // 16384 is the largest DiskBuffer size, the one FileCrc32 falls back to when it has no read
  // buffer of its own.
  void SetUp() override { ASSERT_EQ(AllocateDiskBuffer(16384), 0); }
  void TearDown() override { Crc32SelectMethod(Crc32BestMethod()); }

  std::string Write(const std::string& name, const std::vector<uint8_t>& data) {
    std::string path = dir_ + "/" + name;
    EXPECT_TRUE(testutil::WriteFile(path, std::string(data.begin(), data.end()))) << path;
    return path;
  }

  // FileCrc32, and a check that the file was closed again: a deny-read/write
  // open conflicts with any open left behind.
  uint32_t Crc(const std::string& path) {
    uint32_t crc = FileCrc32(path.c_str());
    EXPECT_TRUE(testutil::FileClosed(path)) << path << " was left open";
    return crc;
  }

  testutil::ScratchDir scratch_;
  // Members start up in the order they are declared, so scratch_ must stay above dir_.
  std::string dir_ = scratch_.path();
  testutil::ScopedSyscalls syscalls_;  // the test's changes to g_dosSys end with it
};

TEST_F(Crc32Test, CheckValueAndEmptyInEveryMethod) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  for (Crc32Method m : kAllMethods) {
    if (Crc32SelectMethod(m) != 0) continue;
    EXPECT_EQ(Crc32Update(0, digits, sizeof digits), 0xCBF43926u) << m;
    // A running value of 0 over no bytes stays 0, even when the data pointer is null.
    EXPECT_EQ(Crc32Update(0, nullptr, 0), 0u) << m;
    EXPECT_EQ(Crc(Write("DIGITS", {digits, digits + 9})), 0xCBF43926u) << m;
    EXPECT_EQ(Crc(Write("EMPTY", {})), 0u) << m;
  }
}

TEST_F(Crc32Test, ProcessorChoiceAndSelection) {
  EXPECT_TRUE(Crc32MethodSupported(kCrc32Bytewise));
  EXPECT_TRUE(Crc32MethodSupported(kCrc32Slicing));
  // The widest supported vector path is best; the byte-wise method is never chosen.
  Crc32Method best = Crc32MethodSupported(kCrc32Clmul512)    ? kCrc32Clmul512
                     : Crc32MethodSupported(kCrc32ClmulWide) ? kCrc32ClmulWide
                     : Crc32MethodSupported(kCrc32Clmul)     ? kCrc32Clmul
                                                             : kCrc32Slicing;
  EXPECT_EQ(Crc32BestMethod(), best);
  // The wide paths need the narrow one for their last bytes.
  if (Crc32MethodSupported(kCrc32ClmulWide) || Crc32MethodSupported(kCrc32Clmul512)) {
    EXPECT_TRUE(Crc32MethodSupported(kCrc32Clmul));
  }
  ASSERT_EQ(Crc32SelectMethod(kCrc32Slicing), 0);
  EXPECT_EQ(Crc32CurrentMethod(), kCrc32Slicing);
  // A refused selection must leave the current method as it was.
  if (!Crc32MethodSupported(kCrc32Clmul)) {
    EXPECT_EQ(Crc32SelectMethod(kCrc32Clmul), -1);
    EXPECT_EQ(Crc32CurrentMethod(), kCrc32Slicing);
  }
}

// Every method gives the bit-by-bit value for every length and alignment,
// with the running value carried across uneven pieces.
TEST_F(Crc32Test, MethodsMatchTheReferenceOverLengthsAndAlignments) {
  for (Crc32Method m : kAllMethods) {
    if (!Crc32MethodSupported(m)) std::printf("method %d not supported here, not tested\n", m);
  }
  const std::vector<uint8_t> data = RandomBytes(70000, 7);
  std::mt19937 random(11);
  std::vector<std::pair<size_t, size_t>> spans;  // offset, length
  // Each length from 0 to 1100 is tried once, at offset len % 16; for example, length 37 starts at
  // offset 5.
  for (size_t len = 0; len <= 1100; ++len) spans.push_back({len % 16, len});
  // The offset is below 64 and the length below 69000, so every span stays inside the 70000 bytes.
  for (int i = 0; i < 300; ++i) spans.push_back({random() % 64, random() % 69000});
  spans.push_back({0, data.size()});
  for (auto [offset, length] : spans) {
    const uint8_t* p = data.data() + offset;
    uint32_t expected = BitwiseCrc(p, length);
    // The raw functions neither invert on entry nor on exit, so the test passes all ones and
    // inverts the result.
    ASSERT_EQ(~Crc32RawBytewise(0xFFFFFFFFu, p, length), expected) << offset << "+" << length;
    ASSERT_EQ(~Crc32RawSlicing(0xFFFFFFFFu, p, length), expected) << offset << "+" << length;
    for (const RawMethod& m : kRawMethods) {
      if (!Crc32MethodSupported(m.method)) continue;
      ASSERT_EQ(~m.raw(0xFFFFFFFFu, p, length), expected)
          << "method " << m.method << " " << offset << "+" << length;
    }
    for (Crc32Method m : kAllMethods) {
      if (Crc32SelectMethod(m) != 0) continue;
      // The data is cut into unequal pieces, so that the running value must carry between them:
      // length 100 gives 33 bytes, then 67. Lengths below 3 make the first piece empty.
      size_t cut = length / 3;
      uint32_t crc = Crc32Update(0, p, cut);
      crc = Crc32Update(crc, p + cut, length - cut);
      ASSERT_EQ(crc, expected) << "method " << m << " " << offset << "+" << length;
    }
  }
}

// Every method against the byte-wise table for every length from 0 to 4096
// bytes at every offset within a 512-bit vector, and over long random
// buffers. The table's value of each length comes from one running pass.
TEST_F(Crc32Test, EveryMethodMatchesTheByteTableForEveryLengthAndAlignment) {
  const std::vector<uint8_t> data = RandomBytes(4096 + 64, 5);
  // Entry n is the uninverted register after the first n bytes. Each entry feeds one byte to the
  // entry before it, so one pass per offset fills all 4097 entries.
  std::vector<uint32_t> expected(4097);
  for (size_t offset = 0; offset < 64; ++offset) {
    const uint8_t* p = data.data() + offset;
    expected[0] = 0xFFFFFFFFu;
    for (size_t n = 1; n <= 4096; ++n)
      expected[n] = Crc32RawBytewise(expected[n - 1], p + n - 1, 1);
    for (const RawMethod& m : kRawMethods) {
      if (!Crc32MethodSupported(m.method)) continue;
      for (size_t n = 0; n <= 4096; ++n) {
        ASSERT_EQ(m.raw(0xFFFFFFFFu, p, n), expected[n])
            << "method " << m.method << " at " << offset << ", " << n << " bytes";
      }
    }
  }
  for (unsigned seed = 1; seed <= 3; ++seed) {
    // For seed 1 the length is 1049553 bytes, which leaves an uneven tail after the last full
    // vector step.
    const std::vector<uint8_t> long_ = RandomBytes((size_t{1} << 20) * seed + seed * 977, seed);
    uint32_t table = Crc32RawBytewise(0xFFFFFFFFu, long_.data(), long_.size());
    for (const RawMethod& m : kRawMethods) {
      if (!Crc32MethodSupported(m.method)) continue;
      EXPECT_EQ(m.raw(0xFFFFFFFFu, long_.data(), long_.size()), table)
          << "method " << m.method << ", " << long_.size() << " bytes";
    }
  }
}

// The value of a file is the in-memory value whatever the DiskBuffer size,
// also for files whose length is a multiple of the read unit (the last read
// returns 0 bytes) or around it.
TEST_F(Crc32Test, FileValueIsTheSameForEveryBufferSize) {
  // A length that is an exact multiple of kFileCrcReadUnit makes the last DosRead return 0 bytes;
  // HandleCrc32 still ends there, because 0 is less than the buffer size.
  const size_t lengths[] = {1,
                            9,
                            2047,
                            2048,
                            4096,
                            10000,
                            16384,
                            3 * 16384 + 5,
                            kFileCrcReadUnit - 1,
                            kFileCrcReadUnit,
                            kFileCrcReadUnit + 1,
                            2 * kFileCrcReadUnit,
                            3 * kFileCrcReadUnit + 517};
  const uint32_t buffers[] = {2048, 4096, 8192, 16384};
  for (size_t length : lengths) {
    std::vector<uint8_t> data = RandomBytes(length, static_cast<unsigned>(length));
    std::string path = Write("DATA.BIN", data);
    uint32_t expected = BitwiseCrc(data.data(), data.size());
    for (uint32_t buffer : buffers) {
      // Each call replaces the previous buffer with one of the new size.
      ASSERT_EQ(AllocateDiskBuffer(buffer), 0);
      for (Crc32Method m : kAllMethods) {
        if (Crc32SelectMethod(m) != 0) continue;
        EXPECT_EQ(Crc(path), expected) << length << " bytes, buffer " << buffer << ", method " << m;
      }
    }
  }
}

TEST_F(Crc32Test, FileThatCannotBeOpenedGivesAllOnes) {
  // DosOpen fails on a missing file, and that failure gives all ones.
  EXPECT_EQ(FileCrc32((dir_ + "/MISSING.DAT").c_str()), 0xFFFFFFFFu);
  // A directory opens but cannot be read.
  EXPECT_EQ(FileCrc32(dir_.c_str()), 0xFFFFFFFFu);
}

TEST_F(Crc32Test, ReadFailingInTheMiddleGivesAllOnesAndCloses) {
  // The file is longer than three read units, so the loop is still reading when the injected
  // failure starts.
  std::string path = Write("DATA.BIN", RandomBytes(3 * kFileCrcReadUnit + 10000, 3));
  uint32_t crc;
  {
    // The inner scope ends the injected failure before the file is read again.
    testutil::ScopedSyscalls failingReads;
    testutil::FailReadsAfter(2);
    crc = FileCrc32(path.c_str());
  }
  EXPECT_EQ(crc, 0xFFFFFFFFu);
  // The second read opens with deny-read/write, so an open left behind by the failed call would
  // conflict with it and this read would also give all ones.
  EXPECT_NE(Crc(path), 0xFFFFFFFFu);
}

}  // namespace
