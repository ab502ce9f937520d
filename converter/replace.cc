#include "converter/replace.h"

#include "converter/upgrade.h"
#include "foundation/dos.h"
#include "foundation/filecopy.h"
#include "foundation/frame.h"

namespace {

void CloseHandle(int* handle) {
  if (*handle >= 0) DosClose(*handle);
  *handle = -1;
}

// Copies one temporary file into place; 0, or -1 after the message.
int PutInPlace(const char* tempName, const char* path) {
  if (BufferedCopy(tempName, path) != 0) {
    // A copy cut short (a full disk) must not pass for the database: the
    // whole converted file is still the temporary one.
    DosDeleteFile(path);
    ConPrintf("\n   ERROR: Unable to copy '%s' to '%s'; the converted file is kept as '%s'\n",
              tempName, path, tempName);
    return -1;
  }
  DosDeleteFile(tempName);
  return 0;
}

}  // namespace

int ReplaceOldFiles(UpgradeFiles& files) {
  CloseHandle(&files.oldDb);
  DosDeleteFile(files.oldDbPath);
  CloseHandle(&files.oldIndex);
  DosDeleteFile(files.oldIndexPath);
  CloseHandle(&files.tempIndex);
  CloseHandle(&files.tempDb);
  int dbResult = PutInPlace(kTempDbName, files.oldDbPath);
  int indexResult = PutInPlace(kTempIndexName, files.oldIndexPath);
  return dbResult == 0 && indexResult == 0 ? 0 : -1;
}
