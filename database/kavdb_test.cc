// KAVDB's start-up: the command line, the configuration results it acts on
// and those it lets pass, and the exit codes; none of these failures touches
// the database files.
#include "database/kavdb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/kavdb_args.h"
#include "tests/testutil.h"

namespace {

const char kDate[] = "2013-05-01 08:00:00";
// One byte that follows the version in both the banner and the closing line.
const std::string kMark = "\xE1";
const std::string kBanner = "KAVDB - CRC-32 Database Processor - Version 0.91" + kMark + "\n\n";

// Codes from 99 up read as unsuccessful: Closing(0) ends in "successful... Exit code: 0", and
// Closing(101) ends in "UNsuccessful... Exit code: 101".
std::string Closing(int code) {
  return "\nKAVDB 0.91" + kMark + (code >= 99 ? " UN" : " ") +
         "successful. Elapsed time: 0 sec. Exit code: " + std::to_string(code) + "\n";
}

// A configuration that passes start-up; DUPE_CHK must be on, since without it the run stops with
// 118.
const char kGoodConfig[] = "DUPE_CHK Y\nDUPE_DB CRC.DB\nDUPE_IDX CRC.IDX\n";

class KavDbStartTest : public testutil::ScratchTest {
 protected:
  testutil::RunResult Kavdb(const std::vector<std::string>& args) {
    return testutil::RunProgram("kavdb", args, scratch_.path(), kDate);
  }
  void Put(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(testutil::WriteFile(scratch_.Path(name), bytes));
  }
  // True when neither database file exists; no test that uses it writes them beforehand, so any
  // creation shows.
  bool Untouched() {
    return !testutil::PathExists(scratch_.Path("CRC.DB")) &&
           !testutil::PathExists(scratch_.Path("CRC.IDX"));
  }
};

TEST_F(KavDbStartTest, UsageWithTheConfigurationFileAlone) {
  // One argument after the program name gives argc 2, below the 3 that ParseKavDbArgs needs, so
  // the run shows the usage text and exits with 99.
  testutil::RunResult r = Kavdb({"kav.cfg"});
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.out,
            kBanner +
                "   Command-line syntax:\n\n"
                "   KAVDB config.ext [add:path] [compile]\n\n"
                "   where:\n"
                "      'config.ext':\n"
                "         complete path/filename of the configuration file.\n"
                "      'add:path':\n"
                "         add files located in 'path' to the CRC-32 database. A list file may\n"
                "         be passed by prefixing the file name with a @ or ! symbol. (Optional)\n"
                "      'compile':\n"
                "         compiles, sorts and indexes CRC-32 databases. (Optional)\n" +
                Closing(99));
}

TEST_F(KavDbStartTest, CommandLineErrors) {
  Put("kav.cfg", kGoodConfig);
  // Forty characters is kMaxAddPath, so path40 plus one letter is the shortest path refused as too
  // long.
  const std::string path40(40, 'p');
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {{"kav.cfg", "xyz"}, 101, "ERROR: Unknown command line parameter.\n"},
      {{"kav.cfg", "compile", ""}, 101, "ERROR: Unknown command line parameter.\n"},
      {{"kav.cfg", "add:"}, 116, "ERROR: Invalid pathname: ''.\n"},
      {{"kav.cfg", "add"}, 116, "ERROR: Invalid pathname: ''.\n"},
      {{"kav.cfg", "add:" + path40 + "q"}, 116, "ERROR: Invalid pathname: '" + path40 + "q'.\n"},
      // The first bad argument ends the run before a later one is looked at.
      {{"kav.cfg", "Zap", "add:"}, 101, "ERROR: Unknown command line parameter.\n"},
  };
  for (const Case& c : cases) {
    testutil::RunResult r = Kavdb(c.args);
    // The last argument names the case in a failure message.
    EXPECT_EQ(r.exitCode, c.code) << c.args.back();
    EXPECT_EQ(r.out, kBanner + c.message + Closing(c.code)) << c.args.back();
    // Command-line errors end the run before either database file is created.
    EXPECT_TRUE(Untouched());
  }
}

TEST_F(KavDbStartTest, ArgumentsByTheirFirstLetter) {
  // Only first letters count: "Anything:X" is an add with path X, and "AdD:C:/files/" keeps
  // everything after its first colon.
  char program[] = "kavdb", cfg[] = "k.cfg", a1[] = "Anything:X", a2[] = "a:/first/",
       a3[] = "AdD:C:/files/", c1[] = "c", c2[] = "COMPILE";
  const char* bad = nullptr;
  KavDbRequest request;
  char* args1[] = {program, cfg, a1};
  EXPECT_EQ(ParseKavDbArgs(3, args1, &request, &bad), 0);
  EXPECT_TRUE(request.add);
  EXPECT_FALSE(request.compile);
  EXPECT_STREQ(request.addPath, "X");
  // A later add replaces the path of an earlier one; the path follows the
  // first colon.
  char* args2[] = {program, cfg, a2, c1, a3, c2};
  EXPECT_EQ(ParseKavDbArgs(6, args2, &request, &bad), 0);
  EXPECT_TRUE(request.add);
  EXPECT_TRUE(request.compile);
  EXPECT_STREQ(request.addPath, "C:/files/");
  char* args3[] = {program, cfg};
  // The configuration file alone is too few arguments.
  EXPECT_EQ(ParseKavDbArgs(2, args3, &request, &bad), kExitUsage);
}

