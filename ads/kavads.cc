/*
 * Rejects any argument count other than two by printing the usage. Otherwise it allocates the
 * DiskBuffer that AddAdFile's reads and writes pass through, then returns AddAdFile's exit code
 * unchanged.
 */
#include "ads/kavads.h"

#include "ads/addad.h"
#include "foundation/diskbuffer.h"
#include "foundation/exitcodes.h"
#include "foundation/frame.h"

namespace {

// At 8 bytes a record, ReadRecords moves 2048 records a chunk.
constexpr uint32_t kAdsDiskBuffer = 16384;

const char* const kUsage[] = {
    "   Command-line syntax:\n",
    "   KAVADS database.ext bbs.ad\n",
    "   where:",
    "      'database.ext':",
    "         complete path/filename of the BBS ads database file.",
    "      'bbs.ad':",
    "         file to be added to the BBS ads database file.",
};

}  // namespace

int RunKavAds(int argc, char** argv) {
  if (argc != 2) {
    for (const char* line : kUsage) ConLine(line);
    return kExitUsage;
  }
  if (AllocateDiskBuffer(kAdsDiskBuffer) != 0) {
    ConPrintf("ERROR: Unable to allocate %u bytes of memory for disk buffer.\n", kAdsDiskBuffer);
    return kExitNoMemory;
  }
  return AddAdFile(argv[0], argv[1]);
}
