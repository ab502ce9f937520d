// Uploads made with today's tools: archives with folders and folder entries,
// ZIP64 archives, long member names and archives the unpacker warns about,
// judged with the sample configuration and the real tools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "integration/realtools.h"
#include "tests/crcdbfiles.h"

namespace e2e {
namespace {

// A project folder: README.TXT at the top and in three folders, one of them
// two deep.
std::vector<Member> Project(const std::string& seed) {
  return {{"README.TXT", Text(seed + " top", 12)},
          {"DOCS/README.TXT", Text(seed + " docs", 12)},
          {"SRC/README.TXT", Text(seed + " src", 12)},
          {"SRC/LIB/README.TXT", Text(seed + " lib", 12)}};
}

using Folders = RealTools;

TEST_F(Folders, ZipMadeFromAFolderPassesBothModes) {
  PackFolder(Format::kZip, "PROJECT.ZIP", Project("project"));
  for (const char* mode : {"NORMAL", "FAST"}) {
    Set("TEST_MODE", mode);
    Set("DUPE_CHK", "NO");  // the second run would meet the first one's files
    testutil::RunResult r = Kavtest("PROJECT.ZIP");
    EXPECT_EQ(r.exitCode, 0) << mode << r.out;
    EXPECT_EQ(ResultLine(), kPassed) << mode;
    // Four files; the three folder entries are no files.
    EXPECT_EQ(FilesCounted(r.out), 4) << mode << r.out;
    EXPECT_FALSE(testutil::PathExists(up_ + "/temp1.kav")) << "work directory left behind";
  }
}

TEST_F(Folders, EveryFileBelowTheWorkDirectoryReachesTheChecker) {
  std::vector<Member> members = Project("infected");
  members.push_back({"SRC/LIB/TOOLS/EICAR.COM", Eicar()});
  PackFolder(Format::kZip, "INFECTED.ZIP", members);
  testutil::RunResult r = Kavtest("INFECTED.ZIP");
  EXPECT_EQ(r.exitCode, 4) << r.out;
  EXPECT_EQ(ResultLine(), kCheckFailed);
  EXPECT_NE(r.out.find("SRC/LIB/TOOLS/EICAR.COM: Kav.Local.EICAR-Test-File.UNOFFICIAL FOUND"),
            std::string::npos)
      << r.out;
}

TEST_F(Folders, ArchiveInAFolderIsUnpackedAtTheNextLevel) {
  PackFolder(Format::kZip, "INNER.ZIP",
             {{"DEEP/A.TXT", Text("inner a", 9)}, {"B.TXT", Text("inner b", 9)}});
  std::string inner = testutil::ReadFile(up_ + "/INNER.ZIP");
  PackFolder(Format::kArj, "OUTER.ARJ",
             {{"README.TXT", Text("outer", 9)}, {"PARTS/INNER.ZIP", inner}});
  testutil::RunResult r = Kavtest("OUTER.ARJ");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Processing Archive:  'PARTS/INNER.ZIP' - (Level  2)"), std::string::npos)
      << r.out;
  // README.TXT and the inner archive's two files; the archive itself is no
  // file of its own.
  EXPECT_EQ(FilesCounted(r.out), 3) << r.out;
}

TEST_F(Folders, ArjWithFolderEntriesPassesNormalMode) {
  PackFolder(Format::kArj, "PROJECT.ARJ", Project("arj"));
  testutil::RunResult r = Kavtest("PROJECT.ARJ");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(FilesCounted(r.out), 4) << r.out;
  Set("TEST_MODE", "FAST");
  Set("DUPE_CHK", "NO");
  r = Kavtest("PROJECT.ARJ");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(FilesCounted(r.out), 4) << r.out;
}

TEST_F(Folders, FolderEntriesAndEmptyFilesAreNeverDuplicates) {
  // The first upload with folders and an empty file passes and is recorded;
  // a second one of one new file in three folders (and the same empty file)
  // then holds no duplicate at all.
  Set("TEST_MODE", "FAST");
  std::vector<Member> first = Project("first");
  first.push_back({"EMPTY.DAT", ""});
  PackFolder(Format::kZip, "FIRST.ZIP", first);
  ASSERT_EQ(Kavtest("FIRST.ZIP").exitCode, 0);
  PackFolder(Format::kZip, "SECOND.ZIP", {{"A/B/C/NEW.TXT", Text("new", 9)}, {"EMPTY.DAT", ""}});
  testutil::RunResult r = Kavtest("SECOND.ZIP");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(FilesCounted(r.out), 2) << r.out;
  EXPECT_NE(r.out.find("Number of duplicate files found:  0"), std::string::npos) << r.out;
  // The same in normal mode, after both uploads were recorded.
  Set("TEST_MODE", "NORMAL");
  PackFolder(Format::kZip, "THIRD.ZIP", {{"X/Y/Z/OTHER.TXT", Text("other", 9)}, {"EMPTY.DAT", ""}});
  r = Kavtest("THIRD.ZIP");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(FilesCounted(r.out), 2) << r.out;
  EXPECT_NE(r.out.find("Number of duplicate files found:  0"), std::string::npos) << r.out;
}

TEST_F(Folders, Zip64ArchivePassesBothModes) {
  PackFolder(Format::kZip, "ZIP64.ZIP", Project("zip64"), {"-fz"});
  for (const char* mode : {"NORMAL", "FAST"}) {
    Set("TEST_MODE", mode);
    Set("DUPE_CHK", "NO");
    testutil::RunResult r = Kavtest("ZIP64.ZIP");
    EXPECT_EQ(r.exitCode, 0) << mode << r.out;
    EXPECT_EQ(FilesCounted(r.out), 4) << mode << r.out;
  }
}

// More members than the 16-bit counts of a ZIP's end record hold: zip writes
// the ZIP64 end record and its locator. Screening and the fast-mode walk go
// through every member (the counts held at 32767), and kavdb's header walk
// adds every one.
TEST_F(Folders, MoreThan65535MembersPassFastModeAndAreAllAdded) {
  constexpr int kMembers = 70000;
  std::vector<Member> members;
  std::set<uint32_t> expected;
  for (int i = 0; i < kMembers; ++i) {
    members.push_back({"F" + std::to_string(i) + ".TXT", "member " + std::to_string(i) + "\n"});
    expected.insert(Crc32(members.back().data));
  }
  PackFolder(Format::kZip, "MANY.ZIP", members);
  Set("TEST_MODE", "FAST");
  Set("DUPE_CHK", "NO");
  testutil::RunResult r = Kavtest("MANY.ZIP");
  std::string tail = r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  EXPECT_EQ(r.exitCode, 0) << tail;
  EXPECT_EQ(FilesCounted(r.out), 32767) << tail;

  Set("DUPE_CHK", "YES");
  WriteConfig();
  testutil::RunResult db = testutil::RunProgram("kavdb", {"kav.cfg", "add:../up/"}, node_);
  ASSERT_EQ(db.exitCode, 0) << db.out.substr(db.out.size() > 2000 ? db.out.size() - 2000 : 0);
  std::set<uint32_t> added;
  for (const CrcRecord& record : testutil::ReadMainDb(node_ + "/kavcrc.db")) {
    added.insert(record.crc);
  }
  EXPECT_EQ(added, expected);
}

TEST_F(Folders, LongMemberPathPassesBothModes) {
  std::string path = std::string(60, 'D') + "/" + std::string(60, 'E') + "/LONGNAME.TXT";
  ASSERT_GE(path.size(), 130u);
  PackFolder(Format::kZip, "LONG.ZIP", {{path, Text("long", 9)}, {"SHORT.TXT", Text("s", 9)}});
  for (const char* mode : {"NORMAL", "FAST"}) {
    Set("TEST_MODE", mode);
    Set("DUPE_CHK", "NO");
    testutil::RunResult r = Kavtest("LONG.ZIP");
    EXPECT_EQ(r.exitCode, 0) << mode << r.out;
    EXPECT_EQ(FilesCounted(r.out), 2) << mode << r.out;
  }
}

// unzip ends with 1 when the local and central names of an entry differ or
// an archive made on DOS separates folders with backslashes, although every
// file came out; a name clash gives 1 as well, with a file missing.
std::string Edited(std::string bytes, const std::string& from, const std::string& to, bool all) {
  size_t at = bytes.find(from);
  while (at != std::string::npos) {
    bytes.replace(at, from.size(), to);
    if (!all) break;
    at = bytes.find(from, at + to.size());
  }
  return bytes;
}

TEST_F(Folders, UnzipWarningsPassAndANameClashFails) {
  std::vector<Member> members = {{"D/X1.TXT", Text("one", 9)}, {"D/X2.TXT", Text("two", 9)}};
  std::string zip = testutil::ReadFile(PackFolder(Format::kZip, "MADE.ZIP", members));

  // Another name in the local header only.
  PutUpload("NAMES.ZIP", Edited(zip, "D/X2.TXT", "D/Y2.TXT", false));
  // Backslashes, and every entry marked as made on DOS.
  std::string dos = Edited(zip, "D/X2.TXT", "D\\X2.TXT", true);
  for (size_t at = dos.find("PK\1\2"); at != std::string::npos; at = dos.find("PK\1\2", at + 4)) {
    dos[at + 5] = 0;
  }
  PutUpload("BACKSL.ZIP", dos);
  // Two entries of one name in one folder.
  PutUpload("CLASH.ZIP", Edited(zip, "D/X2.TXT", "D/X1.TXT", true));

  for (const char* mode : {"NORMAL", "FAST"}) {
    Set("TEST_MODE", mode);
    Set("DUPE_CHK", "NO");
    for (const char* name : {"NAMES.ZIP", "BACKSL.ZIP"}) {
      testutil::RunResult r = Kavtest(name);
      EXPECT_EQ(r.exitCode, 0) << mode << " " << name << r.out;
      EXPECT_EQ(FilesCounted(r.out), 2) << mode << " " << name << r.out;
    }
  }
  Set("TEST_MODE", "NORMAL");
  testutil::RunResult r = Kavtest("CLASH.ZIP");
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_EQ(ResultLine(), kUnpackFailed);
}

TEST_F(Folders, ReservedNameAsAFolderIsRefused) {
  PackFolder(Format::kZip, "DEVICE.ZIP", {{"CON/README.TXT", Text("con", 9)}});
  testutil::RunResult r = Kavtest("DEVICE.ZIP");
  EXPECT_EQ(r.exitCode, 2) << r.out;
}

// ---- The database processor ---------------------------------------------------

using FolderAddition = RealTools;

TEST_F(FolderAddition, FoldersAreWalkedAndFolderEntriesNotAdded) {
  std::string dir = Dir("files");
  std::vector<Member> members = Project("kavdb");
  members.push_back({"EMPTY.DAT", ""});
  std::string zip = PackFolder(Format::kZip, "PROJECT.ZIP", members);
  ASSERT_EQ(rename(zip.c_str(), (dir + "/PROJECT.ZIP").c_str()), 0);
  // The same files in an LZH archive, which kavdb unpacks.
  PutUpload("PROJECT.LZH", LzhBytes({{"README.TXT", Text("lzh top", 12)},
                                     {"DOCS\\README.TXT", Text("lzh docs", 12)},
                                     {"SRC\\LIB\\README.TXT", Text("lzh lib", 12)},
                                     {"SRC\\EMPTY.DAT", ""}}));
  ASSERT_EQ(rename((up_ + "/PROJECT.LZH").c_str(), (dir + "/PROJECT.LZH").c_str()), 0);
  WriteConfig();
  std::string db = node_ + "/kavcrc.db";
  size_t before = testutil::ReadFile(db).size();
  testutil::RunResult r = testutil::RunProgram("kavdb", {"kav.cfg", "add:../files/"}, node_);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Four files of the ZIP and three of the LZH: no folder entry, no empty
  // file. Each record is 6 bytes in the database file.
  std::string after = testutil::ReadFile(db);
  EXPECT_EQ(after.size() - before, 7u * 6u) << r.out;
}

TEST_F(FolderAddition, ArchiveThatCannotBeUnpackedIsReported) {
  std::string dir = Dir("files");
  PutUpload("BROKEN.LZH", Damaged(LzhBytes({{"A.TXT", Text("a", 200)}})));
  ASSERT_EQ(rename((up_ + "/BROKEN.LZH").c_str(), (dir + "/BROKEN.LZH").c_str()), 0);
  PutUpload("GOOD.LZH", LzhBytes({{"C.TXT", Text("c", 9)}}));
  ASSERT_EQ(rename((up_ + "/GOOD.LZH").c_str(), (dir + "/GOOD.LZH").c_str()), 0);
  WriteConfig();
  testutil::RunResult r = testutil::RunProgram("kavdb", {"kav.cfg", "add:../files/"}, node_);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("ERROR: Unable to process 'BROKEN.LZH'."), std::string::npos) << r.out;
  EXPECT_NE(testutil::ReadFile(node_ + "/kav.log").find("ERROR: Unable to process 'BROKEN.LZH'."),
            std::string::npos);
  EXPECT_NE(r.out.find("GOOD.LZH"), std::string::npos) << "the next archive was not added";
  std::set<uint32_t> added;
  for (const CrcRecord& record : testutil::ReadMainDb(node_ + "/kavcrc.db")) {
    added.insert(record.crc);
  }
  EXPECT_EQ(added, std::set<uint32_t>{Crc32(Text("c", 9))}) << r.out;
}

}  // namespace
}  // namespace e2e
