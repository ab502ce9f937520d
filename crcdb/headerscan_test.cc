#include "crcdb/headerscan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/diskbuffer.h"
#include "tests/testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// The ZIP walk as the database processor describes it, one byte at a time:
// at a "P", look at the next three bytes; on "PK" 1 2 skip to the CRC-32
// field 16 bytes into the entry, take it (unless the entry's whole name lies
// in the file and ends in "/": a folder) and go on behind it; otherwise go
// on behind the "P". A CRC-32 field cut off by the end gives nothing.
std::vector<uint32_t> ModelZipWalk(const Bytes& b) {
  std::vector<uint32_t> crcs;
  size_t pos = 0;
  while (pos < b.size()) {
    uint8_t c = b[pos++];
    if (c != 'P') continue;
    if (pos + 3 > b.size()) continue;
    if (b[pos] == 'K' && b[pos + 1] == 1 && b[pos + 2] == 2) {
      size_t at = pos - 1;
      size_t field = at + 16;
      if (field + 4 > b.size()) break;
      size_t nameLength = at + 30 <= b.size() ? size_t(b[at + 28] | b[at + 29] << 8) : 0;
      size_t nameEnd = at + 46 + nameLength;
      bool folder =
          at + 46 <= b.size() && nameLength > 0 && nameEnd <= b.size() && b[nameEnd - 1] == '/';
      if (!folder) crcs.push_back(Le32(b, field));
      pos = field + 4;
    }
  }
  return crcs;
}

// The ARJ walk, one byte at a time from offset 34: at 0x60 0xEA read the
// header size (0 ends the archive), the compressed size 16 bytes and the
// CRC-32 24 bytes into the header (none for file type 3, a folder, 10 bytes
// in), then skip by compressed size + header size - 18 from behind the
// CRC-32 field.
std::vector<uint32_t> ModelArjWalk(const Bytes& b) {
  std::vector<uint32_t> crcs;
  uint64_t pos = 34;
  while (pos < b.size()) {
    uint8_t c = b[pos++];
    if (c != 0x60) continue;
    if (pos >= b.size()) break;
    if (b[pos] != 0xEA) continue;
    uint64_t s = pos - 1;
    if (s + 4 > b.size()) break;
    uint32_t headerSize = b[s + 2] | b[s + 3] << 8;
    if (headerSize == 0) break;
    if (s + 28 > b.size()) break;
    uint64_t compressed = Le32(b, s + 16);
    if (b[s + 10] != 3) crcs.push_back(Le32(b, s + 24));
    pos = s + 28 + compressed + headerSize - 18;
  }
  return crcs;
}

int Collect(const HeaderEntry& entry, void* context) {
  static_cast<std::vector<uint32_t>*>(context)->push_back(entry.crc);
  return 0;
}

// Runs `scan` over `b` the way the file walk does, in windows of `window`
// bytes (or more, when the scan asks for more) read from the walk's position.
std::vector<uint32_t> ScanInWindows(HeaderScan scan, uint64_t start, const Bytes& b,
                                    size_t window) {
  std::vector<uint32_t> crcs;
  HeaderWalk walk = {start, false, false, 0};
  int guard = 0;
  while (!walk.done) {
    size_t want = std::max(window, walk.need);
    size_t n = 0;
    if (walk.position < b.size()) n = std::min(want, b.size() - size_t(walk.position));
    bool atEnd = n < want;
    const uint8_t* data = n > 0 ? b.data() + walk.position : nullptr;
    static const uint8_t kNothing = 0;
    scan(&walk, data != nullptr ? data : &kNothing, n, atEnd, Collect, &crcs);
    if (atEnd) {
      EXPECT_TRUE(walk.done);
      break;
    }
    if (++guard > 1000000) {
      ADD_FAILURE() << "no progress";
      break;
    }
  }
  return crcs;
}

void PutLe(Bytes* b, size_t at, uint32_t v, int width) {
  for (int i = 0; i < width; ++i) (*b)[at + i] = uint8_t(v >> (8 * i));
}

// Random bytes sprinkled with signatures: central directory entries and
// "P" or "PK" fragments for ZIP, ARJ headers with small sizes for ARJ.
Bytes RandomZipLike(std::mt19937* rng, size_t size) {
  Bytes b(size);
  for (auto& c : b) c = uint8_t((*rng)() % 4 == 0 ? 'P' : (*rng)());
  for (int k = 0; k < int(size / 40); ++k) {
    size_t at = (*rng)() % (size + 1);
    const uint8_t sig[4] = {'P', 'K', 1, 2};
    for (int i = 0; i < 4 && at + i < size; ++i) b[at + i] = sig[i];
  }
  return b;
}

