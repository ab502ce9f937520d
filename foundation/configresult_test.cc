/*
 * Checks every result against a table of its expected line and the exit code each of the three
 * readers should get. For each reader, the test captures standard output around
 * ReportConfigResult. A nonzero code must come with exactly the line plus a newline, and a zero
 * code with no output at all.
 */
#include "foundation/configresult.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/config.h"

namespace {

// Each result: its line, and the exit code of kavtest, kavdb and kavid (0:
// the program carries on and prints nothing).
struct ResultCase {
  ConfigResult result;
  const char* line;
  int tester, database, identifier;
};

const ResultCase kCases[] = {
    {kConfigOk, "", 0, 0, 0},
    {kConfigCannotOpen, "ERROR: Configuration file '/BBS/KAV.CFG' not found.", 102, 102, 102},
    {kConfigBadBlock, "ERROR: Invalid configuration file format.", 103, 103, 103},
    {kConfigBadChecker, "ERROR: Excessive command-line parameters defined for file checker.", 104,
     0, 0},
    {kConfigArchiverTooManyWords, "ERROR: Excessive command-line parameters defined for archiver.",
     105, 105, 0},
    {kConfigTooManyInfoPieces, "ERROR: Excessive words defined for program information line.", 106,
     0, 0},
    {kConfigNoPrimaryArchiver, "ERROR: No primary archive format defined.", 107, 0, 0},
    {kConfigBadDiskBuffer, "ERROR: Invalid disk buffer size '65535'.", 108, 108, 108},
};

TEST(ConfigResultTest, EveryResultHasOneLineAndEachProgramItsExitCode) {
  Config config{};
  config.DISK_BUFFER = 65535;  // the stored 16-bit value is shown
  for (const ResultCase& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ConfigResultMessage(c.result, "/bbs/kav.cfg", config), c.line);
    // expected and readers are parallel arrays: entry r of one pairs with entry r of the other.
    const int expected[] = {c.tester, c.database, c.identifier};
    const ConfigReader readers[] = {kReaderTester, kReaderDatabase, kReaderIdentifier};
    for (int r = 0; r < 3; ++r) {
      // Capture must start before the call and be collected right after it, so that only this
      // reader's output is compared.
      testing::internal::CaptureStdout();
      int code = ReportConfigResult(c.result, "/bbs/kav.cfg", config, readers[r]);
      std::string printed = testing::internal::GetCapturedStdout();
      EXPECT_EQ(code, expected[r]) << "reader " << r;
      EXPECT_EQ(printed, code == 0 ? "" : std::string(c.line) + "\n") << "reader " << r;
    }
  }
}

}  // namespace
