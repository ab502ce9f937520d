// The verification listing reader over any text.
//
// Input: one byte chooses today's year (1980 to 2107), one the month, one
// the switches (DUPE_CHK, AGE_CHK), one AGE_LIMIT, one DUPE_LIMIT, one
// whether (and which) read of the platform layer fails; the rest is the
// listing. The verdict must be one the judgement can give, the counts must
// agree with the lookups made, the date texts must be terminated, the
// listing must be deleted, and without a failing read the number of entries
// must equal that of a model that reads the lines as the listing rules say.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "fuzz/fuzzutil.h"
#include "tester/tester.h"
#include "tester/verify.h"

// The configuration the harness hands to the code under test.
static Config g_harnessConfig;

namespace {

int g_lookups = 0;
int g_found = 0;

// Half of the values are known: the odd ones.
int FakeLookup(uint32_t crc) {
  ++g_lookups;
  int hit = (crc & 1) != 0 ? 1 : 0;
  g_found += hit;
  return hit;
}

// Lines as the listing is read: LF ends a line, 0x1A the text, a line keeps
// its first 126 characters and loses a CR at their end.
std::vector<std::string> ModelLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string body = text.substr(0, text.find('\x1A'));
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    std::string line = body.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? body.size() : end + 1;
    line = line.substr(0, 126);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A zero byte ends the line, as it does the reader's.
bool Begins(const std::string& line, const char* mark) {
  size_t n = strlen(mark);
  return strnlen(line.c_str(), n) == n && memcmp(line.c_str(), mark, n) == 0;
}

// The entries: an ARJ listing (first line "ARJ...") or a PKZIP-style one
// (second line "PK..."); the entry lines lie between the header rule (from
// the second line on) and the end rule.
int ModelEntries(const std::string& text) {
  std::vector<std::string> lines = ModelLines(text);
  if (lines.empty()) return 0;
  std::string second = lines.size() > 1 ? lines[1] : "";
  bool arj = Begins(lines[0], "ARJ");
  if (!arj && !Begins(second, "PK")) return 0;
  const char* rule = arj ? "--------" : " ------";
  const char* endMark = arj ? "------------" : " ------";
  size_t i = 1;
  while (i < lines.size() && !Begins(lines[i], rule)) ++i;
  if (i >= lines.size()) return 0;
  int entries = 0;
  for (++i; i < lines.size() && !Begins(lines[i], endMark); ++i) ++entries;
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  int year = 1980 + in.Byte() % 128;
  int month = 1 + in.Byte() % 12;
  uint8_t switches = in.Byte();
  memset(&g_harnessConfig, 0, sizeof g_harnessConfig);
  g_harnessConfig.DUPE_CHK = (switches & 1) != 0;
  g_harnessConfig.AGE_CHK = (switches & 2) != 0;
  g_harnessConfig.AGE_LIMIT = int16_t(in.Byte());
  g_harnessConfig.DUPE_LIMIT = int16_t(in.Byte() % 101);
  uint8_t failure = in.Byte();
  unsigned failNth = (failure & 7) == 7 ? 1 + (failure >> 3) % 4 : 0;

  static const std::string path = fuzz::ScratchPath("VERIFY.KAV");
  fuzz::WriteFile(path, in.data, in.size);
  g_lookups = 0;
  g_found = 0;
  ArchiveStats stats;
  ListingVerdict verdict;
  fuzz::FailNthRead(failNth);
  JudgeVerificationListing(g_harnessConfig, path.c_str(), year, month, FakeLookup, &stats,
                           &verdict);
  fuzz::StopReadFailures();

  fuzz::Check(verdict.result == 0 || verdict.result == TooOld ||
                  verdict.result == TooManyDuplicates || verdict.result == CheckFailed,
              "verdict out of range");
  fuzz::Check(stats.fileCount >= 0, "negative file count");
  fuzz::Check(stats.duplicateCount == g_found, "duplicates differ from the lookups that hit");
  fuzz::Check(g_lookups <= stats.fileCount, "more lookups than entries");
  fuzz::Check(g_harnessConfig.DUPE_CHK || g_lookups == 0, "lookup without DUPE_CHK");
  fuzz::Check(stats.fileCount != 0 || verdict.result == CheckFailed,
              "a listing without entries passed");
  fuzz::Check(strnlen(verdict.oldestText, sizeof verdict.oldestText) < sizeof verdict.oldestText,
              "oldest date text terminated");
  fuzz::Check(strnlen(verdict.newestText, sizeof verdict.newestText) < sizeof verdict.newestText,
              "newest date text terminated");
  bool exists = true;
  fuzz::ReadFile(path, &exists);
  fuzz::Check(!exists, "listing not deleted");
  if (failNth == 0) {
    std::string text(reinterpret_cast<const char*>(in.data), in.size);
    fuzz::Check(stats.fileCount == ModelEntries(text), "entry count differs from the rules");
  }
  return 0;
}
