// KAVDB: adds the CRC-32 values of files to the CRC-32 database and compiles
// it. `KAVDB config.ext [add:path] [compile]`.
#include "database/kavdb.h"
#include "foundation/frame.h"

int main(int argc, char** argv) {
  Session session = FrameStart(kKavDb);
  KavDbRequest request = CheckKavDbArguments(argc, argv);
  Config config;
  ReadKavDbConfiguration(argv[1], &config);
  AllocateKavDbBuffer(config);
  OpenKavDbLog(config, session);
  RunAddition(config, session, request);
  RunCompile(config, request);
  ExitProgram(0);
}
