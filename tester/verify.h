// The verification listing: an upload named VERIFY.KAV is not an archive but
// the text an archiver prints when it lists one (an ARJ listing or a
// PKZIP-style listing). It is judged by the dates and CRC-32 values of the
// listed files alone.
#pragma once

#include <cstdint>

#include "tester/tester.h"

// What the judgement of a listing leaves besides the counts in ArchiveStats.
struct ListingVerdict {
  int result = 0;            // 0, TooOld, TooManyDuplicates or CheckFailed
  int newestAge = 0x7FFF;    // age in months of the newest entry
  char oldestText[10] = {};  // the oldest entry's date as shown, empty when none
  char newestText[10] = {};  // the newest entry's date as shown, empty when none
};

// Reads the first eight characters of `text` as hexadecimal digits, most
// significant first: a character above '9' counts as its upper-case letter's
// value (A = 10), any other as its value minus '0'. Reading stops at the end
// of a shorter text.
uint32_t ParseHexCrc(const char* text);

// True when `text` is exactly eight hexadecimal digits.
bool IsHexCrcField(const char* text);

// Judges the listing at `path` as read on `todayYear` (four digits) and
// `todayMonth`: counts its entries into stats->fileCount, looks each entry's
// CRC-32 up with `lookup` (1 found, 0 not) when DUPE_CHK is on, applies
// AGE_LIMIT and DUPE_LIMIT, and deletes the listing afterwards. A listing of
// neither kind, one without entries, or one that cannot be read, is
// CheckFailed.
void JudgeVerificationListing(const Config& config, const char* path, int todayYear, int todayMonth,
                              int (*lookup)(uint32_t), ArchiveStats* stats, ListingVerdict* out);
