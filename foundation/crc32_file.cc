// CRC-32 of a whole file, read in large pieces through a buffer of its own.

#include <new>

#include "foundation/crc32.h"
#include "foundation/crc32_internal.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"

namespace {

// The read buffer: allocated on first use and kept for the run. Page-aligned,
// so that the kernel copies into it in whole pages; it fits in the second
// level cache, where the CRC pass finds what the read just wrote.
uint8_t* g_readBuffer = nullptr;

// The buffer to read through and its size: the run's own, or the DiskBuffer
// when there is no memory for it.
uint8_t* ReadBuffer(size_t* size) {
  if (g_readBuffer == nullptr) {
    g_readBuffer = new (std::align_val_t(4096), std::nothrow) uint8_t[kFileCrcReadUnit];
  }
  if (g_readBuffer != nullptr) {
    *size = kFileCrcReadUnit;
    return g_readBuffer;
  }
  *size = DiskBufferSize;
  return DiskBuffer;
}

}  // namespace

uint32_t HandleCrc32(int handle) {
  size_t size = 0;
  uint8_t* buffer = ReadBuffer(&size);
  if (buffer == nullptr || size == 0) return 0xFFFFFFFFu;
  if (DosSeek(handle, 0, 0) != 0) return 0xFFFFFFFFu;
  uint32_t reg = 0xFFFFFFFFu;
  for (;;) {
    long got = DosRead(handle, buffer, size);
    // A value over part of the file would be a wrong key in the database:
    // a file that cannot be read whole counts as one that cannot be read.
    if (got < 0) return 0xFFFFFFFFu;
    reg = Crc32Raw(reg, buffer, static_cast<size_t>(got));
    if (static_cast<size_t>(got) < size) return ~reg;
  }
}

uint32_t FileCrc32(const char* path) {
  size_t size = 0;
  if (ReadBuffer(&size) == nullptr || size == 0) return 0xFFFFFFFFu;
  int handle = DosOpen(path, kDosRead, kDenyReadWrite);
  if (handle < 0) return 0xFFFFFFFFu;
  uint32_t crc = HandleCrc32(handle);
  DosClose(handle);
  return crc;
}
