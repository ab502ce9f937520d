/*
 * Checks how list-file text becomes entries, covering the first word's form, % words, the 0x1A
 * end, and long or crowded lines, and checks that a plain path ends with exactly one slash.
 */
#include "database/dirlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DirListTest, WordsOfAListFile) {
  // A 200-character word must come back whole, with *.* added.
  const std::string longWord = "/" + std::string(200, 'd') + "/";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> entries;
  } cases[] = {
      {"empty", "", {}},
      {"first word keeps its form", "/a/\n/b/\n", {"/a/", "/b/*.*"}},
      {"leading % word skipped", "%list\n/a/\n/b/\n", {"/a/*.*", "/b/*.*"}},
      {"% word later", "/a/\n%note\n/b/", {"/a/", "/b/*.*"}},
      {"several words on a line", "/a/ /b/\t/c/\r\n/d/", {"/a/", "/b/*.*", "/c/*.*", "/d/*.*"}},
      {"end-of-file byte", "/a/\r\n/b/\x1A/c/\n", {"/a/", "/b/*.*"}},
      {"long word kept whole", "/a/ " + longWord, {"/a/", longWord + "*.*"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDirectoryList(c.text.data(), c.text.size()), c.entries) << c.name;
  }
}

TEST(DirListTest, ManyWordsOnFewLines) {
  std::string text;
  std::vector<std::string> want;
  for (int i = 0; i < 300; ++i) {
    std::string word = "/d" + std::to_string(i) + "/";
    // 300 words at 50 to a line, so each line holds many entries.
    text += word + (i % 50 == 49 ? "\n" : " ");
    want.push_back(i == 0 ? word : word + "*.*");
  }
  EXPECT_EQ(ParseDirectoryList(text.data(), text.size()), want);
}

TEST(DirListTest, PlainPathGetsItsSlash) {
  std::vector<std::string> entries;
  EXPECT_EQ(BuildDirectoryList("/data/files", &entries), 0);
  EXPECT_EQ(entries, std::vector<std::string>{"/data/files/"});
  // A path already ending in / gets no second one.
  EXPECT_EQ(BuildDirectoryList("/data/files/", &entries), 0);
  EXPECT_EQ(entries, std::vector<std::string>{"/data/files/"});
}

}  // namespace
