// Judging a verification listing by the dates and CRC-32 values of the files
// it lists.
#include "tester/verify.h"

#include <cstring>
#include <string>

#include "foundation/ascii.h"
#include "foundation/config.h"
#include "foundation/dos.h"
#include "foundation/textformat.h"

namespace {

constexpr int kLineChars = 126;  // characters of a line that are looked at
constexpr int kDateField = 5;
constexpr int kCrcField = 7;
constexpr int kNoNewestAge = 0x7FFF;

// Text lines of an open file: LF or CR LF ends a line, 0x1A ends the file,
// and only the first kLineChars characters of a line are kept.
struct LineReader {
  int handle;
  char buf[4096];
  long pos;
  long len;
  bool atEnd;
};

// Next byte, or -1 at the end of the file (a failed read ends it too).
int NextByte(LineReader* r) {
  if (r->atEnd) return -1;
  if (r->pos == r->len) {
    r->len = r->handle < 0 ? -1 : DosRead(r->handle, r->buf, sizeof r->buf);
    r->pos = 0;
    if (r->len <= 0) {
      r->atEnd = true;
      return -1;
    }
  }
  int c = static_cast<unsigned char>(r->buf[r->pos++]);
  if (c == 0x1A) {
    r->atEnd = true;
    return -1;
  }
  return c;
}

// Reads one line into `line` (kLineChars + 1 bytes). False at the end of the
// file with nothing read.
bool ReadLine(LineReader* r, char* line) {
  int n = 0;
  int c = NextByte(r);
  if (c < 0) return false;
  while (c >= 0 && c != '\n') {
    if (n < kLineChars) line[n++] = char(c);
    c = NextByte(r);
  }
  if (n > 0 && line[n - 1] == '\r') --n;
  line[n] = '\0';
  return true;
}

// Copies field `number` (from 1; fields are separated by runs of spaces) of
// `line` into `out` (kLineChars + 1 bytes). False when the line has fewer.
bool Field(const char* line, int number, char* out) {
  const char* p = line;
  for (int i = 1;; ++i) {
    while (*p == ' ') ++p;
    if (*p == '\0') return false;
    const char* end = p;
    while (*end != '\0' && *end != ' ') ++end;
    if (i == number) {
      memcpy(out, p, size_t(end - p));
      out[end - p] = '\0';
      return true;
    }
    p = end;
  }
}

// The number read from at most `n` characters of `text` (from `offset` on).
int NumberAt(const char* text, size_t offset, size_t n) {
  size_t len = strlen(text);
  if (offset >= len) return 0;
  char part[kLineChars + 1];
  if (n > len - offset) n = len - offset;
  memcpy(part, text + offset, n);
  part[n] = '\0';
  return ParseNumber(part);
}

// Listings print two-digit years; DOS dates begin in 1980, so 00 to 79 are
// 2000 to 2079. Three digits (100 for 2000) are counted from 1900 already.
int YearSince1900(int year) {
  return year >= 0 && year < 80 ? year + 100 : year;
}

int ClampAge(int64_t age) {
  if (age > 32767) return 32767;
  if (age < -32768) return -32768;
  return int(age);
}

// A date text holds at most 9 characters.
void CopyDateText(char* out, const char* text) {
  size_t len = strnlen(text, 9);
  memcpy(out, text, len);
  out[len] = '\0';
}

enum ListingKind { kNoListing, kArjListing, kPkzipListing };

struct ListingState {
  ListingKind kind;
  int todayYear;
  int todayMonth;
  int newestAge = kNoNewestAge;
  int oldestAge = 0;
};

// Takes the date of one entry line into the ages and date texts.
void TakeEntryDate(const char* line, ListingState* s, ListingVerdict* out) {
  char date[kLineChars + 1];
  if (!Field(line, kDateField, date)) return;  // no date to judge by
  int year;
  int month;
  std::string text;
  if (s->kind == kArjListing) {  // YY-MM-DD, shown as MM-DD-YY
    year = NumberAt(date, 0, 2);
    month = NumberAt(date, 3, 2);
    int day = NumberAt(date, 6, kLineChars);
    text = Format("%02d-%02d-%02d", month, day, year);
  } else {  // MM-DD-YY, shown as it stands
    month = NumberAt(date, 0, 2);
    year = NumberAt(date, 6, kLineChars);
    text = date;
  }
  int age = ClampAge((int64_t(s->todayYear) - 1900 - YearSince1900(year)) * 12 +
                     (int64_t(s->todayMonth) - month));
  // Ties keep the earlier line.
  if (age < s->newestAge) {
    s->newestAge = age;
    CopyDateText(out->newestText, text.c_str());
  }
  if (age > s->oldestAge) {
    s->oldestAge = age;
    CopyDateText(out->oldestText, text.c_str());
  }
}

// Looks the entry's CRC-32 up. A field that is not a CRC-32 names no file
// and is not looked up; nor is a CRC-32 of 0, an empty file's, which says
// nothing about copies.
void LookUpEntryCrc(const char* line, int (*lookup)(uint32_t), ArchiveStats* stats) {
  char crc[kLineChars + 1];
  if (!Field(line, kCrcField, crc) || !IsHexCrcField(crc)) return;
  uint32_t value = ParseHexCrc(crc);
  if (value != 0 && lookup(value) == 1) CountOne(stats->duplicateCount);
}

// Reads the listing's entry lines into the statistics.
void ReadEntries(const Config& config, LineReader* r, int (*lookup)(uint32_t), ListingState* s,
                 ArchiveStats* stats, ListingVerdict* out) {
  char line1[kLineChars + 1] = {};
  char line[kLineChars + 1] = {};
  if (!ReadLine(r, line1)) return;
  ReadLine(r, line);
  if (strncmp(line1, "ARJ", 3) == 0) {
    s->kind = kArjListing;
  } else if (strncmp(line, "PK", 2) == 0) {
    s->kind = kPkzipListing;
  } else {
    return;
  }
  const char* rule = s->kind == kArjListing ? "--------" : " ------";
  const char* endMark = s->kind == kArjListing ? "------------" : " ------";
  // The header rule, from line 2 on.
  while (strncmp(line, rule, strlen(rule)) != 0) {
    if (!ReadLine(r, line)) return;
  }
  while (ReadLine(r, line) && strncmp(line, endMark, strlen(endMark)) != 0) {
    CountOne(stats->fileCount);
    TakeEntryDate(line, s, out);
    if (config.DUPE_CHK) LookUpEntryCrc(line, lookup, stats);
  }
}

}  // namespace

