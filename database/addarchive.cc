#include "database/addarchive.h"

#include <cstring>
#include <string>
#include <vector>

#include "database/dbappend.h"
#include "foundation/ascii.h"
#include "foundation/boxdraw.h"
#include "foundation/config.h"
#include "foundation/crc32.h"
#include "foundation/dos.h"
#include "foundation/frame.h"
#include "foundation/identify.h"
#include "foundation/oplog.h"
#include "foundation/runner.h"
#include "foundation/textformat.h"

namespace {

const char kWorkDirName[] = "temp.kav";

// "Processing Archive" in a double-lined box.
void ShowArchiveBox(const char* displayName, int level) {
  std::string middle = Format("  Processing Archive:  '%12s' - (Level %2d)  ", displayName, level);
  ConPrintf("%s", BoxLines(kDoubleBox, 52, middle).c_str());
}

// A stage heading framed by short lines and tees.
void ShowHeading(const std::string& text) {
  std::string line = "\n";
  line += BannerLine(text);
  line += "\n\n";
  ConPrintf("%s", line.c_str());
}

// A single-lined box of `width` around `text`, after two line ends and
// followed by an empty line.
void ShowNestedBox(const std::string& text, int width) {
  std::string box = "\n\n" + BoxLines(kSingleBox, size_t(width), text) + "\n";
  ConPrintf("%s", box.c_str());
}

const char* LastComponent(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Records every file that the unpack left below the current directory, in
// folders to any depth: nested archives are processed one level deeper,
// every other file by its CRC-32 (an empty file, CRC-32 0, is counted but
// not recorded). Returns false when a nested archive failed or a record
// could not be written; the walk of this level stops there.
bool RecordUnpackedFiles(const Config& config, int level) {
  std::vector<DosDirEntry> files;
  if (DosListTree(".", &files) != 0) return false;
  int count = 0;
  for (const DosDirEntry& file : files) {
    const char* name = file.name.c_str();
    int16_t kind = IdentifyArchive(config, name);
    if (IsArchive(kind)) {
      ShowNestedBox(Format("  Found Nested Archive! Processing Level %2d Archive  ", level + 1),
                    53);
      if (AddArchive(config, name, level + 1) != 0) return false;
      ShowNestedBox(
          Format("  Completed Nested Archive! Resuming Processing of Level %2d Archive  ", level),
          69);
    } else {
      ++count;
      if (file.size != 0 && AppendCrcRecord(FileCrc32(name)) != 0) return false;
    }
    ConPrintf("\rCalculating CRC:  %d", count);
  }
  return true;
}

}  // namespace

int AddArchive(const Config& config, const char* archive, int level) {
  bool unpacked = false;
  bool walked = true;
  // The archiver is given the path as it came at level 1 with WORK_DIR set;
  // otherwise the archive lies in the directory above the work directory.
  bool byPath = config.WORK_DIR[0] != '\0' && level == 1;
  std::string displayName = byPath ? LastComponent(archive) : archive;
  std::string unpackArgument = byPath ? std::string(archive) : "../" + std::string(archive);
  int16_t kind = IdentifyArchive(config, archive);
  const ArchiverEntry* archiver = ArchiverOf(config, kind);

  std::string shown = UpperCased(displayName);
  ClearScreen();
  ShowArchiveBox(shown.c_str(), level);
  ShowHeading(Format("  Identifying File Archive Format - (Level %d)  ", level));
  ConPrintf("File type is '%s'\n", archiver != nullptr ? archiver->ARC_EXT : "");

  // Name and extension for the error line, split at the first dot.
  size_t dot = shown.find('.');
  std::string name = shown.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : shown.substr(dot + 1);

  if (OpenWorkDirectoryNamed(kWorkDirName) == 0) {
    if (archiver != nullptr) {
      ShowHeading(Format("  Executing Un-Archiving Program - (Level %d)  ", level));
      // Each level works on its own copy of the template: a nested level
      // runs the same archiver while this one's run is over.
      CommandTemplate unpack = archiver->ARC_UNPACK;
      unpacked =
          RunCommand(&unpack, kArchivePlaceholder, unpackArgument.c_str(), archiver->ARC_ERR);
    }
    if (unpacked) {
      ShowHeading(Format("  Calculating CRC-32 Values - (Level %d)  ", level));
      walked = RecordUnpackedFiles(config, level);
    }
  }
  CloseWorkDirectoryNamed(kWorkDirName);

  if (unpacked && walked) return 0;
  DbLogPrintf("      ERROR: Unable to process '%s.%s'.\n", name.c_str(), extension.c_str());
  return -1;
}
