// The ARJ header walk (fast-mode statistics, database addition) over any
// file; the checks are described in walk_common.h.
#include "fuzz/walk_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunWalkHarness(data, size, false);
  return 0;
}
