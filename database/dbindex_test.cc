/*
 * Checks IndexBuilder against a model computed straight from the index's definition, over cases of
 * absent and present top bytes, plus one hand-worked set of offsets.
 */
#include "database/dbindex.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The index by its definition: entry b is the offset of the first record
// whose top byte is b; without one, entry b - 1; entry 0 is 4 without one.
CrcIndex ModelIndex(const std::vector<uint32_t>& sortedCrcs) {
  CrcIndex index;
  for (int b = 0; b < kIndexEntries; ++b) {
    // Unless a record has top byte b, the entry carries the one before it; entry 0 falls back to
    // 4, the first record's offset.
    uint32_t value = b == 0 ? 4 : index.entry[b - 1];
    for (size_t i = 0; i < sortedCrcs.size(); ++i) {
      if (int(sortedCrcs[i] >> 24) == b) {
        // Record i sits at 4 + 6 i; the first match wins because the list is sorted.
        value = uint32_t(4 + 6 * i);
        break;
      }
    }
    index.entry[b] = value;
  }
  index.tailOffset = uint32_t(4 + 6 * sortedCrcs.size());
  return index;
}

CrcIndex Build(const std::vector<uint32_t>& crcs) {
  IndexBuilder builder;
  StartIndex(&builder);
  for (uint32_t c : crcs) IndexRecord(&builder, c);
  CrcIndex index;
  FinishIndex(&builder, &index);
  return index;
}

TEST(DbIndexTest, FollowsTheTopByteRule) {
  struct Case {
    const char* name;
    std::vector<uint32_t> crcs;
  } cases[] = {
      {"empty database", {}},
      {"first top byte 05", {0x05000000, 0x05FFFFFF, 0x07000001}},
      {"top byte 00 present", {0x00000000, 0x00000001, 0x01000000}},
      {"no top byte FF", {0x10000000, 0x80000000, 0xFE123456}},
      {"only top byte FF", {0xFF000000, 0xFFFFFFFF}},
      {"one record each", {0x00000001, 0x01000001, 0x02000001, 0xFF000001}},
  };
  for (const Case& c : cases) {
    CrcIndex want = ModelIndex(c.crcs);
    CrcIndex got = Build(c.crcs);
    for (int b = 0; b < kIndexEntries; ++b) {
      ASSERT_EQ(got.entry[b], want.entry[b]) << c.name << " entry " << b;
    }
    EXPECT_EQ(got.tailOffset, want.tailOffset) << c.name;
  }
}

TEST(DbIndexTest, NamedEntries) {
  CrcIndex empty = Build({});
  for (int b = 0; b < kIndexEntries; ++b) EXPECT_EQ(empty.entry[b], 4u);
  EXPECT_EQ(empty.tailOffset, 4u);

  // Records land at 4, 10 and 16: entries 0 to 5 stay 4, entries 6 to 0x1F are 10, entries from
  // 0x20 on are 16, and the tail is 22.
  CrcIndex five = Build({0x05000000, 0x06000000, 0x20000000});
  for (int b = 0; b <= 5; ++b) EXPECT_EQ(five.entry[b], 4u) << b;
  EXPECT_EQ(five.entry[6], 10u);
  EXPECT_EQ(five.entry[0x1F], 10u);
  EXPECT_EQ(five.entry[0x20], 16u);
  EXPECT_EQ(five.entry[0xFF], 16u);  // no top byte FF: the last set entry
  EXPECT_EQ(five.tailOffset, 22u);
}

}  // namespace
