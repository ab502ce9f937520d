#include "database/shellsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "database/kavdb_test_support.h"

namespace {

// The model works on its own record type; the two are moved across here.
std::vector<CrcRecord> ModelSort(const std::vector<CrcRecord>& records) {
  std::vector<kavdbtest::Rec> r;
  for (const CrcRecord& c : records) r.push_back({c.crc, c.month, c.flags});
  std::vector<CrcRecord> out;
  for (const kavdbtest::Rec& m : kavdbtest::ModelShellSort(r))
    out.push_back({m.crc, m.month, m.flags});
  return out;
}

bool Same(const CrcRecord& a, const CrcRecord& b) {
  return a.crc == b.crc && a.month == b.month && a.flags == b.flags;
}

void ExpectSame(const std::vector<CrcRecord>& got, const std::vector<CrcRecord>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(Same(got[i], want[i]))
        << "at " << i << ": " << got[i].crc << "/" << int(got[i].month) << " vs " << want[i].crc
        << "/" << int(want[i].month);
  }
}

std::vector<CrcRecord> Sorted(std::vector<CrcRecord> r) {
  ShellSortRecords(r.data(), uint32_t(r.size()));
  return r;
}

TEST(ShellSortTest, EqualValuesAreExchangedToo) {
  // Worked by hand: with two records the gaps are 3 then 1; at gap 1 the
  // first is not below the second, so the two change places even though
  // their CRC-32 values are equal. The later record ends up first.
  ExpectSame(Sorted({{5, 1, 0}, {5, 2, 0}}), {{5, 2, 0}, {5, 1, 0}});
  // Three equal values: gap 1 only; j=1 exchanges 0,1; j=2 exchanges 1,2 and
  // then 0,1: (a b c) -> (b a c) -> (b c a) -> (c b a).
  ExpectSame(Sorted({{7, 1, 0}, {7, 2, 0}, {7, 3, 0}}), {{7, 3, 0}, {7, 2, 0}, {7, 1, 0}});
}

TEST(ShellSortTest, EmptyAndSingle) {
  EXPECT_TRUE(Sorted({}).empty());
  ExpectSame(Sorted({{0xFFFFFFFF, 9, 1}}), {{0xFFFFFFFF, 9, 1}});
}

TEST(ShellSortTest, MatchesTheStepByStepSortOnManyShapes) {
  std::mt19937 rng(42);
  // Sizes around the gap boundaries 2^k - 1, and the full sort space.
  const uint32_t sizes[] = {2, 3, 4, 7, 8, 15, 16, 17, 31, 100, 1023, 1024, 1025, 5000, 65536};
  for (uint32_t n : sizes) {
    for (uint32_t range : {3u, 1000u, 0xFFFFFFFFu}) {
      // Long runs of equal values cost the sort (and its model) quadratic time.
      if (n > 5000 && range != 0xFFFFFFFFu) continue;
      std::vector<CrcRecord> r(n);
      for (uint32_t i = 0; i < n; ++i) {
        // Unsigned comparison matters: spread values over the top bit too.
        uint32_t v = range == 0xFFFFFFFFu ? uint32_t(rng()) : uint32_t(rng() % range) * 0x40000001u;
        r[i] = CrcRecord{v, uint8_t(i), uint8_t(i >> 8)};
      }
      std::vector<CrcRecord> got = Sorted(r);
      ExpectSame(got, ModelSort(r));
      ASSERT_TRUE(
          std::is_sorted(got.begin(), got.end(),
                         [](const CrcRecord& a, const CrcRecord& b) { return a.crc < b.crc; }))
          << "n=" << n;
    }
  }
}

TEST(ShellSortTest, AlreadySortedAndReversedInput) {
  std::vector<CrcRecord> up(3000), down(3000);
  for (uint32_t i = 0; i < 3000; ++i) {
    up[i] = CrcRecord{i * 1431655u, uint8_t(i), 0};
    down[i] = CrcRecord{0xFFFFFFFFu - i * 1431655u, uint8_t(i), 0};
  }
  ExpectSame(Sorted(up), ModelSort(up));
  ExpectSame(Sorted(down), ModelSort(down));
}

}  // namespace
