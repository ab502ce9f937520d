/*
 * Checks the record helpers against hand-worked cases and random input: the exact output of the
 * exchange sort, including how it reorders equal CRC-32 values, the neighbour rule both into a
 * separate array and in place, and the byte layout of one encoded record.
 */
#include "ads/adsdb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Records = std::vector<AdRecord>;

// Compares field by field, since AdRecord has no equality operator of its own.
bool Same(const Records& a, const Records& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto& x, auto& y) {
           return x.crc == y.crc && x.size == y.size;
         });
}

// Prints the records as decimal (crc,size) pairs for the failure messages.
std::string Show(const Records& records) {
  std::string text;
  for (const AdRecord& r : records) {
    text += "(" + std::to_string(r.crc) + "," + std::to_string(r.size) + ")";
  }
  return text;
}

TEST(AdsSortTest, OrdersByCrcAndLeavesEqualCrcsAsTheExchangesDo) {
  struct Case {
    const char* what;
    Records in;
    Records sorted;  // worked out by hand, exchange by exchange
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one", {{7, 1}}, {{7, 1}}},
      {"new record smallest goes first", {{5, 1}, {9, 2}, {1, 3}}, {{1, 3}, {5, 1}, {9, 2}}},
      // i=0 swaps with j=1; i=1 swaps with j=3: the two 5s end up reversed.
      {"equal CRC values are not kept in input order",
       {{5, 10}, {3, 20}, {5, 30}, {3, 40}},
       {{3, 20}, {3, 40}, {5, 30}, {5, 10}}},
      // The new record (last) shares a CRC with a stored one of other size.
      {"equal CRC, new record behind",
       {{2, 1}, {4, 5}, {4, 6}, {4, 5}},
       {{2, 1}, {4, 5}, {4, 6}, {4, 5}}},
      {"unsigned comparison",
       {{0x80000000u, 1}, {0x7FFFFFFFu, 2}},
       {{0x7FFFFFFFu, 2}, {0x80000000u, 1}}},
  };
  for (const Case& c : cases) {
    Records got = c.in;
    // Only a strictly greater CRC-32 in front causes a swap, so the case {2,1},{4,5},{4,6},{4,5}
    // comes out unchanged.
    SortAdRecords(got.data(), got.size());
    EXPECT_TRUE(Same(got, c.sorted)) << c.what << ": " << Show(got);
  }
}

TEST(AdsSortTest, RandomInputsComeOutAscendingAndComplete) {
  // The fixed seed makes every round repeatable.
  std::mt19937 random(42);
  for (int round = 0; round < 50; ++round) {
    Records in(random() % 40);
    // The products wrap modulo 2^32 to eight distinct CRC-32 values. Together with three sizes
    // they make equal CRC-32 values common, and several of them lie at or above 0x80000000, so the
    // unsigned order is exercised.
    for (AdRecord& r : in) r = {uint32_t(random() % 8) * 0x30000000u, int32_t(random() % 3)};
    Records got = in;
    SortAdRecords(got.data(), got.size());
    EXPECT_TRUE(
        std::is_sorted(got.begin(), got.end(), [](auto& a, auto& b) { return a.crc < b.crc; }));
    // Packs both fields into one 64-bit key. The two sorted key lists are then equal exactly when
    // the sort kept every record, each as often as before.
    auto key = [](const AdRecord& r) { return uint64_t(r.crc) << 32 | uint32_t(r.size); };
    std::vector<uint64_t> a, b;
    for (auto& r : in) a.push_back(key(r));
    for (auto& r : got) b.push_back(key(r));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << "the sort lost or made records";
  }
}

TEST(AdsNeighbourTest, DropsOnlyRecordsEqualToTheOneBefore) {
  struct Case {
    const char* what;
    Records in;
    Records out;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"repeats collapse", {{1, 10}, {1, 10}, {1, 10}}, {{1, 10}}},
      {"same CRC, other size kept", {{1, 10}, {1, 20}}, {{1, 10}, {1, 20}}},
      {"same size, other CRC kept", {{1, 10}, {2, 10}}, {{1, 10}, {2, 10}}},
      // Only neighbours are compared: an equal record two places on stays.
      {"equal but not neighbours", {{1, 10}, {1, 20}, {1, 10}}, {{1, 10}, {1, 20}, {1, 10}}},
      {"runs in the middle", {{1, 1}, {2, 2}, {2, 2}, {3, 3}, {3, 3}}, {{1, 1}, {2, 2}, {3, 3}}},
  };
  for (const Case& c : cases) {
    // Starts at the input's length, the room the function needs, and is cut to the count it
    // returns.
    Records separate(c.in.size());
    separate.resize(DropRepeatedNeighbours(c.in.data(), c.in.size(), separate.data()));
    EXPECT_TRUE(Same(separate, c.out)) << c.what << ": " << Show(separate);
    // Passing the same array as input and output checks the in-place use that AddAdFile depends
    // on.
    Records inPlace = c.in;
    inPlace.resize(DropRepeatedNeighbours(inPlace.data(), inPlace.size(), inPlace.data()));
    EXPECT_TRUE(Same(inPlace, c.out)) << c.what << " (in place): " << Show(inPlace);
  }
}

TEST(AdsRecordTest, LittleEndianWithSignedSize) {
  uint8_t bytes[kAdRecordSize];
  EncodeAdRecord({0x11223344u, -2}, bytes);
  // In two's complement, -2 is 0xFFFFFFFE, stored low byte first as FE FF FF FF.
  const uint8_t expected[] = {0x44, 0x33, 0x22, 0x11, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, memcmp(bytes, expected, sizeof expected));
  AdRecord back = DecodeAdRecord(bytes);
  EXPECT_EQ(0x11223344u, back.crc);
  EXPECT_EQ(-2, back.size);
}

}  // namespace
