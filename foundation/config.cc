#include "foundation/config.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/ascii.h"
#include "foundation/dos.h"
#include "foundation/identify.h"

namespace {

constexpr size_t kInfoValueLen = 77;  // INFO_FORMAT value before its line end

// ---- Reading lines ----------------------------------------------------------

// Reads a text file a buffer at a time: a line ends at LF (a CR before it is
// dropped) and a 0x1A byte ends the file.
struct TextReader {
  int handle;
  char buffer[512];
  long length = 0;
  long pos = 0;
  bool ended = false;
  bool failed = false;  // a read error ended the file
};

// The next line without its line end, read whole whatever its length. A
// final line without a line end is a line too. False at the end of the file.
bool ReadLine(TextReader* reader, std::string* line) {
  line->clear();
  bool any = false;
  while (!reader->ended) {
    if (reader->pos == reader->length) {
      reader->length = DosRead(reader->handle, reader->buffer, sizeof reader->buffer);
      reader->pos = 0;
      if (reader->length <= 0) {
        reader->failed = reader->length < 0;
        reader->ended = true;
        break;
      }
    }
    char c = reader->buffer[reader->pos++];
    if (c == '\x1A') {
      reader->ended = true;
      break;
    }
    any = true;
    if (c == '\n') break;
    line->push_back(c);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return any;
}

// Splits a line into its keyword (the first word, delimited by spaces and
// tabs; upper-cased in place when asked) and its value (the rest after the
// blanks that follow the keyword). False when the line has no keyword.
bool SplitLine(std::string* line, bool upperCaseKeyword, std::string_view* keyword,
               const char** value) {
  char* p = line->data();
  while (*p == ' ' || *p == '\t') ++p;
  char* start = p;
  for (; *p != '\0' && *p != ' ' && *p != '\t'; ++p) {
    if (upperCaseKeyword) *p = AsciiUpper(*p);
  }
  if (p == start) return false;
  *keyword = std::string_view(start, static_cast<size_t>(p - start));
  while (*p == ' ' || *p == '\t') ++p;
  *value = p;
  return true;
}

// ---- Value types ------------------------------------------------------------

// Copies at most `limit` characters of `value` and a terminating zero.
void StoreCut(char* field, const char* value, size_t limit) {
  size_t n = strnlen(value, limit);
  std::memcpy(field, value, n);
  field[n] = '\0';
}

void StoreText(char* field, const char* value) {
  StoreCut(field, value, kTextLen);
}

void StoreExtension(char* field, const char* value) {
  StoreCut(field, value, 3);
  UpperCase(field);
}

int16_t Clamp16(int32_t n) {
  if (n > INT16_MAX) return INT16_MAX;
  if (n < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(n);
}

int16_t ReadNumber16(const char* value) {
  return Clamp16(ParseNumber(value));
}

// A flag takes its non-default value when the value's first character is
// `letter` in either case; anything else leaves it as it is.
void StoreFlag(int16_t* field, const char* value, char letter, int16_t setTo) {
  char c = AsciiUpper(value[0]);
  if (c != '\0' && c == letter) *field = setTo;
}

// Stores the command cut to `limit` characters and splits it into words at
// spaces. A tenth argument word gives `tooMany`.
int16_t StoreCommand(CommandTemplate* command, const char* value, size_t limit, int16_t tooMany) {
  std::memset(command, 0, sizeof *command);
  StoreCut(command->text, value, limit);
  const char* p = command->text;
  int words = 0;
  for (;;) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && *p != ' ') ++p;
    size_t n = static_cast<size_t>(p - start);
    if (words == 0) {
      std::memcpy(command->program, start, n);
    } else if (words <= kMaxArgWords) {
      std::memcpy(command->args[words - 1], start, n);
      command->argCount = static_cast<int16_t>(words);
    } else {
      return tooMany;
    }
    ++words;
  }
  return 0;
}

// INFO_FORMAT: the value and a line end, split at runs of "@" into pieces.
int16_t StoreInfoFormat(Config& c, const char* value) {
  size_t n = strnlen(value, kInfoValueLen);
  std::memcpy(c.INFO_FORMAT, value, n);
  std::memcpy(c.INFO_FORMAT + n, "\n", 2);
  c.infoPieceCount = 0;
  const char* p = c.INFO_FORMAT;
  for (;;) {
    while (*p == '@') ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && *p != '@') ++p;
    if (c.infoPieceCount == kMaxInfoPieces) return kConfigTooManyInfoPieces;
    char* piece = c.infoPieces[c.infoPieceCount++];
    std::memcpy(piece, start, static_cast<size_t>(p - start));
    piece[p - start] = '\0';
  }
  return 0;
}

