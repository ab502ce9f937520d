#include "tester/startup.h"

#include <cstdint>
#include <string>

#include "foundation/config.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"
#include "foundation/frame.h"
#include "foundation/oplog.h"
#include "tester/lookup.h"
#include "tester/tester.h"
#include "tester/upload.h"

int16_t NodeNumber = 0;
bool TestInvoked = false;

namespace {

const char* const kUsageLines[] = {
    "   Command-line syntax:\n",
    "   KAVTEST config.ext # archive.ext mode\n",
    "   where:",
    "      'config.ext':",
    "         complete path/filename of the configuration file.",
    "      '#':",
    "         BBS node number executing KAVTEST (1-256).",
    "      'archive.ext':",
    "         complete path/filename of the archive file to be tested.",
    "      'mode':",
    "         UPLOAD or TEST, as passed by PCBoard.",
};

// The configuration results that end start-up, each printed as a line.
struct ConfigFailure {
  int16_t result;
  int exitCode;
  const char* message;
};

const ConfigFailure kConfigFailures[] = {
    {201, 103, "ERROR: Invalid configuration file format."},
    {202, 104, "ERROR: Excessive command-line parameters defined for file checker."},
    {203, 105, "ERROR: Excessive command-line parameters defined for archiver."},
    {204, 106, "ERROR: Excessive words defined for program information line."},
    {205, 107, "ERROR: No primary archive format defined."},
};

// The writable copy of the upload's path that ProcessUpload works on.
std::string g_uploadPath;

std::string UpperCased(const char* text) {
  std::string copy(text);
  UpperCase(copy.data());
  return copy;
}

}  // namespace

int CheckArgumentCount(int argc, char** /*argv*/) {
  if (argc == 5) return 0;
  for (const char* line : kUsageLines) ConLine(line);
  return 99;
}

int ReadNodeNumber(int /*argc*/, char** argv) {
  // The number read is checked whole, so that no value outside 1..256 can
  // wrap into range.
  int32_t node = ParseNumber(argv[2]);
  if (node < 1 || node > 256) {
    ConPrintf("ERROR: Invalid node number '%d'.\n", static_cast<int>(node));
    return 117;
  }
  NodeNumber = static_cast<int16_t>(node);
  return 0;
}

int ReadTestMode(int /*argc*/, char** argv) {
  UpperCase(argv[4]);
  std::string mode = argv[4];
  if (mode == "UPLOAD") {
    TestInvoked = false;
  } else if (mode == "TEST") {
    TestInvoked = true;
  } else {
    ConLine("ERROR: Unknown command line parameter.");
    return 101;
  }
  return 0;
}

int LoadConfiguration(int /*argc*/, char** argv) {
  int16_t result = ReadConfig(argv[1]);
  if (result == 200) {
    ConPrintf("ERROR: Configuration file '%s' not found.\n", UpperCased(argv[1]).c_str());
    return 102;
  }
  if (result == 206) {
    ConPrintf("ERROR: Invalid disk buffer size '%u'.\n", unsigned{g_config.DISK_BUFFER});
    return 108;
  }
  for (const ConfigFailure& failure : kConfigFailures) {
    if (failure.result == result) {
      ConLine(failure.message);
      return failure.exitCode;
    }
  }
  return 0;
}

int AllocateWorkBuffer(int /*argc*/, char** /*argv*/) {
  if (AllocateDiskBuffer(g_config.DISK_BUFFER) == 0) return 0;
  ConPrintf("ERROR: Unable to allocate %u bytes of memory for disk buffer.\n",
            unsigned{g_config.DISK_BUFFER});
  return 110;
}

int OpenDatabase(int /*argc*/, char** /*argv*/) {
  return g_config.DUPE_CHK != 0 ? OpenCrcDatabase() : 0;
}

int CheckUploadExists(int /*argc*/, char** argv) {
  if (DosGetPathKind(argv[3]) == kDosOrdinaryFile) return 0;
  std::string message = "ERROR: Invalid filename '" + UpperCased(argv[3]) + "'.";
  LogMessage(message.c_str());
  return 115;
}

int ProcessUploadArgument(int /*argc*/, char** argv) {
  g_uploadPath = argv[3];
  return ProcessUpload(g_uploadPath.data());
}
