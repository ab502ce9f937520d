// The fast-mode pipeline.
#include "tester/fast.h"

#include <cstdio>
#include <cstring>

#include "crcdb/headerscan.h"
#include "foundation/config.h"
#include "foundation/frame.h"
#include "foundation/runner.h"
#include "tester/boxes.h"
#include "tester/lookup.h"
#include "tester/screen.h"

namespace {

void PrintHeader(const TesterRun& run, const char* name) {
  PrintProcessingBox("Archive", name, "");
  ConPrintf("(FAST mode enabled)%s\n", run.TestInvoked ? "...PCBoard TEST invoked..." : "");
}

// What the header scan adds to the upload's statistics.
struct FastCount {
  ArchiveStats* stats;
  int files;  // files this scan found
  bool lookUp;
};

// One file of the archive's directory (folder entries never come here):
// counted, its date compared as a signed 16-bit number, its CRC-32 looked
// up unless the file is empty.
int CountEntry(const HeaderEntry& entry, void* context) {
  FastCount* count = static_cast<FastCount*>(context);
  ArchiveStats& stats = *count->stats;
  uint16_t date = entry.date;
  CountOne(stats.fileCount);
  count->files += 1;
  if (int16_t(date) > int16_t(stats.newestDate)) stats.newestDate = date;
  if (int16_t(date) < int16_t(stats.oldestDate)) stats.oldestDate = date;
  if (count->lookUp && !entry.empty && LookupCrc(entry.crc) == 1) {
    CountOne(stats.duplicateCount);
  }
  return 0;
}

// Reads the statistics from the archive's headers: a ZIP's central
// directory, an ARJ's file headers from offset 34; other formats give
// nothing. An archive that cannot be opened counts nothing either. Returns
// the number of files found.
int ScanDirectory(const TesterRun& run, const char* name, const ArchiverEntry& a,
                  ArchiveStats& stats) {
  FastCount count = {&stats, 0, DuplicateSearch(run)};
  ConLine("Scanning archive...");
  WalkArchiveDirectory(name, a.ARC_EXT, CountEntry, &count);
  return count.files;
}

}  // namespace

ProcessOutcome ProcessArchiveFast(const TesterRun& run, const char* name, ArchiveStats& stats,
                                  int16_t archiver) {
  const ArchiverEntry* entry = ArchiverOf(run.config, archiver);
  if (entry == nullptr) return {UnpackFailed, 0};
  const ArchiverEntry& a = *entry;
  PrintHeader(run, name);

  if (run.config.SCREEN_ARC && strcmp(a.ARC_EXT, "ZIP") == 0) {
    PrintStageBanner("Screening Archive for DOS Reserved Keywords");
    ConPrintf("Screening archive...");
    int screened = ScreenArchive(run.config, name, archiver);
    if (screened != 0) return {screened, 0};
    ConLine("no DOS reserved keywords found.");
  }

  PrintStageBanner("Executing Archiver Self-testing Program");
  if (!RunCommand(&a.ARC_TEST, kArchivePlaceholder, name, a.ARC_ERR)) return {UnpackFailed, 0};

  PrintStageBanner(DuplicateSearch(run) ? "Performing Duplicate Search/Compiling Archive Stats"
                                        : "Compiling Archive Stats");
  int result = 0;
  int files = ScanDirectory(run, name, a, stats);
  if (DuplicateSearch(run)) {
    int64_t percentage =
        stats.fileCount == 0 ? 0 : int64_t(stats.duplicateCount) * 100 / stats.fileCount;
    if (percentage > run.config.DUPE_LIMIT) result = TooManyDuplicates;
  }
  // Without a file from the directory there is no date to judge: the start
  // value 0 would make every such upload too old.
  if (result == 0 && AgeTest(run) && files > 0) {
    char date[16];
    if (FormatDosDate(stats.newestDate, date) > run.config.AGE_LIMIT) result = TooOld;
  }
  if (result != 0) return {result, 0};
  return {0, archiver};
}
