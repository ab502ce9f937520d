/*
 * Tests the program frame: MonthStamp's wrap at 256, FormatDosDate and the session date values
 * under a faked clock, each program's closing line, close-all and tone, the return to the start
 * directory, console output, UpperCase and ChangeToDirectoryOf. ExitProgram ends the process and
 * the date tests need another clock, so those cases run in a child, through RunInChild or by
 * rerunning the test binary through RunProgram. Each such case compares the child's exit code and
 * captured standard output.
 */
#include "foundation/frame.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"
#include "tests/testutil.h"

namespace {

// Packs a date word with year minus 1980 from bit 9 up, month in bits 5 to 8 and day in bits 0 to
// 4; 15 March 1992 gives (12<<9)|(3<<5)|15 = 0x186F, the first word checked below.
uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::string Cwd() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

// ---- Month stamp ------------------------------------------------------------------

TEST(FrameMonthStamp, CountsMonthsSinceJanuary1992Modulo256) {
  struct {
    int year, month;
    int stamp;
  } cases[] = {
      {1992, 1, 0},   {1992, 12, 11}, {1993, 1, 12}, {1993, 12, 23},
      {2013, 1, 252}, {2013, 4, 255}, {2013, 5, 0},  {2026, 12, 163},
  };
  // The 8-bit cut of the year keeps the result because 12*256 is a multiple of 256. For 2013-04,
  // 2013 becomes 221 and 221*12+4-97 = 2559, which is 255 modulo 256, so May 2013 wraps to 0.
  for (const auto& c : cases) {
    EXPECT_EQ(c.stamp, MonthStamp(c.year, c.month)) << c.year << "-" << c.month;
  }
}

// ---- Today's date: FormatDosDate and the start values, under faketime --------------

// Run only as a child of the test below, under faketime: prints the start
// values and FormatDosDate's text and age for a list of date words, each as a
// line "@@ ...".
TEST(FrameChild, DISABLED_PrintDates) {
  Session session = FrameStart(kKavTest);
  ConPrintf("@@ session %s %s %u\n", session.SessionDate, session.SessionTime,
            unsigned{session.CurrentMonthStamp});
  // 0 and 0xFFFF are the extremes: 0xFFFF reads as day 31, month 15 and year field 127, printed as
  // 15-31-207.
  const uint16_t words[] = {DosDate(1992, 3, 15), 0,
                            DosDate(1993, 5, 31), DosDate(1993, 6, 30),
                            DosDate(1994, 1, 1),  DosDate(1999, 12, 31),
                            DosDate(2000, 1, 5),  0xFFFF};
  for (uint16_t word : words) {
    // Ten bytes hold the longest text made: nine characters such as 15-31-207 plus the terminator.
    char text[10];
    int age = FormatDosDate(word, text);
    ConPrintf("@@ %04X %s %d\n", unsigned{word}, text, age);
  }
}

// Runs the child above under faketime at `date` and returns its "@@" lines.
std::vector<std::string> DatesOn(const std::string& date) {
  // The test binary reruns itself with a filter that selects only the disabled child test, and the
  // date passed to RunProgram sets the child's clock.
  std::string self = RealPath("/proc/self/exe");
  testutil::RunResult run = testutil::RunProgram(
      self, {"--gtest_filter=FrameChild.DISABLED_PrintDates", "--gtest_also_run_disabled_tests"},
      "", date);
  EXPECT_EQ(0, run.exitCode) << run.out;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    // Only the child's "@@ " lines are kept, without the marker, so gtest's own output stays out
    // of the comparison.
    if (line.rfind("@@ ", 0) == 0) lines.push_back(line.substr(3));
  }
  return lines;
}

// On 2 June 1993 the stamp is 12+6-1 = 17, and March 1992 is (93-92)*12+(6-3) = 15 months old; the
// word 0 is year 80, month 0, so its age is (93-80)*12+6 = 162.
TEST(FrameDates, AgesAgainstTodayIn1993) {
  std::vector<std::string> expected = {
      "session 06-02-93 12:00 17",
      "186F 03-15-92 15",    // 15 March 1992 is 15 months old on 2 June 1993
      "0000 00-00-80 162",   // the date word 0
      "1ABF 05-31-93 1",     // days are not looked at
      "1ADE 06-30-93 0",     //
      "1C21 01-01-94 -7",    // a future date has a negative age
      "279F 12-31-99 -78",   //
      "2825 01-05-100 -79",  // years from 2000 on have three digits
      "FFFF 15-31-207 -1377",
  };
  EXPECT_EQ(expected, DatesOn("1993-06-02 12:00:00"));
}

