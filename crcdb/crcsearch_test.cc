#include "crcdb/crcsearch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <set>

#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"
#include "tests/crcdbfiles.h"
#include "tests/syscalls.h"
#include "tests/testutil.h"

namespace {

using testutil::IndexFor;
using testutil::MainDbBytes;
using testutil::Records;

// A main database file in a scratch directory, open as the tester holds it,
// searched with the index the test gives.
class CrcSearchTest : public testutil::ScratchTest {
 protected:
  void TearDown() override { Close(); }

  void Open(const std::string& bytes, const CrcIndex& index) {
    Close();
    path_ = scratch_.Path("CRC.DB");
    ASSERT_TRUE(testutil::WriteFile(path_, bytes));
    handle_ = DosOpen(path_.c_str(), kDosReadWrite, kDenyNone);
    ASSERT_GE(handle_, 0);
    CrcSearchStart(handle_, index);
  }

  void Close() {
    CrcSearchStop();
    if (handle_ >= 0) DosClose(handle_);
    handle_ = -1;
  }

  // Appends raw bytes as another node would, through a descriptor of its own.
  void Append(const std::string& bytes) {
    int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
  }

  // Asks CrcSearchFind enough times to pass the calls it answers by scanning.
  void WarmUp() {
    for (int i = 0; i <= kCrcSearchScanCalls; ++i) CrcSearchFind(0x12345678);
  }

