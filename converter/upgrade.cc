/*
 * Resets a run's file record and closes its open handles, leaving each handle at -1.
 */
#include "converter/upgrade.h"

#include "foundation/dos.h"

void ResetUpgradeFiles(UpgradeFiles& files) {
  files = {"", "", -1, -1, -1, -1, 0};
}

void CloseUpgradeFiles(UpgradeFiles& files) {
  for (int* handle : {&files.oldDb, &files.oldIndex, &files.tempIndex, &files.tempDb}) {
    if (*handle >= 0) DosClose(*handle);
    *handle = -1;
  }
}