Bytes RandomArjLike(std::mt19937* rng, size_t size) {
  Bytes b(size);
  for (auto& c : b) c = uint8_t((*rng)() % 5 == 0 ? 0x60 : (*rng)());
  for (int k = 0; k < int(size / 60); ++k) {
    size_t at = (*rng)() % (size + 1);
    if (at + 28 > size) continue;
    b[at] = 0x60;
    b[at + 1] = 0xEA;
    PutLe(&b, at + 2, (*rng)() % 8 == 0 ? 0 : 1 + (*rng)() % 60, 2);
    // Mostly short jumps, sometimes one far beyond the end.
    uint32_t compressed = (*rng)() % 16 == 0 ? 0xFFFFFFF0u - (*rng)() % 100 : (*rng)() % 200;
    PutLe(&b, at + 16, compressed, 4);
  }
  return b;
}

Bytes Entry(uint32_t crc) {
  Bytes b(20, 0);
  b[0] = 'P';
  b[1] = 'K';
  b[2] = 1;
  b[3] = 2;
  PutLe(&b, 16, crc, 4);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

class ZipSearchTest : public ::testing::TestWithParam<ZipSearchMethod> {
 protected:
  void SetUp() override {
    if (SelectZipSearch(GetParam()) != 0) GTEST_SKIP() << "not on this processor";
  }
  void TearDown() override {
    // Back to the fastest, which the other tests use.
    if (SelectZipSearch(kZipSearchAvx2) != 0) SelectZipSearch(kZipSearchSse2);
  }
};

TEST_P(ZipSearchTest, ScanMatchesByteWiseWalkInAnyWindows) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    Bytes b = RandomZipLike(&rng, rng() % 700);
    std::vector<uint32_t> expected = ModelZipWalk(b);
    for (size_t window : {size_t(64), size_t(65), size_t(97), size_t(256), size_t(100000)}) {
      ASSERT_EQ(ScanInWindows(ScanZipWindow, kZipScanStart, b, window), expected)
          << "round " << round << " window " << window;
    }
  }
}

TEST_P(ZipSearchTest, SignatureAtEveryOffsetOfAStep) {
  // One signature at each position of a buffer, and one ending exactly at
  // its end, so every lane and the hand-over to the byte-wise tail are used.
  for (size_t at = 0; at + 20 <= 200; ++at) {
    Bytes b(200, 'P');
    for (size_t i = 1; i < b.size(); i += 2) b[i] = 'K';  // "PK" everywhere, no signature
    Bytes entry = Entry(uint32_t(at));
    std::copy(entry.begin(), entry.end(), b.begin() + long(at));
    ASSERT_EQ(ScanInWindows(ScanZipWindow, kZipScanStart, b, 100000), ModelZipWalk(b)) << at;
    ASSERT_EQ(ModelZipWalk(b).size(), 1u) << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, ZipSearchTest,
                         ::testing::Values(kZipSearchBytewise, kZipSearchSse2, kZipSearchAvx2));

TEST(HeaderScanTest, ArjScanMatchesByteWiseWalkInAnyWindows) {
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    Bytes b = RandomArjLike(&rng, rng() % 900);
    std::vector<uint32_t> expected = ModelArjWalk(b);
    for (size_t window : {size_t(64), size_t(65), size_t(97), size_t(256), size_t(100000)}) {
      ASSERT_EQ(ScanInWindows(ScanArjWindow, kArjScanStart, b, window), expected)
          << "round " << round << " window " << window;
    }
  }
}

struct ScanCase {
  const char* name;
  Bytes bytes;
  std::vector<uint32_t> zip;
};

TEST(HeaderScanTest, ZipEdgeCases) {
  Bytes cut = Entry(0x11111111);
  cut.resize(19);  // the last byte of the CRC-32 field is missing
  Bytes overlapped = Cat({Bytes{'P'}, Entry(0x22222222)});
  // A signature inside the CRC-32 field of the entry before is not looked at.
  Bytes inField = Entry(0);
  inField[16] = 'P';
  inField[17] = 'K';
  inField[18] = 1;
  inField[19] = 2;
  const ScanCase cases[] = {
      {"empty", {}, {}},
      {"one entry", Entry(0xCBF43926), {0xCBF43926}},
      {"cut off CRC", cut, {}},
      {"P before P K", overlapped, {0x22222222}},
      {"signature in CRC field", Cat({inField, Bytes(16, 0)}), {0x02014B50}},
      {"two entries", Cat({Entry(1), Bytes{'P', 'K', 3, 4}, Entry(2)}), {1, 2}},
  };
  for (const ScanCase& c : cases) {
    EXPECT_EQ(ScanInWindows(ScanZipWindow, kZipScanStart, c.bytes, 64), c.zip) << c.name;
    EXPECT_EQ(ModelZipWalk(c.bytes), c.zip) << c.name;
  }
}

