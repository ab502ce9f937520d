#include "ads/addad.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ads/adsdb.h"
#include "foundation/ascii.h"
#include "foundation/crc32.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"
#include "foundation/exitcodes.h"
#include "foundation/frame.h"
#include "foundation/littleendian.h"

namespace {

constexpr int kAdded = 0;
constexpr int kNoSortSpace = kExitNoMemory;
constexpr int kCannotWrite = kExitCannotWrite;
constexpr int kNoAdFile = kExitMissingFile;

// The stored record count: 0 for an empty file, -1 when the header is cut
// short.
long ReadCount(int handle) {
  uint8_t header[kAdsHeaderSize];
  long got = DosRead(handle, header, sizeof header);
  if (got == 0) return 0;
  if (got != kAdsHeaderSize) return -1;
  return long(GetLe16(header + 4));
}

// Reads `count` records through the DiskBuffer; false when the file holds
// fewer.
bool ReadRecords(int handle, AdRecord* records, size_t count) {
  const size_t perChunk = DiskBufferSize / kAdRecordSize;
  for (size_t done = 0; done < count;) {
    size_t n = count - done < perChunk ? count - done : perChunk;
    if (DosRead(handle, DiskBuffer, n * kAdRecordSize) != long(n * kAdRecordSize)) return false;
    for (size_t i = 0; i < n; ++i)
      records[done + i] = DecodeAdRecord(DiskBuffer + i * kAdRecordSize);
    done += n;
  }
  return true;
}

// Reads the stored records into a new sort space with one free place behind
// them. A database that cannot be opened counts as empty, and so does an
// empty file. Returns 0, or kNoSortSpace after the message when the space
// cannot be had or the file holds fewer records than its count.
int ReadAdsDatabase(const char* dbPath, std::unique_ptr<AdRecord[]>* space, size_t* count) {
  // A directory opens on Linux, but it is no database that could be read.
  int handle = -1;
  if (DosGetPathKind(dbPath) != kDosDirectory) handle = DosOpen(dbPath, kDosRead, kDenyReadWrite);
  long stored = 0;
  if (handle >= 0) {
    ConLine("      Reading original BBS ads database into memory...");
    stored = ReadCount(handle);
  }
  bool complete = stored >= 0;
  if (complete) {
    *count = size_t(stored);
    // The new record must still fit the 16-bit count: a full database has
    // no room to sort it in.
    if (*count + 1 <= kAdsMaxRecords) space->reset(new (std::nothrow) AdRecord[*count + 1]);
    if (*space == nullptr) {
      if (handle >= 0) DosClose(handle);
      ConLine("\n      ERROR: Unable to allocate heap memory for BBS ads database sort space.");
      return kNoSortSpace;
    }
    complete = handle < 0 || ReadRecords(handle, space->get(), *count);
  }
  if (handle >= 0) DosClose(handle);
  if (!complete) {
    ConLine("\n      ERROR: BBS ads database file holds fewer records than its count.");
    return kNoSortSpace;
  }
  return 0;
}

// Writes "AD01", the count and the records through the DiskBuffer. Returns
// 0, or -1 when a write or the close fails.
int WriteAdsFile(int handle, const AdRecord* records, size_t count) {
  uint8_t* out = DiskBuffer;
  size_t used = kAdsHeaderSize;
  std::memcpy(out, kAdsMagic, sizeof kAdsMagic);
  PutLe16(out + 4, uint16_t(count));
  bool failed = false;
  for (size_t i = 0; i < count && !failed; ++i) {
    if (used + kAdRecordSize > DiskBufferSize) {
      failed = DosWrite(handle, out, used) != long(used);
      used = 0;
    }
    EncodeAdRecord(records[i], out + used);
    used += kAdRecordSize;
  }
  if (!failed) failed = DosWrite(handle, out, used) != long(used);
  if (DosClose(handle) != 0) failed = true;
  return failed ? -1 : 0;
}

}  // namespace

int AddAdFile(const char* dbPath, const char* adPath) {
  std::string name = UpperCased(adPath);
  ConPrintf("   Processing BBS ad file '%s'...\n", name.c_str());

  DosDirEntry entry;
  if (DosFindFile(adPath, &entry) != 0) {
    ConPrintf("\n   ERROR: Invalid filename '%s'.\n", name.c_str());
    return kNoAdFile;
  }
  ConLine("      Calculating CRC-32 and file size...");
  AdRecord added{FileCrc32(adPath), static_cast<int32_t>(entry.size)};
  ConPrintf("         CRC-32:     %08lX\n", static_cast<unsigned long>(added.crc));
  ConPrintf("         File size:  %ld bytes\n", static_cast<long>(added.size));

  std::unique_ptr<AdRecord[]> space;
  size_t count = 0;
  int result = ReadAdsDatabase(dbPath, &space, &count);
  if (result != 0) return result;
  space[count++] = added;

  ConLine("      Sorting new BBS ads database file...");
  SortAdRecords(space.get(), count);
  // Dropping repeats in place: each record is compared with its
  // predecessor in the sorted order before that place is overwritten.
  count = DropRepeatedNeighbours(space.get(), count, space.get());

  ConLine("      Writing new BBS ads database to disk...");
  int handle = DosOpen(dbPath, kDosCreate, kDenyReadWrite);
  if (handle < 0) {
    ConLine("\n      ERROR: Unable to open/create BBS ads database file.");
    return kCannotWrite;
  }
  if (WriteAdsFile(handle, space.get(), count) != 0) {
    ConLine("\n      ERROR: Unable to write BBS ads database file.");
    return kCannotWrite;
  }
  return kAdded;
}