  std::string path_;
  int handle_ = -1;
  testutil::ScopedSyscalls syscalls_;  // the test's changes to g_dosSys end with it
};

std::string RecordBytes(const std::vector<CrcRecord>& records) {
  return MainDbBytes(records).substr(4);
}

// Cases of the lookup rule on small compiled databases.
struct RuleCase {
  const char* name;
  std::vector<uint32_t> sorted;
  std::vector<uint32_t> tail;
  uint32_t crc;
  int found;
};

TEST_F(CrcSearchTest, FollowsTheLookupRule) {
  const std::vector<uint32_t> kSorted = {0x00000005, 0x10000001, 0x10000005, 0x20000000,
                                         0x7FFFFFFF};
  const RuleCase kCases[] = {
      {"empty database", {}, {}, 0x10000001, 0},
      {"empty database, value 0", {}, {}, 0, 0},
      {"first record", kSorted, {}, 0x00000005, 1},
      {"inside a bucket", kSorted, {}, 0x10000005, 1},
      {"between two records of a bucket", kSorted, {}, 0x10000003, 0},
      {"top byte without records", kSorted, {}, 0x15000000, 0},
      {"first record of a bucket", kSorted, {}, 0x20000000, 1},
      {"last record of the sorted part", kSorted, {}, 0x7FFFFFFF, 1},
      {"greater than every record", kSorted, {}, 0xFFFFFFFF, 0},
      {"greater than every record, in the tail", kSorted, {0x90000000, 0xFFFFFFFF}, 0xFFFFFFFF, 1},
      {"only in the tail", kSorted, {0x30000000, 0x10000003}, 0x10000003, 1},
      {"in both parts", kSorted, {0x10000005}, 0x10000005, 1},
      {"tail of an empty sorted part", {}, {0x00000000, 0x44444444}, 0, 1},
      {"repeated in the tail", kSorted, {0x55555555, 0x55555555}, 0x55555555, 1},
  };
  for (const RuleCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<CrcRecord> all = Records(c.sorted);
    for (const CrcRecord& r : Records(c.tail, 3, 1)) all.push_back(r);
    Open(MainDbBytes(all), IndexFor(c.sorted));
    EXPECT_EQ(CrcSearchScan(c.crc), c.found);
    for (int i = 0; i < kCrcSearchScanCalls + 3; ++i) EXPECT_EQ(CrcSearchFind(c.crc), c.found);
  }
}

TEST_F(CrcSearchTest, NoDatabaseFindsNothing) {
  EXPECT_EQ(CrcSearchScan(0), 0);
  EXPECT_EQ(CrcSearchFind(0), 0);
}

// Random compiled databases: every answer matches the set of stored values,
// before and after the kept structures are built. Values crowd into a few top
// bytes so that most index entries repeat the one before them.
TEST_F(CrcSearchTest, AgreesWithTheStoredValues) {
  std::mt19937 random(20260512);
  for (size_t sortedCount : {size_t(0), size_t(1), size_t(700), size_t(5000)}) {
    for (size_t tailCount : {size_t(0), size_t(1), size_t(400)}) {
      SCOPED_TRACE(testing::Message() << sortedCount << " sorted, " << tailCount << " tail");
      auto value = [&] {
        uint32_t top = std::array<uint32_t, 5>{0x00, 0x01, 0x7F, 0xC3, 0xFF}[random() % 5];
        return top << 24 | (random() & 0xFFFFFF);
      };
      std::set<uint32_t> sortedSet;
      while (sortedSet.size() < sortedCount) sortedSet.insert(value());
      std::vector<uint32_t> sorted(sortedSet.begin(), sortedSet.end());
      std::vector<uint32_t> tail;
      for (size_t i = 0; i < tailCount; ++i) tail.push_back(value());
      std::vector<CrcRecord> all = Records(sorted);
      for (const CrcRecord& r : Records(tail, 7, 1)) all.push_back(r);
      Open(MainDbBytes(all), IndexFor(sorted));

      std::set<uint32_t> stored(sorted.begin(), sorted.end());
      stored.insert(tail.begin(), tail.end());
      std::vector<uint32_t> queries = {0, 1, 0xFFFFFFFF, 0x00FFFFFF, 0x7F000000};
      for (uint32_t v : stored) {
        queries.push_back(v);
        queries.push_back(v + 1);
        queries.push_back(v - 1);
      }
      for (int i = 0; i < 2000; ++i) queries.push_back(value());
      std::shuffle(queries.begin(), queries.end(), random);
      for (uint32_t q : queries) {
        ASSERT_EQ(CrcSearchFind(q), stored.count(q) ? 1 : 0) << std::hex << q;
      }
      for (size_t i = 0; i < 50 && i < queries.size(); ++i) {
        ASSERT_EQ(CrcSearchScan(queries[i]), stored.count(queries[i]) ? 1 : 0);
      }
    }
  }
}

// Damaged databases: whatever the scan answers, the kept structures answer
// too. Queries include the value of every 4-byte window of the file, so that a
// scan reading records off their boundaries is matched as well.
struct DamageCase {
  const char* name;
  std::function<void(std::vector<CrcRecord>&, CrcIndex&, std::string&)> damage;
};

TEST_F(CrcSearchTest, DamagedDatabasesGiveTheScansAnswer) {
  std::mt19937 random(7);
  std::set<uint32_t> sortedSet;
  while (sortedSet.size() < 300) sortedSet.insert(uint32_t(random()) & 0x0FFFFFFF);
  while (sortedSet.size() < 400) sortedSet.insert(uint32_t(random()) | 0xE0000000);
  const std::vector<uint32_t> kSorted(sortedSet.begin(), sortedSet.end());
  const std::vector<uint32_t> kTail = {0x05000000, kSorted[10], 0xFFFFFFFF, 0x0};

  const DamageCase kCases[] = {
      {"undamaged", [](auto&, auto&, auto&) {}},
      {"two records out of order",
       [](auto& records, auto&, auto&) { std::swap(records[20], records[25]); }},
      {"a record out of order in a later bucket",
       [](auto& records, auto&, auto&) { records[305].crc = 0x01000000; }},
      {"the first record of a bucket lowered into the bucket before",
       [](auto& records, auto&, auto&) {
         auto first = std::find_if(records.begin(), records.end(),
                                   [](const CrcRecord& r) { return r.crc >> 24 == 0x06; });
         first->crc = 0x05FFFFFF;
       }},
      {"entry off a record boundary", [](auto&, auto& index, auto&) { index.entry[3] += 3; }},
      {"entry past the first record of its group",
       [](auto&, auto& index, auto&) { index.entry[0x05] += 6; }},
      {"entries decreasing", [](auto&, auto& index, auto&) { index.entry[0x08] = 4; }},
      {"entry beyond the tail offset",
       [](auto&, auto& index, auto&) { index.entry[0xE5] = index.tailOffset + 12; }},
      {"tail offset off a record boundary",
       [](auto&, auto& index, auto&) { index.tailOffset -= 2; }},
      {"tail offset inside the sorted part",
       [](auto&, auto& index, auto&) { index.tailOffset -= 600; }},
      {"tail offset beyond the end of the file",
       [](auto&, auto& index, auto&) { index.tailOffset += 6000; }},
      {"trailing partial record", [](auto&, auto&, auto& extra) { extra = "\x01\x02\x03"; }},
      {"all entries zero",
       [](auto&, auto& index, auto&) {
         for (uint32_t& e : index.entry) e = 0;
       }},
  };
  for (const DamageCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<CrcRecord> records = Records(kSorted);
    for (const CrcRecord& r : Records(kTail, 1, 1)) records.push_back(r);
    CrcIndex index = IndexFor(kSorted);
    std::string extra;
    c.damage(records, index, extra);
    std::string bytes = MainDbBytes(records) + extra;
    Open(bytes, index);

    std::vector<uint32_t> queries;
    for (size_t o = 0; o + 4 <= bytes.size(); ++o) {
      queries.push_back(GetLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + o));
    }
    for (int i = 0; i < 500; ++i) queries.push_back(uint32_t(random()));
    for (uint32_t q : {0x05000000u, 0x05FFFFFFu, 0x00000000u, 0xFFFFFFFFu}) queries.push_back(q);
    std::vector<int> expected;
    for (uint32_t q : queries) expected.push_back(CrcSearchScan(q));
    for (size_t i = 0; i < queries.size(); ++i) {
      ASSERT_EQ(CrcSearchFind(queries[i]), expected[i]) << std::hex << queries[i];
    }
  }
}

