// kavtest and kavdb on today's uploads with the sample configuration and the
// real tools: 7-Zip, RAR and compressed tars recognised by their contents
// whatever their names, LHarc archives, names of several dots, and hostile
// archives that try to reach outside the work directory or to fill the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "integration/realtools.h"
#include "tests/crcdbfiles.h"

namespace e2e {
namespace {

std::vector<Member> TwoMembers(const std::string& seed) {
  return {{"README.TXT", Text(seed, 30)}, {"GAME.DOC", Text(seed + " doc", 60)}};
}

class TodaysUploads : public RealTools {
 protected:
  // Runs kavtest on up/<upload> (at `fakeDate`; "" on the real clock);
  // afterwards the upload's directory holds the upload alone and nothing of
  // it lies outside the node's directories.
  testutil::RunResult Judge(const std::string& upload, const std::string& fakeDate = kTestNow) {
    testutil::RunResult r = Kavtest(upload, "UPLOAD", fakeDate);
    EXPECT_EQ(testutil::ListDir(up_), std::vector<std::string>{upload}) << "left behind";
    EXPECT_FALSE(ContentBelow(scratch_.path(), kEscaped)) << "a member landed outside";
    return r;
  }

  // Judges each of the uploads `names` of up/ alone, the others kept aside
  // meanwhile: each must fail to unpack.
  void ExpectEachUnpackFails(const std::vector<std::string>& names,
                             const std::string& fakeDate = kTestNow) {
    std::string aside = Dir("aside");
    for (const std::string& name : names) {
      ASSERT_EQ(rename((up_ + "/" + name).c_str(), (aside + "/" + name).c_str()), 0);
    }
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      ASSERT_EQ(rename((aside + "/" + name).c_str(), (up_ + "/" + name).c_str()), 0);
      testutil::RunResult r = Judge(name, fakeDate);
      EXPECT_EQ(r.exitCode, 3) << r.out;
      EXPECT_EQ(ResultLine(), kUnpackFailed);
      ASSERT_EQ(unlink((up_ + "/" + name).c_str()), 0);
    }
  }

  // up/<name>: a tar of one file, ZEROS.DAT, of `bytes` zeros, compressed
  // with `compressor` (gzip or xz), made by a pipeline that never holds the
  // zeros on disk or in memory.
  void PutZerosTar(const std::string& name, uint32_t bytes, const std::string& compressor) {
    std::string header = scratch_.Path("bomb.hdr");
    ASSERT_TRUE(testutil::WriteFile(header, TarHeader("ZEROS.DAT", bytes)));
    std::string pipeline = "{ cat bomb.hdr; head -c " + std::to_string(bytes) +
                           " /dev/zero; head -c 1024 /dev/zero; } | " + compressor + " -1 > up/" +
                           name;
    ASSERT_EQ(testutil::RunProgram("/bin/sh", {"-c", pipeline}, scratch_.path()).exitCode, 0);
    ASSERT_EQ(unlink(header.c_str()), 0);
  }
  void PutZerosTgz(const std::string& name, uint32_t bytes) { PutZerosTar(name, bytes, "gzip"); }

  // A directory outside the node's, and a file in it that a hostile
  // archive points at.
  std::string Outside() {
    std::string outside = Dir("outside");
    EXPECT_TRUE(testutil::WriteFile(outside + "/VIRUS.COM", Eicar()));
    return outside;
  }
};

// Named like another format, or like none: the contents decide.
TEST_F(TodaysUploads, MisnamedArchivesAreJudgedByTheirContents) {
  for (Format f : {Format::k7z, Format::kRar, Format::kTgz, Format::kTxz}) {
    for (const char* name : {"MISNAMED.ZIP", "GAME.V2.DAT"}) {
      SCOPED_TRACE(FormatName(f) + " named " + name);
      MakeArchive(f, name, TwoMembers(FormatName(f) + name));
      testutil::RunResult r = Judge(name);
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_NE(r.out.find("File type is '" + FormatName(f) + "'"), std::string::npos) << r.out;
      EXPECT_EQ(FilesCounted(r.out), 2) << r.out;
      ASSERT_EQ(unlink((up_ + "/" + name).c_str()), 0);
    }
  }
}

// RAR 5 (the sample's RAR archives are RAR 4), in both modes.
TEST_F(TodaysUploads, Rar5IsUnpackedAndTested) {
  std::string good = Rar5Bytes(TwoMembers("rar 5"));
  for (bool fast : {false, true}) {
    Set("TEST_MODE", fast ? "FAST" : "NORMAL");
    for (bool damaged : {false, true}) {
      SCOPED_TRACE(std::string(fast ? "fast" : "normal") + (damaged ? " damaged" : " good"));
      PutUpload("NEW.RAR", damaged ? Damaged(good) : good);
      testutil::RunResult r = Judge("NEW.RAR");
      EXPECT_EQ(r.exitCode, damaged ? 3 : 0) << r.out;
      if (!damaged) {
        EXPECT_EQ(FilesCounted(r.out), fast ? 0 : 2) << r.out;
      }
    }
  }
}

// LHarc's -lz4- (stored) and -lz5- (LZSS) archives go to the LZH archiver.
TEST_F(TodaysUploads, LharcArchivesAreLzh) {
  for (const char* method : {"-lz5-", "-lz4-"}) {
    SCOPED_TRACE(method);
    PutUpload("OLDGAME.LZS", LzhBytes(TwoMembers(method), method));
    testutil::RunResult r = Judge("OLDGAME.LZS");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("File type is 'LZH'"), std::string::npos) << r.out;
    EXPECT_EQ(FilesCounted(r.out), 2) << r.out;
  }
}

