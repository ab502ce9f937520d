// Result files and outcomes of the verdicts.
#include "tester/resultfile.h"

#include <string>

#include "foundation/config.h"
#include "foundation/dos.h"
#include "foundation/frame.h"
#include "foundation/textformat.h"
#include "tester/tester.h"

namespace {

// Each name is joined to the start directory, which ResultFilePath uses as a prefix with no
// separator added, so the directory must end in "/".
constexpr char kPassFile[] = "PCBPASS.TXT";
constexpr char kFailFile[] = "PCBFAIL.TXT";

// Plain concatenation: a start directory of "/pcb/" and kPassFile give "/pcb/PCBPASS.TXT".
std::string ResultFilePath(const std::string& startDirectory, const char* name) {
  return startDirectory + name;
}

// The result file's message of a failure; "" for a pass.
std::string FailureMessage(const Verdict& v) {
  switch (v.result) {
    case UnknownFormat:
      return "Unknown archive format.";
    case ReservedName:
      return "DOS-reserved keyword found in archive.";
    case UnpackFailed:
      return "Error found unpacking archive.";
    case CheckFailed:
      return "Error found while file/virus checking.";
    case TooManyDuplicates:
      // The percent sign goes in as a %s argument so the message reads, for percentage 40 and
      // limit 25, "contains 40% duplicates (limit is 25%).".
      return Format("Excessive duplication: contains %d%s (limit is %d%%).", v.percentage,
                    "% duplicates", v.dupeLimit);
    case TooOld:
      return Format("Aged archive: newest file is %d months old (limit is %d months).", v.newestAge,
                    v.ageLimit);
    case GifCheckFailed:
      return "Error found in GIF file.";
    default:
      return std::string();
  }
}

}  // namespace

void DeleteResultFiles(const std::string& startDirectory) {
  DosDeleteFile(ResultFilePath(startDirectory, kPassFile).c_str());
  DosDeleteFile(ResultFilePath(startDirectory, kFailFile).c_str());
}

std::string ResultFileLine(const Verdict& v) {
  std::string line = FailureMessage(v);
  // The space is added only after a failure message, so a pass line is just the "(KAV ...)" tag
  // and a failure line has the message, one space, then the tag.
  if (!line.empty()) line += ' ';
  return line + Format("(KAV %s%s)\n", kVersion, kVersionMark);
}

std::string OutcomeText(const Verdict& v) {
  switch (v.result) {
    case UnknownFormat:
      return "(unknown archive format)\n";
    case ReservedName:
      return "(DOS-reserved keyword found)\n";
    case UnpackFailed:
      return "(failed unpacking)\n";
    case CheckFailed:
      return "(failed file checking)\n";
    case TooManyDuplicates:
      return Format("(failed duplication: %d%%)\n", v.percentage);
    case TooOld:
      return Format("(failed age limit: %d months)\n", v.newestAge);
    case GifCheckFailed:
      return "(GIF file checking)\n";
    default:
      return "(passed)\n";
  }
}

int WriteResultFile(const Verdict& v, const std::string& startDirectory) {
  // The verdict picks the file: a result of zero or more writes the pass file, a negative one the
  // fail file, in line with VerdictExitCode.
  const char* name = v.result >= 0 ? kPassFile : kFailFile;
  std::string path = ResultFilePath(startDirectory, name);
  std::string line = ResultFileLine(v);
  int handle = DosOpen(path.c_str(), kDosCreate, kDenyReadWrite);
  // A short write counts as a failure, and so does a handle that could not be opened.
  bool written = handle >= 0 && DosWrite(handle, line.data(), line.size()) == long(line.size());
  // A failed close also counts as a failure, since the line may not have reached the file.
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
  // A failure result of -3 gives exit code 3, and every pass gives 0.
  return result >= 0 ? 0 : -result;
}
