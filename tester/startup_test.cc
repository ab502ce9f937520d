// kavtest's start-up, end to end through the built program: each check's
// message and exit code, byte for byte as they reach a pipe, and the order of
// the checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/testutil.h"

namespace {

const char kFakeDate[] = "2024-03-15 10:00:00";  // the clock stands still: 0 seconds

// The banner and its blank line precede every message, including the usage text.
const std::string kBanner = "KAVTEST - PCBoard Online KAV Tester - Version 0.91\xE1\n\n";

// Codes of 99 and above print "UNsuccessful". For example, 117 yields "... UNsuccessful. Elapsed
// time: 0 sec. Exit code: 117", while 0..98 yield "successful".
std::string Closing(int code) {
  return std::string("\nKAVTEST 0.91\xE1 ") + (code >= 99 ? "UN" : "") +
         "successful. Elapsed time: 0 sec. Exit code: " + std::to_string(code) + "\n";
}

// Must match kUsageLines byte for byte as the program prints them through ConLine.
const std::string kUsage =
    "   Command-line syntax:\n\n"
    "   KAVTEST config.ext # archive.ext mode\n\n"
    "   where:\n"
    "      'config.ext':\n"
    "         complete path/filename of the configuration file.\n"
    "      '#':\n"
    "         BBS node number executing KAVTEST (1-256).\n"
    "      'archive.ext':\n"
    "         complete path/filename of the archive file to be tested.\n"
    "      'mode':\n"
    "         UPLOAD or TEST, as passed by PCBoard.\n";

// The smallest configuration that reads cleanly: one archiver marked primary, without which the
// reader reports 107 (see Config205).
const std::string kPrimary =
    "ARCHIVER\n ARC_EXT ZIP\n ARC_PRIMARY Y\n ARC_PACK zip @ARCHIVE@ @FILES@\n"
    " ARC_UNPACK unzip @ARCHIVE@\n ARC_TEST unzip -t @ARCHIVE@\n ARC_ERR 0\n";

// ARC_UNPACK carries eleven words, which the reader refuses with the archiver result, 105.
const std::string kArchiverTooManyWords =
    "ARCHIVER\n ARC_EXT ARJ\n ARC_PRIMARY Y\n ARC_PACK p\n ARC_TEST t\n ARC_ERR 0\n"
    " ARC_UNPACK arj e 1 2 3 4 5 6 7 8 9\n";

struct StartupCase {
  const char* name;
  std::vector<std::string> args;
  // Written to the scratch directory before each run; an empty string still creates the file.
  std::string config;   // written to kav.cfg
  std::string message;  // between the banner and the closing line
  int code;
};

class KavTestStartup : public testutil::ScratchTest,
                       public ::testing::WithParamInterface<StartupCase> {};

// Every case runs in a directory holding kav.cfg, GAME.ZIP and the
// directory upload/; bad input writes nothing anywhere.
TEST_P(KavTestStartup, PrintsItsMessageAndEndsWithItsCode) {
  // Each case gets a fresh scratch directory from ScratchTest, so no case sees another's files.
  const StartupCase& c = GetParam();
  ASSERT_TRUE(testutil::WriteFile(scratch_.Path("kav.cfg"), c.config));
  ASSERT_TRUE(testutil::WriteFile(scratch_.Path("GAME.ZIP"), "PK\x03\x04"));
  // The upload/ directory lets the cases that name a directory as the configuration or the upload
  // use it.
  ASSERT_EQ(0, mkdir(scratch_.Path("upload").c_str(), 0700));
  // The listing taken before the run is compared afterwards, so any file the run leaves behind
  // fails the case.
  std::vector<std::string> before = testutil::ListDir(scratch_.path());

  // The fixed clock passed here is what makes the closing line's elapsed time 0 sec.
  testutil::RunResult run = testutil::RunProgram("kavtest", c.args, scratch_.path(), kFakeDate);

  EXPECT_EQ(c.code, run.exitCode);
  EXPECT_EQ(kBanner + c.message + Closing(c.code), run.out);
  // An equal listing shows that a failed start-up writes no log, result file or work directory.
  EXPECT_EQ(before, testutil::ListDir(scratch_.path()));
  EXPECT_TRUE(testutil::ListDir(scratch_.Path("upload")).empty());
}

// Cases that only need a valid configuration use kGood.
const std::string kGood = kPrimary;

// Several cases pass their check on purpose and stop at a later one. "12x", " +256" and the lower-
// or mixed-case modes use MISSING.ZIP, so reaching 115 proves the node and mode were accepted.
// BadNodeBeforeBadMode, BadModeBeforeMissingConfig and ConfigBeforeMissingUpload fix the order:
// node, mode, configuration, upload. Config206MinusOne shows -1 read into 16 bits and reported as
// 65535. ConfigBeforeMissingUpload uses DISK_BUFFER 1, which is too small and gives 108.
const StartupCase kCases[] = {
    // Argument count.
    {"NoArguments", {}, kGood, kUsage, 99},
    {"ThreeArguments", {"kav.cfg", "1", "GAME.ZIP"}, kGood, kUsage, 99},
    {"FiveArguments", {"kav.cfg", "1", "GAME.ZIP", "UPLOAD", "x"}, kGood, kUsage, 99},
    // Node number.
    {"NodeZero",
     {"kav.cfg", "0", "GAME.ZIP", "UPLOAD"},
     kGood,
     "ERROR: Invalid node number '0'.\n",
     117},
    {"Node257",
     {"kav.cfg", "257", "GAME.ZIP", "UPLOAD"},
     kGood,
     "ERROR: Invalid node number '257'.\n",
     117},
    {"NodeLetters",
     {"kav.cfg", "abc", "GAME.ZIP", "UPLOAD"},
     kGood,
     "ERROR: Invalid node number '0'.\n",
     117},
    {"NodeNegative",
     {"kav.cfg", "-3", "GAME.ZIP", "UPLOAD"},
     kGood,
     "ERROR: Invalid node number '-3'.\n",
     117},
    // A number beyond 16 bits is refused as read, never wrapped to node 1.
    {"NodeBeyond16Bits",
     {"kav.cfg", "65537", "GAME.ZIP", "UPLOAD"},
     kGood,
     "ERROR: Invalid node number '65537'.\n",
     117},
    {"NodeWithTextReadAs12",
     {"kav.cfg", "12x", "MISSING.ZIP", "UPLOAD"},
     kGood,
     "ERROR: Invalid filename 'MISSING.ZIP'.\n",
     115},
    {"NodeWithBlanksAndSign",
     {"kav.cfg", " +256", "MISSING.ZIP", "UPLOAD"},
     kGood,
     "ERROR: Invalid filename 'MISSING.ZIP'.\n",
     115},
    // Mode.
    {"ModeUploads",
     {"kav.cfg", "1", "GAME.ZIP", "UPLOADS"},
     kGood,
     "ERROR: Unknown command line parameter.\n",
     101},
    {"ModeEmpty",
     {"kav.cfg", "1", "GAME.ZIP", ""},
     kGood,
     "ERROR: Unknown command line parameter.\n",
     101},
    {"ModeLowerCaseUpload",
     {"kav.cfg", "1", "missing.zip", "upload"},
     kGood,
     "ERROR: Invalid filename 'MISSING.ZIP'.\n",
     115},
    {"ModeMixedCaseTest",
     {"kav.cfg", "1", "missing.zip", "Test"},
     kGood,
     "ERROR: Invalid filename 'MISSING.ZIP'.\n",
     115},
    // The order of the checks.
    {"BadNodeBeforeBadMode",
     {"kav.cfg", "0", "GAME.ZIP", "BOGUS"},
     kGood,
     "ERROR: Invalid node number '0'.\n",
     117},
    {"BadModeBeforeMissingConfig",
     {"none.cfg", "1", "GAME.ZIP", "BOGUS"},
     kGood,
     "ERROR: Unknown command line parameter.\n",
     101},
    {"ConfigBeforeMissingUpload",
     {"kav.cfg", "1", "MISSING.ZIP", "UPLOAD"},
     "DISK_BUFFER 1\n",
     "ERROR: Invalid disk buffer size '1'.\n",
     108},
    // Configuration results.
    {"ConfigMissing",
     {"sub/none.cfg", "1", "GAME.ZIP", "UPLOAD"},
     kGood,
     "ERROR: Configuration file 'SUB/NONE.CFG' not found.\n",
     102},
    {"ConfigIsADirectory",
     {"upload", "1", "GAME.ZIP", "UPLOAD"},
     kGood,
     "ERROR: Configuration file 'UPLOAD' not found.\n",
     102},
    {"Config201",
     {"kav.cfg", "1", "GAME.ZIP", "UPLOAD"},
     kGood + "UL_DIR\n SOURCE_PATH a\n",
     "ERROR: Invalid configuration file format.\n",
     103},
    {"Config202",
     {"kav.cfg", "1", "GAME.ZIP", "UPLOAD"},
     kGood + "FILE_CHECKER\n FILE_CHK_CMD s 1 2 3 4 5 6 7 8 9 10\n FILE_CHK_ERR 0\n",
     "ERROR: Excessive command-line parameters defined for file checker.\n",
     104},
    {"Config203",
     {"kav.cfg", "1", "GAME.ZIP", "UPLOAD"},
     kArchiverTooManyWords,
     "ERROR: Excessive command-line parameters defined for archiver.\n",
     105},
    {"Config204",
     {"kav.cfg", "1", "GAME.ZIP", "UPLOAD"},
     "INFO_FORMAT a@b@c@d@e@f@g@h@i@j@k\n",
     "ERROR: Excessive words defined for program information line.\n",
     106},
    {"Config205",
     {"kav.cfg", "1", "GAME.ZIP", "UPLOAD"},
     "LOG_MODE V\n",
     "ERROR: No primary archive format defined.\n",
     107},
    {"Config206MinusOne",
     {"kav.cfg", "1", "GAME.ZIP", "UPLOAD"},
     "DISK_BUFFER -1\n" + kGood,
     "ERROR: Invalid disk buffer size '65535'.\n",
     108},
    {"Config206TooLarge",
     {"kav.cfg", "1", "GAME.ZIP", "UPLOAD"},
     "DISK_BUFFER 16385\n" + kGood,
     "ERROR: Invalid disk buffer size '16385'.\n",
     108},
    // The upload.
    {"UploadMissing",
     {"kav.cfg", "7", "upload/game.zip", "UPLOAD"},
     kGood,
     "ERROR: Invalid filename 'UPLOAD/GAME.ZIP'.\n",
     115},
    {"UploadIsADirectory",
     {"kav.cfg", "7", "upload", "TEST"},
     kGood,
     "ERROR: Invalid filename 'UPLOAD'.\n",
     115},
};

// Each case's name becomes its test name, so the names must be unique valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, KavTestStartup, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