TEST_F(KavDbStartTest, PathOfFortyCharactersIsAccepted) {
  Put("kav.cfg", kGoodConfig);
  // 39 letters and a slash make 40, the longest path taken; the addition then fails with 200 on
  // the missing directory, and its message shows the path upper-cased.
  const std::string path = std::string(39, 'p') + "/";
  testutil::RunResult r = Kavdb({"kav.cfg", "add:" + path});
  // Accepted: the addition runs and finds no such directory.
  EXPECT_EQ(r.exitCode, 200);
  std::string upper(39, 'P');
  EXPECT_NE(r.out.find("ERROR: Unable to access directory '" + upper + "/'."), std::string::npos)
      << r.out;
}

TEST_F(KavDbStartTest, ConfigurationResults) {
  struct Case {
    const char* name;
    std::string config;
    int code;
    std::string message;
  } cases[] = {
      {"missing", "", 102,
       "ERROR: Configuration file '" + std::string("NONE.CFG") + "' not found.\n"},
      {"bad block", "ARCHIVER\nARC_EXT ZIP\n", 103, "ERROR: Invalid configuration file format.\n"},
      {"archiver words",
       std::string(kGoodConfig) +
           "ARCHIVER\nARC_EXT ZIP\nARC_PACK p\nARC_UNPACK u 1 2 3 4 5 6 7 8 9 10\n"
           "ARC_TEST t\nARC_ERR 0\n",
       105, "ERROR: Excessive command-line parameters defined for archiver.\n"},
      {"buffer size", "DISK_BUFFER 2047\n", 108, "ERROR: Invalid disk buffer size '2047'.\n"},
      {"duplicate checking off", "DUPE_DB CRC.DB\nDUPE_IDX CRC.IDX\n", 118,
       "ERROR: Internal CRC-32 duplication checking is not enabled in configuration.\n"},
      {"log cannot be opened", std::string(kGoodConfig) + "LOG_FILE no/such/dir/kav.log\n", 111,
       "ERROR: Unable to open/lock operation log file 'NO/SUCH/DIR/KAV.LOG'.\n"},
  };
  for (const Case& c : cases) {
    // With no text the file is never written, so none.cfg is missing and is reported as NONE.CFG.
    std::string cfg = "none.cfg";
    if (!c.config.empty()) {
      cfg = "kav.cfg";
      Put(cfg, c.config);
    }
    // Every case asks for both steps, so any configuration result that failed to stop the run
    // would touch the database.
    testutil::RunResult r = Kavdb({cfg, "add:somewhere/", "compile"});
    EXPECT_EQ(r.exitCode, c.code) << c.name;
    EXPECT_EQ(r.out, kBanner + c.message + Closing(c.code)) << c.name;
    EXPECT_TRUE(Untouched()) << c.name;
  }
}

TEST_F(KavDbStartTest, ResultsOnlyTheTesterRefusesLetTheRunGoOn) {
  // A checker block with too many words (202), too many INFO_FORMAT pieces
  // (204) and no primary archiver (205): the database is still compiled.
  const std::string configs[] = {
      std::string(kGoodConfig) +
          "FILE_CHECKER\nFILE_CHK_CMD c 1 2 3 4 5 6 7 8 9 10\nFILE_CHK_ERR 0\n",
      std::string(kGoodConfig) + "INFO_FORMAT a@b@c@d@e@f@g@h@i@j@k@l\n",
      std::string(kGoodConfig) +
          "ARCHIVER\nARC_EXT ZIP\nARC_PRIMARY N\nARC_PACK p\nARC_UNPACK u\nARC_TEST t\n"
          "ARC_ERR 0\n",
  };
  for (const std::string& config : configs) {
    Put("kav.cfg", config);
    // A database holding only the magic; an index file of the full size afterwards shows the
    // compile ran.
    Put("CRC.DB", "DB01");
    // A repeated compile argument only sets the flag again.
    testutil::RunResult r = Kavdb({"kav.cfg", "compile", "compile"});
    EXPECT_EQ(r.exitCode, 0) << config << r.out;
    EXPECT_EQ(testutil::ReadFile(scratch_.Path("CRC.IDX")).size(), 1040u);
  }
}

}  // namespace
