// The normal-mode nested archive pipeline.
#include "tester/archive.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/crc32.h"
#include "foundation/dos.h"
#include "foundation/filecopy.h"
#include "foundation/frame.h"
#include "foundation/identify.h"
#include "foundation/runner.h"
#include "foundation/textformat.h"
#include "tester/boxes.h"
#include "tester/gif.h"
#include "tester/lookup.h"
#include "tester/screen.h"

namespace {

// The description files travel with an upload and are not judged; only those
// at the top of the work directory (a path without a folder) are theirs.
bool IsDescriptionFile(const char* name) {
  if (strchr(name, '/') != nullptr) return false;
  std::string upper = UpperCased(name);
  return upper == "FILE_ID.DIZ" || upper == "DESC.SDI";
}

bool IsScreenedFormat(const ArchiverEntry* a) {
  return strcmp(a->ARC_EXT, "ZIP") == 0 || strcmp(a->ARC_EXT, "ARC") == 0 ||
         strcmp(a->ARC_EXT, "PAK") == 0;
}

void PrintLevelHeader(const TesterRun& run, const char* name, int level) {
  PrintProcessingBox("Archive", name, Format(" - (Level %2d)", level).c_str());
  ConPrintf("(NORMAL mode enabled)%s\n", run.TestInvoked ? "...PCBoard TEST invoked..." : "");
}

// The PROC_EXT entry that the upload's extension (after the last dot of its
// name, upper-cased) equals on at most three characters; -1 if none.
int MatchProcExt(const TesterRun& run, const char* name) {
  std::string upper = UpperCased(FileExtension(name));
  const char* ext = upper.c_str();
  for (int i = 0; i < run.config.procExtCount; ++i) {
    if (strncmp(ext, run.config.PROC_EXT[i], 3) == 0) return i;
  }
  return -1;
}

// Every ordinary file below the work directory is made writable, except the
// description files, which are made read-only while `protectDescriptions`.
// Without it only the description files are changed back: the pass that
// protected them made every other file writable already. A file the listing
// found writable already is left alone.
void SetAttributes(const std::vector<DosDirEntry>& files, bool protectDescriptions) {
  for (const DosDirEntry& f : files) {
    bool description = IsDescriptionFile(f.name.c_str());
    bool writable = (f.attr & kDosAttrReadOnly) == 0;
    if (description || (protectDescriptions && !writable)) {
      DosSetReadOnly(f.name.c_str(), protectDescriptions && description);
    }
  }
}

// Counts one file: its date and, when asked, a lookup of its CRC-32, read
// through `handle` when the walk holds the file open (-1 when it could not
// open it). An empty file (CRC-32 0) says nothing about copies: it is never
// looked up.
void CountFile(const DosDirEntry& f, ArchiveStats& stats, bool lookUp, int handle) {
  CountOne(stats.fileCount);
  if (f.date > stats.newestDate) stats.newestDate = f.date;
  if (f.date < stats.oldestDate) stats.oldestDate = f.date;
  if (lookUp && f.size != 0) {
    uint32_t crc = handle >= 0 ? HandleCrc32(handle) : FileCrc32(f.name.c_str());
    if (LookupCrc(crc) == 1) CountOne(stats.duplicateCount);
  }
}

// A nested archive, processed one level deeper. Returns its failure, or 0.
int ProcessNestedArchive(const TesterRun& run, const char* name, ArchiveStats& stats,
                         int16_t archiver, int level) {
  std::string text = Format("  Found Nested Archive! Processing Level %2d Archive  ", level + 1);
  PrintBox(kSingleBox, text.c_str(), "\n\n", "\n");
  int result = ProcessArchive(run, name, stats, archiver, level + 1).result;
  if (result < 0) return result;
  text = Format("  Completed Nested Archive! Resuming Processing of Level %2d Archive  ", level);
  PrintBox(kSingleBox, text.c_str(), "\n", "\n");
  return 0;
}

// A nested GIF. Returns its failure, or 0.
int ProcessNestedGif(const TesterRun& run, const char* name, ArchiveStats& stats, int level) {
  PrintBox(kSingleBox, "  Found Nested GIF! Processing...  ", "\n\n", "\n");
  int result = ProcessGif(run, name, stats, level + 1).result;
  if (result < 0) return result;
  std::string text =
      Format("  Completed Nested GIF! Resuming Processing of Level %2d Archive  ", level);
  PrintBox(kSingleBox, text.c_str(), "\n", "\n");
  return 0;
}

// Walks the ordinary files below the work directory (folders included) in
// listing order. Returns the first failure of a nested level (which ends the
// walk), or 0.
int WalkFiles(const TesterRun& run, const std::vector<DosDirEntry>& files, ArchiveStats& stats,
              int level) {
  for (const DosDirEntry& f : files) {
    const char* name = f.name.c_str();
    if (!IsDescriptionFile(name)) {
      // One open serves the identification and, for a plain file, the
      // CRC-32; a nested archive or GIF is closed before its level opens it.
      int handle = DosOpen(name, kDosRead, kDenyReadWrite);
      int16_t index = handle >= 0 ? IdentifyOpenArchive(run.config, handle, name) : kNotIdentified;
      if (!IsArchive(index) && !IsGif(index)) {
        CountFile(f, stats, DuplicateSearch(run), handle);
        if (handle >= 0) DosClose(handle);
      } else {
        DosClose(handle);
        int result = IsArchive(index) ? ProcessNestedArchive(run, name, stats, index, level)
                                      : ProcessNestedGif(run, name, stats, level);
        if (result < 0) return result;
        if (IsGif(index)) CountFile(f, stats, false, -1);  // GIF processing made the lookup
      }
    }
    ConPrintf("\rChecking file number:  %d", stats.fileCount);
  }
  return 0;
}

// Statistics of the level: the file walk and, at level 1, the duplicate
// percentage. Returns the level's result.
int CompileStatistics(const TesterRun& run, ArchiveStats& stats, int level) {
  std::string title = Format(
      DuplicateSearch(run) ? "Performing Duplicate Search/Compiling Archive Stats - (Level %d)"
                           : "Compiling Archive Stats - (Level %d)",
      level);
  PrintStageBanner(title.c_str());
  ConLine("Changing all file attributes to read/write access...");
  std::vector<DosDirEntry> files;
  int result = DosListTree(".", &files) == 0 ? 0 : UnpackFailed;
  SetAttributes(files, true);
  ConLine(" ");
  if (result == 0) result = WalkFiles(run, files, stats, level);
  SetAttributes(files, false);
  if (level == 1 && DuplicateSearch(run)) {
    int64_t percentage =
        stats.fileCount == 0 ? 0 : int64_t(stats.duplicateCount) * 100 / stats.fileCount;
    ConPrintf("\nNumber of duplicate files found:  %d  (%d%%)", stats.duplicateCount,
              int(percentage));
    if (percentage > run.config.DUPE_LIMIT) result = TooManyDuplicates;
  }
  ConPrintf("\n");
  return result;
}

// The level's work directory must stay within the system's limit on the
// length of a path: the return to the level above goes by the full path of
// its directory. An archive nested ever deeper (one that holds itself) ends
// here, as a work directory that cannot be made.
bool WorkDirectoryFits(const TesterRun& run) {
  std::string here;
  if (DosGetCurrentDirectory(&here) != 0) return false;
  return here.size() + 1 + NodeWorkDirectory(run.NodeNumber).size() < PATH_MAX;
}

// Unpacks the archive from the directory above into the work directory.
int Unpack(const ArchiverEntry* a, const char* unpackPath, int level) {
  PrintStageBanner(Format("Executing Un-archiving Program - (Level %d)", level).c_str());
  int result = 0;
  if (!RunCommand(&a->ARC_UNPACK, kArchivePlaceholder, unpackPath, a->ARC_ERR)) {
    result = UnpackFailed;
  }
  // Nothing came out when no ordinary file lies anywhere in the tree.
  std::vector<DosDirEntry> files;
  if (DosListTree(".", &files) != 0 || files.empty()) result = UnpackFailed;
  return result;
}

}  // namespace

