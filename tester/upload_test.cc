// End-to-end runs of kavtest: verdicts, result files, log entries, the mode
// words, verification listings, and what is left on disk.
#include "tester/upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/crc32.h"
#include "tests/archivebytes.h"
#include "tests/crcdbfiles.h"
#include "tests/kavtestrun.h"
#include "tests/testutil.h"

namespace {

using testutil::ReadFile;
using testutil::StoredZip;
using testutil::WriteFile;

// Every result file ends with this mark in parentheses, after the verdict text if there is one.
const std::string kMark = "KAV 0.91\xE1";

// Starting the CRC-32 at 0 gives the value the database records hold for a file with these
// contents, so tests can seed or compare records.
uint32_t Crc(const std::string& bytes) {
  return Crc32Update(0, bytes.data(), bytes.size());
}

// Adds the upload builder and readers for the log and result files, which lie in start_, the start
// directory.
class UploadTest : public testutil::KavtestRun {
 protected:
  // Writes the upload GAME.ZIP whose stand-in unpacking brings out `files`,
  // dated 1 June 1991 and 10 January 1992 alternately.
  std::string Game(const std::vector<std::pair<std::string, std::string>>& files) {
    // What unpacking GAME.ZIP yields is set here, not by the archive bytes written at 679, which
    // hold only README.TXT. The counts and dates checked therefore come from `files`.
    standIns_->SetContents("GAME.ZIP", files);
    for (size_t i = 0; i < files.size(); ++i) {
      std::string path = standIns_->Contents("GAME.ZIP") + "/" + files[i].first;
      // Even positions get the older day and odd positions the newer, so two or more files give
      // different oldest and newest dates; one file gives only the older.
      if (i % 2 == 0) SetDay(path, 1991, 6, 1);
      if (i % 2 == 1) SetDay(path, 1992, 1, 10);
    }
    std::string path = up_ + "/GAME.ZIP";
    EXPECT_TRUE(WriteFile(path, StoredZip({{"README.TXT", "the upload"}})));
    return path;
  }

  // A relative LOG_FILE such as kav.log lies in the start directory, where ProcessUpload writes
  // its log entry.
  std::string Log() const { return ReadFile(start_ + "/kav.log"); }
  std::string PassFile() const { return start_ + "/PCBPASS.TXT"; }
  std::string FailFile() const { return start_ + "/PCBFAIL.TXT"; }