// ---- Keywords outside blocks ------------------------------------------------

enum ValueKind { kText, kFlag, kNumber };

struct Setting {
  const char* keyword;
  ValueKind kind;
  char (Config::*text)[kTextLen + 1];  // kText
  int16_t Config::*number;             // kFlag, kNumber
  char letter;                         // flags: the letter that sets them
  int16_t setTo;                       // flags: the value the letter sets
};

const Setting kSettings[] = {
    {"LOG_FILE", kText, &Config::LOG_FILE, nullptr, 0, 0},
    {"WORK_DIR", kText, &Config::WORK_DIR, nullptr, 0, 0},
    {"DUPE_DB", kText, &Config::DUPE_DB, nullptr, 0, 0},
    {"DUPE_IDX", kText, &Config::DUPE_IDX, nullptr, 0, 0},
    {"ADS_DB", kText, &Config::ADS_DB, nullptr, 0, 0},
    {"LOG_MODE", kFlag, nullptr, &Config::LOG_MODE, 'V', 1},
    {"SCREEN_ARC", kFlag, nullptr, &Config::SCREEN_ARC, 'N', 0},
    {"AGE_CHK", kFlag, nullptr, &Config::AGE_CHK, 'Y', 1},
    {"TEST_MODE", kFlag, nullptr, &Config::TEST_MODE, 'F', 0},
    {"DUPE_CHK", kFlag, nullptr, &Config::DUPE_CHK, 'Y', 1},
    {"ERR_DISP", kFlag, nullptr, &Config::ERR_DISP, 'D', 0},
    {"VIRUS_DISP", kFlag, nullptr, &Config::VIRUS_DISP, 'D', 0},
    {"INT_DESC", kFlag, nullptr, &Config::INT_DESC, 'Y', 1},
    {"ARC_CVT", kFlag, nullptr, &Config::ARC_CVT, 'Y', 1},
    {"ARC_NEST_CVT", kFlag, nullptr, &Config::ARC_NEST_CVT, 'Y', 1},
    {"SFX_CVT", kFlag, nullptr, &Config::SFX_CVT, 'Y', 1},
    {"KEEP_AV", kFlag, nullptr, &Config::KEEP_AV, 'N', 0},
    {"KEEP_ENV", kFlag, nullptr, &Config::KEEP_ENV, 'N', 0},
    {"INFO_LINE", kFlag, nullptr, &Config::INFO_LINE, 'Y', 1},
    {"ADS_CHK", kFlag, nullptr, &Config::ADS_CHK, 'Y', 1},
    {"AGE_LIMIT", kNumber, nullptr, &Config::AGE_LIMIT, 0, 0},
    {"DUPE_LIMIT", kNumber, nullptr, &Config::DUPE_LIMIT, 0, 0},
    {"INFO_INDENT", kNumber, nullptr, &Config::INFO_INDENT, 0, 0},
};

void StoreDefaults(Config& c) {
  c.ERR_DISP = 1;
  c.VIRUS_DISP = 1;
  c.DISK_BUFFER = 4096;
  c.SCREEN_ARC = 1;
  c.KEEP_AV = 1;
  c.KEEP_ENV = 1;
  c.TEST_MODE = 1;
  c.DUPE_LIMIT = 50;
}

int16_t StoreDiskBuffer(Config& c, const char* value) {
  int32_t n = ParseNumber(value);
  // Kept as an unsigned 16-bit value (-1 is stored as 65535); a value beyond
  // 16 bits is stored as the largest one rather than wrapped into range.
  int32_t kept = n < INT16_MIN ? INT16_MIN : (n > UINT16_MAX ? UINT16_MAX : n);
  c.DISK_BUFFER = static_cast<uint16_t>(kept);
  return (n < 2048 || n > 16384) ? kConfigBadDiskBuffer : 0;
}