// The year 2000 prints as 100, the stamp is 8*12 = 96, and 31 December 1999 is (100-99)*12+(1-12)
// = 1 month old.
TEST(FrameDates, AgesAgainstTodayIn2000) {
  std::vector<std::string> expected = {
      "session 01-05-100 08:07 96",
      "186F 03-15-92 94",
      "0000 00-00-80 241",
      "1ABF 05-31-93 80",
      "1ADE 06-30-93 79",
      "1C21 01-01-94 72",
      "279F 12-31-99 1",  // 31 December is one month old on 5 January
      "2825 01-05-100 0",
      "FFFF 15-31-207 -1298",
  };
  EXPECT_EQ(expected, DatesOn("2000-01-05 08:07:30"));
}

// ---- Closing lines, close-all and the tone, in a child process -------------------

const char kBannerTest[] = "KAVTEST - PCBoard Online KAV Tester - Version 0.91\xE1\n\n";
const char kBannerDb[] = "KAVDB - CRC-32 Database Processor - Version 0.91\xE1\n\n";
const char kBannerId[] = "KAVID - Archive Format Identifier - Version 0.91\xE1\n\n";
const char kBannerAds[] = "KAVADS - BBS Ads Database Processor - Version 0.91\xE1\n\n";
const char kBannerUpg[] = "KAVUPG - CRC-32 Database Converter - Version 0.91\xE1\n\n";

// The output with its elapsed time (at most a second here) replaced by "E".
std::string WithoutElapsed(std::string out) {
  const std::string label = "Elapsed time: ";
  size_t at = out.find(label);
  if (at == std::string::npos) return out;
  size_t digits = at + label.size();
  size_t end = out.find(' ', digits);
  std::string seconds = out.substr(digits, end - digits);
  // Any other value stays as it is, so a run slower than a second fails the comparison rather than
  // being hidden.
  if (seconds == "0" || seconds == "1") out.replace(digits, end - digits, "E");
  return out;
}

struct ClosingCase {
  FrameProgram program;
  int code;
  std::string expected;  // everything on standard output
};

TEST(FrameExit, ClosingLinesByProgramAndCode) {
  // 98 is below kExitUsage and still successful, 99 and up print UN, and only 100 and up sound the
  // tone; KAVID and KAVADS show no elapsed time, and KAVUPG prints no closing line, so its output
  // is only the banner.
  const ClosingCase cases[] = {
      {kKavTest, 0,
       std::string(kBannerTest) +
           "\nKAVTEST 0.91\xE1 successful. Elapsed time: E sec. Exit code: 0\n"},
      {kKavTest, 98,
       std::string(kBannerTest) +
           "\nKAVTEST 0.91\xE1 successful. Elapsed time: E sec. Exit code: 98\n"},
      {kKavTest, 99,
       std::string(kBannerTest) +
           "\nKAVTEST 0.91\xE1 UNsuccessful. Elapsed time: E sec. Exit code: 99\n"},
      {kKavTest, 100,
       std::string(kBannerTest) +
           "\nKAVTEST 0.91\xE1 UNsuccessful. Elapsed time: E sec. Exit code: 100\n"},
      {kKavDb, 98,
       std::string(kBannerDb) +
           "\nKAVDB 0.91\xE1 successful. Elapsed time: E sec. Exit code: 98\n"},
      {kKavDb, 120,
       std::string(kBannerDb) +
           "\nKAVDB 0.91\xE1 UNsuccessful. Elapsed time: E sec. Exit code: 120\n"},
      {kKavId, 3, std::string(kBannerId) + "\nKAVID 0.91\xE1 successful. Exit code: 3\n"},
      {kKavId, 99, std::string(kBannerId) + "\nKAVID 0.91\xE1 UNsuccessful. Exit code: 99\n"},
      {kKavAds, 0, std::string(kBannerAds) + "\nKAVADS 0.91\xE1 successful. Exit code: 0\n"},
      {kKavAds, 255, std::string(kBannerAds) + "\nKAVADS 0.91\xE1 UNsuccessful. Exit code: 255\n"},
      {kKavUpg, 7, std::string(kBannerUpg)},
  };
  for (const ClosingCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "program " << c.program << " code " << c.code);
    // ExitProgram calls exit, so each case runs in a child, and the child's exit status must equal
    // the code passed in.
    testutil::RunResult pipe = testutil::RunInChild([&] {
      FrameStart(c.program);
      ExitProgram(c.code);
    });
    EXPECT_EQ(c.code, pipe.exitCode);
    EXPECT_EQ(c.expected, WithoutElapsed(pipe.out));

    // On a terminal the screen is cleared first and codes from 100 on sound
    // the tone after the closing line.
    testutil::RunResult terminal = testutil::RunInChild([&] {
      setenv("KAV_CHARSET", "cp437", 1);
      // Within this child every descriptor reports as a terminal, so the screen clearing and the
      // tone take their terminal paths.
      g_dosSys.isatty = [](int) { return 1; };
      FrameStart(c.program);
      ExitProgram(c.code);
    });
    // The tone is sounded only inside ExitProgram's closing-line branch, which KAVUPG does not
    // have.
    bool tone = c.code >= 100 && c.program != kKavUpg;
    std::string out = WithoutElapsed(terminal.out);
    EXPECT_EQ(0u, out.rfind("\x1b[", 0)) << "screen not cleared";
    // Only the tail is compared because the clearing sequence comes before the banner; the BEL
    // follows the closing line and must appear exactly once.
    std::string tail = c.expected + (tone ? "\a" : "");
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
    EXPECT_EQ(tone ? 1 : 0, std::count(out.begin(), out.end(), '\a'));
  }
}

