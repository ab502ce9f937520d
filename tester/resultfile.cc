// Result files and outcomes of the verdicts.
#include "tester/resultfile.h"

#include <cstdio>
#include <cstring>

#include "foundation/config.h"
#include "foundation/dos.h"
#include "foundation/frame.h"
#include "tester/tester.h"

namespace {

constexpr char kPassFile[] = "PCBPASS.TXT";
constexpr char kFailFile[] = "PCBFAIL.TXT";

std::string ResultFilePath(const std::string& startDirectory, const char* name) {
  return startDirectory + name;
}

}  // namespace

void DeleteResultFiles(const std::string& startDirectory) {
  DosDeleteFile(ResultFilePath(startDirectory, kPassFile).c_str());
  DosDeleteFile(ResultFilePath(startDirectory, kFailFile).c_str());
}

void FormatResultFileLine(const Verdict& v, char* out, size_t size) {
  char text[160];
  switch (v.result) {
    case UnknownFormat:
      snprintf(text, sizeof text, "Unknown archive format.");
      break;
    case ReservedName:
      snprintf(text, sizeof text, "DOS-reserved keyword found in archive.");
      break;
    case UnpackFailed:
      snprintf(text, sizeof text, "Error found unpacking archive.");
      break;
    case CheckFailed:
      snprintf(text, sizeof text, "Error found while file/virus checking.");
      break;
    case TooManyDuplicates:
      snprintf(text, sizeof text, "Excessive duplication: contains %d%s (limit is %d%%).",
               v.percentage, "% duplicates", v.dupeLimit);
      break;
    case TooOld:
      snprintf(text, sizeof text,
               "Aged archive: newest file is %d months old (limit is %d months).", v.newestAge,
               v.ageLimit);
      break;
    case GifCheckFailed:
      snprintf(text, sizeof text, "Error found in GIF file.");
      break;
    default:
      snprintf(out, size, "(KAV %s%s)\n", kVersion, kVersionMark);
      return;
  }
  snprintf(out, size, "%s (KAV %s%s)\n", text, kVersion, kVersionMark);
}

void FormatOutcome(const Verdict& v, char* out, size_t size) {
  switch (v.result) {
    case UnknownFormat:
      snprintf(out, size, "(unknown archive format)\n");
      break;
    case ReservedName:
      snprintf(out, size, "(DOS-reserved keyword found)\n");
      break;
    case UnpackFailed:
      snprintf(out, size, "(failed unpacking)\n");
      break;
    case CheckFailed:
      snprintf(out, size, "(failed file checking)\n");
      break;
    case TooManyDuplicates:
      snprintf(out, size, "(failed duplication: %d%%)\n", v.percentage);
      break;
    case TooOld:
      snprintf(out, size, "(failed age limit: %d months)\n", v.newestAge);
      break;
    case GifCheckFailed:
      snprintf(out, size, "(GIF file checking)\n");
      break;
    default:
      snprintf(out, size, "(passed)\n");
      break;
  }
}

int WriteResultFile(const Verdict& v, const std::string& startDirectory) {
  const char* name = v.result >= 0 ? kPassFile : kFailFile;
  std::string path = ResultFilePath(startDirectory, name);
  char line[256];
  FormatResultFileLine(v, line, sizeof line);
  int handle = DosOpen(path.c_str(), kDosCreate, kDenyReadWrite);
  bool written = handle >= 0 && DosWrite(handle, line, strlen(line)) == long(strlen(line));
  if (handle >= 0 && DosClose(handle) != 0) written = false;
  // A torn line would still claim the verdict: remove what this run made.
  if (!written && handle >= 0) DosDeleteFile(path.c_str());
  if (!written) {
    ConPrintf("ERROR: Unable to write result file '%s'.\n", name);
    return -1;
  }
  return 0;
}

int VerdictExitCode(int result) {
  return result >= 0 ? 0 : -result;
}