  // The log's second and third line: the mode line and the result line.
  std::string ModeLine() const {
    std::string log = Log();
    // a points just past the first line end; the substring keeps the second line's own '\n'.
    size_t a = log.find('\n') + 1;
    return log.substr(a, log.find('\n', a) + 1 - a);
  }
  std::string ResultLine() const {
    std::string log = Log();
    // Skips two line ends to reach the third line, which is the result line.
    size_t a = log.find('\n', log.find('\n') + 1) + 1;
    return log.substr(a, log.find('\n', a) + 1 - a);
  }
};

TEST_F(UploadTest, PassedUpload) {
  std::string upload = Game({{"A.TXT", "a"}, {"B.TXT", "b"}});
  // A stale pass file longer than the new one checks that the file is rewritten, not overwritten
  // in place; the stale fail file must be removed.
  ASSERT_TRUE(WriteFile(PassFile(), "stale pass file of an earlier run, longer than now\n"));
  ASSERT_TRUE(WriteFile(FailFile(), "stale\n"));
  testutil::RunResult r = Run(upload);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // A passed upload's result file holds only the mark in parentheses.
  EXPECT_EQ(ReadFile(PassFile()), "(" + kMark + ")\n");
  EXPECT_FALSE(testutil::PathExists(FailFile()));
  // With the fixture's configuration, the statistics lines follow the result line. Dates print as
  // month-day-year: 06-01-91 for the even entry and 01-10-92 for the odd one.
  EXPECT_EQ(Log(), SessionHeader() +
                       "   KAVTEST File Processing...NORMAL mode enabled. (Node: 3)\n"
                       "   Processing file:  " +
                       Upper(upload) +
                       "  (passed)\n"
                       "      Number of files:  2\n"
                       "      Number of duplicates:  0\n"
                       "      Oldest file:  06-01-91  Newest file:  01-10-92\n");
  // The console echoes the upper-cased path before the dot rule or any judging.
  EXPECT_NE(
      r.out.find("KAVTEST File Processing...\n\n   Processing file:  " + Upper(upload) + "\n"),
      std::string::npos);
  // The 43 fill bytes match the boxed text's width: "  Processed Successfully:  '" is 28
  // characters, "    GAME" and ".ZIP" are right-aligned to 8 and 4 characters, and "'  " adds 3.
  // That gives 28 + 12 + 3 = 43.
  std::string summary = "\xC9" + std::string(43, '\xCD') +
                        "\xBB\n"
                        "\xBA  Processed Successfully:  '    GAME.ZIP'  \xBA\n"
                        "\xC8" +
                        std::string(43, '\xCD') +
                        "\xBC\n\n"
                        "   Archive statistics:\n"
                        "      Number of files in archive:       2\n"
                        "      Number of duplicate files found:  0\n"
                        "      Oldest file date in archive:      06-01-91\n"
                        "      Newest file date in archive:      01-10-92\n";
  EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
  // Work directories made for unpacking are gone, and the upload is left in place.
  EXPECT_EQ(testutil::ListDir(up_), std::vector<std::string>{"GAME.ZIP"});
  // The fail file was deleted and only the fresh pass file was added beside the configuration and
  // the log.
  EXPECT_EQ(testutil::ListDir(start_),
            (std::vector<std::string>{"PCBPASS.TXT", "kav.cfg", "kav.log"}));
}

TEST_F(UploadTest, TerseLogHasThreeLines) {
  // After ClearConfig only the settings made here apply, and the log keeps just the header, mode
  // and result lines, without statistics.
  ClearConfig();
  Set("LOG_FILE", "kav.log");
  AddArchiver("ZIP", "unpack @ARCHIVE@", true);
  std::string upload = Game({{"A.TXT", "a"}});
  EXPECT_EQ(Run(upload).exitCode, 0);
  EXPECT_EQ(Log(), SessionHeader() +
                       "   KAVTEST File Processing...NORMAL mode enabled. (Node: 3)\n"
                       "   Processing file:  " +
                       Upper(upload) + "  (passed)\n");
}

// Each setup drives one pipeline into one failure verdict.
enum VerdictSetup { kPlainText, kDeviceName, kUnpackFails, kCheckFails, kOldFiles, kBadGif };

// Each expected exit code is the negated ProcessResult the case ends with, for example TooOld (-7)
// gives 7.
struct VerdictCase {
  const char* what;
  VerdictSetup setup;
  int exitCode;
  std::string failLine;  // PCBFAIL.TXT without the version mark
  std::string outcome;   // the end of the log's result line
  bool datesLogged;
};

class VerdictTest : public UploadTest, public testing::WithParamInterface<VerdictCase> {
 protected:
  // Prepares the case and returns the upload's path.
  std::string Prepare(VerdictSetup setup) {
    switch (setup) {
      case kPlainText:
        // Plain text matches no archiver, so the upload takes the unidentified path and ends as
        // UnknownFormat.
        WriteFile(up_ + "/NOTES.TXT", "plain text");
        return up_ + "/NOTES.TXT";
      case kDeviceName: {
        std::string path = Game({{"A.TXT", "a"}});
        // The real ZIP bytes name SUB/CON.TXT, so the member names are read from the archive
        // itself and the reserved name is found inside a directory.
        WriteFile(path, StoredZip({{"README.TXT", "r"}, {"SUB/CON.TXT", "c"}}));
        return path;
      }
      case kUnpackFails:
        // Unpacking GAME.ZIP is made to exit with 2, which the run treats as a failed unpack.
        standIns_->SetUnpackExit("GAME.ZIP", 2);
        return Game({{"A.TXT", "a"}});
      case kCheckFails:
        // A checker that exits with 1 fails the file check.
        standIns_->AddChecker("virus", 1);
        AddChecker("virus @FILES@");
        return Game({{"A.TXT", "a"}});
      case kOldFiles:
        Set("AGE_CHK", "YES");
        // With AGE_LIMIT 1, the newest file of 01-10-92 is reported as 2 months old under the
        // fixture's clock.
        Set("AGE_LIMIT", "1");
        return Game({{"A.TXT", "a"}, {"B.TXT", "b"}});
      case kBadGif:
        standIns_->AddChecker("gifcheck", 1);
        AddGifChecker("gifcheck @FILES@");
        // The GIF89a header makes the upload identified as a GIF, which ProcessGif judges with the
        // GIF checker.
        WriteFile(up_ + "/PIC.GIF", "GIF89a and a picture");
        return up_ + "/PIC.GIF";
    }
    // Reached only for a value outside the enumeration; it keeps every path returning.
    return "";
  }
};

TEST_P(VerdictTest, ResultFileLogAndExitCode) {
  const VerdictCase& c = GetParam();
  std::string upload = Prepare(c.setup);
  testutil::RunResult r = Run(upload);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
  // A failure's result file holds the verdict text, a space, then the mark in parentheses.
  EXPECT_EQ(ReadFile(FailFile()), c.failLine + " (" + kMark + ")\n");
  EXPECT_FALSE(testutil::PathExists(PassFile()));
  EXPECT_EQ(ResultLine(), "   Processing file:  " + Upper(upload) + "  " + c.outcome + "\n");
  // Dates are logged only for TooOld, because TakeDateTexts fills them for passed and aged uploads
  // alone.
  EXPECT_EQ(Log().find("Oldest file:") != std::string::npos, c.datesLogged) << Log();
  // Only the upload remains in the upload directory, whatever the verdict.
  EXPECT_EQ(testutil::ListDir(up_).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, VerdictTest,
    testing::Values(VerdictCase{"UnknownFormat", kPlainText, 1, "Unknown archive format.",
                                "(unknown archive format)", false},
                    VerdictCase{"ReservedName", kDeviceName, 2,
                                "DOS-reserved keyword found in archive.",
                                "(DOS-reserved keyword found)", false},
                    VerdictCase{"UnpackFailed", kUnpackFails, 3, "Error found unpacking archive.",
                                "(failed unpacking)", false},
                    VerdictCase{"CheckFailed", kCheckFails, 4,
                                "Error found while file/virus checking.", "(failed file checking)",
                                false},
                    VerdictCase{"TooOld", kOldFiles, 7,
                                "Aged archive: newest file is 2 months old (limit is 1 months).",
                                "(failed age limit: 2 months)", true},
                    VerdictCase{"GifCheckFailed", kBadGif, 9, "Error found in GIF file.",
                                "(GIF file checking)", false}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return info.param.what; });

// One of three files is known, so the duplicate percentage is 1 * 100 / 3 = 33 with integer
// division. That is above DUPE_LIMIT 30, so the upload fails with 5.
TEST_F(UploadTest, TooManyDuplicates) {
  Set("DUPE_CHK", "YES");
  Set("DUPE_LIMIT", "30");
  Set("DUPE_DB", "kav.db");
  Set("DUPE_IDX", "kav.idx");
  ASSERT_TRUE(testutil::WriteCrcDatabase(start_ + "/kav.db", start_ + "/kav.idx", {Crc("known")}));
  std::string before = ReadFile(start_ + "/kav.db");
  std::string upload = Game({{"A.TXT", "known"}, {"B.TXT", "new b"}, {"C.TXT", "new c"}});
  testutil::RunResult r = Run(upload);
  EXPECT_EQ(r.exitCode, 5) << r.out;
  EXPECT_EQ(ReadFile(FailFile()),
            "Excessive duplication: contains 33% duplicates (limit is 30%). (" + kMark + ")\n");
  EXPECT_EQ(ResultLine(),
            "   Processing file:  " + Upper(upload) + "  (failed duplication: 33%)\n");
  // On the console the duplicate count carries its percentage in parentheses.
  EXPECT_NE(r.out.find("\nNumber of duplicate files found:  1  (33%)\n"), std::string::npos);
  // A failed upload leaves the database byte for byte as it was, and the temporary CRC file is
  // removed either way.
  EXPECT_EQ(ReadFile(start_ + "/kav.db"), before);  // a failed upload adds nothing
  EXPECT_FALSE(testutil::PathExists(start_ + "/test3.CRC"));

  // Under the limit the upload passes and its new values are added.
  testutil::RemoveTree(up_);
  ASSERT_EQ(mkdir(up_.c_str(), 0755), 0);
  Set("DUPE_LIMIT", "40");
  r = Run(Game({{"A.TXT", "known"}, {"B.TXT", "new b"}, {"C.TXT", "new c"}}));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<CrcRecord> records = testutil::ReadMainDb(start_ + "/kav.db");
  // The known record stays first, and the two new CRCs follow it in the order of the upload's
  // files.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].crc, Crc("new b"));
  EXPECT_EQ(records[2].crc, Crc("new c"));
  EXPECT_FALSE(testutil::PathExists(start_ + "/test3.CRC"));
}

TEST_F(UploadTest, SysopTestJudgesNoDuplicatesAndAddsNothing) {
  Set("DUPE_CHK", "YES");
  // DUPE_LIMIT 0 would fail any duplicate, so passing proves that a sysop test skips the duplicate
  // search. It also hides the duplicate lines and adds nothing to the database.
  Set("DUPE_LIMIT", "0");
  Set("DUPE_DB", "kav.db");
  Set("DUPE_IDX", "kav.idx");
  ASSERT_TRUE(testutil::WriteCrcDatabase(start_ + "/kav.db", start_ + "/kav.idx", {Crc("known")}));
  std::string before = ReadFile(start_ + "/kav.db");
  testutil::RunResult r = Run(Game({{"A.TXT", "known"}, {"B.TXT", "new"}}), "test");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // In a TEST run, "BBS test..." comes before the mode word.
  EXPECT_EQ(ModeLine(), "   KAVTEST File Processing...BBS test...NORMAL mode enabled. (Node: 3)\n");
  EXPECT_EQ(Log().find("Number of duplicates"), std::string::npos);
  EXPECT_NE(Log().find("      Number of files:  2\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Number of duplicate files found"), std::string::npos);
  EXPECT_EQ(ReadFile(start_ + "/kav.db"), before);
}

// In these cases TEST_LIMIT 1 stands for 1024 bytes: a ZIP of exactly 1024 bytes is forced fast,
// and one of 1023 is not. TEST_LIMIT 0 turns the rule off. Unidentified uploads always show
// NORMAL, even under TEST_MODE FAST, and an LZH upload is never forced, because ForcedFast looks
// only at ZIP and ARJ.
TEST_F(UploadTest, ModeWords) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string name;
    std::string bytes;
    std::string mode;
    std::string words;
  } cases[] = {
      {"ZIP below TEST_LIMIT",
       {{"TEST_LIMIT", "2"}},
       "GAME.ZIP",
       StoredZip({{"A", "a"}}),
       "UPLOAD",
       "NORMAL"},
      // A stored ZIP of one entry named A is 100 bytes and its data.
      {"ZIP of exactly TEST_LIMIT",
       {{"TEST_LIMIT", "1"}},
       "GAME.ZIP",
       StoredZip({{"A", std::string(1024 - 100, 'x')}}),
       "UPLOAD",
       "FORCED FAST"},
      {"ZIP one byte below TEST_LIMIT",
       {{"TEST_LIMIT", "1"}},
       "GAME.ZIP",
       StoredZip({{"A", std::string(1023 - 100, 'x')}}),
       "UPLOAD",
       "NORMAL"},
      {"TEST_LIMIT 0",
       {{"TEST_LIMIT", "0"}},
       "GAME.ZIP",
       StoredZip({{"A", std::string(5000, 'x')}}),
       "UPLOAD",
       "NORMAL"},
      {"sysop test of a large ZIP",
       {{"TEST_LIMIT", "1"}},
       "GAME.ZIP",
       StoredZip({{"A", std::string(5000, 'x')}}),
       "TEST",
       "BBS test...FORCED FAST"},
      {"TEST_MODE fast",
       {{"TEST_MODE", "FAST"}},
       "GAME.ZIP",
       StoredZip({{"A", "a"}}),
       "UPLOAD",
       "FAST"},
      {"unknown format in fast mode",
       {{"TEST_MODE", "FAST"}},
       "NOTES.TXT",
       "text",
       "TEST",
       "NORMAL"},
      {"an archive of another format is never forced",
       {{"TEST_LIMIT", "1"}},
       "GAME.LZH",
       "xx-lh5-" + std::string(5000, 'x'),
       "UPLOAD",
       "NORMAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the configuration each time keeps one case's settings from reaching the next; ZIP
    // is added as the primary archiver.
    ClearConfig();
    Set("LOG_FILE", "kav.log");
    for (const auto& [key, value] : c.settings) Set(key, value);
    AddArchiver("ZIP", "unpack @ARCHIVE@", true);
    AddArchiver("LZH", "unpack @ARCHIVE@");
    std::string upload = up_ + "/" + c.name;
    ASSERT_TRUE(WriteFile(upload, c.bytes));
    Run(upload, c.mode);
    EXPECT_EQ(ModeLine(), "   KAVTEST File Processing..." + c.words + " mode enabled. (Node: 3)\n");
    // The upload and the log are removed so that ModeLine reads the next case's own entry as the
    // log's second line.
    unlink(upload.c_str());
    unlink((start_ + "/kav.log").c_str());
  }
}

TEST_F(UploadTest, PathWithoutDot) {
  ASSERT_TRUE(WriteFile(start_ + "/readme", "plain text"));
  // The upload has no directory part, so it is looked up in the start directory; "12" becomes the
  // node shown in the mode line.
  testutil::RunResult r = Run("readme", "UPLOAD", "12");
  EXPECT_EQ(r.exitCode, 1);
  // The console line is printed before the dot is added, so it shows README without one.
  EXPECT_NE(r.out.find("   Processing file:  README\n"), std::string::npos);
  EXPECT_EQ(ModeLine(), "   KAVTEST File Processing...NORMAL mode enabled. (Node: 12)\n");
  // A name with no dot anywhere gets one appended: "README" becomes "README.".
  EXPECT_EQ(ResultLine(), "   Processing file:  README.  (unknown archive format)\n");
  // The base "README" right-aligned to 8 gives "  README", and the extension "." right-aligned to
  // 4 gives "   .".
  EXPECT_NE(r.out.find("'  README   .'"), std::string::npos);
  // An unknown format leaves the upload itself untouched.
  EXPECT_TRUE(testutil::PathExists(start_ + "/readme"));

  // A dot anywhere in the path, in a directory too, is enough.
  ASSERT_EQ(unlink((start_ + "/kav.log").c_str()), 0);
  ASSERT_TRUE(WriteFile(up_ + "/readme", "plain text"));
  EXPECT_EQ(Run(up_ + "/readme").exitCode, 1);
  // The dot in the upload directory's path is enough, so no dot is appended to README.
  EXPECT_EQ(ResultLine(),
            "   Processing file:  " + Upper(up_) + "/README  (unknown archive format)\n");
}

TEST_F(UploadTest, UncompressedUploadByProcExt) {
  // PROC_EXT TXT makes a plain .TXT upload be processed as a one-file upload.
  Set("PROC_EXT", "TXT");
  Set("AGE_CHK", "YES");
  Set("AGE_LIMIT", "0");
  standIns_->AddChecker("scan");
  AddChecker("scan @FILES@");
  std::string upload = up_ + "/notes.txt";
  ASSERT_TRUE(WriteFile(upload, "plain text"));
  // The copy carries the date of its making: it is new.
  testutil::RunResult r = Run(upload, "UPLOAD", "3", "");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // Each recorded run is its working directory and its arguments joined by '|'. The checker runs
  // in the work directory beside the upload, on a copy named ./notes.txt.
  EXPECT_EQ(standIns_->RunsOf("scan"), std::vector<std::string>{up_ + "/temp3.kav|./notes.txt"});
  EXPECT_NE(Log().find("      Number of files:  1\n"), std::string::npos);
  // The work directory and the copy are removed, and only the upload remains.
  EXPECT_EQ(testutil::ListDir(up_), std::vector<std::string>{"notes.txt"});
}

TEST_F(UploadTest, NoFileDatedShowsNoDates) {
  // FILE_ID.DIZ is not counted. With no file dated, newestDate stays 0 and both date texts are
  // cleared.
  std::string upload = Game({{"FILE_ID.DIZ", "only a description"}});
  testutil::RunResult r = Run(upload);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find("file date in archive"), std::string::npos);
  EXPECT_EQ(Log().find("Oldest file"), std::string::npos);
  EXPECT_NE(Log().find("      Number of files:  0\n"), std::string::npos);
}

