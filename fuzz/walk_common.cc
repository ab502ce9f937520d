#include "fuzz/walk_common.h"

#include <cstring>
#include <string>
#include <vector>

#include "crcdb/headerscan.h"
#include "fuzz/fuzzutil.h"

namespace {

struct Member {
  uint32_t crc;
  uint16_t date;
  bool empty;
  bool operator==(const Member& o) const {
    return crc == o.crc && date == o.date && empty == o.empty;
  }
};

struct Collector {
  std::vector<Member> members;
  size_t stopAfter;  // 0: never stop
};

int Collect(const HeaderEntry& entry, void* context) {
  Collector* c = static_cast<Collector*>(context);
  c->members.push_back({entry.crc, entry.date, entry.empty});
  return c->stopAfter != 0 && c->members.size() >= c->stopAfter ? -1 : 0;
}

uint32_t Le32(const std::string& f, size_t at) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(f.data()) + at;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const std::string& f, size_t at) {
  return uint16_t(uint8_t(f[at]) | uint8_t(f[at + 1]) << 8);
}

// The uncompressed size of the central entry at `at` when the file tells it:
// the 32-bit field, or for 0xFFFFFFFF the first value of a whole ZIP64 block
// (tag 1) of the entry's extra field. -1 when unknown.
int64_t ModelZipSize(const std::string& f, size_t at) {
  if (at + 28 > f.size()) return -1;
  uint32_t size = Le32(f, at + 24);
  if (size != 0xFFFFFFFF) return size;
  if (at + 46 > f.size()) return -1;
  size_t extra = at + 46 + Le16(f, at + 28);
  size_t end = extra + Le16(f, at + 30);
  if (end > f.size()) end = f.size();
  for (size_t p = extra; p + 4 <= end; p += 4 + Le16(f, p + 2)) {
    size_t blockEnd = p + 4 + Le16(f, p + 2);
    if (blockEnd > end) return -1;
    if (Le16(f, p) == 1)
      return blockEnd >= p + 12 ? int64_t(Le32(f, p + 4)) | int64_t(Le32(f, p + 8)) << 32 : -1;
  }
  return -1;
}

// Every "PK" 1 2 gives the CRC-32 16 bytes into it unless that field is cut
// off, or its whole name lies in the file and ends in "/" (a folder); the
// search goes on behind the CRC-32 field.
std::vector<Member> ModelZip(const std::string& f) {
  std::vector<Member> out;
  size_t pos = 0;
  for (;;) {
    size_t at = f.find(std::string("PK\1\2", 4), pos);
    if (at == std::string::npos || at + 20 > f.size()) return out;
    bool folder = false;
    if (at + 46 <= f.size()) {
      size_t nameLength = Le16(f, at + 28);
      folder =
          nameLength > 0 && at + 46 + nameLength <= f.size() && f[at + 46 + nameLength - 1] == '/';
    }
    if (!folder) out.push_back({Le32(f, at + 16), Le16(f, at + 14), ModelZipSize(f, at) == 0});
    pos = at + 20;
  }
}

// From offset 34, every 0x60 0xEA: a header size of 0 ends the archive, a
// header cut off before its CRC-32 field ends the walk, any other gives the
// CRC-32 24 bytes in (unless its file type, 10 bytes in, is 3: a folder;
// empty when the original size 20 bytes in is 0) and the walk goes on at
// 10 + header size + compressed size from the signature.
std::vector<Member> ModelArj(const std::string& f) {
  std::vector<Member> out;
  uint64_t pos = kArjScanStart;
  while (pos < f.size()) {
    size_t at = f.find("\x60\xEA", size_t(pos), 2);
    if (at == std::string::npos) return out;
    if (at + 4 <= f.size() && Le16(f, at + 2) == 0) return out;
    if (at + 28 > f.size()) return out;
    if (f[at + 10] != 3) out.push_back({Le32(f, at + 24), Le16(f, at + 14), Le32(f, at + 20) == 0});
    pos = at + 10 + uint64_t(Le16(f, at + 2)) + Le32(f, at + 16);
  }
  return out;
}

