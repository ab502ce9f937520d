// The tester's CRC-32 database over damaged files: the index reader, the
// lookup (both the scan and the kept structures that answer from the third
// call on), the temporary CRC file and the append of a passed upload.
//
// Input: one byte of switches (bit 0 the upload passes, bit 1 an upload
// with a temporary CRC file), a word and that many bytes of index file
// (at most 1,100), a word and that many bytes of main database file; the
// rest is a list of steps of five bytes each: a step byte and a CRC-32.
// Step bytes 0 to 5 look the value up; 6 appends it as a whole record, as
// another node would; 7 appends its first one to four bytes, an append
// caught half-way.
//
// Every lookup must give what the lookup rule gives over the file's bytes
// at that moment (the sorted scan from the value's index entry, then the
// tail), the misses must be appended whole and in order behind the last
// whole record when the upload passes, and no file may stay open.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "crcdb/crcdb.h"
#include "crcdb/crcsearch.h"
#include "foundation/config.h"
#include "foundation/frame.h"
#include "fuzz/fuzzutil.h"
#include "tester/lookup.h"
#include "tester/tester.h"

// The configuration the harness hands to the code under test.
static Config g_harnessConfig;
static Session g_harnessSession;

namespace {

std::string g_dbPath;
std::string g_idxPath;
std::string g_tempPath;

void Setup() {
  fuzz::SilenceConsole();
  g_dbPath = fuzz::ScratchPath("CRC.DB");
  g_idxPath = fuzz::ScratchPath("CRC.IDX");
  g_harnessSession.StartDirectory = fuzz::ScratchDir() + "/";
  g_tempPath = TempCrcFilePath(g_harnessSession.StartDirectory, 1);
  g_harnessSession.CurrentMonthStamp = 77;
}

void Configure() {
  memset(&g_harnessConfig, 0, sizeof g_harnessConfig);
  fuzz::Check(g_idxPath.size() <= kTextLen, "scratch path longer than DUPE_IDX holds");
  snprintf(g_harnessConfig.DUPE_DB, sizeof g_harnessConfig.DUPE_DB, "%s", g_dbPath.c_str());
  snprintf(g_harnessConfig.DUPE_IDX, sizeof g_harnessConfig.DUPE_IDX, "%s", g_idxPath.c_str());
  g_harnessConfig.DUPE_CHK = 1;
  g_harnessConfig.lockingAvailable = 1;
}

uint32_t Le32(const std::string& f, uint64_t at) {
  return GetLe32(reinterpret_cast<const uint8_t*>(f.data()) + at);
}

// The lookup rule over the bytes of the main file.
int ModelLookup(const std::string& db, const CrcIndex& index, uint32_t crc) {
  for (uint64_t at = index.entry[crc >> 24]; at + kCrcRecordSize <= db.size();
       at += kCrcRecordSize) {
    uint32_t c = Le32(db, at);
    if (c == crc) return 1;
    if (c > crc) break;
  }
  for (uint64_t at = index.tailOffset; at + kCrcRecordSize <= db.size(); at += kCrcRecordSize) {
    if (Le32(db, at) == crc) return 1;
  }
  return 0;
}

void AppendBytes(const uint8_t* bytes, size_t n) {
  int fd = open(g_dbPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  fuzz::Check(fd >= 0, "cannot open the main file to append");
  fuzz::Check(write(fd, bytes, n) == ssize_t(n), "cannot append to the main file");
  close(fd);
}

bool OnRecord(uint64_t offset) {
  return offset >= 4 && (offset - 4) % kCrcRecordSize == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    Setup();
    ready = true;
  }
  fuzz::Input in{data, size};
  uint8_t switches = in.Byte();
  bool passes = (switches & 1) != 0;
  bool upload = (switches & 2) != 0;
  size_t idxLength = in.Word() % 1101;
  if (idxLength > in.size) idxLength = in.size;
  fuzz::WriteFile(g_idxPath, in.data, idxLength);
  std::string idx(reinterpret_cast<const char*>(in.data), idxLength);
  in.data += idxLength;
  in.size -= idxLength;
  size_t dbLength = in.Word();
  if (dbLength > in.size) dbLength = in.size;
  fuzz::WriteFile(g_dbPath, in.data, dbLength);
  in.data += dbLength;
  in.size -= dbLength;

  Configure();
  int opened = OpenCrcDatabase(g_harnessConfig, g_harnessSession);
  bool valid = idx.size() >= kIndexTailOffsetPos + 4 && memcmp(idx.data(), kDbMagic, 4) == 0;
  fuzz::Check(opened == (valid ? 0 : 120), "index file judged wrongly");
  if (opened != 0) {
    fuzz::Check(!fuzz::StillOpen(g_dbPath) && !fuzz::StillOpen(g_idxPath),
                "database file left open after a refused index");
    return 0;
  }
  fuzz::Check(!fuzz::StillOpen(g_idxPath), "index file left open");
  CrcIndex index;
  for (int b = 0; b < kIndexEntries; ++b) index.entry[b] = Le32(idx, 4 + 4 * uint64_t(b));
  index.tailOffset = Le32(idx, kIndexTailOffsetPos);

  if (upload)
    fuzz::Check(CreateTempCrcFile(TesterRun{g_harnessConfig, g_harnessSession, 1, false}) == 0,
                "temporary CRC file not created");
  std::vector<uint32_t> misses;
  while (in.size >= 5) {
    uint8_t step = in.Byte() % 8;
    uint8_t value[4] = {in.Byte(), in.Byte(), in.Byte(), in.Byte()};
    uint32_t crc = GetLe32(value);
    if (step == 6) {
      uint8_t record[kCrcRecordSize];
      EncodeCrcRecord({crc, 1, kCrcProvisional}, record);
      AppendBytes(record, sizeof record);
      continue;
    }
    if (step == 7) {
      AppendBytes(value, 1 + value[0] % 4);
      continue;
    }
    std::string db = fuzz::ReadFile(g_dbPath);
    int expected = ModelLookup(db, index, crc);
    fuzz::Check(CrcSearchScan(crc) == expected, "scan differs from the lookup rule");
    fuzz::Check(LookupCrc(crc) == expected, "lookup differs from the lookup rule");
    if (expected == 0) misses.push_back(crc);
  }

  if (upload) {
    std::string before = fuzz::ReadFile(g_dbPath);
    fuzz::Check(UpdateCrcDatabase(g_harnessConfig, passes) == 0, "database update failed");
    fuzz::Check(!fuzz::StillOpen(g_tempPath), "temporary CRC file left open");
    bool exists = true;
    fuzz::ReadFile(g_tempPath, &exists);
    fuzz::Check(!exists, "temporary CRC file not deleted");
    std::string after = fuzz::ReadFile(g_dbPath);
    if (!passes) {
      fuzz::Check(after == before, "a failed upload changed the database");
    } else if (misses.empty()) {
      fuzz::Check(after == before, "an upload without misses changed the database");
    } else if (before.size() >= 4) {
      // The misses go behind the last whole record, over the remains of an
      // append caught half-way.
      size_t whole = before.size() - (before.size() - 4) % kCrcRecordSize;
      std::string expected = before.substr(0, whole);
      for (uint32_t crc : misses) {
        uint8_t record[kCrcRecordSize];
        EncodeCrcRecord({crc, g_harnessSession.CurrentMonthStamp, kCrcProvisional}, record);
        expected.append(reinterpret_cast<const char*>(record), sizeof record);
      }
      fuzz::Check(after == expected, "misses not appended whole and in order");
      if (OnRecord(index.tailOffset) && index.tailOffset <= whole) {
        for (uint32_t crc : misses) fuzz::Check(LookupCrc(crc) == 1, "appended miss not found");
      }
    }
  }
  CloseCrcDatabase();
  fuzz::Check(!fuzz::StillOpen(g_dbPath), "main database file left open");
  return 0;
}
