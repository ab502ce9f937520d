// Helpers of kavdb's tests: a small model of the database rules (the exact
// Shell sort, dropping provisional records and repeats, the index and its
// check values), written apart from the code under test, and builders of
// database files and configurations.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kavdbtest {

struct Rec {
  uint32_t crc;
  uint8_t month;
  uint8_t flags;
};

inline uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

inline void PutLe32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(char(v >> (8 * i)));
}

inline std::string EncodeRecords(const std::vector<Rec>& records) {
  std::string s;
  for (const Rec& r : records) {
    PutLe32(&s, r.crc);
    s.push_back(char(r.month));
    s.push_back(char(r.flags));
  }
  return s;
}

// A main database file: the magic and the records.
inline std::string EncodeDb(const std::vector<Rec>& records, const std::string& magic = "DB01") {
  return magic + EncodeRecords(records);
}

inline std::vector<Rec> DecodeRecords(const std::string& bytes) {
  std::vector<Rec> records;
  for (size_t at = 0; at + 6 <= bytes.size(); at += 6) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    records.push_back(
        {uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24, p[4],
         p[5]});
  }
  return records;
}

// The sort, step by step: gaps 2^k - 1 from the smallest at least n down to
// 1; for each j from the gap on, exchange downwards while the lower CRC-32 is
// greater than or equal to the upper one.
inline std::vector<Rec> ModelShellSort(std::vector<Rec> r) {
  long n = long(r.size());
  long g = 1;
  while (g < n) g = 2 * g + 1;
  for (;;) {
    g = g / 2;
    if (g == 0) break;
    for (long j = g; j <= n - 1; ++j) {
      long i = j - g;
      while (r[i].crc >= r[i + g].crc) {
        std::swap(r[i], r[i + g]);
        if (i < g) break;
        i -= g;
      }
    }
  }
  return r;
}

// Sorted records without provisional ones, one of each run of equal values
// (the first after the sort).
inline std::vector<Rec> ModelSortAndReduce(const std::vector<Rec>& records) {
  std::vector<Rec> kept;
  for (const Rec& r : records) {
    if ((r.flags & 1) == 0) kept.push_back(r);
  }
  std::vector<Rec> sorted = ModelShellSort(kept);
  std::vector<Rec> out;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 || sorted[i].crc != sorted[i - 1].crc) out.push_back(sorted[i]);
  }
  return out;
}

struct Compiled {
  std::string db;
  std::string idx;
};

// The index file of a compiled main file holding `records`.
inline std::string ModelIndexFile(const std::vector<Rec>& records, const std::string& db) {
  std::string idx = "DB01";
  uint32_t previous = 4;
  for (int b = 0; b < 256; ++b) {
    uint32_t value = previous;
    for (size_t i = 0; i < records.size(); ++i) {
      if (int(records[i].crc >> 24) == b) {
        value = uint32_t(4 + 6 * i);
        break;
      }
    }
    PutLe32(&idx, value);
    previous = value;
  }
  PutLe32(&idx, uint32_t(db.size()));
  PutLe32(&idx, Crc32(idx));
  PutLe32(&idx, Crc32(db));
  return idx;
}

// The compile of a main file holding `records`: all at once up to 65,536
// records, else segment by segment of the top four bits.
inline Compiled ModelCompile(const std::vector<Rec>& records) {
  std::vector<Rec> result;
  if (records.size() <= 65536) {
    result = ModelSortAndReduce(records);
  } else {
    for (uint32_t s = 0; s < 16; ++s) {
      std::vector<Rec> segment;
      for (const Rec& r : records) {
        if ((r.crc >> 28) == s) segment.push_back(r);
      }
      std::vector<Rec> part = ModelSortAndReduce(segment);
      result.insert(result.end(), part.begin(), part.end());
    }
  }
  Compiled c;
  c.db = EncodeDb(result);
  c.idx = ModelIndexFile(result, c.db);
  return c;
}

// Month stamp of a date: months since January 1992, modulo 256.
inline uint8_t Stamp(int year, int month) {
  return uint8_t(year * 12 + month - 97);
}

}  // namespace kavdbtest
