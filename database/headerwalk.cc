// Feeding an archive file to a header scan in windows.
#include "database/headerscan.h"
#include "foundation/dos.h"

namespace {

// One window of the file. Large enough that reading, not the calls, sets the
// pace on big archives.
constexpr size_t kWindowSize = 128 * 1024;
static_assert(kWindowSize >= kMinScanWindow, "every window but the last must let a scan progress");
uint8_t g_window[kWindowSize];

}  // namespace

int WalkArchiveHeaders(const char* path, HeaderScan scan, uint64_t start, CrcSink sink,
                       void* context) {
  int handle = DosOpen(path, kDosRead, kDenyReadWrite);
  if (handle < 0) return -1;
  int result = 0;
  HeaderWalk walk = {start, false, false};
  int64_t filePosition = -1;  // where the file stands after the last read
  while (!walk.done) {
    if (filePosition != static_cast<int64_t>(walk.position) &&
        DosSeek(handle, static_cast<int64_t>(walk.position), 0) < 0) {
      result = -1;
      break;
    }
    long n = DosRead(handle, g_window, kWindowSize);
    if (n < 0) {
      result = -1;
      break;
    }
    filePosition = static_cast<int64_t>(walk.position) + n;
    // A short read is the end of the file: the scan finishes the walk there.
    bool atEnd = static_cast<size_t>(n) < kWindowSize;
    scan(&walk, g_window, static_cast<size_t>(n), atEnd, sink, context);
    if (atEnd) break;
  }
  if (walk.stopped) result = -2;
  DosClose(handle);
  return result;
}