void StoreTestLimit(Config& c, const char* value) {
  int64_t bytes = static_cast<int64_t>(ParseNumber(value)) * 1024;
  if (bytes > INT32_MAX) bytes = INT32_MAX;
  if (bytes < INT32_MIN) bytes = INT32_MIN;
  c.TEST_LIMIT = static_cast<int32_t>(bytes);
}

int16_t StoreProcExt(Config& c, const char* value) {
  if (c.procExtCount >= kMaxProcExt) return kConfigBadBlock;
  StoreExtension(c.PROC_EXT[c.procExtCount++], value);
  return 0;
}

// Applies one keyword outside a block; unknown keywords are ignored.
int16_t ApplySimpleSetting(Config& c, std::string_view keyword, const char* value) {
  if (keyword == "DISK_BUFFER") return StoreDiskBuffer(c, value);
  if (keyword == "TEST_LIMIT") {
    StoreTestLimit(c, value);
    return 0;
  }
  if (keyword == "PROC_EXT") return StoreProcExt(c, value);
  if (keyword == "INFO_FORMAT") return StoreInfoFormat(c, value);
  for (const Setting& s : kSettings) {
    if (keyword != s.keyword) continue;
    if (s.kind == kText) StoreText(c.*s.text, value);
    if (s.kind == kFlag) StoreFlag(&(c.*s.number), value, s.letter, s.setTo);
    if (s.kind == kNumber) c.*s.number = ReadNumber16(value);
    return 0;
  }
  return 0;
}

// ---- Blocks -----------------------------------------------------------------

int16_t ApplyUlDirLine(Config& c, int number, std::string_view keyword, const char* value) {
  UploadDirEntry* e = &c.UL_DIR[number - 1];
  if (keyword == "SOURCE_PATH") {
    StoreText(e->SOURCE_PATH, value);
  } else if (keyword == "SOURCE_LIST") {
    StoreText(e->SOURCE_LIST, value);
  } else if (keyword == "SOURCE_HDR") {
    e->SOURCE_HDR = ReadNumber16(value);
  } else if (keyword == "DEST_PATH") {
    StoreText(e->DEST_PATH, value);
  } else if (keyword == "DEST_LIST") {
    StoreText(e->DEST_LIST, value);
  } else if (keyword == "DEST_HDR") {
    e->DEST_HDR = ReadNumber16(value);
  } else {
    return kConfigBadBlock;
  }
  return 0;
}

int16_t ApplyCheckerLine(CheckerEntry* e, const char* commandKey, const char* errorKey,
                         std::string_view keyword, const char* value) {
  if (keyword == commandKey) return StoreCommand(&e->CHK_CMD, value, 80, kConfigBadChecker);
  if (keyword != errorKey) return kConfigBadChecker;
  e->CHK_ERR = ReadNumber16(value);
  return 0;
}

int16_t ApplyFileCheckerLine(Config& c, int number, std::string_view keyword, const char* value) {
  return ApplyCheckerLine(&c.FILE_CHECKER[number - 1], "FILE_CHK_CMD", "FILE_CHK_ERR", keyword,
                          value);
}

int16_t ApplyGifCheckerLine(Config& c, int number, std::string_view keyword, const char* value) {
  return ApplyCheckerLine(&c.GIF_CHECKER[number - 1], "GIF_CHK_CMD", "GIF_CHK_ERR", keyword, value);
}

