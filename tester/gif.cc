// GIF processing.
#include "tester/gif.h"

#include <cstdio>

#include "foundation/config.h"
#include "foundation/crc32.h"
#include "foundation/dos.h"
#include "foundation/frame.h"
#include "foundation/runner.h"
#include "tester/boxes.h"
#include "tester/lookup.h"

namespace {

void PrintHeader(const TesterRun& run, const char* name) {
  PrintProcessingBox("GIF", name, "");
  if (run.TestInvoked) ConLine("PCBoard TEST invoked...");
}

// The GIF's date, its age against AGE_LIMIT (newestDate covers every file of
// the upload counted so far) and its lookup. A known GIF fails an upload of
// its own whatever DUPE_LIMIT says; inside an archive it only adds to the
// duplicates that level 1 judges.
int CompileGifStatistics(const TesterRun& run, const char* name, ArchiveStats& stats, int level) {
  int result = 0;
  DosDirEntry entry;
  if (DosFindFile(name, &entry) == 0 && entry.date > stats.newestDate) {
    stats.newestDate = entry.date;
  }
  char date[16];
  int age = FormatDosDate(stats.newestDate, date);
  if (AgeTest(run) && age > run.config.AGE_LIMIT) result = TooOld;
  if (DuplicateSearch(run) && LookupCrc(FileCrc32(name)) == 1) {
    CountOne(stats.duplicateCount);
    if (level == 1) result = TooManyDuplicates;
  }
  return result;
}

}  // namespace

ProcessOutcome ProcessGif(const TesterRun& run, const char* name, ArchiveStats& stats, int level) {
  int result = 0;
  PrintHeader(run, name);
  if (run.config.gifCheckerCount > 0) {
    PrintStageBanner("Executing GIF File-checking Program(s)");
    if (RunCheckers(run.config.GIF_CHECKER, run.config.gifCheckerCount, kFilesPlaceholder, name) >
        0) {
      result = GifCheckFailed;
    }
  }
  if (result == 0) {
    PrintStageBanner(DuplicateSearch(run) ? "Performing Duplicate Search/Compiling GIF Stats"
                                          : "Compiling GIF Stats",
                     "\n");
    result = CompileGifStatistics(run, name, stats, level);
  }
  return {result, 0};
}
