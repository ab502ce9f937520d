/*
 * Each function is one step of KAVDB's main line, which either returns or ends the process through
 * ExitProgram. The configuration must be read before the steps that take the Config it fills. The
 * addition, when asked for, runs before the compile, and an addition alone still brings on a
 * compile.
 */
#include "database/kavdb.h"

#include <string>

#include "database/addition.h"
#include "database/compile.h"
#include "database/kavdb_args.h"
#include "foundation/ascii.h"
#include "foundation/config.h"
#include "foundation/configresult.h"
#include "foundation/diskbuffer.h"
#include "foundation/exitcodes.h"
#include "foundation/frame.h"
#include "foundation/oplog.h"

namespace {

void ShowUsage() {
  ConPrintf("   Command-line syntax:\n\n");
  ConPrintf("   KAVDB config.ext [add:path] [compile]\n\n");
  ConLine("   where:");
  ConLine("      'config.ext':");
  ConLine("         complete path/filename of the configuration file.");
  ConLine("      'add:path':");
  ConLine("         add files located in 'path' to the CRC-32 database. A list file may");
  ConLine("         be passed by prefixing the file name with a @ or ! symbol. (Optional)");
  ConLine("      'compile':");
  ConLine("         compiles, sorts and indexes CRC-32 databases. (Optional)");
}

}  // namespace

KavDbRequest CheckKavDbArguments(int argc, char** argv) {
  // Starts as an empty string so it always points somewhere; ParseKavDbArgs sets it only for
  // kExitInvalidPath.
  const char* badPath = "";
  KavDbRequest request;
  int result = ParseKavDbArgs(argc, argv, &request, &badPath);
  // Each failure code shows its own message before the common exit below.
  if (result == kExitUsage) {
    ShowUsage();
  } else if (result == kExitUnknownArgument) {
    ConLine("ERROR: Unknown command line parameter.");
  } else if (result == kExitInvalidPath) {
    ConPrintf("ERROR: Invalid pathname: '%s'.\n", badPath);
  }
  if (result != 0) ExitProgram(result);
  return request;
}

void ReadKavDbConfiguration(const char* path, Config* config) {
  ConfigResult result = ReadConfig(path, config);
  // Results mapped to 0 let the run go on; the tests show some do, such as a checker block with
  // too many words.
  int code = ReportConfigResult(result, path, *config, kReaderDatabase);
  if (code != 0) ExitProgram(code);
  // Checked only once ReadConfig's result has passed, so a faulty file reports its own error
  // first.
  if (config->DUPE_CHK == 0) {
    ConLine("ERROR: Internal CRC-32 duplication checking is not enabled in configuration.");
    ExitProgram(kExitDupeCheckOff);
  }
}

void AllocateKavDbBuffer(const Config& config) {
  if (AllocateDiskBuffer(config.DISK_BUFFER) != 0) {
    ConPrintf("\nERROR: Unable to allocate %u bytes of memory for disk buffer.\n",
              unsigned(config.DISK_BUFFER));
    ExitProgram(kExitNoMemory);
  }
}

void OpenKavDbLog(const Config& config, const Session& session) {
  if (OpenDbLog(config, session) != 0) ExitProgram(kExitLogFailed);
}

void RunAddition(const Config& config, const Session& session, const KavDbRequest& request) {
  if (!request.add) return;
  // Only the logged name is upper-cased; Addition gets the path as typed.
  std::string shown = UpperCased(request.addPath);
  DbLogPrintf("   KAVDB CRC-32 database ADDITION...adding '%s'\n", shown.c_str());
  if (Addition(config, session, request.addPath) != 0) ExitProgram(kExitWorkFailed);
}

void RunCompile(const Config& config, const KavDbRequest& request) {
  // An add argument alone still compiles, so the records just added are sorted and indexed.
  if (!request.add && !request.compile) return;
  PrintAndLog("   KAVDB CRC-32 database COMPILE, SORT and INDEXING...");
  ConPrintf("\n");
  int result = Compile(config);
  // A file that is not a database ends with 120, distinct from the 200 of any other failure.
  if (result == kCompileBadFormat) ExitProgram(kExitBadDatabaseFormat);
  if (result != 0) ExitProgram(kExitWorkFailed);
}