// Other nodes append while the run goes on: once the kept structures exist, a
// record appended before a lookup began is still found; a partial record is
// not, until its last bytes arrive.
TEST_F(CrcSearchTest, SeesRecordsAppendedMeanwhile) {
  std::vector<uint32_t> sorted = {0x10000000, 0x20000000};
  Open(MainDbBytes(Records(sorted)), IndexFor(sorted));
  WarmUp();
  EXPECT_EQ(CrcSearchFind(0x30000000), 0);

  Append(RecordBytes(Records({0x30000000, 0x00000000}, 5, 1)));
  EXPECT_EQ(CrcSearchFind(0x30000000), 1);
  EXPECT_EQ(CrcSearchFind(0x00000000), 1);

  std::string next = RecordBytes(Records({0x40000000}, 5, 1));
  Append(next.substr(0, 4));
  EXPECT_EQ(CrcSearchFind(0x40000000), 0);
  EXPECT_EQ(CrcSearchScan(0x40000000), 0);
  Append(next.substr(4));
  EXPECT_EQ(CrcSearchFind(0x40000000), 1);

  // Enough appended values to make the set grow several times.
  std::vector<uint32_t> many;
  for (uint32_t i = 1; i <= 3000; ++i) many.push_back(i * 0x9E3779B1u);
  Append(RecordBytes(Records(many, 5, 1)));
  for (uint32_t v : many) ASSERT_EQ(CrcSearchFind(v), 1) << std::hex << v;
  EXPECT_EQ(CrcSearchFind(0x50000001), CrcSearchScan(0x50000001));
}

// Each kind of database a run meets: every answer of CrcSearchFind, through
// the scanned first calls, the build and the kept structures, equals the
// record scan's, also when the tail grows during the run (another node's
// append, whole records and then a partial one) and when the sorted part
// cannot be mapped (the search stays with the scan).
TEST_F(CrcSearchTest, EveryKindOfDatabaseGivesTheScansAnswer) {
  std::vector<uint32_t> sorted;
  for (uint32_t i = 0; i < 3000; ++i) sorted.push_back(i * 0x00155555u + 0x10);
  std::sort(sorted.begin(), sorted.end());
  const std::vector<uint32_t> tail = {0x7FFFFFFF, 0x00000000, sorted[17] + 1, 0xFFFFFFFF};
  struct Case {
    const char* what;
    bool withSorted, withTail, grows, partial, mapFails;
  };
  const Case kCases[] = {
      {"empty", false, false, false, false, false},
      {"sorted part only", true, false, false, false, false},
      {"tail only", false, true, false, false, false},
      {"both", true, true, false, false, false},
      {"tail grown by another node", true, true, true, false, false},
      {"partial trailing record", true, true, false, true, false},
      {"sorted part that cannot be mapped", true, true, true, false, true},
  };
  std::mt19937 random(14);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    testutil::ScopedSyscalls syscalls;  // the mapping refused for this case only
    std::vector<uint32_t> part = c.withSorted ? sorted : std::vector<uint32_t>{};
    std::vector<CrcRecord> all = Records(part);
    if (c.withTail) {
      for (const CrcRecord& r : Records(tail, 7, 1)) all.push_back(r);
    }
    Open(MainDbBytes(all) + (c.partial ? std::string("\x11\x22\x33", 3) : ""), IndexFor(part));
    if (c.mapFails) {
      g_dosSys.mmap = [](void*, size_t, int, int, int, off_t) -> void* {
        errno = ENOMEM;
        return MAP_FAILED;
      };
    }
    std::vector<uint32_t> queries = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x11223300, 0x33221100};
    for (uint32_t v : sorted) {
      if (random() % 8 == 0) queries.insert(queries.end(), {v, v + 1, v - 1});
    }
    for (uint32_t v : tail) queries.push_back(v);
    for (int i = 0; i < 500; ++i) queries.push_back(uint32_t(random()));
    std::shuffle(queries.begin(), queries.end(), random);
    const std::vector<uint32_t> appended = {0x01234567, sorted[5] - 1, 0xFEDCBA98};
    const size_t growAt = queries.size() / 2;
    for (size_t i = 0; i < queries.size(); ++i) {
      if (c.grows && i == growAt) {
        Append(RecordBytes(Records(appended, 7, 1)));
        Append(std::string("\x44\x55", 2));
        queries.insert(queries.begin() + long(i), appended.begin(), appended.end());
      }
      ASSERT_EQ(CrcSearchFind(queries[i]), CrcSearchScan(queries[i])) << std::hex << queries[i];
    }
    if (c.grows) {
      for (uint32_t v : appended) EXPECT_EQ(CrcSearchFind(v), 1) << std::hex << v;
    }
  }
}

// A new search forgets what was kept of the database before.
TEST_F(CrcSearchTest, StartForgetsTheEarlierDatabase) {
  std::vector<uint32_t> first = {0x11111111, 0x22222222};
  Open(MainDbBytes(Records(first)), IndexFor(first));
  WarmUp();
  EXPECT_EQ(CrcSearchFind(0x11111111), 1);
  std::vector<uint32_t> second = {0x11111112, 0x33333333};
  Open(MainDbBytes(Records(second)), IndexFor(second));
  WarmUp();
  EXPECT_EQ(CrcSearchFind(0x11111111), 0);
  EXPECT_EQ(CrcSearchFind(0x11111112), 1);
}

}  // namespace