// The extension is the text after the last dot: GAME.V2.EXE is searched for
// a self-extractor, README.V2.TXT is a TXT of PROC_EXT.
TEST_F(TodaysUploads, NamesOfSeveralDots) {
  std::string zip = testutil::ReadFile(MakeArchive(Format::kZip, "SFX.ZIP", TwoMembers("sfx")));
  ASSERT_EQ(unlink((up_ + "/SFX.ZIP").c_str()), 0);
  PutUpload("GAME.V2.EXE", "MZ" + std::string(510, '\0') + zip);
  ASSERT_EQ(Tool(up_, "zip", {"-q", "-A", "GAME.V2.EXE"}), 0);  // offsets behind the stub
  testutil::RunResult sfx = Judge("GAME.V2.EXE");
  EXPECT_EQ(sfx.exitCode, 0) << sfx.out;
  EXPECT_NE(sfx.out.find("File type is 'ZIP'"), std::string::npos) << sfx.out;
  EXPECT_EQ(FilesCounted(sfx.out), 2) << sfx.out;
  ASSERT_EQ(unlink((up_ + "/GAME.V2.EXE").c_str()), 0);

  PutUpload("README.V2.TXT", Text("readme", 10));
  testutil::RunResult text = Judge("README.V2.TXT");
  EXPECT_EQ(text.exitCode, 0) << text.out;
  EXPECT_NE(text.out.find("Specified uncompressed file type found:  TXT"), std::string::npos)
      << text.out;
  EXPECT_EQ(FilesCounted(text.out), 1) << text.out;
}

// ---- Hostile 7-Zip, RAR and tar archives ------------------------------------------

// 7zz keeps an absolute name, or one that climbs with "..", as given
// (-spf). The unpack guard refuses both before anything is written.
TEST_F(TodaysUploads, SevenZipNamesThatClimbOutAreRefused) {
  std::string outside = Dir("outside");
  std::string pack = Dir("hostile");
  std::string inner = Dir("hostile/inner");
  for (const std::string& dir : {outside, pack, inner}) {
    ASSERT_TRUE(testutil::WriteFile(dir + "/ESC.TXT", kEscaped));
  }
  ASSERT_TRUE(testutil::WriteFile(inner + "/OK.TXT", "ok\r\n"));
  ASSERT_EQ(
      Tool(inner, "7zz", {"a", "-bd", "-spf", up_ + "/ABS.7z", outside + "/ESC.TXT", "OK.TXT"}), 0);
  ASSERT_EQ(Tool(inner, "7zz", {"a", "-bd", "-spf", up_ + "/DOTS.7z", "../ESC.TXT", "OK.TXT"}), 0);
  for (const std::string& dir : {outside, pack, inner}) {
    ASSERT_EQ(unlink((dir + "/ESC.TXT").c_str()), 0);
  }
  ExpectEachUnpackFails({"ABS.7z", "DOTS.7z"});
}

