// The configuration record: one shared text file of keywords and blocks,
// read once at start-up by ReadConfig. Field names are the keys that set them.
#pragma once

#include <cstdint>

constexpr int kMaxArchivers = 10;
constexpr int kMaxUploadDirs = 10;
constexpr int kMaxCheckers = 5;
constexpr int kMaxProcExt = 10;
constexpr int kMaxArgWords = 9;
constexpr int kMaxInfoPieces = 10;
constexpr int kTextLen = 40;  // text values are cut to 40 characters

// One configured command line split into words at spaces (runs of spaces are
// one separator; a tab is part of a word).
struct CommandTemplate {
  char text[81];                // the command as written, cut to its limit
  char program[81];             // the program word
  char args[kMaxArgWords][81];  // the argument words
  int16_t argCount;             // 0..9
};

struct UploadDirEntry {
  char SOURCE_PATH[kTextLen + 1];
  char SOURCE_LIST[kTextLen + 1];
  int16_t SOURCE_HDR;
  char DEST_PATH[kTextLen + 1];
  char DEST_LIST[kTextLen + 1];
  int16_t DEST_HDR;
};

// A FILE_CHECKER or GIF_CHECKER block: the command and the exit code that the
// checker returns for a clean result.
struct CheckerEntry {
  CommandTemplate CHK_CMD;  // FILE_CHK_CMD or GIF_CHK_CMD (at most 80 characters)
  int16_t CHK_ERR;          // FILE_CHK_ERR or GIF_CHK_ERR
};

struct ArchiverEntry {
  char ARC_EXT[4];             // at most 3 characters, upper case
  int16_t ARC_ERR;             // exit code of a successful unpack or self-test
  int16_t knownSignature;      // 1 for the formats identified by signature
  CommandTemplate ARC_PACK;    // at most 80 characters; never run
  CommandTemplate ARC_UNPACK;  // at most 60 characters
  CommandTemplate ARC_TEST;    // at most 60 characters
};

struct Config {
  int16_t ERR_DISP;
  int16_t VIRUS_DISP;
  int16_t INT_DESC;
  uint16_t DISK_BUFFER;
  char LOG_FILE[kTextLen + 1];
  int16_t LOG_MODE;
  char WORK_DIR[kTextLen + 1];
  int16_t SCREEN_ARC;
  int16_t uploadDirCount;
  UploadDirEntry UL_DIR[kMaxUploadDirs];
  int16_t AGE_CHK;
  int16_t AGE_LIMIT;
  int16_t fileCheckerCount;
  CheckerEntry FILE_CHECKER[kMaxCheckers];
  int16_t gifCheckerCount;
  CheckerEntry GIF_CHECKER[kMaxCheckers];
  int16_t ARC_CVT;
  int16_t SFX_CVT;
  int16_t ARC_NEST_CVT;
  int16_t KEEP_AV;
  int16_t KEEP_ENV;
  int16_t archiverCount;
  ArchiverEntry ARCHIVER[kMaxArchivers];  // block n is ARCHIVER[n - 1]
  int16_t procExtCount;
  char PROC_EXT[kMaxProcExt][4];
  int16_t ADS_CHK;
  char ADS_DB[kTextLen + 1];
  int16_t INFO_LINE;
  int16_t INFO_INDENT;
  char INFO_FORMAT[79];  // the value and a line end, at most 78 characters
  char infoPieces[kMaxInfoPieces][79];
  int16_t infoPieceCount;
  int16_t TEST_MODE;   // 1 normal, 0 fast
  int32_t TEST_LIMIT;  // bytes
  int16_t DUPE_CHK;
  int16_t DUPE_LIMIT;
  char DUPE_DB[kTextLen + 1];
  char DUPE_IDX[kTextLen + 1];
  // Found while reading rather than set by a key.
  int16_t primaryArchiver;   // 1..10, 0 when no block is marked primary
  int16_t lockingAvailable;  // 1 when the lock probe of the file succeeded
};

// The ARCHIVER block numbered `n` (block n is ARCHIVER[n - 1]), or nullptr
// for a number that names no configured block.
inline const ArchiverEntry* ArchiverOf(const Config& config, int n) {
  if (n < 1 || n > config.archiverCount || n > kMaxArchivers) return nullptr;
  return &config.ARCHIVER[n - 1];
}

// The results of ReadConfig. What each program prints and with which exit
// code it stops for each is in configresult.h.
enum ConfigResult : int16_t {
  kConfigOk = 0,
  kConfigCannotOpen = 200,            // the file cannot be opened or read
  kConfigBadBlock = 201,              // a bad UL_DIR or ARCHIVER block, or an 11th PROC_EXT
  kConfigBadChecker = 202,            // a bad checker block or command
  kConfigArchiverTooManyWords = 203,  // an archiver command with too many words
  kConfigTooManyInfoPieces = 204,     // too many INFO_FORMAT pieces
  kConfigNoPrimaryArchiver = 205,     // no ARCHIVER block marked primary
  kConfigBadDiskBuffer = 206,         // DISK_BUFFER outside 2048..16384
};

// Reads the configuration file into `*config`, which is cleared first.
// Returns kConfigOk or the first fault found (kConfigNoPrimaryArchiver only
// after the whole file was read, with every setting stored); the settings
// read up to the line that gave a fault are stored. Nothing changes the
// configuration after this: every program passes it on as `const Config&`.
ConfigResult ReadConfig(const char* path, Config* config);

// Reads a decimal number as the configuration's numbers are read: leading
// blanks are skipped, an optional sign is taken, then digits up to the first
// character that is not one; no digits read as 0. A value beyond the 32-bit
// range is held at its limit.
int32_t ParseNumber(const char* text);
