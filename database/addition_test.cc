// The addition, run through the built program with real archivers (zip and
// unzip, arj) and stand-in unpackers written by the tests.
#include "database/addition.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "database/kavdb_test_support.h"
#include "foundation/dos.h"
#include "tests/testutil.h"

namespace {

using kavdbtest::Crc32;
using kavdbtest::EncodeDb;
using kavdbtest::EncodeRecords;
using kavdbtest::Rec;

// Under faketime every record of the run carries this month's stamp.
const char kDate[] = "1993-12-20 09:30:00";
const uint8_t kStamp = kavdbtest::Stamp(1993, 12);  // 23
const std::string kMark = "\xE1";
const std::string kBanner = "KAVDB - CRC-32 Database Processor - Version 0.91" + kMark + "\n\n";

std::vector<Rec> Permanent(const std::vector<std::string>& contents) {
  std::vector<Rec> records;
  for (const std::string& c : contents) records.push_back({Crc32(c), kStamp, 0});
  return records;
}

bool HaveArj() {
  return system("command -v arj >/dev/null 2>&1") == 0;
}

class AdditionTest : public testutil::ScratchTest {
 protected:
  void SetUp() override {
    // Stand-in unpackers: KAR archives are tar files; BAD archives never
    // unpack. Each notes the directory it ran in.
    Script("kar.sh", "pwd >> " + scratch_.Path("unpack.log") + "\nexec tar -xf \"$1\"\n");
    Script("bad.sh", "pwd >> " + scratch_.Path("unpack.log") + "\nexit 3\n");
    WriteConfig("");
    Mkdir("files");
  }

  void Script(const std::string& name, const std::string& body) {
    ASSERT_TRUE(testutil::WriteFile(scratch_.Path(name), "#!/bin/sh\n" + body));
    chmod(scratch_.Path(name).c_str(), 0755);
  }
  void Mkdir(const std::string& name) { mkdir(scratch_.Path(name).c_str(), 0755); }
  void Put(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(testutil::WriteFile(scratch_.Path(name), bytes));
  }
  // Runs a shell command in the scratch directory.
  void Shell(const std::string& command) {
    ASSERT_EQ(system(("cd '" + scratch_.path() + "' && " + command + " >/dev/null 2>&1").c_str()),
              0)
        << command;
  }

  void WriteConfig(const std::string& extra) {
    std::string cfg = "DUPE_CHK Y\nDUPE_DB CRC.DB\nDUPE_IDX CRC.IDX\n" + extra;
    cfg += Archiver("ZIP", "unzip -qq -o @ARCHIVE@");
    cfg += Archiver("ARJ", "arj e -y @ARCHIVE@");
    cfg += Archiver("KAR", scratch_.Path("kar.sh") + " @ARCHIVE@");
    cfg += Archiver("BAD", scratch_.Path("bad.sh") + " @ARCHIVE@");
    Put("kav.cfg", cfg);
  }
  static std::string Archiver(const std::string& ext, const std::string& unpack) {
    return "ARCHIVER\n  ARC_EXT " + ext + "\n  ARC_PRIMARY Y\n  ARC_PACK none\n  ARC_UNPACK " +
           unpack + "\n  ARC_TEST none\n  ARC_ERR 0\n";
  }

  testutil::RunResult Kavdb(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"kav.cfg"};
    all.insert(all.end(), args.begin(), args.end());
    return testutil::RunProgram("kavdb", all, scratch_.path(), kDate);
  }
  std::string Db() { return testutil::ReadFile(scratch_.Path("CRC.DB")); }
  std::string Idx() { return testutil::ReadFile(scratch_.Path("CRC.IDX")); }
  std::string Log() { return testutil::ReadFile(scratch_.Path("kav.log")); }