// Two entries with different dates and CRCs; NEW.TXT's CRC is the one the duplicate test seeds
// into the database.
const char kArjListing[] =
    "ARJ 2.41a Copyright (c) 1990-93 Robert K Jung. Jun 01 1993\n"
    "Processing archive: GAME.ARJ\n"
    "Filename       Original Compressed Ratio DateTime modified CRC-32   AttrBTPMGVX\n"
    "------------ ---------- ---------- ----- ----------------- -------- -----------\n"
    "NEW.TXT            1000        500 0.500 92-01-10 10:20:30 CBF43926 A--W B  1\n"
    "OLD.TXT            1000        500 0.500 91-06-01 10:20:30 0000ABCD A--W B  1\n"
    "------------ ---------- ---------- -----\n";

TEST_F(UploadTest, VerificationListing) {
  Set("AGE_CHK", "YES");
  Set("AGE_LIMIT", "1");
  // The lower-case name still counts as a verification listing, because the name is compared after
  // upper-casing.
  std::string upload = up_ + "/verify.kav";
  ASSERT_TRUE(WriteFile(upload, kArjListing));
  testutil::RunResult r = Run(upload);
  // The dates come from the listing's lines, not from any file on disk; the newest one exceeds
  // AGE_LIMIT 1.
  EXPECT_EQ(r.exitCode, 7) << r.out;
  EXPECT_EQ(ReadFile(FailFile()),
            "Aged archive: newest file is 2 months old (limit is 1 months). (" + kMark + ")\n");
  EXPECT_EQ(Log(), SessionHeader() +
                       "   KAVTEST File Processing...UPLOAD VERIFICATION mode enabled. (Node: 3)\n"
                       "   Processing file:  " +
                       Upper(upload) +
                       "  (failed age limit: 2 months)\n"
                       "      Number of files:  2\n"
                       "      Number of duplicates:  0\n"
                       "      Oldest file:  06-01-91  Newest file:  01-10-92\n");
  // A judged listing is deleted from the upload directory.
  EXPECT_FALSE(testutil::PathExists(upload));  // the listing is deleted

  // A listing without entries fails as a failed check, also in a sysop test.
  ASSERT_TRUE(WriteFile(upload, "no listing at all\n"));
  // A listing with no entries gives CheckFailed (4), and a TEST run changes nothing about that.
  r = Run(upload, "TEST");
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(ReadFile(FailFile()), "Error found while file/virus checking. (" + kMark + ")\n");
  EXPECT_FALSE(testutil::PathExists(upload));
}

