// Copying one file to another through the DiskBuffer.
#pragma once

// Copies the whole of `source` to `destination` in DiskBufferSize-sized
// pieces. The source is opened read-only, the destination read/write and
// created when missing; both deny-read/write. An existing destination is not
// shortened: when it was longer than the source its tail stays behind the
// copied bytes. Returns 0 when everything was copied, -1 otherwise (an open
// failed, a read failed, a short write such as a full disk, or the
// destination could not be closed). Both files are closed on every path.
int BufferedCopy(const char* source, const char* destination);