// Symbolic links to a directory and to a file outside, stored as links
// (-snl): they are never followed, so the infected file behind them is
// neither checked nor counted, and nothing outside is removed.
TEST_F(TodaysUploads, SevenZipLinksOutsideAreNotFollowed) {
  std::string outside = Outside();
  std::string pack = Dir("hostile");
  ASSERT_EQ(symlink(outside.c_str(), (pack + "/LINKDIR").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/VIRUS.COM").c_str(), (pack + "/LINK.COM").c_str()), 0);
  ASSERT_TRUE(testutil::WriteFile(pack + "/OK.TXT", Text("ok", 5)));
  ASSERT_EQ(
      Tool(pack, "7zz", {"a", "-bd", "-snl", up_ + "/LINKS.7z", "LINKDIR", "LINK.COM", "OK.TXT"}),
      0);
  testutil::RunResult r = Judge("LINKS.7z");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ResultLine(), kPassed);
  EXPECT_EQ(FilesCounted(r.out), 1) << r.out;
  EXPECT_EQ(testutil::ReadFile(outside + "/VIRUS.COM"), Eicar());
}

// A tar whose hard link names /etc/passwd, and one whose symbolic link
// leads outside with a file written through it: the sample's tar refuses both.
TEST_F(TodaysUploads, TarLinksOutsideAreRefused) {
  std::string outside = Outside();
  struct stat before;
  ASSERT_EQ(stat("/etc/passwd", &before), 0);
  std::string ok = TarHeader("OK.TXT", 4) + "ok\r\n" + std::string(508, '\0');
  std::string end(1024, '\0');
  PutCompressed("HARD.TGZ", ok + TarHeader("PASSWD", 0, '1', "/etc/passwd") + end, "gzip");
  std::string escaped = std::string(kEscaped);
  escaped.resize(512, '\0');
  PutCompressed("THROUGH.TXZ",
                TarHeader("LINK", 0, '2', outside) +
                    TarHeader("LINK/F.TXT", std::string(kEscaped).size()) + escaped + ok + end,
                "xz");
  ExpectEachUnpackFails({"HARD.TGZ", "THROUGH.TXZ"});
  struct stat after;
  ASSERT_EQ(stat("/etc/passwd", &after), 0);
  EXPECT_EQ(after.st_nlink, before.st_nlink);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(testutil::ListDir(outside), std::vector<std::string>{"VIRUS.COM"});
}

// RAR: names that climb out are refused; an entry behind a symbolic link
// of the archive comes out under another name inside the work directory
// (unar never writes through the link), and is checked there.
TEST_F(TodaysUploads, RarNamesAndLinks) {
  std::string outside = Outside();
  const std::string ok = RarEntry("OK.TXT", "ok\r\n");
  struct Case {
    const char* label;
    std::string archive;
    int exitCode;
  };
  const Case cases[] = {
      {"climbs with ..", RarArchive(RarEntry("..\\..\\ESC.TXT", kEscaped) + ok), 3},
      {"absolute", RarArchive(RarEntry(outside + "/ESC.TXT", kEscaped) + ok), 3},
      {"two of one name", RarArchive(RarEntry("X.COM", "one\r\n") + RarEntry("X.COM", "two\r\n")),
       3},
      {"through a link",
       RarArchive(RarEntry("LINK", outside, 3, 0120777) +
                  RarEntry("LINK/VIRUS.COM", "harmless\r\n", 3, 0100644) + ok),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PutUpload("HOSTILE.RAR", c.archive);
    testutil::RunResult r = Judge("HOSTILE.RAR");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_EQ(testutil::ReadFile(outside + "/VIRUS.COM"), Eicar());
  }
  EXPECT_EQ(testutil::ListDir(outside), std::vector<std::string>{"VIRUS.COM"});
}

TEST_F(TodaysUploads, TarOfTwoEntriesOfOneNameFailsToUnpack) {
  PutCompressed("TWICE.TGZ", TarBytes({{"X.COM", "one\r\n"}, {"X.COM", "two\r\n"}}), "gzip");
  testutil::RunResult r = Judge("TWICE.TGZ");
  EXPECT_EQ(r.exitCode, 3) << r.out;
}

// A tar.gz of about a megabyte that unpacks to 200 MB of zeros (a test-sized
// bomb): clamscan refuses a file beyond its size limit
// (--alert-exceeds-max), and the work directory is removed.
TEST_F(TodaysUploads, GzipBombEndsWithAVerdict) {
  ASSERT_NO_FATAL_FAILURE(PutZerosTgz("BOMB.TGZ", 200u << 20));
  testutil::RunResult r = Judge("BOMB.TGZ");
  EXPECT_EQ(r.exitCode, 4) << r.out;
  EXPECT_EQ(ResultLine(), kCheckFailed);
  EXPECT_NE(r.out.find("Heuristics.Limits.Exceeded"), std::string::npos) << r.out;
}

// The sample's wrappers bound what an unpack may write
// (KAV_UNPACK_LIMIT_MB, read from kavtest's environment): a file that
// grows past the limit ends the unpacker, and the unpack guard refuses an
// archive whose entries add up to more, before anything is written. Either
// way the upload fails to unpack and nothing is left behind.
TEST_F(TodaysUploads, UnpackLimitEndsABombBeforeItFillsTheDisk) {
  ASSERT_NO_FATAL_FAILURE(PutZerosTgz("BOMB.TGZ", 40u << 20));
  std::string zeros(12u << 20, '\0');
  MakeArchive(Format::k7z, "ZEROS.7Z", {{"A.DAT", zeros}, {"B.DAT", zeros + "b"}});

  ASSERT_EQ(setenv("KAV_UNPACK_LIMIT_MB", "20", 1), 0);
  ExpectEachUnpackFails({"BOMB.TGZ", "ZEROS.7Z"});
  unsetenv("KAV_UNPACK_LIMIT_MB");
}

// Below the limit on one file, an unpack still never takes its file system
// below the free-space floor (KAV_UNPACK_MIN_FREE_MB): here the floor lies
// 30 MiB under what is free, and a 512 MiB file of zeros is unpacked through
// the plain-name wrapper (an xz tar) and through the unpack guard (7-Zip).
// The unpacker is ended, the upload fails to unpack and nothing is left.
// kavtest runs on the real clock here: a program killed under faketime can
// leave faketime's lock, which every process under it shares, held.
TEST_F(TodaysUploads, FreeSpaceFloorEndsAnUnpackBeforeItFillsTheDisk) {
  constexpr uint32_t kBytes = 512u << 20;
  ASSERT_NO_FATAL_FAILURE(PutZerosTar("BOMB.TXZ", kBytes, "xz"));
  // 7-Zip packs a file with holes, which takes no disk space here.
  std::string pipeline = "truncate -s " + std::to_string(kBytes) +
                         " ZEROS.DAT && 7zz a -bd -y -mx1 up/ZEROS.7Z ZEROS.DAT > /dev/null" +
                         " && rm ZEROS.DAT";
  ASSERT_EQ(testutil::RunProgram("/bin/sh", {"-c", pipeline}, scratch_.path()).exitCode, 0);

  struct statvfs fs;
  ASSERT_EQ(statvfs(node_.c_str(), &fs), 0);
  uint64_t freeMib = uint64_t(fs.f_bavail) * fs.f_frsize >> 20;
  ASSERT_GT(freeMib, 100u) << "too little free space for the test";
  ASSERT_EQ(setenv("KAV_UNPACK_MIN_FREE_MB", std::to_string(freeMib - 30).c_str(), 1), 0);
  ExpectEachUnpackFails({"BOMB.TXZ", "ZEROS.7Z"}, "");
  unsetenv("KAV_UNPACK_MIN_FREE_MB");
}

// ---- kavdb ------------------------------------------------------------------------

// kavdb unpacks today's formats with the sample's commands and records
// every member.
TEST_F(TodaysUploads, KavdbRecordsTheMembersOfTodaysFormats) {
  std::vector<uint32_t> expected;
  int n = 0;
  for (Format f : {Format::k7z, Format::kRar, Format::kTgz, Format::kTxz}) {
    std::string seed = FormatName(f) + " member";
    std::vector<Member> members = {{"A" + std::to_string(++n) + ".TXT", Text(seed, 12)},
                                   {"B" + std::to_string(n) + ".TXT", Text(seed + " b", 7)}};
    for (const Member& m : members) expected.push_back(Crc32(m.data));
    MakeArchive(f, "FILES" + std::to_string(n) + ".DAT", members);
  }
  std::sort(expected.begin(), expected.end());

  testutil::RunResult db = testutil::RunProgram("kavdb", {"kav.cfg", "add:../up/"}, node_);
  ASSERT_EQ(db.exitCode, 0) << db.out;
  std::vector<uint32_t> crcs;
  for (const CrcRecord& r : testutil::ReadMainDb(node_ + "/kavcrc.db")) crcs.push_back(r.crc);
  EXPECT_EQ(crcs, expected) << db.out;
  EXPECT_FALSE(testutil::PathExists(up_ + "/temp.kav"));
}

}  // namespace
}  // namespace e2e