TEST_F(UploadTest, VerificationListingLooksUpDuplicates) {
  Set("DUPE_CHK", "YES");
  Set("DUPE_LIMIT", "40");
  Set("DUPE_DB", "kav.db");
  Set("DUPE_IDX", "kav.idx");
  // The database holds NEW.TXT's CRC, so one of the listing's two entries is a duplicate.
  ASSERT_TRUE(testutil::WriteCrcDatabase(start_ + "/kav.db", start_ + "/kav.idx", {0xCBF43926}));
  std::string before = ReadFile(start_ + "/kav.db");
  std::string upload = up_ + "/VERIFY.KAV";
  ASSERT_TRUE(WriteFile(upload, kArjListing));
  testutil::RunResult r = Run(upload);
  // One duplicate out of two entries is 50%, above DUPE_LIMIT 40, so the exit code is 5.
  EXPECT_EQ(r.exitCode, 5) << r.out;
  EXPECT_EQ(ReadFile(FailFile()),
            "Excessive duplication: contains 50% duplicates (limit is 40%). (" + kMark + ")\n");
  // The listing path makes no temporary CRC file, so the database is never updated from it.
  EXPECT_EQ(ReadFile(start_ + "/kav.db"), before);
}

TEST_F(UploadTest, LogThatCannotBeOpened) {
  Set("LOG_FILE", "missing/kav.log");
  // The missing directory keeps the log from opening.
  testutil::RunResult r = Run(Game({{"A.TXT", "a"}}), "UPLOAD", "3", "");
  EXPECT_EQ(r.exitCode, 111) << r.out;
  // The result file is written before the log, so the pass verdict is on disk even though the run
  // ends with 111.
  EXPECT_EQ(ReadFile(PassFile()), "(" + kMark + ")\n");
  EXPECT_NE(r.out.find("ERROR: Unable to open/lock log file 'MISSING/KAV.LOG'."),
            std::string::npos);
}

