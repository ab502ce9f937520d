/*
 * Turns the addition path into directory entries: a path starting with @ or ! names a list file,
 * which is read whole and split by ParseDirectoryList; any other path is the one entry, ending in
 * a slash.
 */
#include "database/dirlist.h"

#include <string>

#include "foundation/ascii.h"
#include "foundation/dos.h"
#include "foundation/exitcodes.h"
#include "foundation/frame.h"
#include "foundation/oplog.h"

namespace {

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The whole text of the list file, deny-read/write while it is read.
int ReadListFile(const char* name, std::string* text) {
  int handle = DosOpen(name, kDosRead, kDenyReadWrite);
  if (handle < 0) return -1;
  char chunk[4096];
  long n;
  while ((n = DosRead(handle, chunk, sizeof chunk)) > 0) text->append(chunk, size_t(n));
  DosClose(handle);
  return n < 0 ? -1 : 0;
}

}  // namespace

std::vector<std::string> ParseDirectoryList(const char* text, size_t n) {
  std::vector<std::string> entries;
  size_t i = 0;
  int words = 0;
  while (i < n && text[i] != '\x1A') {
    if (IsSeparator(text[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < n && text[i] != '\x1A' && !IsSeparator(text[i])) ++i;
    std::string word(text + start, i - start);
    bool first = words++ == 0;
    // The word is never empty: it began at a character that is neither a separator nor 0x1A.
    if (word[0] == '%') continue;
    if (!first) word += "*.*";
    entries.push_back(word);
  }
  return entries;
}

int BuildDirectoryList(const char* path, std::vector<std::string>* entries) {
  entries->clear();
  if (path[0] == '@' || path[0] == '!') {
    std::string text;
    if (ReadListFile(path + 1, &text) != 0) {
      std::string message = "ERROR: Dir list file '" + UpperCased(path + 1) + "' not found.";
      PrintAndLog(message.c_str());
      return kExitWorkFailed;
    }
    *entries = ParseDirectoryList(text.data(), text.size());
    return 0;
  }
  std::string entry = path;
  if (entry.empty() || entry.back() != '/') entry += '/';
  entries->push_back(entry);
  return 0;
}