uint32_t ParseHexCrc(const char* text) {
  uint32_t value = 0;
  for (int i = 0; i < 8 && text[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned char upper = static_cast<unsigned char>(AsciiUpper(char(c)));
    uint32_t digit = c > '9' ? uint32_t(upper - 'A' + 10) : uint32_t(c - '0');
    value = value * 16 + digit;
  }
  return value;
}

bool IsHexCrcField(const char* text) {
  for (int i = 0; i < 8; ++i) {
    char c = text[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
  }
  return text[8] == '\0';
}

void JudgeVerificationListing(const Config& config, const char* path, int todayYear, int todayMonth,
                              int (*lookup)(uint32_t), ArchiveStats* stats, ListingVerdict* out) {
  *out = ListingVerdict();
  ListingState s{kNoListing, todayYear, todayMonth};
  // A listing that cannot be opened is read as one without entries.
  LineReader r{DosOpen(path, kDosRead, kDenyReadWrite), {}, 0, 0, false};
  ReadEntries(config, &r, lookup, &s, stats, out);
  if (r.handle >= 0) DosClose(r.handle);
  DosDeleteFile(path);

  out->newestAge = s.newestAge;
  if (config.AGE_CHK && s.newestAge > config.AGE_LIMIT) out->result = TooOld;
  if (config.DUPE_CHK && stats->fileCount != 0) {
    int64_t percentage = int64_t(stats->duplicateCount) * 100 / stats->fileCount;
    if (percentage > config.DUPE_LIMIT) out->result = TooManyDuplicates;
  }
  if (stats->fileCount == 0) out->result = CheckFailed;
}