TEST(HeaderScanTest, ZipBytesReadAreNeverReadAgainAcrossWindows) {
  // The CRC-32 field ends in "P" and "K" 1 2 follows: no entry starts there.
  // Wherever a window ends, the field's bytes must not be searched again.
  Bytes tail = Cat({Entry(0x50000000), Bytes{'K', 1, 2}, Bytes(20, 0)});
  for (size_t prefix = 0; prefix < 70; ++prefix) {
    Bytes b = Cat({Bytes(prefix, 0), tail});
    EXPECT_EQ(ScanInWindows(ScanZipWindow, kZipScanStart, b, 64), std::vector<uint32_t>{0x50000000})
        << "prefix " << prefix;
  }
}

// An ARJ header at `at` of `b` with the given sizes and CRC-32.
void PutArjHeader(Bytes* b, size_t at, uint32_t headerSize, uint32_t compressed, uint32_t crc) {
  if (b->size() < at + 28) b->resize(at + 28, 0);
  (*b)[at] = 0x60;
  (*b)[at + 1] = 0xEA;
  PutLe(b, at + 2, headerSize, 2);
  PutLe(b, at + 16, compressed, 4);
  PutLe(b, at + 24, crc, 4);
}

TEST(HeaderScanTest, ArjWalkJumpsOverDataAndStopsAtTheEnd) {
  // Two members whose data hold false signatures, then the end header.
  Bytes b(40, 0);
  PutArjHeader(&b, 40, 30, 8, 0xAAAA0001);
  b.resize(40 + 4 + 30 + 6 + 8, 0x60);  // data: 0x60 bytes, then a fake header
  b[b.size() - 7] = 0xEA;
  size_t second = b.size();
  PutArjHeader(&b, second, 30, 0, 0xAAAA0002);
  b.resize(second + 40, 0);
  size_t end = b.size();
  b.resize(end + 4, 0);
  b[end] = 0x60;
  b[end + 1] = 0xEA;                                   // header size 0: end of archive
  PutArjHeader(&b, b.size() + 10, 30, 0, 0xBBBBBBBB);  // behind the end: never read
  std::vector<uint32_t> expected = {0xAAAA0001, 0xAAAA0002};
  EXPECT_EQ(ModelArjWalk(b), expected);
  EXPECT_EQ(ScanInWindows(ScanArjWindow, kArjScanStart, b, 64), expected);

  // A compressed size that would wrap a 32-bit offset still jumps forward,
  // beyond the end: the walk ends instead of going round for ever.
  Bytes hostile(34, 0);
  PutArjHeader(&hostile, 34, 30, 0xFFFFFFF0, 0x12345678);
  PutArjHeader(&hostile, hostile.size(), 30, 0, 0x9ABCDEF0);
  EXPECT_EQ(ScanInWindows(ScanArjWindow, kArjScanStart, hostile, 64),
            std::vector<uint32_t>{0x12345678});
}

TEST(HeaderScanTest, SinkCanStopTheWalk) {
  Bytes b = Cat({Entry(1), Entry(2), Entry(3)});
  HeaderWalk walk = {0, false, false, 0};
  int calls = 0;
  ScanZipWindow(
      &walk, b.data(), b.size(), true,
      [](const HeaderEntry&, void* context) { return ++*static_cast<int*>(context) == 2 ? -1 : 0; },
      &calls);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(walk.done);
  EXPECT_TRUE(walk.stopped);
}

// ---- Real archives made with the real tools -------------------------------

uint32_t TestCrc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

class HeaderWalkFileTest : public testutil::ScratchTest {
 protected:
  void SetUp() override { ASSERT_EQ(AllocateDiskBuffer(4096), 0); }

  // Members of different kinds: empty, text, incompressible and large.
  std::vector<std::string> MakeMembers() {
    std::mt19937 rng(7);
    std::string noise(300000, '\0');
    for (char& c : noise) c = char(rng());
    std::vector<std::string> contents = {"", "hello world\n", noise,
                                         std::string(200000, 'P') + "PK"};
    for (size_t i = 0; i < contents.size(); ++i) {
      EXPECT_TRUE(
          testutil::WriteFile(scratch_.Path("m" + std::to_string(i) + ".dat"), contents[i]));
    }
    return contents;
  }

  int Shell(const std::string& command) {
    return system(("cd '" + scratch_.path() + "' && " + command + " >/dev/null 2>&1").c_str());
  }

  std::vector<uint32_t> Walk(const std::string& name, HeaderScan scan, uint64_t start,
                             int* result) {
    std::vector<uint32_t> crcs;
    *result = WalkArchiveHeaders(scratch_.Path(name).c_str(), scan, start, Collect, &crcs);
    return crcs;
  }
};