TEST_F(UploadTest, ResultFileThatCannotBeWritten) {
  // A directory at the pass file's path makes the write fail.
  ASSERT_EQ(mkdir(PassFile().c_str(), 0755), 0);
  testutil::RunResult r = Run(Game({{"A.TXT", "a"}}));
  // The failed write is only reported; the exit code and the logged result still say passed.
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("ERROR: Unable to write result file 'PCBPASS.TXT'.\n"), std::string::npos);
  EXPECT_NE(ResultLine().find("(passed)"), std::string::npos);
  // Nothing was written into the directory at the pass file's path.
  EXPECT_EQ(testutil::ListDir(PassFile()), std::vector<std::string>{});
}

TEST_F(UploadTest, TemporaryCrcFileThatCannotBeMade) {
  Set("DUPE_CHK", "YES");
  Set("DUPE_DB", "kav.db");
  Set("DUPE_IDX", "kav.idx");
  ASSERT_TRUE(testutil::WriteCrcDatabase(start_ + "/kav.db", start_ + "/kav.idx", {1}));
  // A directory where the temporary CRC file must go makes CreateTempCrcFile fail.
  ASSERT_EQ(mkdir((start_ + "/test3.CRC").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(PassFile(), "stale\n"));
  testutil::RunResult r = Run(Game({{"A.TXT", "a"}}));
  // The run stops with 200 before any judging or result file.
  EXPECT_EQ(r.exitCode, 200) << r.out;
  // The stale pass file is gone because DeleteResultFiles runs before judging.
  EXPECT_FALSE(testutil::PathExists(PassFile()));
  EXPECT_FALSE(testutil::PathExists(FailFile()));
  // The error entry is written in the start directory, under the session header.
  EXPECT_EQ(Log(), SessionHeader() + "ERROR: Unable to open temporary CRC storage file.\n");
  EXPECT_EQ(testutil::ListDir(up_), std::vector<std::string>{"GAME.ZIP"});
}

}  // namespace

