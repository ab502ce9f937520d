#include "converter/convert.h"

#include <cstring>

#include "converter/upgrade.h"
#include "crcdb/crcdb.h"
#include "foundation/crc32.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"
#include "foundation/frame.h"

namespace {

constexpr int kOldValueSize = 4;

bool WriteAll(int handle, const void* bytes, size_t n) {
  return DosWrite(handle, bytes, n) == static_cast<long>(n);
}

// The index: magic and the 256 converted entries. Entries the old index file
// does not hold convert as 0; the integrity test refuses such an index.
int WriteIndexEntries(UpgradeFiles& files) {
  files.tempIndex = DosOpen(kTempIndexName, kDosCreate, kDenyReadWrite);
  if (files.tempIndex < 0) return kTempNotOpened;
  uint8_t old[kIndexEntries * 4] = {};
  if (DosRead(files.oldIndex, old, sizeof old) < 0) return kOldNotRead;
  uint8_t out[4 + kIndexEntries * 4];
  std::memcpy(out, kDbMagic, 4);
  for (int k = 0; k < kIndexEntries; ++k) {
    PutLe32(out + 4 + 4 * k, ConvertOffset(GetLe32(old + 4 * k)));
  }
  return WriteAll(files.tempIndex, out, sizeof out) ? 0 : kTempNotWritten;
}

// The main file: magic and one record per whole old value, converted a
// buffer at a time (old values in the front of the DiskBuffer, records
// behind them).
int WriteRecords(UpgradeFiles& files) {
  files.tempDb = DosOpen(kTempDbName, kDosCreate, kDenyReadWrite);
  if (files.tempDb < 0) return kTempNotOpened;
  if (!WriteAll(files.tempDb, kDbMagic, 4)) return kTempNotWritten;
  const size_t valuesPerChunk = DiskBufferSize / (kOldValueSize + kCrcRecordSize);
  uint8_t* in = DiskBuffer;
  uint8_t* out = DiskBuffer + valuesPerChunk * kOldValueSize;
  for (;;) {
    long got = DosRead(files.oldDb, in, valuesPerChunk * kOldValueSize);
    if (got < 0) return kOldNotRead;
    size_t values = static_cast<size_t>(got) / kOldValueSize;
    for (size_t i = 0; i < values; ++i) {
      CrcRecord record{GetLe32(in + i * kOldValueSize), files.monthStamp, 0};
      EncodeCrcRecord(record, out + i * kCrcRecordSize);
    }
    if (!WriteAll(files.tempDb, out, values * kCrcRecordSize)) return kTempNotWritten;
    // DosRead fills the whole request unless the file ends.
    if (static_cast<size_t>(got) < valuesPerChunk * kOldValueSize) return 0;
  }
}

// The tail offset: the whole converted file is the sorted part.
int WriteTailOffset(UpgradeFiles& files) {
  int64_t length = DosFileSize(files.tempDb);
  if (length < 0) return kTempNotWritten;
  uint8_t bytes[4];
  PutLe32(bytes, static_cast<uint32_t>(length));
  return WriteAll(files.tempIndex, bytes, sizeof bytes) ? 0 : kTempNotWritten;
}

int AppendValue(UpgradeFiles& files, uint32_t value) {
  uint8_t bytes[4];
  PutLe32(bytes, value);
  return WriteAll(files.tempIndex, bytes, sizeof bytes) ? 0 : kTempNotWritten;
}

// Closes a temporary file; a failed close may have lost written data.
int CloseTemp(int* handle) {
  int result = DosClose(*handle);
  *handle = -1;
  return result == 0 ? 0 : kTempNotWritten;
}

}  // namespace

int WriteConvertedFiles(UpgradeFiles& files) {
  int result = WriteIndexEntries(files);
  if (result == 0) result = WriteRecords(files);
  if (result == 0) result = WriteTailOffset(files);
  return result;
}

int AddCheckValues(UpgradeFiles& files) {
  if (CloseTemp(&files.tempIndex) != 0) return kTempNotWritten;
  uint32_t indexCheck = FileCrc32(kTempIndexName);
  files.tempIndex = DosOpen(kTempIndexName, kDosReadWrite, kDenyReadWrite);
  if (files.tempIndex < 0) return kTempNotOpened;
  if (DosSeek(files.tempIndex, 0, 2) < 0) return kTempNotWritten;
  if (AppendValue(files, indexCheck) != 0) return kTempNotWritten;
  if (CloseTemp(&files.tempDb) != 0) return kTempNotWritten;
  return AppendValue(files, FileCrc32(kTempDbName));
}

void ReportWriteFailure(int result) {
  switch (result) {
    case kTempNotOpened:
      ConLine("\n   ERROR: Unable to open temp database storage file\n");
      break;
    case kTempNotWritten:
      ConLine("\n   ERROR: Unable to write temp database storage file\n");
      break;
    default:
      ConLine("\n   ERROR: Database conversion failed");
      break;
  }
}
