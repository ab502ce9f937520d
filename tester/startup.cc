/*
 * Runs the tester's start-up checks in turn, each taking the command line and the TesterStart that
 * the steps before it filled, and returning 0 to go on or an exit code after printing or logging
 * its own message. Later steps depend on earlier ones. ReadNodeNumber and ReadTestMode fill the
 * fields that ProcessUploadArgument copies into the TesterRun. LoadConfiguration fills the Config
 * that AllocateWorkBuffer, OpenDatabase and CheckUploadExists read. ProcessUploadArgument comes
 * last and hands the whole start-up state to ProcessUpload.
 */
#include "tester/startup.h"

#include <cstdint>
#include <string>

#include "foundation/ascii.h"
#include "foundation/config.h"
#include "foundation/configresult.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"
#include "foundation/exitcodes.h"
#include "foundation/frame.h"
#include "foundation/oplog.h"
#include "tester/lookup.h"
#include "tester/tester.h"
#include "tester/upload.h"

namespace {

// The first two lines end in their own '\n' and ConLine adds another, so each is followed by a
// blank line, as kUsage in the start-up test expects.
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

}  // namespace

int CheckArgumentCount(int argc, char** /*argv*/, TesterStart* /*start*/) {
  // Five counts the program name plus the four arguments; three or five arguments both get the
  // usage text.
  if (argc == 5) return 0;
  for (const char* line : kUsageLines) ConLine(line);
  return kExitUsage;
}

int ReadNodeNumber(int /*argc*/, char** argv, TesterStart* start) {
  // The number read is checked whole, so that no value outside 1..256 can
  // wrap into range.
  int32_t node = ParseNumber(argv[2]);
  if (node < 1 || node > 256) {
    // The number printed is the one ParseNumber read: "abc" is reported as '0' and "-3" as '-3'.
    ConPrintf("ERROR: Invalid node number '%d'.\n", static_cast<int>(node));
    return kExitInvalidNode;
  }
  // The cast cannot lose anything here because 1..256 fits in 16 bits.
  start->NodeNumber = static_cast<int16_t>(node);
  return 0;
}

int ReadTestMode(int /*argc*/, char** argv, TesterStart* start) {
  // Upper-casing argv[4] in place lets "upload" and "Test" match; an empty mode matches neither
  // and gives the error.
  UpperCase(argv[4]);
  std::string mode = argv[4];
  if (mode == "UPLOAD") {
    start->TestInvoked = false;
  } else if (mode == "TEST") {
    start->TestInvoked = true;
  } else {
    ConLine("ERROR: Unknown command line parameter.");
    return kExitUnknownArgument;
  }
  return 0;
}

int LoadConfiguration(int /*argc*/, char** argv, TesterStart* start) {
  // The configuration path is passed as given; ReportConfigResult turns the reader's result into
  // the message and exit code, returning 0 for a good read.
  ConfigResult result = ReadConfig(argv[1], &start->config);
  return ReportConfigResult(result, argv[1], start->config, kReaderTester);
}

int AllocateWorkBuffer(int /*argc*/, char** /*argv*/, TesterStart* start) {
  // The braces in unsigned{...} below make any narrowing conversion of DISK_BUFFER a compile error
  // rather than a silent change.
  if (AllocateDiskBuffer(start->config.DISK_BUFFER) == 0) return 0;
  ConPrintf("ERROR: Unable to allocate %u bytes of memory for disk buffer.\n",
            unsigned{start->config.DISK_BUFFER});
  return kExitNoMemory;
}

int OpenDatabase(int /*argc*/, char** /*argv*/, TesterStart* start) {
  // With DUPE_CHK off no database is opened and the step always passes.
  return start->config.DUPE_CHK != 0 ? OpenCrcDatabase(start->config, start->session) : 0;
}

int CheckUploadExists(int /*argc*/, char** argv, TesterStart* start) {
  // Only an ordinary file passes, so a directory named as the upload fails here too.
  if (DosGetPathKind(argv[3]) == kDosOrdinaryFile) return 0;
  std::string message = "ERROR: Invalid filename '" + UpperCased(argv[3]) + "'.";
  // The error goes to the log through the loaded configuration, which is why this check must
  // follow LoadConfiguration; the upper-cased name is for the message only and argv[3] stays as
  // given.
  LogMessage(start->config, start->session, message.c_str());
  return kExitMissingFile;
}

int ProcessUploadArgument(int /*argc*/, char** argv, TesterStart* start) {
  // ProcessUpload upper-cases the path it is given in place.
  std::string uploadPath = argv[3];
  // TesterRun holds references to start's config and session, so start must outlive the
  // ProcessUpload call.
  TesterRun tester{start->config, start->session, start->NodeNumber, start->TestInvoked};
  // data() of a non-const std::string yields a writable char*, so the in-place upper-casing
  // changes only the copy.
  return ProcessUpload(tester, uploadPath.data());
}
