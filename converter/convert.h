// Writing the converted database under its temporary names: "KAVUPG.IDX"
// (magic, 256 entries, tail offset, two check values) and "KAVUPG.DB"
// (magic and one permanent record per old value), in the current directory.
#pragma once

#include "converter/upgrade.h"

// Results of the writing steps besides 0.
constexpr int kTempNotOpened = -1;   // a temporary file could not be created
constexpr int kTempNotWritten = -2;  // a write to it failed (a full disk)
constexpr int kOldNotRead = -3;      // an old file could not be read

// Creates both temporary files and writes the converted index entries, the
// records (old values with the run's month stamp, flags 0; trailing bytes
// that make no whole value are left out) and the tail offset. Reads the old
// files from their current positions (their starts). Nothing is written
// through a file that failed to open.
int WriteConvertedFiles(UpgradeFiles& files);

// Closes both temporary files and appends to "KAVUPG.IDX" the CRC-32 of its
// first 1,032 bytes and the CRC-32 of "KAVUPG.DB". "KAVUPG.IDX" stays open.
int AddCheckValues(UpgradeFiles& files);

// Prints the message that belongs to a failed writing step.
void ReportWriteFailure(int result);
