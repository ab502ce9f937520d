// KAVTEST: judges one uploaded file for PCBoard.
#include "foundation/frame.h"
#include "tester/startup.h"

namespace {

// The run, one step after another; the first nonzero result ends it.
int (*const kSteps[])(int argc, char** argv, TesterStart* start) = {
    CheckArgumentCount, ReadNodeNumber, ReadTestMode,      LoadConfiguration,
    AllocateWorkBuffer, OpenDatabase,   CheckUploadExists, ProcessUploadArgument,
};

}  // namespace

int main(int argc, char** argv) {
  TesterStart start{};
  start.session = FrameStart(kKavTest);
  for (auto step : kSteps) {
    int code = step(argc, argv, &start);
    if (code != 0) ExitProgram(code);
  }
  ExitProgram(0);
}
