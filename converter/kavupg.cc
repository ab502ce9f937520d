#include "converter/kavupg.h"

#include <cstdio>
#include <cstring>

#include "converter/answer.h"
#include "converter/convert.h"
#include "converter/replace.h"
#include "converter/upgrade.h"
#include "converter/verify.h"
#include "crcdb/crcdb.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"
#include "foundation/frame.h"

namespace {

constexpr uint32_t kUpgradeBuffer = 16384;
constexpr int kConverted = 0;
constexpr int kAnsweredExit = 1;
constexpr int kConversionFailed = 4;
constexpr int kNothingToDo = 10;

const char* const kNotice[] = {
    "* NOTE:",
    "   This utility only converts the MAIN CRC-32 database file and it's INDEX;",
    "   the .NEW database file is now obsolete. Be sure to compile your database",
    "   prior to conversion, or any data in the .NEW database file will be lost!\n",
};

// Asks `question` until the answer names a file that opens (binary reading,
// others denied reading and writing): fills `path` and `*handle` and returns
// 0, or returns kAnsweredExit for the answer e, E or the end of the input.
int AskForFile(const char* question, char* path, int* handle) {
  for (;;) {
    ConPrintf("%s", question);
    if (ReadAnswer(stdin, path) != 0 || IsExitAnswer(path)) return kAnsweredExit;
    // A directory opens on Linux but is no database file.
    if (DosGetPathKind(path) != kDosDirectory) {
      *handle = DosOpen(path, kDosRead, kDenyReadWrite);
      if (*handle >= 0) return 0;
    }
    ConPrintf("   ERROR: Unable to open file '%s'\n", path);
  }
}

// True when the file begins with "DB01"; otherwise it is put back at its
// start.
bool AlreadyConverted(int handle) {
  char magic[4];
  bool converted =
      DosRead(handle, magic, sizeof magic) == 4 && std::memcmp(magic, kDbMagic, 4) == 0;
  DosSeek(handle, 0, 0);
  return converted;
}

// The questions: 0 when both old files are open and in the older format,
// else the exit code.
int OpenOldFiles(UpgradeFiles& files) {
  if (AskForFile("Main CRC database path/file name (<e>xit): ", files.oldDbPath, &files.oldDb) !=
      0) {
    return kAnsweredExit;
  }
  if (AlreadyConverted(files.oldDb)) {
    ConLine("\nERROR: Nothing to do (CRC database is up to date).");
    return kNothingToDo;
  }
  if (AskForFile("Main CRC database index path/file name (<e>xit): ", files.oldIndexPath,
                 &files.oldIndex) != 0) {
    return kAnsweredExit;
  }
  if (AlreadyConverted(files.oldIndex)) {
    ConLine("\nERROR: Nothing to do (CRC database index is up to date).");
    return kNothingToDo;
  }
  return 0;
}

// Writes, completes and tests the temporary files: 0 or kConversionFailed
// after the message.
int ConvertAndTest(UpgradeFiles& files) {
  ConPrintf("\nConverting old files...");
  int result = WriteConvertedFiles(files);
  if (result != 0) {
    ReportWriteFailure(result);
    return kConversionFailed;
  }
  ConLine("finished");
  ConPrintf("Calculating verification data and adding into files...");
  result = AddCheckValues(files);
  if (result != 0) {
    ReportWriteFailure(result);
    return kConversionFailed;
  }
  ConLine("finished");
  ConPrintf("Testing integrity of data conversion...");
  result = TestConversion(files);
  if (result != 0) {
    if (result == kTempNotOpened) {
      ReportWriteFailure(result);
    } else {
      ConLine("\n   ERROR: Database conversion failed");
    }
    return kConversionFailed;
  }
  ConLine("successful");
  return 0;
}

int Convert(UpgradeFiles& files) {
  if (AllocateDiskBuffer(kUpgradeBuffer) != 0) {
    ConLine("ERROR: Unable to allocate 16K bytes of memory for disk buffer");
    return kNothingToDo;
  }
  for (const char* line : kNotice) ConLine(line);
  int code = OpenOldFiles(files);
  if (code == 0) code = ConvertAndTest(files);
  if (code != 0) return code;
  ConPrintf("Removing old files and copying temporary files...");
  if (ReplaceOldFiles(files) != 0) return kConversionFailed;
  ConLine("finished");
  ConLine("\nConversion process complete!\n");
  return kConverted;
}

}  // namespace

int RunKavUpg(const Session& session) {
  UpgradeFiles files;
  ResetUpgradeFiles(files);
  files.monthStamp = session.CurrentMonthStamp;
  int code = Convert(files);
  CloseUpgradeFiles(files);
  return code;
}
