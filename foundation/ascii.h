// ASCII upper-casing, the display and comparison form of names, commands and
// keywords throughout the suite. Only a-z change: bytes above 127 (code page
// 437 letters) stay as they are, as DOS left them.
#pragma once

#include <string>

constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Upper-cases `text` in place, up to its terminating zero.
inline void UpperCase(char* text) {
  for (; *text != '\0'; ++text) *text = AsciiUpper(*text);
}

// An upper-cased copy of `text`.
inline std::string UpperCased(std::string text) {
  for (char& c : text) c = AsciiUpper(c);
  return text;
}
