// KAVUPG: converts a CRC-32 database of the older format, once and
// interactively.
#include "converter/kavupg.h"
#include "foundation/frame.h"

int main() {
  Session session = FrameStart(kKavUpg);
  return RunKavUpg(session);
}
