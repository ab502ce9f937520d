// Copying one file to another through the DiskBuffer.

#include "foundation/filecopy.h"

#include "foundation/diskbuffer.h"
#include "foundation/dos.h"

namespace {

// Copies until a short read; 0 when every byte read was written, else -1.
int CopyContents(int source, int destination) {
  for (;;) {
    long got = DosRead(source, DiskBuffer, DiskBufferSize);
    if (got < 0) return -1;
    if (got > 0 && DosWrite(destination, DiskBuffer, static_cast<size_t>(got)) != got) return -1;
    if (static_cast<unsigned long>(got) < DiskBufferSize) return 0;
  }
}

}  // namespace

int BufferedCopy(const char* source, const char* destination) {
  int in = DosOpen(source, kDosRead, kDenyReadWrite);
  if (in < 0) return -1;
  int out = DosOpen(destination, kDosReadWriteCreate, kDenyReadWrite);
  if (out < 0) {
    DosClose(in);
    return -1;
  }
  int result = CopyContents(in, out);
  DosClose(in);
  // Data that could not be written back at close is not a copy.
  if (DosClose(out) != 0) result = -1;
  return result;
}
