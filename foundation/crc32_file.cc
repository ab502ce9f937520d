// CRC-32 of a whole file, read through the DiskBuffer.

#include "foundation/crc32.h"
#include "foundation/crc32_internal.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"

uint32_t FileCrc32(const char* path) {
  int handle = DosOpen(path, kDosRead, kDenyReadWrite);
  if (handle < 0) return 0xFFFFFFFFu;

  uint32_t reg = 0xFFFFFFFFu;
  bool failed = false;
  for (;;) {
    long got = DosRead(handle, DiskBuffer, DiskBufferSize);
    if (got < 0) {
      // A value over part of the file would be a wrong key in the database:
      // a file that cannot be read whole counts as one that cannot be read.
      failed = true;
      break;
    }
    reg = Crc32Raw(reg, DiskBuffer, static_cast<size_t>(got));
    if (static_cast<unsigned long>(got) < DiskBufferSize) break;
  }
  DosClose(handle);
  return failed ? 0xFFFFFFFFu : ~reg;
}