class FrameFileTest : public testutil::ScratchTest {};

// Closes the descriptor for real, so nothing stays open, but reports EIO, so DosCloseAll sees a
// failure.
int FailingClose(int fd) {
  ::close(fd);
  errno = EIO;
  return -1;
}

// Code 0 becomes 100 only in programs whose row closes all files; KAVID's row does not, so its 0
// stands.
TEST_F(FrameFileTest, StreamThatCannotBeClosedTurnsTheCodeInto100) {
  struct {
    FrameProgram program;
    int exitCode;
    std::string expected;
  } cases[] = {
      {kKavTest, 100,
       std::string(kBannerTest) +
           "\nERROR: Could not close all open files; potential data loss.\n"
           "\nKAVTEST 0.91\xE1 UNsuccessful. Elapsed time: E sec. Exit code: 100\n"},
      {kKavAds, 100,
       std::string(kBannerAds) + "\nERROR: Could not close all open files; potential data loss.\n"
                                 "\nKAVADS 0.91\xE1 UNsuccessful. Exit code: 100\n"},
      // KAVID closes nothing at its end.
      {kKavId, 0, std::string(kBannerId) + "\nKAVID 0.91\xE1 successful. Exit code: 0\n"},
  };
  std::string a = scratch_.Path("a.dat");
  std::string b = scratch_.Path("b.dat");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "program " << c.program);
    testutil::RunResult run = testutil::RunInChild([&] {
      FrameStart(c.program);
      if (DosOpen(a.c_str(), kDosCreate, kDenyNone) < 0) _exit(90);
      if (DosOpen(b.c_str(), kDosCreate, kDenyNone) < 0) _exit(91);
      g_dosSys.close = FailingClose;
      ExitProgram(0);
    });
    EXPECT_EQ(c.exitCode, run.exitCode);
    EXPECT_EQ(c.expected, WithoutElapsed(run.out));  // reported once for two streams
  }
}

// Written by an atexit handler of the child: the directory it ended in.
void PrintCwdAtExit() {
  std::string line = "cwd=" + Cwd() + "\n";
  if (write(1, line.data(), line.size()) < 0) _exit(93);
}

// Starts `program` in `startDir`, moves to `laterDir`, and ends through
// ExitProgram; returns StartDirectory and the directory the process ended in.
std::pair<std::string, std::string> StartAndExit(FrameProgram program, const std::string& startDir,
                                                 const std::string& laterDir) {
  testutil::RunResult run = testutil::RunInChild([&] {
    if (chdir(startDir.c_str()) != 0) _exit(92);
    Session session = FrameStart(program);
    std::string start = "start=" + session.StartDirectory + "\n";
    ConPrintf("%s", start.c_str());
    if (chdir(laterDir.c_str()) != 0) _exit(92);
    atexit(PrintCwdAtExit);
    ExitProgram(0);
  });
  EXPECT_EQ(0, run.exitCode);
  size_t start = run.out.find("start=");
  size_t cwd = run.out.find("cwd=");
  if (start == std::string::npos || cwd == std::string::npos) return {};
  size_t startEnd = run.out.find('\n', start);
  // The offsets 6 and 4 skip "start=" and "cwd="; the extra 1 in cwd's length drops the final
  // newline, since the atexit line is the last output.
  return {run.out.substr(start + 6, startEnd - start - 6),
          run.out.substr(cwd + 4, run.out.size() - cwd - 5)};
}