ProcessOutcome ProcessArchive(const TesterRun& run, const char* name, ArchiveStats& stats,
                              int16_t archiver, int level) {
  int result = 0;
  PrintLevelHeader(run, name, level);

  PrintStageBanner(Format("Identifying File Archive Format - (Level %d)", level).c_str());
  const ArchiverEntry* a = ArchiverOf(run.config, archiver);
  if (a == nullptr) {
    ConLine("Unknown archiving format");
    result = UnknownFormat;
  } else {
    ConPrintf("File type is '%s'\n", a->ARC_EXT);
  }

  if (result == 0 && run.config.SCREEN_ARC && IsScreenedFormat(a)) {
    PrintStageBanner(
        Format("Screening Archive for DOS Reserved Keywords - (Level %d)", level).c_str());
    ConPrintf("Screening archive...");
    int screened = ScreenArchive(run.config, name, archiver);
    if (screened != 0) return {screened, 0};
    ConLine("no DOS reserved keywords found.");
  }

  // A work directory that cannot be made or entered fails the level before
  // anything is unpacked or copied anywhere.
  if (!WorkDirectoryFits(run) || OpenWorkDirectory(run.NodeNumber) != 0) result = UnpackFailed;
  // The archive lies in the directory above, in a folder of it when it was
  // found in one: its path is kept whole, however deep.
  std::string unpackPath = std::string("../") + name;

  if (result == 0) result = Unpack(a, unpackPath.c_str(), level);

  if (result == UnknownFormat && level == 1) {
    int entry = MatchProcExt(run, name);
    if (entry >= 0) {
      ConPrintf("\nSpecified uncompressed file type found:  %s\n", run.config.PROC_EXT[entry]);
      archiver = run.config.primaryArchiver;
      // A copy that did not arrive leaves nothing to check.
      result = BufferedCopy(unpackPath.c_str(), name) == 0 ? 0 : UnpackFailed;
    }
  }

  if (result == 0 && run.config.fileCheckerCount > 0) {
    PrintStageBanner(Format("Executing File-checking Program(s) - (Level %d)", level).c_str());
    if (RunCheckers(run.config.FILE_CHECKER, run.config.fileCheckerCount, kFilesPlaceholder,
                    kAllFiles) > 0) {
      result = CheckFailed;
    }
  }

  if (result == 0) {
    result = CompileStatistics(run, stats, level);
    // Age is judged on the newest dated file; an archive that gave none
    // (only description files) has no age rather than the age of 1980.
    if (result == 0 && level == 1 && AgeTest(run) && stats.newestDate != 0) {
      char date[16];
      int age = FormatDosDate(stats.newestDate, date);
      ConPrintf("\nAge of newest file in archive:  %d months\n", age);
      if (age > run.config.AGE_LIMIT) result = TooOld;
    }
  }

  CloseWorkDirectory(run.NodeNumber);
  if (result != 0) return {result, 0};
  return {0, archiver};
}