int16_t ApplyArchiverLine(Config& c, int number, std::string_view keyword, const char* value) {
  ArchiverEntry* e = &c.ARCHIVER[number - 1];
  if (keyword == "ARC_EXT") {
    StoreExtension(e->ARC_EXT, value);
    e->knownSignature = IsSignatureFormat(e->ARC_EXT) ? 1 : 0;
  } else if (keyword == "ARC_PRIMARY") {
    if (value[0] == 'Y' || value[0] == 'y') c.primaryArchiver = static_cast<int16_t>(number);
  } else if (keyword == "ARC_PACK") {
    return StoreCommand(&e->ARC_PACK, value, 80, kConfigArchiverTooManyWords);
  } else if (keyword == "ARC_UNPACK") {
    return StoreCommand(&e->ARC_UNPACK, value, 60, kConfigArchiverTooManyWords);
  } else if (keyword == "ARC_TEST") {
    return StoreCommand(&e->ARC_TEST, value, 60, kConfigArchiverTooManyWords);
  } else if (keyword == "ARC_ERR") {
    e->ARC_ERR = ReadNumber16(value);
  } else {
    return kConfigBadBlock;
  }
  return 0;
}

struct Block {
  const char* keyword;
  int lines;
  int capacity;
  int16_t Config::*count;
  int16_t error;  // a bad line, a block cut short, or one block too many
  int16_t (*apply)(Config& c, int number, std::string_view keyword, const char* value);
};

const Block kBlocks[] = {
    {"UL_DIR", 6, kMaxUploadDirs, &Config::uploadDirCount, kConfigBadBlock, ApplyUlDirLine},
    {"FILE_CHECKER", 2, kMaxCheckers, &Config::fileCheckerCount, kConfigBadChecker,
     ApplyFileCheckerLine},
    {"GIF_CHECKER", 2, kMaxCheckers, &Config::gifCheckerCount, kConfigBadChecker,
     ApplyGifCheckerLine},
    {"ARCHIVER", 6, kMaxArchivers, &Config::archiverCount, kConfigBadBlock, ApplyArchiverLine},
};

// Reads the lines of one block. Their keywords must be the block's own,
// written in upper case; a blank line or a comment is not allowed.
int16_t ReadBlock(Config& c, TextReader* reader, std::string* line, const Block& block) {
  if (c.*block.count >= block.capacity) return block.error;
  int number = ++(c.*block.count);
  std::string_view keyword;
  for (int i = 0; i < block.lines; ++i) {
    if (!ReadLine(reader, line)) return reader->failed ? int16_t{kConfigCannotOpen} : block.error;
    const char* value = nullptr;
    if (!SplitLine(line, false, &keyword, &value)) return block.error;
    int16_t result = block.apply(c, number, keyword, value);
    if (result != 0) return result;
  }
  return 0;
}

// ---- The file ---------------------------------------------------------------

// Tries up to three times to lock the file's first 4 bytes, waiting 100 ms
// after each failure; a success is unlocked at once.
void ProbeLocking(Config& c, int handle) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (DosLockRegion(handle) == 0) {
      DosUnlockRegion(handle);
      c.lockingAvailable = 1;
      return;
    }
    DosDelay(100);
  }
}

int16_t ReadSettings(Config& c, int handle) {
  TextReader reader{handle};
  std::string line;
  std::string_view keyword;
  while (ReadLine(&reader, &line)) {
    const char* value = nullptr;
    if (!SplitLine(&line, true, &keyword, &value) || keyword[0] == ';') continue;
    const Block* block = nullptr;
    for (const Block& b : kBlocks) {
      if (keyword == b.keyword) block = &b;
    }
    int16_t result = block != nullptr ? ReadBlock(c, &reader, &line, *block)
                                      : ApplySimpleSetting(c, keyword, value);
    if (result != 0) return result;
  }
  if (reader.failed) return kConfigCannotOpen;
  return c.primaryArchiver == 0 ? kConfigNoPrimaryArchiver : kConfigOk;
}

}  // namespace

int32_t ParseNumber(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (n <= INT32_MAX) n = n * 10 + (*p - '0');
  }
  if (negative) n = -n;
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

ConfigResult ReadConfig(const char* path, Config* config) {
  Config& c = *config;
  std::memset(&c, 0, sizeof c);
  int handle = DosOpen(path, kDosRead, kDenyWrite);
  if (handle < 0) return kConfigCannotOpen;
  ProbeLocking(c, handle);
  StoreDefaults(c);
  int16_t result = ReadSettings(c, handle);
  DosClose(handle);
  return static_cast<ConfigResult>(result);
}
