// KAVADS: adds one BBS ad file to the ads database.
#include "ads/kavads.h"
#include "foundation/frame.h"

int main(int argc, char** argv) {
  FrameStart(kKavAds);
  ExitProgram(RunKavAds(argc - 1, argv + 1));
}
