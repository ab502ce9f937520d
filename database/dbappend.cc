#include "database/dbappend.h"

#include "crcdb/crcdb.h"
#include "foundation/dos.h"
#include "foundation/frame.h"

namespace {

int g_appendHandle = -1;
bool g_appendFailed = false;
uint8_t g_appendMonth = 0;  // the month stamp of the records appended

// Cuts a torn record off the end of the file.
void CutToWholeRecords() {
  int64_t size = DosFileSize(g_appendHandle);
  if (size < 4) return;
  int64_t whole = 4 + (size - 4) / kCrcRecordSize * kCrcRecordSize;
  if (whole != size) DosTruncate(g_appendHandle, whole);
}

}  // namespace

int OpenDbForAppend(const char* dbPath, uint8_t monthStamp) {
  g_appendFailed = false;
  g_appendMonth = monthStamp;
  g_appendHandle = DosOpen(dbPath, kDosAppend, kDenyReadWrite);
  if (g_appendHandle < 0) return -1;
  // An empty file, new or not, begins with the magic.
  if (DosFileSize(g_appendHandle) == 0 &&
      DosWrite(g_appendHandle, kDbMagic, sizeof kDbMagic) != sizeof kDbMagic) {
    DosTruncate(g_appendHandle, 0);
    g_appendFailed = true;
  }
  // A writer stopped in the middle of a record (a node killed during its
  // append) left part of one at the end: the records added now must start on
  // a record boundary, or every one of them would be read shifted.
  CutToWholeRecords();
  return 0;
}

int AppendCrcRecord(uint32_t crc) {
  if (g_appendFailed || g_appendHandle < 0) return -1;
  uint8_t bytes[kCrcRecordSize];
  EncodeCrcRecord(CrcRecord{crc, g_appendMonth, 0}, bytes);
  if (DosWrite(g_appendHandle, bytes, sizeof bytes) != sizeof bytes) {
    CutToWholeRecords();
    g_appendFailed = true;
    return -1;
  }
  return 0;
}

bool DbAppendFailed() {
  return g_appendFailed;
}

void CloseDbForAppend() {
  if (g_appendHandle >= 0) DosClose(g_appendHandle);
  g_appendHandle = -1;
}
