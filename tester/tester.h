// Run state of the upload tester and the results its pipelines share.
#pragma once

#include <cstdint>

#include "foundation/config.h"
#include "foundation/frame.h"

// What every pipeline of one run is given: the configuration as read at
// start-up (nothing changes it afterwards), the frame's start values, and
// the node and mode of the command line. Start-up makes it once; the pipelines only read it.
struct TesterRun {
  const Config& config;
  const Session& session;  // the start values: the start directory, the month stamp
  int16_t NodeNumber;      // 1..256
  bool TestInvoked;        // mode TEST (a sysop test) rather than UPLOAD
};

// Duplicates and age are judged only for an upload, never in a sysop test.
inline bool DuplicateSearch(const TesterRun& run) {
  return run.config.DUPE_CHK && !run.TestInvoked;
}
inline bool AgeTest(const TesterRun& run) {
  return run.config.AGE_CHK && !run.TestInvoked;
}

// Results of the pipelines: 0 or more passed, the rest the failure verdicts.
enum ProcessResult : int {
  UnknownFormat = -1,
  ReservedName = -2,
  UnpackFailed = -3,
  CheckFailed = -4,
  TooManyDuplicates = -5,
  TooOld = -7,
  GifCheckFailed = -9,
};

// How a pipeline ends for an upload or one level of it: passed, with the
// archiver that handled it, or failed.
struct ProcessOutcome {
  int result;        // 0 passed, else a ProcessResult failure
  int16_t archiver;  // when passed: the archiver number (1..10) that handled it, else 0
};

// Statistics of one upload, shared by every level of its processing.
struct ArchiveStats {
  int fileCount = 0;
  int duplicateCount = 0;
  uint16_t newestDate = 0;       // largest DOS date seen
  uint16_t oldestDate = 0x7FFF;  // smallest DOS date seen
};

// The counts are signed 16-bit numbers in the upload's records: an archive
// of more files (a ZIP64 archive may hold millions) holds them at the limit
// instead of wrapping to a negative count.
constexpr int kMaxFileCount = 32767;

inline void CountOne(int& counter) {
  if (counter < kMaxFileCount) counter += 1;
}
