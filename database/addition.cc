#include "database/addition.h"

#include <string>
#include <vector>

#include "crcdb/headerscan.h"
#include "database/addarchive.h"
#include "database/dbappend.h"
#include "database/dirlist.h"
#include "foundation/ascii.h"
#include "foundation/config.h"
#include "foundation/crc32.h"
#include "foundation/dos.h"
#include "foundation/exitcodes.h"
#include "foundation/frame.h"
#include "foundation/identify.h"
#include "foundation/oplog.h"

namespace {

void ReportWithName(const char* head, const std::string& name, const char* tail) {
  std::string message = head + UpperCased(name) + tail;
  PrintAndLog(message.c_str());
}

void ShowDirectoryScreen(size_t j, size_t m) {
  ClearScreen();
  ConPrintf("KAVDB - CRC-32 Database Processor - Version %s%s\n\n", kVersion, kVersionMark);
  ConPrintf("   KAVDB CRC-32 database ADDITION...\n");
  ConPrintf("      Processing directory %d of %d\n", int(j), int(m));
}

// A member from an archive's headers; an empty one (CRC-32 0) is no copy of
// anything and is not recorded.
int AppendSink(const HeaderEntry& entry, void*) {
  if (entry.empty) return 0;
  return AppendCrcRecord(entry.crc);
}

// A relative WORK_DIR, like every relative path of the configuration, is
// taken from the directory the program started in.
std::string WorkDirectoryPath(const Config& config, const std::string& startDirectory) {
  const char* workDir = config.WORK_DIR;
  if (workDir[0] == '/') return workDir;
  return startDirectory + workDir;
}

// An archive of another format: unpacked in the work directory. Returns 0,
// -1 when it (or an archive inside it) could not be unpacked, or 200 when
// WORK_DIR cannot be entered.
int AddUnpackedArchive(const Config& config, const std::string& startDirectory,
                       const std::string& name) {
  if (config.WORK_DIR[0] == '\0') return AddArchive(config, name.c_str(), 1);
  std::string here;
  // One character by count: GCC 12 sees a false overlap (-Wrestrict) when a
  // literal is assigned here after inlining.
  if (DosGetCurrentDirectory(&here) != 0) here.assign(1, '.');
  if (here.empty() || here.back() != '/') here += '/';
  if (ChangeToDirectoryOf(WorkDirectoryPath(config, startDirectory).c_str()) != 0) {
    ConPrintf("\n");
    ReportWithName("ERROR: Unable to access work directory '", config.WORK_DIR, "'.");
    return kExitWorkFailed;
  }
  int result = AddArchive(config, (here + name).c_str(), 1);
  ChangeToDirectoryOf(here.c_str());
  return result;
}

// Records one file found in the directory being added.
int AddFile(const Config& config, const std::string& startDirectory, const std::string& name,
            size_t j, size_t m) {
  int16_t kind = IdentifyArchive(config, name.c_str());
  if (kind <= 0) {
    ConPrintf("\n\n");
    ReportWithName("      ERROR: Unknown archive format: '", name, "'.");
    ConPrintf("\n");
    return 0;
  }
  if (IsGif(kind)) {  // a GIF picture: its own CRC-32
    AppendCrcRecord(FileCrc32(name.c_str()));
    return 0;
  }
  const ArchiverEntry* archiver = ArchiverOf(config, kind);
  const char* extension = archiver != nullptr ? archiver->ARC_EXT : "";
  if (!WalkArchiveDirectory(name.c_str(), extension, AppendSink, nullptr)) {
    int result = AddUnpackedArchive(config, startDirectory, name);
    if (result == kExitWorkFailed) return kExitWorkFailed;
    ShowDirectoryScreen(j, m);
    // The log has the archive's error line already; the screen was cleared
    // since, so the sysop is told here that its members were not all added.
    if (result != 0)
      ConPrintf("\n\n      ERROR: Unable to process '%s'.\n", UpperCased(name).c_str());
  }
  return 0;
}

// Walks directory entry j of m. Returns 0 or 200.
int AddDirectory(const Config& config, const std::string& startDirectory, const std::string& entry,
                 size_t j, size_t m, long* totalFiles) {
  ShowDirectoryScreen(j, m);
  // Every entry is taken from the start directory, so relative entries do not
  // depend on the directory walked before.
  ChangeToDirectoryOf(startDirectory.c_str());
  if (ChangeToDirectoryOf(entry.c_str()) != 0) {
    ConPrintf("\n");
    ReportWithName("ERROR: Unable to access directory '", entry, "'.");
    return kExitWorkFailed;
  }
  std::vector<DosDirEntry> files;
  DosListFiles(".", &files);
  int number = 0;
  for (const DosDirEntry& file : files) {
    ++number;
    ++*totalFiles;
    ConPrintf("\r      Processing file number:  %d  (%12s)", number, UpperCased(file.name).c_str());
    if (AddFile(config, startDirectory, file.name, j, m) != 0) return kExitWorkFailed;
    if (DbAppendFailed()) {
      ConPrintf("\n");
      ReportWithName("ERROR: Unable to write to main CRC-32 database file '", config.DUPE_DB, "'.");
      return kExitWorkFailed;
    }
  }
  return 0;
}

}  // namespace

int Addition(const Config& config, const Session& session, const char* path) {
  std::vector<std::string> entries;
  if (BuildDirectoryList(path, &entries) != 0) return kExitWorkFailed;
  if (OpenDbForAppend(config.DUPE_DB, session.CurrentMonthStamp) != 0) {
    ReportWithName("ERROR: Unable to open/lock main CRC-32 database file '", config.DUPE_DB, "'.");
    return kExitWorkFailed;
  }
  long totalFiles = 0;
  for (size_t j = 0; j < entries.size(); ++j) {
    if (AddDirectory(config, session.StartDirectory, entries[j], j + 1, entries.size(),
                     &totalFiles) != 0) {
      CloseDbForAppend();
      ChangeToDirectoryOf(session.StartDirectory.c_str());
      return kExitWorkFailed;
    }
  }
  ConPrintf("\n\n      Total number of archives processed:  %ld\n", totalFiles);
  DbLogPrintf("      Number of directories processed:     %d\n", int(entries.size()));
  DbLogPrintf("\n      Total number of archives processed:  %ld\n", totalFiles);
  ConPrintf("\n");
  ChangeToDirectoryOf(session.StartDirectory.c_str());
  CloseDbForAppend();
  return 0;
}
