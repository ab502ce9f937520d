// The last step of a conversion that passed its test: the old files make way
// for copies of the temporary files.
#pragma once

#include "converter/upgrade.h"

// Closes and deletes the old files, closes the temporary files, copies
// "KAVUPG.DB" and "KAVUPG.IDX" to the old files' paths and deletes each
// temporary file whose copy succeeded. A temporary file whose copy failed is
// kept (it may hold the only converted data), the part copied to the old
// file's path is deleted, and the error is shown. Returns
// 0, or -1 when a copy failed.
int ReplaceOldFiles(UpgradeFiles& files);