// CTest labels: hostile
// Uploads built to do harm: each ends with a verdict and leaves the disk as
// it was.
class HostileUploadTest : public UploadTest {
 protected:
  void ExpectUploadDirectoryAsBefore(const std::string& name) {
    // The upload directory must hold only the upload, with no work directory left behind.
    EXPECT_EQ(testutil::ListDir(up_), std::vector<std::string>{name});
  }
};

TEST_F(HostileUploadTest, MembersNamedLikeTheConfiguredPrograms) {
  std::string marker = scratch_.Path("MEMBER-RAN");
  std::string script = "#!/bin/sh\ntouch '" + marker + "'\nexit 0\n";
  standIns_->AddChecker("vscan");
  AddChecker("vscan @FILES@");
  standIns_->SetContents("GAME.ZIP", {{"vscan", script}, {"unpack", script}, {"A.TXT", "a"}});
  for (const char* name : {"vscan", "unpack"}) {
    // Making the members executable gives them the chance to run if the configured programs were
    // ever looked up beside them.
    chmod((standIns_->Contents("GAME.ZIP") + "/" + name).c_str(), 0755);
  }
  // Programs lying beside the upload are not started either, nor does a
  // relative entry of PATH lead to them.
  ASSERT_TRUE(WriteFile(up_ + "/unpack", script));
  chmod((up_ + "/unpack").c_str(), 0755);
  std::string path = getenv("PATH");
  // An empty entry, '.' and '..' at the front of PATH must still not lead to the scripts.
  setenv("PATH", ("::.:..:" + path).c_str(), 1);
  std::string upload = Game({{"A.TXT", "a"}});
  testutil::RunResult r = Run(upload);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // The marker is missing, so no script from the upload or its directory ran.
  EXPECT_FALSE(testutil::PathExists(marker));
  EXPECT_EQ(standIns_->RunsOf("vscan").size(), 1u);
  EXPECT_EQ(standIns_->RunsOf("unpack").size(), 1u);
  // The two scripts count as ordinary members, so three files are counted.
  EXPECT_NE(Log().find("      Number of files:  3\n"), std::string::npos);
  // The script beside the upload is removed before the upload directory is checked.
  unlink((up_ + "/unpack").c_str());
  ExpectUploadDirectoryAsBefore("GAME.ZIP");
}

TEST_F(HostileUploadTest, UploadAndMembersNamedLikeOptions) {
  standIns_->AddChecker("vscan");
  AddChecker("vscan @FILES@");
  standIns_->SetContents("-rf.zip", {{"-n", "n"}, {"A.TXT", "a"}});
  ASSERT_TRUE(WriteFile(start_ + "/-rf.zip", StoredZip({{"A.TXT", "a"}})));
  // With no directory part, the work directory is made in the start directory, as temp3.kav.
  testutil::RunResult r = Run("-rf.zip");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // The unpacker is given "../-rf.zip" and the checker "./-n ./A.TXT", so no argument begins with
  // '-'.
  EXPECT_EQ(standIns_->RunsOf("unpack"),
            std::vector<std::string>{start_ + "/temp3.kav|../-rf.zip"});
  EXPECT_EQ(standIns_->RunsOf("vscan"),
            std::vector<std::string>{start_ + "/temp3.kav|./-n ./A.TXT"});
  // The base "-RF" right-aligned to 8 gives "     -RF" in the box.
  EXPECT_NE(r.out.find("'     -RF.ZIP'"), std::string::npos);
  EXPECT_EQ(testutil::ListDir(start_),
            (std::vector<std::string>{"-rf.zip", "PCBPASS.TXT", "kav.cfg", "kav.log"}));
}

