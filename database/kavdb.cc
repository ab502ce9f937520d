#include "database/kavdb.h"

#include <string>

#include "database/addition.h"
#include "database/compile.h"
#include "database/kavdb_args.h"
#include "foundation/config.h"
#include "foundation/diskbuffer.h"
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

void CheckKavDbArguments(int argc, char** argv) {
  const char* badPath = "";
  int result = ParseKavDbArgs(argc, argv, &badPath);
  if (result == kUsage) {
    ShowUsage();
  } else if (result == kUnknownArgument) {
    ConLine("ERROR: Unknown command line parameter.");
  } else if (result == kInvalidPath) {
    ConPrintf("ERROR: Invalid pathname: '%s'.\n", badPath);
  }
  if (result != 0) ExitProgram(result);
}

void ReadKavDbConfiguration(const char* path) {
  switch (ReadConfig(path)) {
    case 200: {
      std::string name = path;
      UpperCase(name.data());
      ConPrintf("ERROR: Configuration file '%s' not found.\n", name.c_str());
      ExitProgram(102);
    }
    case 201:
      ConLine("ERROR: Invalid configuration file format.");
      ExitProgram(103);
    case 203:
      ConLine("ERROR: Excessive command-line parameters defined for archiver.");
      ExitProgram(105);
    case 206:
      ConPrintf("ERROR: Invalid disk buffer size '%u'.\n", unsigned(g_config.DISK_BUFFER));
      ExitProgram(108);
    default:
      break;  // 202, 204 and 205 concern only the tester: go on with what was read
  }
  if (g_config.DUPE_CHK == 0) {
    ConLine("ERROR: Internal CRC-32 duplication checking is not enabled in configuration.");
    ExitProgram(118);
  }
}

void AllocateKavDbBuffer() {
  if (AllocateDiskBuffer(g_config.DISK_BUFFER) != 0) {
    ConPrintf("\nERROR: Unable to allocate %u bytes of memory for disk buffer.\n",
              unsigned(g_config.DISK_BUFFER));
    ExitProgram(110);
  }
}

void OpenKavDbLog() {
  if (OpenDbLog() != 0) ExitProgram(111);
}

void RunAddition() {
  if (!g_request.add) return;
  std::string shown = g_request.addPath;
  UpperCase(shown.data());
  DbLogPrintf("   KAVDB CRC-32 database ADDITION...adding '%s'\n", shown.c_str());
  if (Addition(g_request.addPath) != 0) ExitProgram(200);
}

void RunCompile() {
  if (!g_request.add && !g_request.compile) return;
  PrintAndLog("   KAVDB CRC-32 database COMPILE, SORT and INDEXING...");
  ConPrintf("\n");
  int result = Compile();
  if (result == kCompileBadFormat) ExitProgram(120);
  if (result != 0) ExitProgram(200);
}
