// KAVID: tells a batch file, through the exit code, which listed extension
// an archive's format matches.
#include "foundation/frame.h"
#include "identifier/kavid.h"

int main(int argc, char** argv) {
  FrameStart(kKavId);
  ExitProgram(RunKavId(argc - 1, argv + 1));
}
