// Feeding an archive file to a header scan in windows.
#include <cstring>
#include <vector>

#include "crcdb/headerscan.h"
#include "foundation/dos.h"

namespace {

// One window of the file. Large enough that reading, not the calls, sets the
// pace on big archives; a header longer than it (a ZIP entry's name and
// extra field may reach 128 KiB) gets a larger one.
constexpr size_t kWindowSize = 128 * 1024;
static_assert(kWindowSize >= kMinScanWindow, "every window but the last must let a scan progress");

}  // namespace

int WalkArchiveHeaders(const char* path, HeaderScan scan, uint64_t start, CrcSink sink,
                       void* context) {
  int handle = DosOpen(path, kDosRead, kDenyReadWrite);
  if (handle < 0) return -1;
  int result = 0;
  HeaderWalk walk = {start, false, false, 0};
  // Kept between walks: a database addition walks thousands of archives.
  static std::vector<uint8_t> window(kWindowSize);
  int64_t filePosition = -1;  // where the file stands after the last read
  while (!walk.done) {
    if (walk.need > window.size()) window.resize(walk.need);
    if (filePosition != static_cast<int64_t>(walk.position) &&
        DosSeek(handle, static_cast<int64_t>(walk.position), 0) < 0) {
      result = -1;
      break;
    }
    long n = DosRead(handle, window.data(), window.size());
    if (n < 0) {
      result = -1;
      break;
    }
    filePosition = static_cast<int64_t>(walk.position) + n;
    // A short read is the end of the file: the scan finishes the walk there.
    bool atEnd = static_cast<size_t>(n) < window.size();
    scan(&walk, window.data(), static_cast<size_t>(n), atEnd, sink, context);
    if (atEnd) break;
  }
  if (walk.stopped) result = -2;
  DosClose(handle);
  return result;
}

bool WalkArchiveDirectory(const char* path, const char* arcExt, CrcSink sink, void* context) {
  if (std::strcmp(arcExt, "ARJ") == 0) {
    WalkArchiveHeaders(path, ScanArjWindow, kArjScanStart, sink, context);
  } else if (std::strcmp(arcExt, "ZIP") == 0) {
    WalkArchiveHeaders(path, ScanZipWindow, kZipScanStart, sink, context);
  } else {
    return false;
  }
  return true;
}