  // files/: a ZIP of three members, an ARJ (when arj is installed), a GIF,
  // a KAR holding a ZIP, two files and a subdirectory with a file, a text
  // file and a subdirectory with an archive (not visited). Returns the records an addition appends,
  // in order.
  std::vector<Rec> MakeCollection() {
    std::vector<Rec> want;
    Mkdir("src");
    for (const char* m : {"alpha", "beta", "gamma", "inner one", "inner two", "x file", "y file",
                          "deep file", "arj one", "arj two"}) {
      Put(std::string("src/") + m, std::string(m) + " contents\n");
    }
    Shell("cd src && zip -q -X ../files/a.zip alpha beta gamma");
    for (const Rec& r : Permanent({"alpha contents\n", "beta contents\n", "gamma contents\n"})) {
      want.push_back(r);
    }
    if (HaveArj()) {
      Shell("cd src && arj a -y ../files/b.arj 'arj one' 'arj two'");
      for (const Rec& r : Permanent({"arj one contents\n", "arj two contents\n"})) {
        want.push_back(r);
      }
    }
    std::string gif = "GIF87a" + std::string("\x10\x00\x10\x00\x80", 5) + "picture";
    Put("files/c.gif", gif);
    want.push_back({Crc32(gif), kStamp, 0});
    // The KAR: inner.zip is unpacked one level deeper; sub/ is walked too,
    // its file taking its place in the sorted order of paths.
    Mkdir("kar");
    Mkdir("kar/sub");
    Shell("cd src && zip -q -X ../kar/inner.zip 'inner one' 'inner two'");
    Shell("cp 'src/x file' kar/x.txt && cp 'src/y file' kar/y.txt && cp 'src/deep file' kar/sub/");
    Shell("cd kar && tar -cf ../files/d.kar inner.zip x.txt y.txt sub");
    for (const Rec& r :
         Permanent({"inner one contents\n", "inner two contents\n", "deep file contents\n",
                    "x file contents\n", "y file contents\n"})) {
      want.push_back(r);
    }
    Put("files/e.txt", "not an archive\n");
    Mkdir("files/subdir");
    Shell("cp files/a.zip files/subdir/");
    return want;
  }
};

TEST_F(AdditionTest, RecordsAppendedInOrderBehindTheFile) {
  std::vector<Rec> want = MakeCollection();
  // A main file that is not a database: the records are appended to it and
  // the compile then refuses it, so the appended bytes stay to be compared.
  Put("CRC.DB", "XXXX");
  testutil::RunResult r = Kavdb({"add:files"});
  EXPECT_EQ(r.exitCode, 120) << r.out;
  EXPECT_TRUE(Db() == "XXXX" + EncodeRecords(want));
  EXPECT_NE(r.out.find("      ERROR: Unknown archive format: 'E.TXT'.\n"), std::string::npos);
  EXPECT_NE(r.out.find("      Total number of archives processed:  " +
                       std::to_string(HaveArj() ? 5 : 4) + "\n"),
            std::string::npos);
  // Work directories are gone; the directory added is as it was.
  std::vector<std::string> names = {"a.zip", "c.gif", "d.kar", "e.txt", "subdir"};
  if (HaveArj()) names.insert(names.begin() + 1, "b.arj");
  EXPECT_EQ(testutil::ListDir(scratch_.Path("files")), names);
}

TEST_F(AdditionTest, AdditionThenCompileGivesTheModelDatabase) {
  std::vector<Rec> want = MakeCollection();
  // No database yet: the addition creates it with its magic.
  testutil::RunResult r = Kavdb({"add:" + scratch_.Path("files")});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  kavdbtest::Compiled model = kavdbtest::ModelCompile(want);
  EXPECT_TRUE(Db() == model.db);
  EXPECT_TRUE(Idx() == model.idx);
}