TEST_F(HostileUploadTest, LinksPointingOutside) {
  testutil::ScratchDir outside;
  std::string secret = outside.Path("SECRET.TXT");
  ASSERT_TRUE(WriteFile(secret, "keep me"));
  ASSERT_EQ(chmod(secret.c_str(), 0640), 0);
  std::string contents = standIns_->Contents("GAME.ZIP");
  ASSERT_EQ(symlink(secret.c_str(), (contents + "/LINK.TXT").c_str()), 0);
  ASSERT_EQ(symlink(secret.c_str(), (contents + "/DESC.SDI").c_str()), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), (contents + "/LINKDIR").c_str()), 0);
  standIns_->AddChecker("vscan");
  AddChecker("vscan @FILES@");
  testutil::RunResult r = Run(Game({{"A.TXT", "a"}}));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // Neither the linked files nor the linked directory are handed to the checker or counted; only
  // A.TXT is.
  EXPECT_EQ(standIns_->RunsOf("vscan"), std::vector<std::string>{up_ + "/temp3.kav|./A.TXT"});
  EXPECT_NE(Log().find("      Number of files:  1\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(secret.c_str(), &st), 0);
  // The target's permissions and contents are unchanged, and nothing was added beside it.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadFile(secret), "keep me");
  EXPECT_EQ(testutil::ListDir(outside.path()), std::vector<std::string>{"SECRET.TXT"});
  ExpectUploadDirectoryAsBefore("GAME.ZIP");
}

TEST_F(HostileUploadTest, SubdirectoriesAndDotFiles) {
  std::string contents = standIns_->Contents("GAME.ZIP");
  ASSERT_EQ(mkdir((contents + "/SUB").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((contents + "/SUB/.INNER").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(contents + "/SUB/FILE.TXT", "f"));
  ASSERT_TRUE(WriteFile(contents + "/SUB/.INNER/.deep", "d"));
  // The read-only directory tests removing a work directory that holds one.
  ASSERT_EQ(chmod((contents + "/SUB/.INNER").c_str(), 0555), 0);  // nothing to remove it by
  ASSERT_TRUE(WriteFile(contents + "/.hidden", "h"));
  standIns_->AddChecker("vscan");
  AddChecker("vscan @FILES@");
  testutil::RunResult r = Run(Game({{"A.TXT", "a"}}));
  // The permissions are restored so that the scratch directory can be cleaned up.
  chmod((contents + "/SUB/.INNER").c_str(), 0755);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // Every file below the work directory, folders and dot-names included.
  EXPECT_EQ(standIns_->RunsOf("vscan"),
            std::vector<std::string>{
                up_ + "/temp3.kav|./.hidden ./A.TXT ./SUB/.INNER/.deep ./SUB/FILE.TXT"});
  EXPECT_NE(Log().find("      Number of files:  4\n"), std::string::npos);
  ExpectUploadDirectoryAsBefore("GAME.ZIP");
}

TEST_F(HostileUploadTest, WorkDirectoryLeftByAnInterruptedRun) {
  // A work directory left by an earlier run, nested under its own name, must neither be checked
  // nor survive.
  ASSERT_EQ(mkdir((up_ + "/temp3.kav").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((up_ + "/temp3.kav/temp3.kav").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(up_ + "/temp3.kav/OLD.TXT", "old"));
  ASSERT_TRUE(WriteFile(up_ + "/temp3.kav/temp3.kav/OLDER.TXT", "older"));
  standIns_->AddChecker("vscan");
  AddChecker("vscan @FILES@");
  testutil::RunResult r = Run(Game({{"A.TXT", "a"}}));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // Only the new upload's A.TXT is checked, so the old files were cleared first.
  EXPECT_EQ(standIns_->RunsOf("vscan"), std::vector<std::string>{up_ + "/temp3.kav|./A.TXT"});
  EXPECT_NE(Log().find("      Number of files:  1\n"), std::string::npos);
  ExpectUploadDirectoryAsBefore("GAME.ZIP");
}

TEST_F(HostileUploadTest, ArchiveNestedInsideItself) {
  // Unpacking Q.ZIP brings out Q.ZIP again, level after level, until the
  // next work directory would pass the system's limit on the length of a
  // path. The upload lies deep already, so that the limit comes after about
  // a hundred levels rather than four hundred, and the unpacker is a plain
  // copy.
  std::string deep = up_;
  // Each pass adds a 201-character directory until the path reaches 3000 characters.
  while (deep.size() < 3000) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  ClearConfig();
  Set("LOG_FILE", "kav.log");
  // Copying the archive into the work directory makes each level bring out Q.ZIP again.
  AddArchiver("ZIP", "cp @ARCHIVE@ .", true);
  ASSERT_TRUE(WriteFile(deep + "/Q.ZIP", StoredZip({{"Q.ZIP", "this archive"}})));
  testutil::RunResult r = Run(deep + "/Q.ZIP", "UPLOAD", "3", "");
  // The nesting ends as a failed unpack, with the last level reached reported as 90.
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(ReadFile(FailFile()), "Error found unpacking archive. (" + kMark + ")\n");
  EXPECT_NE(r.out.find("(Level 90)"), std::string::npos);
  // The deep directory keeps only the upload, so every level's work directory was removed.
  EXPECT_EQ(testutil::ListDir(deep), std::vector<std::string>{"Q.ZIP"});
}

TEST_F(HostileUploadTest, HeadersClaimingSizesPastTheEnd) {
  std::string upload = Game({{"A.TXT", "a"}});
  // The local header claims 100000 bytes for three bytes of data.
  ASSERT_TRUE(WriteFile(upload, testutil::ZipLocalHeader("A.TXT", "abc", 100000) +
                                    testutil::ZipCentralHeader("A.TXT")));
  testutil::RunResult r = Run(upload);
  // The upload is refused as a failed unpack before any configured program runs.
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_TRUE(standIns_->Runs().empty());
  ExpectUploadDirectoryAsBefore("GAME.ZIP");
}

TEST_F(HostileUploadTest, DeviceNames) {
  const struct {
    const char* name;
    int exitCode;
  } cases[] = {{"CON", 2},      {"CON.TXT", 2}, {"con.txt", 0}, {"SUB/NUL", 2},
               {"SUB\\NUL", 2}, {"COM5", 0},    {"LPT4", 0},    {"CLOCK$", 2}};
  std::string upload = Game({{"A.TXT", "a"}});
  for (const auto& c : cases) {
    // Each case rewrites the same upload, so the directory check holds after every run.
    ASSERT_TRUE(WriteFile(upload, StoredZip({{"README.TXT", "r"}, {c.name, "device"}})));
    EXPECT_EQ(Run(upload).exitCode, c.exitCode) << c.name;
    ExpectUploadDirectoryAsBefore("GAME.ZIP");
  }
}

// CTest labels: none

// Runs with the real zip and unzip.
class RealZipTest : public UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    // Starts from an empty configuration with a verbose log and the real unzip as the primary ZIP
    // archiver.
    ClearConfig();
    Set("LOG_FILE", "kav.log");
    Set("LOG_MODE", "VERBOSE");
    AddArchiver("ZIP", "unzip -qq -o @ARCHIVE@", true);
    src_ = scratch_.Path("src");
    ASSERT_EQ(mkdir(src_.c_str(), 0755), 0);
  }

  void Zip(const std::string& archive, const std::vector<std::string>& args) {
    // -q keeps zip quiet and -y stores symbolic links as links. Running in src_ keeps the member
    // names relative.
    std::vector<std::string> words = {"-q", "-y", archive};
    words.insert(words.end(), args.begin(), args.end());
    ASSERT_EQ(testutil::RunProgram("/usr/bin/zip", words, src_).exitCode, 0);
  }

  std::string src_;
};

TEST_F(RealZipTest, NestedArchiveAndDescriptionFile) {
  for (const char* name : {"FILE_ID.DIZ", "A.TXT", "B.TXT", "D.TXT"}) {
    ASSERT_TRUE(WriteFile(src_ + "/" + name, std::string("content of ") + name));
  }
  SetDay(src_ + "/A.TXT", 1991, 6, 1);
  SetDay(src_ + "/B.TXT", 1991, 12, 24);
  SetDay(src_ + "/D.TXT", 1992, 1, 10);
  Zip(src_ + "/INNER.ZIP", {"D.TXT"});
  // INNER.ZIP makes the upload nest one level deep.
  Zip(up_ + "/GAME.ZIP", {"FILE_ID.DIZ", "A.TXT", "B.TXT", "INNER.ZIP"});
  testutil::RunResult r = Run(up_ + "/GAME.ZIP");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // The level number is right-aligned to two characters.
  EXPECT_NE(r.out.find("(Level  2)"), std::string::npos);
  // A.TXT, B.TXT and D.TXT from the inner archive are counted, FILE_ID.DIZ is not, and the dates
  // run from A.TXT to D.TXT.
  EXPECT_NE(Log().find("      Number of files:  3\n"
                       "      Number of duplicates:  0\n"
                       "      Oldest file:  06-01-91  Newest file:  01-10-92\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(testutil::ListDir(up_), std::vector<std::string>{"GAME.ZIP"});
}

TEST_F(RealZipTest, DeviceNameAndStoredLinkOutside) {
  testutil::ScratchDir outside;
  ASSERT_TRUE(WriteFile(outside.Path("SECRET.TXT"), "keep me"));
  ASSERT_EQ(symlink(outside.Path("SECRET.TXT").c_str(), (src_ + "/LINK.TXT").c_str()), 0);
  ASSERT_TRUE(WriteFile(src_ + "/A.TXT", "a"));
  Zip(up_ + "/GAME.ZIP", {"LINK.TXT", "A.TXT"});
  testutil::RunResult r = Run(up_ + "/GAME.ZIP", "UPLOAD", "3", "");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // The stored link is neither counted nor followed; only A.TXT counts.
  EXPECT_NE(Log().find("      Number of files:  1\n"), std::string::npos);
  EXPECT_EQ(ReadFile(outside.Path("SECRET.TXT")), "keep me");
  EXPECT_EQ(testutil::ListDir(up_), std::vector<std::string>{"GAME.ZIP"});

  ASSERT_EQ(mkdir((src_ + "/SUB").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(src_ + "/SUB/AUX.DOC", "aux"));
  // zip adds SUB/AUX.DOC to the existing archive.
  Zip(up_ + "/GAME.ZIP", {"SUB/AUX.DOC"});
  // AUX inside a subdirectory is a reserved name, so the verdict is 2.
  EXPECT_EQ(Run(up_ + "/GAME.ZIP").exitCode, 2);
}
