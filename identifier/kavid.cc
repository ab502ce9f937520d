#include "identifier/kavid.h"

#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"
#include "foundation/frame.h"
#include "foundation/identify.h"
#include "identifier/extmatch.h"

namespace {

constexpr int kNoMatch = 98;
constexpr int kUsage = 99;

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

std::string Upper(const char* text) {
  std::string upper(text);
  UpperCase(upper.data());
  return upper;
}

// Turns a configuration result into KAVID's exit code; only a missing file,
// a bad block and a bad buffer size stop it. 0 means carry on.
int CheckConfigResult(int16_t result, const char* configPath) {
  switch (result) {
    case 200:
      ConPrintf("ERROR: Configuration file '%s' not found.\n", Upper(configPath).c_str());
      return 102;
    case 201:
      ConLine("ERROR: Invalid configuration file format.");
      return 103;
    case 206:
      ConPrintf("ERROR: Invalid disk buffer size '%u'.\n", unsigned{g_config.DISK_BUFFER});
      return 108;
    default:
      return 0;
  }
}

// Prints the verdict for the identification result `identified` of the file
// `path` (upper case) against the upper-case `list`, and returns the
// matching position or 98.
int ReportVerdict(int16_t identified, const char* path, const char* const* list, int count) {
  int position = 0;
  if (identified >= 1 && identified <= 110 && identified <= g_config.archiverCount) {
    const char* ext = g_config.ARCHIVER[identified - 1].ARC_EXT;
    ConPrintf("File type is '%s'...", ext);
    position = FindListedExtension(ext, list, count);
  } else if (identified > 110) {
    ConPrintf("File type is 'GIF'...");
    position = FindListedExtension("GIF", list, count);
  } else {
    ConPrintf("Unknown archiving format...");
    position = MatchByFileName(path, list, count, g_config.ARCHIVER, g_config.archiverCount);
  }
  if (position == 0) {
    ConLine("no match in list.");
    return kNoMatch;
  }
  ConPrintf("matched with extension #%d in list.\n", position);
  return position;
}

}  // namespace

int RunKavId(int argc, char** argv) {
  if (argc < 3) {
    for (const char* line : kUsageLines) ConLine(line);
    return kUsage;
  }
  int code = CheckConfigResult(ReadConfig(argv[0]), argv[0]);
  if (code != 0) return code;
  if (AllocateDiskBuffer(g_config.DISK_BUFFER) != 0) {
    ConPrintf("ERROR: Unable to allocate %u bytes of memory for disk buffer.\n",
              unsigned{g_config.DISK_BUFFER});
    return 110;
  }

  // Shown and compared in upper case; the file itself is used by the name
  // it was given.
  std::string path = Upper(argv[1]);
  DosDirEntry entry;
  if (DosFindFile(argv[1], &entry) != 0) {
    ConPrintf("ERROR: Invalid filename '%s'.\n", path.c_str());
    return 115;
  }
  std::vector<std::string> upper;
  for (int i = 2; i < argc; ++i) upper.push_back(Upper(argv[i]));
  std::vector<const char*> list;
  for (const std::string& ext : upper) list.push_back(ext.c_str());

  ConPrintf("   Identifying file:  %s\n", path.c_str());
  ConPrintf("   Extension list:    ");
  for (const char* ext : list) ConPrintf("%s ", ext);
  ConPrintf("\n\n");

  return ReportVerdict(IdentifyArchive(argv[1]), path.c_str(), list.data(),
                       static_cast<int>(list.size()));
}
