#include "converter/upgrade.h"

#include "foundation/dos.h"

UpgradeFiles g_upgrade = {"", "", -1, -1, -1, -1};

void ResetUpgradeFiles() {
  g_upgrade = {"", "", -1, -1, -1, -1};
}

void CloseUpgradeFiles() {
  for (int* handle :
       {&g_upgrade.oldDb, &g_upgrade.oldIndex, &g_upgrade.tempIndex, &g_upgrade.tempDb}) {
    if (*handle >= 0) DosClose(*handle);
    *handle = -1;
  }
}
