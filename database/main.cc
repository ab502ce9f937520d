// KAVDB: adds the CRC-32 values of files to the CRC-32 database and compiles
// it. `KAVDB config.ext [add:path] [compile]`.
#include "database/kavdb.h"
#include "foundation/frame.h"

int main(int argc, char** argv) {
  FrameStart(kKavDb);
  CheckKavDbArguments(argc, argv);
  ReadKavDbConfiguration(argv[1]);
  AllocateKavDbBuffer();
  OpenKavDbLog();
  RunAddition();
  RunCompile();
  ExitProgram(0);
}
