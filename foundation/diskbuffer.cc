#include "foundation/diskbuffer.h"

#include <new>

uint8_t* DiskBuffer = nullptr;
uint32_t DiskBufferSize = 0;

int AllocateDiskBuffer(uint32_t size) {
  // A second call (tests) replaces the buffer; a run allocates it once.
  delete[] DiskBuffer;
  DiskBufferSize = 0;
  DiskBuffer = new (std::nothrow) uint8_t[size];
  if (DiskBuffer == nullptr) return -1;
  DiskBufferSize = size;
  return 0;
}
