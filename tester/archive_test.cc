/*
 * Runs ProcessArchive at level 1 on an upload in a scratch directory. The unpacker and file
 * checkers are scripted programs: standIns_ sets, per archive name, what they extract and which
 * exit code they return, and records each run's working directory and arguments. Each test sets
 * Config fields, writes the upload and captures the screen output. It then compares the outcome,
 * the ArchiveStats counts and dates, the recorded runs and the printed text. On every call, the
 * Process helper also checks that the current directory returns to the upload directory and that
 * only the upload is left there, whether the level passed or failed.
 */
#include "tester/archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/diskbuffer.h"
#include "tester/tester.h"
#include "tests/archivebytes.h"
#include "tests/dupefixture.h"
#include "tests/standins.h"
#include "tests/testutil.h"

namespace {

using testutil::StoredZip;

// One upload directory, stand-in programs beside it, and the tester's run
// state set for node 3 in UPLOAD mode.
class ProcessArchiveTest : public testutil::ScratchTest {
 protected:
  // standIns_ must exist before AddArchiver, whose unpack command is built from its BinDir. The
  // chdir into up_ comes last, so ProcessArchive finds the upload by its bare name; home_ records
  // where to return.
  void SetUp() override {
    standIns_ = new testutil::StandIns(scratch_.path());
    standIns_->AddUnpacker("unpack");
    up_ = scratch_.Path("up");
    ASSERT_EQ(mkdir(up_.c_str(), 0755), 0);
    // config_ is reset by assignment because run_ was constructed from it and every test changes
    // config_ afterwards.
    config_ = Config();
    config_.SCREEN_ARC = 1;
    config_.TEST_MODE = 1;
    // Archivers are numbered from 1 in the order added, so ZIP is 1 and ARJ is 2. Both unpack with
    // the same program, which extracts by archive name, not by format.
    AddArchiver("ZIP");
    AddArchiver("ARJ");
    config_.primaryArchiver = 1;
    // Node 3 is why every expected work directory is named temp3.kav.
    run_.NodeNumber = 3;
    run_.TestInvoked = false;
    ASSERT_EQ(AllocateDiskBuffer(4096), 0);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    home_ = here;
    ASSERT_EQ(chdir(up_.c_str()), 0);
  }

  // Returning to home_ keeps the next test from starting inside this test's upload directory.
  void TearDown() override {
    EXPECT_EQ(chdir(home_.c_str()), 0);
    delete standIns_;
  }

  void AddArchiver(const char* ext) {
    ArchiverEntry& a = config_.ARCHIVER[config_.archiverCount++];
    snprintf(a.ARC_EXT, sizeof a.ARC_EXT, "%s", ext);
    // The runs show @ARCHIVE@ replaced by the archive's path relative to the work directory, for
    // example ../GAME.ZIP.
    testutil::SetCommand(&a.ARC_UNPACK, standIns_->BinDir() + "/unpack -x @ARCHIVE@");
  }

  void AddChecker(const std::string& name, int exitCode) {
    standIns_->AddChecker(name, exitCode);
    CheckerEntry& c = config_.FILE_CHECKER[config_.fileCheckerCount++];
    // exitCode is what this checker returns. The runs show @FILES@ expanded to the level's files
    // as ./paths in byte order.
    testutil::SetCommand(&c.CHK_CMD, standIns_->BinDir() + "/" + name + " @FILES@ /X");
  }

  // Writes the upload and processes it at level 1; the screen output is
  // kept in out_. Returns the archiver when it passed, else the failure.
  int Process(const std::string& name, const std::string& bytes, int16_t archiver) {
    EXPECT_TRUE(testutil::WriteFile(up_ + "/" + name, bytes));
    // ProcessArchive only adds to stats, so each call starts from zero.
    stats_ = ArchiveStats();
    testing::internal::CaptureStdout();
    ProcessOutcome outcome = ProcessArchive(run_, name.c_str(), stats_, archiver, 1);
    out_ = testing::internal::GetCapturedStdout();
    // A pass must carry an archiver and a failure must not.
    EXPECT_EQ(outcome.result == 0, outcome.archiver > 0);
    int result = outcome.result != 0 ? outcome.result : outcome.archiver;
    char here[4096];
    EXPECT_EQ(std::string(getcwd(here, sizeof here)), up_) << "current directory restored";
    // Only the upload may remain: the level's work directory must be gone and nothing else may be
    // written beside the upload.
    EXPECT_EQ(testutil::ListDir(up_), std::vector<std::string>{name}) << "work directory left";
    return result;
  }

