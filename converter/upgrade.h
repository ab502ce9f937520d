// The files of one run of KAVUPG, the converter of an older CRC-32 database (bare 4-byte
// values and an index of 256 offsets) into the "DB01" files.
#pragma once

#include <cstdint>

constexpr int kAnswerLength = 40;  // only the first 40 characters are a path
constexpr char kTempIndexName[] = "KAVUPG.IDX";
constexpr char kTempDbName[] = "KAVUPG.DB";

// The old files as the questions named them, and the four files of the run;
// a handle is -1 while its file is not open.
struct UpgradeFiles {
  char oldDbPath[kAnswerLength + 1];
  char oldIndexPath[kAnswerLength + 1];
  int oldDb;
  int oldIndex;
  int tempIndex;
  int tempDb;
  uint8_t monthStamp;  // the month stamp every converted record carries
};

// Marks every file of the run as not open and forgets the paths and the
// month stamp.
void ResetUpgradeFiles(UpgradeFiles& files);

// Closes every file of the run that is still open.
void CloseUpgradeFiles(UpgradeFiles& files);

// Where an old index entry (a byte offset into the old main file) lands in
// the converted file: 4-byte values become 6-byte records behind the 4-byte
// magic, so o becomes o * 3 / 2 + 4 (unsigned 32-bit arithmetic).
inline uint32_t ConvertOffset(uint32_t oldOffset) {
  return (oldOffset * 3u >> 1) + 4u;
}
