// The processing driver: how an upload is judged, the verdict, the result
// file, the database update and the log entry.
#include "tester/upload.h"

#include <cstring>
#include <string>

#include "foundation/config.h"
#include "foundation/dos.h"
#include "foundation/exitcodes.h"
#include "foundation/frame.h"
#include "foundation/identify.h"
#include "foundation/oplog.h"
#include "foundation/textformat.h"
#include "tester/archive.h"
#include "tester/boxes.h"
#include "tester/fast.h"
#include "tester/gif.h"
#include "tester/lookup.h"
#include "tester/resultfile.h"
#include "tester/tester.h"
#include "tester/verify.h"

namespace {

// What one run gathers for the summary, the result file and the log.
struct UploadRun {
  std::string shownPath;  // upper-cased, with a dot when it had none
  const char* shownName;  // its last component (in shownPath): the bare file name
  const char* realName;   // the last component as given, for file operations
  std::string modeLine;
  std::string resultLine;
  ArchiveStats stats;
  // The mode this upload is tested in: TEST_MODE, or fast when the FORCED
  // FAST rule applies. The configuration itself is never changed.
  bool fastMode;
  int result;
  int newestAge;
  char oldestText[10];
  char newestText[10];
  bool tempCrcFile;  // a temporary CRC file was made for this upload
};

const char* LastComponent(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// The FORCED FAST rule: a ZIP or ARJ upload of at least TEST_LIMIT bytes is
// tested in fast mode while TEST_MODE is normal.
bool ForcedFast(const Config& config, int16_t index, const char* realName) {
  const ArchiverEntry* archiver = ArchiverOf(config, index);
  if (archiver == nullptr) return false;
  const char* ext = archiver->ARC_EXT;
  if (strcmp(ext, "ZIP") != 0 && strcmp(ext, "ARJ") != 0) return false;
  if (config.TEST_MODE != 1 || config.TEST_LIMIT == 0) return false;
  DosDirEntry entry;
  return DosFindFile(realName, &entry) == 0 && entry.size >= config.TEST_LIMIT;
}

// An upload judged by its contents. Returns 0, or 200 when the temporary
// CRC file cannot be made.
int JudgeByContents(const TesterRun& tester, const char* path, UploadRun* run) {
  // A path without a directory part names a file of the current directory.
  ChangeToDirectoryOf(path);
  int16_t index = IdentifyArchive(tester.config, run->realName);
  if (index <= 0) {
    run->modeLine += "NORMAL";
    run->result = ProcessArchive(tester, run->realName, run->stats, index, 1).result;
    return 0;
  }
  if (tester.TestInvoked) run->modeLine += "BBS test...";
  run->fastMode = tester.config.TEST_MODE != 1;
  if (!IsGif(index) && ForcedFast(tester.config, index, run->realName)) {
    run->fastMode = true;
    run->modeLine += "FORCED FAST";
  } else {
    run->modeLine += run->fastMode ? "FAST" : "NORMAL";
  }
  if (DuplicateSearch(tester)) {
    // The temporary CRC file, and the log entry of a failure to make it,
    // belong to the start directory, where a relative LOG_FILE lies.
    ChangeToDirectoryOf(tester.session.StartDirectory.c_str());
    int made = CreateTempCrcFile(tester);
    ChangeToDirectoryOf(path);
    if (made != 0) return kExitWorkFailed;
    run->tempCrcFile = true;
  }
  if (IsGif(index)) {
    run->result = ProcessGif(tester, run->realName, run->stats, 1).result;
    run->stats.fileCount = 1;
    run->stats.oldestDate = run->stats.newestDate;
  } else if (!run->fastMode) {
    run->result = ProcessArchive(tester, run->realName, run->stats, index, 1).result;
  } else {
    run->result = ProcessArchiveFast(tester, run->realName, run->stats, index).result;
  }
  return 0;
}

// The date texts of a passed or aged upload. An upload that gathered no
// file date shows none; its newest age is still taken for the aged message.
void TakeDateTexts(UploadRun* run) {
  if (run->result < 0 && run->result != TooOld) return;
  FormatDosDate(run->stats.oldestDate, run->oldestText);
  run->newestAge = FormatDosDate(run->stats.newestDate, run->newestText);
  if (run->stats.newestDate == 0) {  // no file was dated
    run->oldestText[0] = '\0';
    run->newestText[0] = '\0';
  }
}

bool ShowDuplicates(const TesterRun& tester) {
  return !(tester.TestInvoked && tester.config.DUPE_CHK);
}

void PrintSummary(const TesterRun& tester, const UploadRun& run) {
  // The name's base and its extension from the first dot on.
  std::string base = run.shownName;
  std::string ext;
  size_t dot = base.find('.');
  if (dot != std::string::npos) {
    ext = base.substr(dot);
    base.resize(dot);
  }
  std::string text =
      "  Processed Successfully:  '" + RightAligned(base, 8) + RightAligned(ext, 4) + "'  ";
  ClearScreen();
  PrintBox(kDoubleBox, text.c_str(), "", "\n");
  ConLine("   Archive statistics:");
  ConPrintf("      Number of files in archive:       %d\n", run.stats.fileCount);
  if (ShowDuplicates(tester)) {
    ConPrintf("      Number of duplicate files found:  %d\n", run.stats.duplicateCount);
  }
  if (run.oldestText[0] != '\0') {
    ConPrintf("      Oldest file date in archive:      %s\n", run.oldestText);
  }
  if (run.newestText[0] != '\0') {
    ConPrintf("      Newest file date in archive:      %s\n", run.newestText);
  }
}

// The end of the mode line.
std::string NodeWords(int16_t node) {
  return " mode enabled. (Node: " + std::to_string(node) + ")\n";
}

int DuplicatePercentage(const ArchiveStats& stats) {
  if (stats.fileCount == 0) return 0;
  return int(int64_t(stats.duplicateCount) * 100 / stats.fileCount);
}

}  // namespace

int ProcessUpload(const TesterRun& tester, char* path) {
  UploadRun run = UploadRun();
  run.shownPath = UpperCased(path);
  ConPrintf("KAVTEST File Processing...\n\n");
  ConPrintf("   Processing file:  %s\n", run.shownPath.c_str());
  if (run.shownPath.find('.') == std::string::npos) run.shownPath += ".";
  run.shownName = LastComponent(run.shownPath.c_str());
  run.realName = LastComponent(path);

  DeleteResultFiles(tester.session.StartDirectory);
  run.modeLine = "   KAVTEST File Processing...";
  run.resultLine = "   Processing file:  " + run.shownPath + "  ";
  DosDateTime today;
  DosLocalDateTime(DosCalendarTime(), &today);

  if (strncmp(run.shownName, "VERIFY.KAV", 10) == 0) {
    run.modeLine += "UPLOAD VERIFICATION" + NodeWords(tester.NodeNumber);
    ListingVerdict listing;
    JudgeVerificationListing(tester.config, path, today.year, today.month, LookupCrc, &run.stats,
                             &listing);
    run.result = listing.result;
    run.newestAge = listing.newestAge;
    memcpy(run.oldestText, listing.oldestText, sizeof run.oldestText);
    memcpy(run.newestText, listing.newestText, sizeof run.newestText);
  } else {
    int failed = JudgeByContents(tester, path, &run);
    ChangeToDirectoryOf(tester.session.StartDirectory.c_str());
    if (failed != 0) return failed;
    run.modeLine += NodeWords(tester.NodeNumber);
    TakeDateTexts(&run);
  }

  PrintSummary(tester, run);
  Verdict verdict{run.result, DuplicatePercentage(run.stats), run.newestAge,
                  tester.config.DUPE_LIMIT, tester.config.AGE_LIMIT};
  // A result file that cannot be written is reported; the verdict stands.
  WriteResultFile(verdict, tester.session.StartDirectory);
  run.resultLine += OutcomeText(verdict);

  if (run.tempCrcFile && UpdateCrcDatabase(tester.config, run.result >= 0) == kExitDatabaseAccess) {
    return kExitDatabaseAccess;
  }
  if (tester.config.LOG_FILE[0] != '\0' &&
      WriteUploadLogEntry(tester.config, tester.session, run.modeLine.c_str(),
                          run.resultLine.c_str(), run.stats.fileCount, run.stats.duplicateCount,
                          ShowDuplicates(tester), run.oldestText,
                          run.newestText) == kExitLogFailed) {
    return kExitLogFailed;
  }
  return VerdictExitCode(run.result);
}