  bool Printed(const std::string& text) const { return out_.find(text) != std::string::npos; }

  testutil::StandIns* standIns_ = nullptr;
  std::string up_;
  std::string home_;
  ArchiveStats stats_;
  Config config_{};
  Session session_;
  TesterRun run_{config_, session_, 3, false};
  std::string out_;
};

// Expected form of PrintStageBanner with its default ending: a line feed, the title padded by two
// spaces on each side between fixed runs of bytes, then two line feeds.
std::string Banner(const std::string& title) {
  return "\n\xC4\xC4\xC4\xC4\xB4  " + title + "  \xC3\xC4\xC4\xC4\xC4\n\n";
}

// The top and bottom runs repeat h text.size() times, so they match the text width between the two
// v bytes.
std::string Box(const std::string& text, char tl, char h, char tr, char v, char bl, char br) {
  std::string run(text.size(), h);
  return tl + run + tr + "\n" + v + text + v + "\n" + bl + run + br + "\n";
}

std::string DoubleBox(const std::string& text) {
  return Box(text, '\xC9', '\xCD', '\xBB', '\xBA', '\xC8', '\xBC');
}

std::string SingleBox(const std::string& text) {
  return Box(text, '\xDA', '\xC4', '\xBF', '\xB3', '\xC0', '\xD9');
}

TEST_F(ProcessArchiveTest, OneLevelScreenOutputAndRuns) {
  AddChecker("check", 0);
  // The upload's bytes name only A.TXT, but the unpacker extracts two files. The count of 2
  // therefore shows that statistics come from the unpacked directory.
  standIns_->SetContents("GAME.ZIP", {{"A.TXT", "a"}, {"B.TXT", "b"}});
  EXPECT_EQ(Process("GAME.ZIP", StoredZip({{"A.TXT", "a"}}), 1), 1);
  EXPECT_EQ(stats_.fileCount, 2);
  EXPECT_EQ(stats_.duplicateCount, 0);
  // Each file number is preceded by a carriage return, so every count overwrites the previous one
  // on the same line.
  std::string expected =
      DoubleBox("  Processing Archive:  '    GAME.ZIP' - (Level  1)  ") +
      "(NORMAL mode enabled)\n" + Banner("Identifying File Archive Format - (Level 1)") +
      "File type is 'ZIP'\n" + Banner("Screening Archive for DOS Reserved Keywords - (Level 1)") +
      "Screening archive...no DOS reserved keywords found.\n" +
      Banner("Executing Un-archiving Program - (Level 1)") +
      Banner("Executing File-checking Program(s) - (Level 1)") +
      Banner("Compiling Archive Stats - (Level 1)") +
      "Changing all file attributes to read/write access...\n \n"
      "\rChecking file number:  1\rChecking file number:  2\n";
  EXPECT_EQ(out_, expected);
  std::string work = up_ + "/temp3.kav";
  // The unpacker runs inside the work directory and names the archive relative to it.
  EXPECT_EQ(standIns_->RunsOf("unpack"), std::vector<std::string>{work + "|-x ../GAME.ZIP"});
  EXPECT_EQ(standIns_->RunsOf("check"), std::vector<std::string>{work + "|./A.TXT ./B.TXT /X"});
}

TEST_F(ProcessArchiveTest, DescriptionFilesAreCheckedButNotCounted) {
  AddChecker("check", 0);
  standIns_->SetContents("GAME.ZIP", {{"FILE_ID.DIZ", "d"},
                                      {"DESC.SDI", "d"},
                                      {"desc.sdi", "d"},
                                      {"A.TXT", "a"},
                                      {"B.TXT", "b"},
                                      {".hidden", "c"}});
  // Six files are unpacked but only three are counted, while the checker receives all six.
  EXPECT_EQ(Process("GAME.ZIP", StoredZip({{"A", "a"}}), 1), 1);
  EXPECT_EQ(stats_.fileCount, 3);
  // Every file is checked, the description files and dot-files too.
  EXPECT_EQ(standIns_->RunsOf("check").size(), 1u);
  EXPECT_NE(standIns_->RunsOf("check")[0].find("./.hidden ./A.TXT ./B.TXT ./DESC.SDI "
                                               "./FILE_ID.DIZ ./desc.sdi /X"),
            std::string::npos);
}

TEST_F(ProcessArchiveTest, NestedArchivesAreProcessedOneLevelDeeper) {
  std::string inner = StoredZip({{"B.TXT", "b"}});
  standIns_->SetContents("GAME.ZIP", {{"INNER.ZIP", inner}, {"A.TXT", "a"}});
  standIns_->SetContents("INNER.ZIP", {{"B.TXT", "b"}, {"C.TXT", "c"}});
  EXPECT_EQ(Process("GAME.ZIP", StoredZip({{"X", "x"}}), 1), 1);
  EXPECT_EQ(stats_.fileCount, 3);  // A, B and C; not INNER.ZIP itself
  // The nested level's work directory is created inside the parent's and has the same node-based
  // name.
  EXPECT_EQ(standIns_->RunsOf("unpack"),
            (std::vector<std::string>{up_ + "/temp3.kav|-x ../GAME.ZIP",
                                      up_ + "/temp3.kav/temp3.kav|-x ../INNER.ZIP"}));
  // The level number is right-aligned in two columns, giving "Level  2".
  EXPECT_TRUE(Printed("\n\n" + SingleBox("  Found Nested Archive! Processing Level  2 Archive  ") +
                      "\n" + DoubleBox("  Processing Archive:  '   INNER.ZIP' - (Level  2)  ")));
  EXPECT_TRUE(Printed(
      "\n" + SingleBox("  Completed Nested Archive! Resuming Processing of Level  1 Archive  ") +
      "\n"));
}

TEST_F(ProcessArchiveTest, FoldersAreWalkedAndTheirArchivesUnpackedInALevelOfTheirOwn) {
  AddChecker("check", 0);
  // The folders are created first so that SetContents can write files into them.
  std::string contents = standIns_->Contents("GAME.ZIP");
  for (const char* dir : {"/DOCS", "/SRC", "/SRC/LIB"}) {
    ASSERT_EQ(mkdir((contents + dir).c_str(), 0755), 0);
  }
  standIns_->SetContents("GAME.ZIP", {{"FILE_ID.DIZ", "d"},
                                      {"DOCS/FILE_ID.DIZ", "not the upload's description"},
                                      {"DOCS/README.TXT", "r"},
                                      {"SRC/LIB/INNER.ZIP", StoredZip({{"B.TXT", "b"}})},
                                      {"A.TXT", "a"}});
  standIns_->SetContents("INNER.ZIP", {{"B.TXT", "b"}, {"C.TXT", "c"}});
  EXPECT_EQ(Process("GAME.ZIP", StoredZip({{"X", "x"}}), 1), 1);
  // A.TXT, DOCS/FILE_ID.DIZ (a description file only at the top), the
  // README and the inner archive's two files.
  EXPECT_EQ(stats_.fileCount, 5);
  // A nested archive deep in folders is still unpacked into temp3.kav directly under the parent
  // work directory, so its path gains the folder part.
  EXPECT_EQ(standIns_->RunsOf("unpack"),
            (std::vector<std::string>{up_ + "/temp3.kav|-x ../GAME.ZIP",
                                      up_ + "/temp3.kav/temp3.kav|-x ../SRC/LIB/INNER.ZIP"}));
  EXPECT_EQ(standIns_->RunsOf("check")[0],
            up_ +
                "/temp3.kav|./A.TXT ./DOCS/FILE_ID.DIZ ./DOCS/README.TXT ./FILE_ID.DIZ "
                "./SRC/LIB/INNER.ZIP /X");
  // A path longer than 12 columns is shown whole in the processing box.
  EXPECT_TRUE(Printed("Processing Archive:  'SRC/LIB/INNER.ZIP' - (Level  2)"));
}

TEST_F(ProcessArchiveTest, NestedFailureEndsTheWalk) {
  standIns_->SetContents("GAME.ZIP", {{"A.ZIP", StoredZip({{"X", "x"}})}, {"Z.TXT", "z"}});
  standIns_->SetContents("A.ZIP", {{"B.TXT", "b"}});
  // Exit code 1 differs from ARC_ERR, which is 0 after Config(), so the nested unpack fails.
  standIns_->SetUnpackExit("A.ZIP", 1);
  EXPECT_EQ(Process("GAME.ZIP", StoredZip({{"X", "x"}}), 1), UnpackFailed);
  EXPECT_EQ(stats_.fileCount, 0);  // Z.TXT comes after the failed archive
  EXPECT_FALSE(Printed("Completed Nested Archive"));
}

TEST_F(ProcessArchiveTest, NestedGifIsCountedOnce) {
  standIns_->SetContents("GAME.ZIP",
                         {{"PIC.GIF", "GIF89a and the picture"}, {"A.TXT", "a"}, {"B.TXT", "b"}});
  EXPECT_EQ(Process("GAME.ZIP", StoredZip({{"X", "x"}}), 1), 1);
  // PIC.GIF goes through GIF processing and is counted there once: PIC.GIF, A.TXT and B.TXT make
  // 3.
  EXPECT_EQ(stats_.fileCount, 3);
  EXPECT_TRUE(Printed("\n\n" + SingleBox("  Found Nested GIF! Processing...  ") + "\n"));
}

TEST_F(ProcessArchiveTest, EveryCheckerRunsAndAFailureSkipsTheStatistics) {
  // The first checker fails, yet the second and third still run. CheckFailed is returned only
  // after all of them, and the statistics stage is never reached.
  AddChecker("first", 1);
  AddChecker("second", 0);
  AddChecker("third", 0);
  standIns_->SetContents("GAME.ZIP", {{"A.TXT", "a"}});
  EXPECT_EQ(Process("GAME.ZIP", StoredZip({{"X", "x"}}), 1), CheckFailed);
  EXPECT_EQ(standIns_->RunsOf("second").size(), 1u);
  EXPECT_EQ(standIns_->RunsOf("third").size(), 1u);
  EXPECT_FALSE(Printed("Compiling Archive Stats"));
  EXPECT_EQ(stats_.fileCount, 0);
}

TEST_F(ProcessArchiveTest, UnpackFailures) {
  struct Case {
    const char* what;
    int unpackExit;
    std::vector<std::pair<std::string, std::string>> contents;
  } cases[] = {
      {"the unpacker returned another value than ARC_ERR", 1, {{"A.TXT", "a"}}},
      {"the unpacker returned ARC_ERR but left no file", 0, {}},
  };
  AddChecker("check", 0);
  for (const Case& c : cases) {
    // Each case gets its own name, "U1.ZIP" or "U0.ZIP", so its contents and exit code are kept
    // apart.
    std::string name = std::string("U") + char('0' + c.unpackExit) + ".ZIP";
    standIns_->SetContents(name, c.contents);
    standIns_->SetUnpackExit(name, c.unpackExit);
    EXPECT_EQ(Process(name, StoredZip({{"X", "x"}}), 1), UnpackFailed) << c.what;
    // The upload is removed, because Process expects the directory to hold only the next upload.
    ASSERT_EQ(unlink((up_ + "/" + name).c_str()), 0);
  }
  // Folders without a file anywhere in them leave nothing to check.
  ASSERT_EQ(mkdir((standIns_->Contents("SUB.ZIP") + "/DIR").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((standIns_->Contents("SUB.ZIP") + "/DIR/DEEPER").c_str(), 0755), 0);
  // The unpacker exits with ARC_ERR but leaves only empty folders, so the unpack counts as failed
  // and no checker runs.
  EXPECT_EQ(Process("SUB.ZIP", StoredZip({{"X", "x"}}), 1), UnpackFailed);
  EXPECT_TRUE(standIns_->RunsOf("check").empty());
  // A file in a folder is a file of the level.
  ASSERT_TRUE(testutil::WriteFile(standIns_->Contents("SUB.ZIP") + "/DIR/DEEPER/A.TXT", "a"));
  // The same folders with one file two levels down now pass.
  EXPECT_EQ(Process("SUB.ZIP", StoredZip({{"X", "x"}}), 1), 1);
  EXPECT_FALSE(standIns_->RunsOf("check").empty());
}

TEST_F(ProcessArchiveTest, UnknownFormatWithoutProcExt) {
  AddChecker("check", 0);
  // Archiver -1 means the format was not identified. Without PROC_EXT the level ends before any
  // program runs.
  EXPECT_EQ(Process("NOTES.TXT", "plain text", -1), UnknownFormat);
  EXPECT_TRUE(Printed("Unknown archiving format\n"));
  EXPECT_FALSE(Printed("Executing"));
  EXPECT_TRUE(standIns_->Runs().empty());
}

TEST_F(ProcessArchiveTest, ProcExtUploadIsCheckedAsOneFile) {
  AddChecker("check", 0);
  // The upload notes.txt matches the entry "TXT", so the match ignores case.
  config_.procExtCount = 2;
  strcpy(config_.PROC_EXT[0], "DOC");
  strcpy(config_.PROC_EXT[1], "TXT");
  // A PROC_EXT upload reports primaryArchiver, here ARJ's number 2, although no archiver touched
  // it.
  config_.primaryArchiver = 2;
  EXPECT_EQ(Process("notes.txt", "plain text", -1), 2);
  EXPECT_TRUE(
      Printed("Unknown archiving format\n\nSpecified uncompressed file type found:  TXT\n"));
  EXPECT_FALSE(Printed("Un-archiving"));
  EXPECT_EQ(stats_.fileCount, 1);
  EXPECT_NE(stats_.newestDate, 0);  // the copy carries the date of its making
  // The upload is copied into the work directory and checked there as one file.
  EXPECT_EQ(standIns_->RunsOf("check"),
            std::vector<std::string>{up_ + "/temp3.kav|./notes.txt /X"});
  EXPECT_TRUE(standIns_->RunsOf("unpack").empty());

  // Only the upload's extension counts, on at most three characters.
  ASSERT_EQ(unlink((up_ + "/notes.txt").c_str()), 0);
  // "TX" is not "TXT", so the shortened extension finds no entry.
  EXPECT_EQ(Process("NOTES.TX", "plain text", -1), UnknownFormat);

  // The extension is the text after the last dot of a name with several.
  ASSERT_EQ(unlink((up_ + "/NOTES.TX").c_str()), 0);
  EXPECT_EQ(Process("README.V2.TXT", "plain text", -1), 2);
  EXPECT_EQ(stats_.fileCount, 1);
  ASSERT_EQ(unlink((up_ + "/README.V2.TXT").c_str()), 0);
  EXPECT_EQ(Process("README.TXT.V2", "plain text", -1), UnknownFormat);
}

TEST_F(ProcessArchiveTest, ProcExtAppliesOnlyToTheUpload) {
  config_.procExtCount = 1;
  strcpy(config_.PROC_EXT[0], "TXT");
  standIns_->SetContents("GAME.ZIP", {{"NOTES.TXT", "text"}, {"X.DAT", "x"}});
  // NOTES.TXT inside the archive is counted as an ordinary file, and only the upload itself is
  // unpacked.
  EXPECT_EQ(Process("GAME.ZIP", StoredZip({{"X", "x"}}), 1), 1);
  EXPECT_EQ(stats_.fileCount, 2);
  EXPECT_EQ(standIns_->RunsOf("unpack").size(), 1u);
}

TEST_F(ProcessArchiveTest, ScreeningRefusesBeforeAnythingIsUnpacked) {
  // Screening reads the upload's own bytes. The contents set for the unpacker never come into
  // play, because the refusal comes first.
  std::string zip = StoredZip({{"README.TXT", "r"}, {"CON.TXT", "c"}});
  standIns_->SetContents("GAME.ZIP", {{"A.TXT", "a"}});
  EXPECT_EQ(Process("GAME.ZIP", zip, 1), ReservedName);
  EXPECT_TRUE(standIns_->Runs().empty());
  // "Screening archive..." is exactly 20 characters, so the output ends right after it, with no
  // result line.
  EXPECT_EQ(out_.substr(out_.size() - 20), "Screening archive...");

  ASSERT_EQ(unlink((up_ + "/GAME.ZIP").c_str()), 0);
  // With SCREEN_ARC off, the same bytes containing CON.TXT pass.
  config_.SCREEN_ARC = 0;
  EXPECT_EQ(Process("GAME.ZIP", zip, 1), 1);
  EXPECT_FALSE(Printed("Screening"));

  // Only ZIP, ARC and PAK archives are screened.
  ASSERT_EQ(unlink((up_ + "/GAME.ZIP").c_str()), 0);
  config_.SCREEN_ARC = 1;
  standIns_->SetContents("GAME.ARJ", {{"A.TXT", "a"}});
  // An ARJ upload whose bytes contain CON.TXT passes because it is never screened.
  EXPECT_EQ(Process("GAME.ARJ", std::string("\x60\xEA", 2) + "CON.TXT", 2), 2);
  EXPECT_FALSE(Printed("Screening"));
}

TEST_F(ProcessArchiveTest, WorkDirectoryInTheWay) {
  standIns_->SetContents("GAME.ZIP", {{"A.TXT", "a"}});
  // A file of the work directory's name: the level fails, nothing is unpacked.
  ASSERT_TRUE(testutil::WriteFile(up_ + "/temp3.kav", "not a directory"));
  EXPECT_TRUE(testutil::WriteFile(up_ + "/GAME.ZIP", StoredZip({{"X", "x"}})));
  testing::internal::CaptureStdout();
  // ProcessArchive is called directly because the Process helper would reject the leftover
  // temp3.kav file.
  EXPECT_EQ(ProcessArchive(run_, "GAME.ZIP", stats_, 1, 1).result, UnpackFailed);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(standIns_->Runs().empty());
  // The blocking file is left exactly as it was.
  EXPECT_EQ(testutil::ReadFile(up_ + "/temp3.kav"), "not a directory");
  ASSERT_EQ(unlink((up_ + "/temp3.kav").c_str()), 0);
  ASSERT_EQ(unlink((up_ + "/GAME.ZIP").c_str()), 0);

  // A work directory left by an interrupted run is emptied before use.
  ASSERT_EQ(mkdir((up_ + "/temp3.kav").c_str(), 0755), 0);
  ASSERT_TRUE(testutil::WriteFile(up_ + "/temp3.kav/OLD.TXT", "old"));
  EXPECT_EQ(Process("GAME.ZIP", StoredZip({{"X", "x"}}), 1), 1);
  // Only the archive's A.TXT is counted, so OLD.TXT was removed before the unpack.
  EXPECT_EQ(stats_.fileCount, 1);
}

TEST_F(ProcessArchiveTest, SysopTestJudgesNeitherDuplicatesNorAge) {
  run_.TestInvoked = true;
  config_.DUPE_CHK = 1;
  config_.AGE_CHK = 1;
  // With AGE_LIMIT 0, any dated upload would fail if age were judged.
  config_.AGE_LIMIT = 0;
  std::string contents = standIns_->Contents("GAME.ZIP");
  ASSERT_TRUE(testutil::WriteFile(contents + "/A.TXT", "a"));
  // This is 40 days and 12 hours past the base time. Noon keeps the local day the same in any time
  // zone up to twelve hours off.
  const time_t feb10th1980 = 315532800 + 40 * 86400 + 43200;
  struct timespec old[2] = {{feb10th1980, 0}, {feb10th1980, 0}};
  // Both the access time and the modification time are set to that moment.
  ASSERT_EQ(utimensat(AT_FDCWD, (contents + "/A.TXT").c_str(), old, 0), 0);
  EXPECT_EQ(Process("GAME.ZIP", StoredZip({{"X", "x"}}), 1), 1);
  EXPECT_TRUE(Printed("(NORMAL mode enabled)...PCBoard TEST invoked...\n"));
  EXPECT_TRUE(Printed(Banner("Compiling Archive Stats - (Level 1)")));
  EXPECT_FALSE(Printed("duplicate"));
  EXPECT_FALSE(Printed("Age of newest file"));
  // The newest date is still collected. In DOS date form, 2<<5 is 64 and 64|10 is 74: month field
  // 2, day field 10, year field 0.
  EXPECT_EQ(stats_.newestDate, 2 << 5 | 10);
}

TEST_F(ProcessArchiveTest, AgeIsJudgedOnlyWhenAFileWasDated) {
  config_.AGE_CHK = 1;
  config_.AGE_LIMIT = 0;
  // FILE_ID.DIZ alone is not counted, so no date is collected. Age is then not judged even with a
  // limit of 0.
  standIns_->SetContents("GAME.ZIP", {{"FILE_ID.DIZ", "d"}});
  EXPECT_EQ(Process("GAME.ZIP", StoredZip({{"X", "x"}}), 1), 1);
  EXPECT_EQ(stats_.fileCount, 0);
  EXPECT_FALSE(Printed("Age of newest file"));

  std::string contents = standIns_->Contents("GAME.ZIP");
  ASSERT_TRUE(testutil::WriteFile(contents + "/A.TXT", "a"));
  const time_t feb10th1980 = 315532800 + 40 * 86400 + 43200;
  struct timespec old[2] = {{feb10th1980, 0}, {feb10th1980, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (contents + "/A.TXT").c_str(), old, 0), 0);
  // One dated file is enough for the age limit of 0 to fail the upload.
  EXPECT_EQ(Process("GAME.ZIP", StoredZip({{"X", "x"}}), 1), TooOld);
  EXPECT_TRUE(Printed("Age of newest file in archive:"));
}

TEST_F(ProcessArchiveTest, LinksAreNeitherFollowedNorWalked) {
  testutil::ScratchDir outside;
  std::string target = outside.Path("SECRET.TXT");
  ASSERT_TRUE(testutil::WriteFile(target, "keep me"));
  // The mode 0640 is recorded so a later check can show that the read/write attribute change never
  // reached through the link.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  std::string contents = standIns_->Contents("GAME.ZIP");
  ASSERT_EQ(symlink(target.c_str(), (contents + "/LINK.TXT").c_str()), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), (contents + "/LINKDIR").c_str()), 0);
  // A link with the description file's name is not read either.
  ASSERT_EQ(symlink(target.c_str(), (contents + "/FILE_ID.DIZ").c_str()), 0);
  ASSERT_TRUE(testutil::WriteFile(contents + "/A.TXT", "a"));
  AddChecker("check", 0);
  EXPECT_EQ(Process("GAME.ZIP", StoredZip({{"X", "x"}}), 1), 1);
  // Only A.TXT is counted and passed to the checker. The links are neither counted nor checked.
  EXPECT_EQ(stats_.fileCount, 1);
  EXPECT_EQ(standIns_->RunsOf("check"), std::vector<std::string>{up_ + "/temp3.kav|./A.TXT /X"});
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(testutil::ReadFile(target), "keep me");
  // Nothing was written or removed through LINKDIR.
  EXPECT_EQ(testutil::ListDir(outside.path()), std::vector<std::string>{"SECRET.TXT"});
}

// A link in place of the nested level's work directory is never entered or
// emptied: the nested level fails as a failed unpack.
TEST_F(ProcessArchiveTest, LinkInPlaceOfTheNestedWorkDirectory) {
  testutil::ScratchDir outside;
  ASSERT_TRUE(testutil::WriteFile(outside.Path("SECRET.TXT"), "keep me"));
  std::string contents = standIns_->Contents("GAME.ZIP");
  // The link sits where the nested level would create its work directory.
  ASSERT_EQ(symlink(outside.path().c_str(), (contents + "/temp3.kav").c_str()), 0);
  ASSERT_TRUE(testutil::WriteFile(contents + "/INNER.ZIP", StoredZip({{"X", "x"}})));
  standIns_->SetContents("INNER.ZIP", {{"B.TXT", "b"}});
  EXPECT_EQ(Process("GAME.ZIP", StoredZip({{"X", "x"}}), 1), UnpackFailed);
  // Only the top level's unpack ran; the nested level failed before running its unpacker.
  EXPECT_EQ(standIns_->RunsOf("unpack").size(), 1u);
  EXPECT_EQ(testutil::ListDir(outside.path()), std::vector<std::string>{"SECRET.TXT"});
}

}  // namespace
