/*
 * Runs KAVID's steps in order: it checks the argument count, reads and reports the configuration,
 * allocates the disk buffer and confirms the file exists, and each failure returns its own exit
 * code. It then upper-cases and prints the extensions, identifies the file's format, and
 * ReportVerdict turns that format into a list position.
 */
#include "identifier/kavid.h"

#include <string>
#include <vector>

#include "foundation/ascii.h"
#include "foundation/config.h"
#include "foundation/configresult.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"
#include "foundation/exitcodes.h"
#include "foundation/frame.h"
#include "foundation/identify.h"
#include "identifier/extmatch.h"

namespace {

const char* const kUsageLines[] = {
    "   Command-line syntax:\n",
    "   KAVID config.ext archive.ext ext [ext] [ext] ...\n",
    "   where:",
    "      'config.ext':",
    "         complete path/filename of the configuration file.",
    "      'archive.ext':",
    "         complete path/filename of the archive to be tested.",
    "      'ext':",
    "         extension(s) for which the archive will be tested. A minimum of",
    "         one extension must be defined, others may be added if desired.",
};

// Prints the verdict for the identification result `identified` of the file
// `path` (upper case) against the upper-case `list`, and returns the
// matching position or 98.
int ReportVerdict(const Config& config, int16_t identified, const char* path,
                  const char* const* list, int count) {
  int position = 0;
  // A configured archiver for the identified format decides by its ARC_EXT; otherwise a GIF is
  // named as such, and only a file that is neither falls back to its own name.
  const ArchiverEntry* archiver = ArchiverOf(config, identified);
  if (archiver != nullptr) {
    const char* ext = archiver->ARC_EXT;
    ConPrintf("File type is '%s'...", ext);
    position = FindListedExtension(ext, list, count);
  } else if (IsGif(identified)) {
    ConPrintf("File type is 'GIF'...");
    position = FindListedExtension("GIF", list, count);
  } else {
    ConPrintf("Unknown archiving format...");
    position = MatchByFileName(path, list, count, config.ARCHIVER, config.archiverCount);
  }
  if (position == 0) {
    ConLine("no match in list.");
    // Position 0 is never returned, so a batch file sees 98 for no match and 1 onward for a match.
    return kExitNoMatch;
  }
  ConPrintf("matched with extension #%d in list.\n", position);
  return position;
}

}  // namespace

int RunKavId(int argc, char** argv) {
  if (argc < 3) {
    for (const char* line : kUsageLines) ConLine(line);
    return kExitUsage;
  }
  Config config;
  ConfigResult read = ReadConfig(argv[0], &config);
  // A nonzero code ends the run; for any result that gives 0, KAVID goes on with what was read.
  int code = ReportConfigResult(read, argv[0], config, kReaderIdentifier);
  if (code != 0) return code;
  if (AllocateDiskBuffer(config.DISK_BUFFER) != 0) {
    ConPrintf("ERROR: Unable to allocate %u bytes of memory for disk buffer.\n",
              unsigned{config.DISK_BUFFER});
    return kExitNoMemory;
  }

  // Shown and compared in upper case; the file itself is used by the name
  // it was given.
  std::string path = UpperCased(argv[1]);
  DosDirEntry entry;
  // The file is looked up by the name as given, not by the upper-cased copy used for display.
  if (DosFindFile(argv[1], &entry) != 0) {
    ConPrintf("ERROR: Invalid filename '%s'.\n", path.c_str());
    return kExitMissingFile;
  }
  std::vector<std::string> upper;
  for (int i = 2; i < argc; ++i) upper.push_back(UpperCased(argv[i]));
  // Pointers are taken only once every string is in place, because a later push_back could move
  // earlier strings and leave their c_str pointers dangling.
  std::vector<const char*> list;
  for (const std::string& ext : upper) list.push_back(ext.c_str());

  ConPrintf("   Identifying file:  %s\n", path.c_str());
  ConPrintf("   Extension list:    ");
  for (const char* ext : list) ConPrintf("%s ", ext);
  ConPrintf("\n\n");

  return ReportVerdict(config, IdentifyArchive(config, argv[1]), path.c_str(), list.data(),
                       static_cast<int>(list.size()));
}