TEST_F(AdditionTest, ScreenOfASmallAddition) {
  std::string gif = "GIF89a-tiny";
  Put("files/a.gif", gif);
  Put("files/b.txt", "text");
  testutil::RunResult r = Kavdb({"a:files/"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner + kBanner +
                       "   KAVDB CRC-32 database ADDITION...\n"
                       "      Processing directory 1 of 1\n"
                       "\r      Processing file number:  1  (       A.GIF)"
                       "\r      Processing file number:  2  (       B.TXT)\n\n"
                       "      ERROR: Unknown archive format: 'B.TXT'.\n\n"
                       "\n\n      Total number of archives processed:  2\n\n"
                       "   KAVDB CRC-32 database COMPILE, SORT and INDEXING...\n\n"
                       "      Reading CRC database file into memory...\n"
                       "      Sorting CRC database in memory...\n"
                       "      Writing new CRC database file...\n"
                       "      Indexing new CRC database file...\n\n"
                       "\nKAVDB 0.91" +
                       kMark + " successful. Elapsed time: 0 sec. Exit code: 0\n");
  EXPECT_TRUE(Db() == EncodeDb({{Crc32(gif), kStamp, 0}}));
}

// A nested archive deep in folders is shown by its whole path, however long:
// the box's line grows with it rather than being cut.
TEST_F(AdditionTest, NestedArchiveShownByItsWholePath) {
  const std::string dir(120, 'd');
  Mkdir("src");
  Put("src/one", "one contents\n");
  Mkdir("kar");
  Mkdir("kar/" + dir);
  Shell("cd src && zip -q -X ../kar/" + dir + "/inner.zip one");
  Shell("cd kar && tar -cf ../files/deep.kar " + dir);
  testutil::RunResult r = Kavdb({"a:files/"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::string shown =
      "  Processing Archive:  '" + std::string(120, 'D') + "/INNER.ZIP' - (Level  2)  ";
  EXPECT_NE(r.out.find("\xBA" + shown + "\xBA\n"), std::string::npos) << r.out;
  EXPECT_TRUE(Db() == EncodeDb(Permanent({"one contents\n"})));
}

TEST_F(AdditionTest, LogOfTheRun) {
  WriteConfig("LOG_FILE kav.log\n");
  Put("files/a.gif", "GIF89a-tiny");
  Put("files/b.txt", "text");
  EXPECT_EQ(Kavdb({"add:files"}).exitCode, 0);
  std::string header = "Program Session: 12-20-93 09:30 \xC3" + std::string(46, '\xC4') + "\n";
  EXPECT_EQ(Log(), header +
                       "   KAVDB CRC-32 database ADDITION...adding 'FILES'\n"
                       "      ERROR: Unknown archive format: 'B.TXT'.\n"
                       "      Number of directories processed:     1\n"
                       "\n      Total number of archives processed:  2\n"
                       "   KAVDB CRC-32 database COMPILE, SORT and INDEXING...\n");
}

TEST_F(AdditionTest, ListFileOfDirectories) {
  Mkdir("d1");
  Mkdir("d2");
  Put("d1/one.gif", "GIF89a one");
  Put("d2/two.gif", "GIF89a two");
  // A leading % word, two words on one line, relative entries taken from the
  // start directory.
  Put("dirs.lst", "%DIRS\nd1/ d2/\n");
  Put("CRC.DB", "XXXX");
  testutil::RunResult r = Kavdb({"add:@dirs.lst"});
  EXPECT_EQ(r.exitCode, 120) << r.out;
  EXPECT_TRUE(Db() == "XXXX" + EncodeRecords(Permanent({"GIF89a one", "GIF89a two"})));
  EXPECT_NE(r.out.find("      Processing directory 2 of 2\n"), std::string::npos);
}

TEST_F(AdditionTest, DirectoryOfTheListThatCannotBeEnteredEndsTheAddition) {
  Mkdir("d1");
  Mkdir("d2");
  Put("d1/one.gif", "GIF89a one");
  Put("d2/two.gif", "GIF89a two");
  Put("dirs.lst", "d1/\nmissing/\nd2/\n");
  testutil::RunResult r = Kavdb({"add:!dirs.lst"});
  EXPECT_EQ(r.exitCode, 200);
  EXPECT_NE(r.out.find("\nERROR: Unable to access directory 'MISSING/*.*'.\n"), std::string::npos)
      << r.out;
  // The first directory's record stays, uncompiled; the third is not walked.
  EXPECT_TRUE(Db() == EncodeDb(Permanent({"GIF89a one"})));
  EXPECT_FALSE(testutil::PathExists(scratch_.Path("CRC.IDX")));
}

TEST_F(AdditionTest, MissingListFileWritesNothing) {
  testutil::RunResult r = Kavdb({"add:@nope.lst"});
  EXPECT_EQ(r.exitCode, 200);
  EXPECT_NE(r.out.find("ERROR: Dir list file 'NOPE.LST' not found.\n"), std::string::npos);
  EXPECT_FALSE(testutil::PathExists(scratch_.Path("CRC.DB")));
}

TEST_F(AdditionTest, WorkDirectoryHoldsTheUnpackedFiles) {
  Mkdir("work");
  WriteConfig("WORK_DIR work/\n");
  Mkdir("kar");
  Put("kar/x.txt", "x");
  Shell("cd kar && tar -cf ../files/d.kar x.txt");
  Put("CRC.DB", "XXXX");
  EXPECT_EQ(Kavdb({"add:files"}).exitCode, 120);
  EXPECT_TRUE(Db() == "XXXX" + EncodeRecords(Permanent({"x"})));
  EXPECT_EQ(testutil::ReadFile(scratch_.Path("unpack.log")), scratch_.Path("work/temp.kav") + "\n");
  EXPECT_TRUE(testutil::ListDir(scratch_.Path("work")).empty());

  WriteConfig("WORK_DIR nowhere/\n");
  testutil::RunResult r = Kavdb({"add:files"});
  EXPECT_EQ(r.exitCode, 200);
  EXPECT_NE(r.out.find("\nERROR: Unable to access work directory 'NOWHERE/'.\n"), std::string::npos)
      << r.out;
}

TEST_F(AdditionTest, FailedUnpackIsLoggedAndTheWalkGoesOn) {
  WriteConfig("LOG_FILE kav.log\n");
  // outer.kar holds a.txt, inner.bad (which never unpacks) and z.txt; the
  // walk of outer stops at inner.bad. plain.bad fails at level 1. last.gif
  // comes after both.
  Mkdir("kar");
  Put("kar/a.txt", "a");
  Put("kar/inner.bad", "whatever");
  Put("kar/z.txt", "z");
  Shell("cd kar && tar -cf ../files/outer.kar a.txt inner.bad z.txt");
  Put("files/plain.bad", "whatever");
  Put("files/zlast.gif", "GIF89a last");
  Put("CRC.DB", "XXXX");
  EXPECT_EQ(Kavdb({"add:files"}).exitCode, 120);
  EXPECT_TRUE(Db() == "XXXX" + EncodeRecords(Permanent({"a", "GIF89a last"})));
  std::string log = Log();
  size_t inner = log.find("      ERROR: Unable to process 'INNER.BAD'.\n");
  size_t outer = log.find("      ERROR: Unable to process 'OUTER.KAR'.\n");
  EXPECT_NE(inner, std::string::npos) << log;
  EXPECT_NE(outer, std::string::npos) << log;
  EXPECT_LT(inner, outer);
  EXPECT_NE(log.find("      ERROR: Unable to process 'PLAIN.BAD'.\n"), std::string::npos);
  EXPECT_EQ(testutil::ListDir(scratch_.Path("files")),
            (std::vector<std::string>{"outer.kar", "plain.bad", "zlast.gif"}));
}

TEST_F(AdditionTest, DatabaseHeldByATesterIsNotWritten) {
  Put("files/a.gif", "GIF89a");
  std::string db = EncodeDb({{7, 1, 1}});
  Put("CRC.DB", db);
  std::string path = scratch_.Path("CRC.DB");
  testutil::HeldChild tester([&] { return DosOpen(path.c_str(), kDosReadWrite, kDenyNone) >= 0; });
  ASSERT_TRUE(tester.ready());
  testutil::RunResult r = Kavdb({"add:files"});
  tester.Release();
  EXPECT_EQ(r.exitCode, 200);
  EXPECT_NE(r.out.find("ERROR: Unable to open/lock main CRC-32 database file 'CRC.DB'.\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(Db() == db);
  EXPECT_FALSE(testutil::PathExists(scratch_.Path("CRC.IDX")));
}

}  // namespace