// StartDirectory ends in a slash, and ExitProgram enters the part up to that last slash, so
// dir/start/ leads back to dir/start.
TEST_F(FrameFileTest, KavTestReturnsToItsStartDirectory) {
  std::string dir = RealPath(scratch_.path());
  ASSERT_EQ(0, mkdir((dir + "/start").c_str(), 0700));
  ASSERT_EQ(0, mkdir((dir + "/later").c_str(), 0700));

  auto test = StartAndExit(kKavTest, dir + "/start", dir + "/later");
  EXPECT_EQ(dir + "/start/", test.first);
  EXPECT_EQ(dir + "/start", test.second);

  // KAVDB takes the value but returns by itself, not at exit.
  auto db = StartAndExit(kKavDb, dir + "/start", dir + "/later");
  EXPECT_EQ(dir + "/start/", db.first);
  EXPECT_EQ(dir + "/later", db.second);

  // At the root the start directory ends in two slashes and leads back there.
  auto root = StartAndExit(kKavTest, "/", dir + "/later");
  // In "//" the last slash is at index 1, so the directory part "//" loses one slash and "/" is
  // entered.
  EXPECT_EQ("//", root.first);
  EXPECT_EQ("/", root.second);

  // A start directory longer than 1,024 characters is kept whole.
  std::string deep = dir;
  // Six components of 201 characters each put the path more than 1,206 characters beyond the
  // scratch directory.
  for (int i = 0; i < 6; ++i) {
    deep += "/" + std::string(200, char('a' + i));
    ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
  }
  auto longStart = StartAndExit(kKavTest, deep, dir + "/later");
  EXPECT_EQ(deep + "/", longStart.first);
  EXPECT_EQ(deep, longStart.second);
}

// The 5000 characters come out whole through ConPrintf, and the two bytes above 127 appear
// unchanged in the captured output.
TEST(FrameConsole, ConPrintfWritesTextOfAnyLength) {
  std::string longText(5000, 'x');
  longText += "\xE1\xCD";
  testutil::RunResult run = testutil::RunInChild([&] {
    ConPrintf("[%s|%d]", longText.c_str(), 42);
    ConLine("line");
    ConLine("\nERROR: two");
  });
  EXPECT_EQ("[" + longText + "|42]line\n\nERROR: two\n", run.out);
}

TEST(FrameUpperCase, TouchesAsciiLettersOnly) {
  char text[] = "c:/Up/game.zip \xE1\x82z";
  UpperCase(text);
  EXPECT_STREQ("C:/UP/GAME.ZIP \xE1\x82Z", text);
}

// ---- ChangeToDirectoryOf ---------------------------------------------------------

class ChangeToDirectoryTest : public testutil::ScratchTest {
 protected:
  // The directory is saved here and restored in TearDown because ChangeToDirectoryOf changes the
  // current directory for the whole process.
  void SetUp() override {
    saved_ = Cwd();
    dir_ = RealPath(scratch_.path());
    ASSERT_EQ(0, mkdir((dir_ + "/sub").c_str(), 0700));
    ASSERT_TRUE(testutil::WriteFile(dir_ + "/file.txt", "x"));
    ASSERT_EQ(0, chdir(dir_.c_str()));
  }
  void TearDown() override { EXPECT_EQ(0, chdir(saved_.c_str())); }

  std::string saved_;
  std::string dir_;
};

// The directory part of "/sub" is dir_, because only the part before the last slash counts. In
// "//sub//" only the final slash is dropped, and chdir accepts the doubled ones. "/" and "//" both
// lead to the root. A missing directory, or a path through a file, gives -1 and leaves the
// directory unchanged.
TEST_F(ChangeToDirectoryTest, MakesTheDirectoryPartCurrent) {
  struct {
    std::string path;
    int result;
    std::string cwd;  // afterwards
  } cases[] = {
      {dir_ + "/sub/GAME.ZIP", 0, dir_ + "/sub"},
      {dir_ + "/sub/", 0, dir_ + "/sub"},
      {dir_ + "/sub", 0, dir_},
      {dir_ + "//sub//", 0, dir_ + "/sub"},
      {"sub/GAME.ZIP", 0, dir_ + "/sub"},
      {"/GAME.ZIP", 0, "/"},
      {"/", 0, "/"},
      {"//", 0, "/"},
      {"", -1, dir_},
      {"GAME.ZIP", -1, dir_},  // no directory part
      {dir_ + "/missing/GAME.ZIP", -1, dir_},
      {dir_ + "/file.txt/GAME.ZIP", -1, dir_},
  };
  for (const auto& c : cases) {
    // Each case starts from dir_, since the successful cases leave the process elsewhere.
    ASSERT_EQ(0, chdir(dir_.c_str()));
    EXPECT_EQ(c.result, ChangeToDirectoryOf(c.path.c_str())) << c.path;
    EXPECT_EQ(c.cwd, Cwd()) << c.path;
  }
}

}  // namespace