TEST_F(HeaderWalkFileTest, ZipMembersFromTheCentralDirectory) {
  std::vector<std::string> contents = MakeMembers();
  ASSERT_EQ(Shell("zip -q -X a.zip m0.dat m1.dat m2.dat m3.dat"), 0);
  std::vector<uint32_t> expected;
  for (const std::string& c : contents) expected.push_back(TestCrc32(c));
  int result = 1;
  EXPECT_EQ(Walk("a.zip", ScanZipWindow, kZipScanStart, &result), expected);
  EXPECT_EQ(result, 0);
}

TEST_F(HeaderWalkFileTest, ArjMembersFromTheirHeaders) {
  if (system("command -v arj >/dev/null 2>&1") != 0) GTEST_SKIP() << "arj is not installed";
  std::vector<std::string> contents = MakeMembers();
  ASSERT_EQ(Shell("arj a -y a.arj m0.dat m1.dat m2.dat m3.dat"), 0);
  std::vector<uint32_t> expected;
  for (const std::string& c : contents) expected.push_back(TestCrc32(c));
  int result = 1;
  EXPECT_EQ(Walk("a.arj", ScanArjWindow, kArjScanStart, &result), expected);
  EXPECT_EQ(result, 0);
}

// Members as the walks give them: CRC-32 and whether the member is empty.
struct Found {
  uint32_t crc;
  bool empty;
  bool operator==(const Found& o) const { return crc == o.crc && empty == o.empty; }
};

int CollectFound(const HeaderEntry& entry, void* context) {
  static_cast<std::vector<Found>*>(context)->push_back({entry.crc, entry.empty});
  return 0;
}

TEST_F(HeaderWalkFileTest, FolderEntriesAreNoMembersAndEmptyOnesAreMarked) {
  // zip -r and arj a -r -a1 store every folder as an entry of its own; a
  // ZIP64 archive (zip -fz) keeps its sizes in the extra field.
  ASSERT_EQ(Shell("mkdir -p tree/A/B"), 0);
  ASSERT_TRUE(testutil::WriteFile(scratch_.Path("tree/A/B/full.txt"), "full\n"));
  ASSERT_TRUE(testutil::WriteFile(scratch_.Path("tree/A/empty.txt"), ""));
  const std::vector<Found> expected = {{TestCrc32("full\n"), false}, {0, true}};
  struct Made {
    const char* archive;
    const char* command;
    HeaderScan scan;
    uint64_t start;
  };
  std::vector<Made> made = {
      {"r.zip", "cd tree && zip -q -r -X ../r.zip A", ScanZipWindow, kZipScanStart},
      {"fz.zip", "cd tree && zip -q -r -X -fz ../fz.zip A", ScanZipWindow, kZipScanStart},
  };
  if (system("command -v arj >/dev/null 2>&1") == 0) {
    made.push_back(
        {"r.arj", "cd tree && arj a -r -a1 -y ../r.arj A", ScanArjWindow, kArjScanStart});
  }
  for (const Made& m : made) {
    ASSERT_EQ(Shell(m.command), 0) << m.command;
    std::vector<Found> found;
    EXPECT_EQ(
        WalkArchiveHeaders(scratch_.Path(m.archive).c_str(), m.scan, m.start, CollectFound, &found),
        0);
    std::vector<Found> sorted = found;
    std::sort(sorted.begin(), sorted.end(),
              [](const Found& a, const Found& b) { return a.crc > b.crc; });
    EXPECT_EQ(sorted, expected) << m.archive;
  }
}

TEST(HeaderScanTest, LongCentralNamesAcrossWindows) {
  // A folder entry and a file whose names are 65,000 bytes long: the walk
  // asks for windows large enough to see each name's end.
  auto central = [](const std::string& name, uint32_t crc, uint32_t size) {
    Bytes e = Entry(crc);
    e.resize(46, 0);
    PutLe(&e, 24, size, 4);
    PutLe(&e, 28, uint32_t(name.size()), 2);
    e.insert(e.end(), name.begin(), name.end());
    return e;
  };
  Bytes b = Cat({central(std::string(65000, 'D') + "/", 0, 0),
                 central(std::string(65000, 'F'), 7, 3), central("E", 0, 0)});
  for (size_t window : {size_t(64), size_t(4096), size_t(200000)}) {
    EXPECT_EQ(ScanInWindows(ScanZipWindow, kZipScanStart, b, window), (std::vector<uint32_t>{7, 0}))
        << window;
  }
  EXPECT_EQ(ModelZipWalk(b), (std::vector<uint32_t>{7, 0}));
}

TEST_F(HeaderWalkFileTest, MissingArchiveCannotBeWalked) {
  int result = 0;
  EXPECT_TRUE(Walk("none.zip", ScanZipWindow, kZipScanStart, &result).empty());
  EXPECT_EQ(result, -1);
}

}  // namespace
