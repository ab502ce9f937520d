/*
 * Checks how typed answers are read and when one ends the program, and how an old index offset
 * maps into the converted file. Each case table is run in turn, and its label is attached to any
 * failure.
 */
#include "converter/answer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Feeds `input` through a temporary stream and collects every answer read
// until the input ends.
std::vector<std::string> Answers(const std::string& input) {
  std::vector<std::string> answers;
  // The input passes through a real stream, so ReadAnswer meets the true end of input. If no
  // stream can be made, the empty list fails every case that expects answers.
  std::FILE* in = std::tmpfile();
  if (in == nullptr) return answers;
  std::fwrite(input.data(), 1, input.size(), in);
  // Writing left the position at the end, so without the rewind the first read would see end of
  // input.
  std::rewind(in);
  char answer[kAnswerLength + 1];
  while (ReadAnswer(in, answer) == 0) answers.push_back(answer);
  std::fclose(in);
  return answers;
}

TEST(ReadAnswerTest, OneLineAnswersCutToFortyCharacters) {
  const std::string forty(40, 'a');
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> answers;
  };
  const Case cases[] = {
      {"nothing at all", "", {}},
      {"LF", "db/OLD.DB\nOLD.IDX\n", {"db/OLD.DB", "OLD.IDX"}},
      {"CR LF", "OLD.DB\r\n", {"OLD.DB"}},
      {"last line without line end", "OLD.DB", {"OLD.DB"}},
      {"empty line", "\n", {""}},
      {"spaces are part of the path", "my db.dat \n", {"my db.dat "}},
      {"exactly forty", forty + "\n", {forty}},
      {"forty and CR LF", forty + "\r\n", {forty}},
      // The rest of a long line is dropped, not taken as the next answer.
      {"longer than forty", forty + "bcdef\nNEXT\n", {forty, "NEXT"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.answers, Answers(c.input)) << c.what;
  }
}

TEST(ReadAnswerTest, OnlyASingleEEndsTheProgram) {
  for (const char* yes : {"e", "E"}) EXPECT_TRUE(IsExitAnswer(yes)) << yes;
  for (const char* no : {"", "ee", "e ", " e", "exit", "x"}) EXPECT_FALSE(IsExitAnswer(no)) << no;
}

TEST(ConvertOffsetTest, FourByteValuesBecomeSixByteRecordsBehindTheMagic) {
  // Offset o maps to o * 3 / 2 + 4: for example 12 becomes 18 + 4 = 22, and 1000 becomes 1504.
  const uint32_t cases[][2] = {{0, 4}, {4, 10}, {12, 22}, {1000, 1504}, {0x20000000u, 0x30000004u}};
  for (const auto& c : cases) EXPECT_EQ(c[1], ConvertOffset(c[0])) << c[0];
}

}  // namespace
