// The database processor's list file of directories over any text.
//
// Input: one byte whether (and which) read of the platform layer fails; the
// rest is the list file. The entries read from memory must be the words of
// the text as the list rules give them, reading the file through
// BuildDirectoryList ("@" and "!" forms) must give the same entries (or
// 200 when a read fails), and the file must be closed again.
#include <string>
#include <vector>

#include "database/dirlist.h"
#include "fuzz/fuzzutil.h"

namespace {

bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The words up to the first 0x1A; words beginning with % are skipped; every
// entry but one made from the first word gets "*.*".
std::vector<std::string> ModelList(const std::string& text) {
  std::vector<std::string> entries;
  std::string body = text.substr(0, text.find('\x1A'));
  bool first = true;
  size_t i = 0;
  while (i < body.size()) {
    if (Blank(body[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < body.size() && !Blank(body[i])) ++i;
    std::string word = body.substr(start, i - start);
    bool wasFirst = first;
    first = false;
    if (word[0] == '%') continue;
    entries.push_back(wasFirst ? word : word + "*.*");
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::ScratchPath("DIRS.LST");
  static bool ready = false;
  if (!ready) {
    fuzz::SilenceConsole();
    ready = true;
  }
  fuzz::Input in{data, size};
  uint8_t failure = in.Byte();
  unsigned failNth = (failure & 7) == 7 ? 1 + (failure >> 3) % 4 : 0;
  std::string text(reinterpret_cast<const char*>(in.data), in.size);

  std::vector<std::string> expected = ModelList(text);
  fuzz::Check(ParseDirectoryList(text.data(), text.size()) == expected,
              "directory list differs from the rules");

  fuzz::WriteFile(path, in.data, in.size);
  std::vector<std::string> entries;
  fuzz::FailNthRead(failNth);
  std::string argument = std::string((failure & 8) != 0 ? "!" : "@") + path;
  int result = BuildDirectoryList(argument.c_str(), &entries);
  fuzz::StopReadFailures();
  fuzz::Check(!fuzz::StillOpen(path), "list file left open");
  if (failNth == 0) {
    fuzz::Check(result == 0 && entries == expected, "list file read differs from the text");
  } else {
    fuzz::Check(result == 0 || result == 200, "list file result out of range");
    fuzz::Check(result != 0 || entries == expected, "list file read differs after a read error");
  }
  return 0;
}
