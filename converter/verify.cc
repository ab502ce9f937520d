#include "converter/verify.h"

#include "converter/convert.h"
#include "converter/upgrade.h"
#include "crcdb/crcdb.h"
#include "foundation/dos.h"
#include "foundation/frame.h"

namespace {

// Reads exactly `n` bytes at `offset`; false when they are not all there.
bool ReadAt(int handle, int64_t offset, uint8_t* out, size_t n) {
  if (offset < 0 || DosSeek(handle, offset, 0) != offset) return false;
  return DosRead(handle, out, n) == static_cast<long>(n);
}

// The old value at `oldOffset` must come back as a permanent record of this
// run at `newOffset`. Where the old file holds no value (before its start or
// past its end) the converted file must hold no record either.
bool SameValue(UpgradeFiles& files, int64_t oldOffset, int64_t newOffset) {
  uint8_t value[4];
  uint8_t record[kCrcRecordSize];
  bool oldThere = ReadAt(files.oldDb, oldOffset, value, sizeof value);
  bool newThere = newOffset >= 4 && ReadAt(files.tempDb, newOffset, record, sizeof record);
  if (oldThere != newThere) return false;
  if (!oldThere) return true;
  CrcRecord converted = DecodeCrcRecord(record);
  return converted.crc == GetLe32(value) && converted.month == files.monthStamp &&
         converted.flags == 0;
}

bool SameEntry(UpgradeFiles& files, int k) {
  uint8_t oldEntry[4];
  uint8_t newEntry[4];
  if (!ReadAt(files.oldIndex, 4 * k, oldEntry, sizeof oldEntry) ||
      !ReadAt(files.tempIndex, 4 + 4 * k, newEntry, sizeof newEntry)) {
    return false;
  }
  int64_t oldOffset = GetLe32(oldEntry);
  int64_t newOffset = GetLe32(newEntry);
  if (!SameValue(files, oldOffset, newOffset)) return false;
  return k == 0 || SameValue(files, oldOffset - 4, newOffset - kCrcRecordSize);
}

}  // namespace

int TestConversion(UpgradeFiles& files) {
  files.tempDb = DosOpen(kTempDbName, kDosRead, kDenyReadWrite);
  if (files.tempDb < 0) return kTempNotOpened;
  for (int k = 0; k < kIndexEntries; ++k) {
    if (!SameEntry(files, k)) return kConversionMismatch;
  }
  return 0;
}