// Feeds the file to `scan` in windows of `window` bytes the way the file walk
// reads it, and checks that every window moves the walk on.
std::vector<Member> WalkInWindows(HeaderScan scan, uint64_t start, const std::string& f,
                                  size_t window, size_t stopAfter) {
  Collector c{{}, stopAfter};
  HeaderWalk walk = {start, false, false, 0};
  while (!walk.done) {
    uint64_t from = walk.position < f.size() ? walk.position : f.size();
    size_t want = walk.need > window ? walk.need : window;  // a long header asks for more
    size_t n = f.size() - from < want ? size_t(f.size() - from) : want;
    bool atEnd = n < want;
    uint64_t before = walk.position;
    scan(&walk, reinterpret_cast<const uint8_t*>(f.data()) + from, n, atEnd, Collect, &c);
    if (atEnd) break;
    fuzz::Check(walk.done || walk.position > before || walk.need > want,
                "a window did not move the walk on");
  }
  fuzz::Check(walk.stopped == (stopAfter != 0 && c.members.size() >= stopAfter && walk.done),
              "stop flag of the walk");
  return c.members;
}

bool IsPrefix(const std::vector<Member>& part, const std::vector<Member>& whole) {
  if (part.size() > whole.size()) return false;
  for (size_t i = 0; i < part.size(); ++i) {
    if (!(part[i] == whole[i])) return false;
  }
  return true;
}

}  // namespace

void RunWalkHarness(const uint8_t* data, size_t size, bool zip) {
  fuzz::Input in{data, size};
  size_t window = kMinScanWindow + in.Word() % 4096;
  size_t stopAfter = in.Byte() % 8;
  uint8_t pad = in.Byte();
  uint16_t split = in.Word();
  uint8_t failure = in.Byte();
  unsigned failNth = (failure & 7) == 7 ? 1 + (failure >> 3) % 4 : 0;

  std::string file(reinterpret_cast<const char*>(in.data), in.size);
  if ((pad & 0xC0) == 0xC0) {
    size_t at = split % (file.size() + 1);
    file.insert(at, size_t(pad & 0x3F) * 4096, '\0');
  }
  HeaderScan scan = zip ? ScanZipWindow : ScanArjWindow;
  uint64_t start = zip ? kZipScanStart : kArjScanStart;

  std::vector<Member> expected = zip ? ModelZip(file) : ModelArj(file);
  size_t whole = file.size() + 1;  // one window over everything, reaching the end
  if (zip) {
    for (ZipSearchMethod m : {kZipSearchBytewise, kZipSearchSse2, kZipSearchAvx2}) {
      if (SelectZipSearch(m) != 0) continue;
      fuzz::Check(WalkInWindows(scan, start, file, whole, 0) == expected,
                  "ZIP scan over one window differs from the rules");
      fuzz::Check(WalkInWindows(scan, start, file, window, 0) == expected,
                  "ZIP scan in small windows differs from one window");
    }
  } else {
    fuzz::Check(WalkInWindows(scan, start, file, whole, 0) == expected,
                "ARJ scan over one window differs from the rules");
    fuzz::Check(WalkInWindows(scan, start, file, window, 0) == expected,
                "ARJ scan in small windows differs from one window");
  }
  if (stopAfter != 0) {
    std::vector<Member> first = WalkInWindows(scan, start, file, window, stopAfter);
    size_t n = expected.size() < stopAfter ? expected.size() : stopAfter;
    fuzz::Check(first == std::vector<Member>(expected.begin(), expected.begin() + long(n)),
                "a stopped walk gives other members");
  }

  static const std::string path = fuzz::ScratchPath("UPLOAD.ARC");
  fuzz::WriteFile(path, reinterpret_cast<const uint8_t*>(file.data()), file.size());
  Collector c{{}, stopAfter};
  fuzz::FailNthRead(failNth);
  int result = WalkArchiveHeaders(path.c_str(), scan, start, Collect, &c);
  fuzz::StopReadFailures();
  fuzz::Check(!fuzz::StillOpen(path), "walked archive left open");
  bool stops = stopAfter != 0 && expected.size() >= stopAfter;
  if (failNth == 0) {
    fuzz::Check(result == (stops ? -2 : 0), "file walk result");
    size_t n = stops ? stopAfter : expected.size();
    fuzz::Check(c.members == std::vector<Member>(expected.begin(), expected.begin() + long(n)),
                "file walk differs from the scan in memory");
  } else {
    fuzz::Check(result == -1 || result == -2 || result == 0,
                "file walk result after a failed read");
    fuzz::Check(IsPrefix(c.members, expected), "failed file walk gives other members");
  }
}
