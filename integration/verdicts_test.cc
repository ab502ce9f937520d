// kavtest's verdicts on uploads built with the real tools and unpacked,
// tested and checked by them, with the sample configuration.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "integration/realtools.h"
#include "tests/archivebytes.h"

namespace e2e {
namespace {

std::vector<Member> TwoMembers(const std::string& seed) {
  return {{"README.TXT", Text(seed, 40)}, {"DATA.BIN", Noise(uint32_t(seed.size()) * 7, 6000)}};
}

std::string Extension(Format format) {
  return "." + FormatName(format);
}

// ---- Every format: good, damaged and truncated, normal and fast mode ----------

enum class Shape { kGood, kDamaged, kTruncated };

struct FormatCase {
  Format format;
  Shape shape;
  bool fast;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  const char* shapes[] = {"good", "damaged", "truncated"};
  *os << FormatName(c.format) << " " << shapes[int(c.shape)] << (c.fast ? " fast" : " normal");
}

std::string CaseName(const testing::TestParamInfo<FormatCase>& info) {
  const char* shapes[] = {"Good", "Damaged", "Truncated"};
  return FormatName(info.param.format) + shapes[int(info.param.shape)] +
         (info.param.fast ? "Fast" : "Normal");
}

class FormatVerdict : public RealTools, public testing::WithParamInterface<FormatCase> {};

TEST_P(FormatVerdict, UnpackerAndSelfTestDecide) {
  const FormatCase& c = GetParam();
  std::string name = "UPLOAD" + Extension(c.format);
  MakeArchive(c.format, name, TwoMembers("good " + FormatName(c.format)));
  std::string bytes = testutil::ReadFile(up_ + "/" + name);
  if (c.shape == Shape::kDamaged) PutUpload(name, Damaged(bytes));
  if (c.shape == Shape::kTruncated) PutUpload(name, Truncated(bytes));
  if (c.fast) Set("TEST_MODE", "FAST");

  testutil::RunResult r = Kavtest(name);

  if (c.shape == Shape::kGood) {
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ResultLine(), kPassed);
    // Normal mode counts the unpacked files; fast mode reads ZIP and ARJ
    // headers and counts nothing for the other formats.
    bool counted = !c.fast || c.format == Format::kZip || c.format == Format::kArj;
    EXPECT_EQ(FilesCounted(r.out), counted ? 2 : 0) << r.out;
  } else {
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_EQ(ResultLine(), kUnpackFailed);
  }
  EXPECT_FALSE(testutil::PathExists(up_ + "/temp1.kav")) << "work directory left behind";
}

std::vector<FormatCase> AllFormatCases() {
  std::vector<FormatCase> cases;
  for (Format f : kSampleFormats) {
    for (Shape s : {Shape::kGood, Shape::kDamaged, Shape::kTruncated}) {
      for (bool fast : {false, true}) cases.push_back({f, s, fast});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(RealTools, FormatVerdict, testing::ValuesIn(AllFormatCases()), CaseName);

// ---- Archive names that an archiver could read as a wildcard pattern ----------

// unzip and arj take their archive argument as a pattern: given [X].ZIP they
// would open X.ZIP lying beside it. Each format's archiver must open the
// archive named, in normal mode (a nested archive) and in fast mode (the
// upload itself).
// CTest labels: hostile
class PatternName : public RealTools, public testing::WithParamInterface<Format> {
 protected:
  // The bytes of an archive of `format` made from `members`.
  std::string Bytes(const std::vector<Member>& members) {
    std::string name = "MADE" + std::to_string(++made_) + Extension(GetParam());
    std::string bytes = testutil::ReadFile(MakeArchive(GetParam(), name, members));
    EXPECT_EQ(unlink((up_ + "/" + name).c_str()), 0);
    return bytes;
  }
  int made_ = 0;
};

TEST_P(PatternName, NestedArchiveIsUnpackedItself) {
  std::string ext = Extension(GetParam());
  std::string named = Bytes(TwoMembers("named"));
  std::string beside = Bytes({{"BESIDE.TXT", Text("beside", 5)}});
  PutUpload("OUTER.ZIP", testutil::StoredZip({{"[X]" + ext, named}, {"X" + ext, beside}}));
  testutil::RunResult r = Kavtest("OUTER.ZIP");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(FilesCounted(r.out), 3) << r.out;
}

TEST_P(PatternName, UploadIsSelfTestedItself) {
  std::string ext = Extension(GetParam());
  std::string good = Bytes(TwoMembers("named"));
  std::string damaged = Damaged(good);
  Set("TEST_MODE", "FAST");
  for (bool namedIsGood : {true, false}) {
    PutUpload("[X]" + ext, namedIsGood ? good : damaged);
    PutUpload("X" + ext, namedIsGood ? damaged : good);
    testutil::RunResult r = Kavtest("[X]" + ext);
    EXPECT_EQ(r.exitCode, namedIsGood ? 0 : 3) << r.out;
    EXPECT_EQ(ResultLine(), namedIsGood ? kPassed : kUnpackFailed);
  }
}

INSTANTIATE_TEST_SUITE_P(RealTools, PatternName, testing::ValuesIn(kSampleFormats),
                         [](const testing::TestParamInfo<Format>& info) {
                           return FormatName(info.param);
                         });

// CTest labels: none

// ---- The virus checker sees what every unpacker brings out --------------------

class InfectedUpload : public RealTools, public testing::WithParamInterface<Format> {};

TEST_P(InfectedUpload, FailsFileChecking) {
  std::string name = "INFECTED" + Extension(GetParam());
  MakeArchive(GetParam(), name, {{"INFO.TXT", Text("info", 10)}, {"EICAR.COM", Eicar()}});
  testutil::RunResult r = Kavtest(name);
  EXPECT_EQ(r.exitCode, 4) << r.out;
  EXPECT_EQ(ResultLine(), kCheckFailed);
  // lha brings DOS names out in lower case. clamscan names the file as given
  // (./EICAR.COM) or, in some releases, by its absolute path.
  std::string found = GetParam() == Format::kLzh ? "/eicar.com: " : "/EICAR.COM: ";
  EXPECT_NE(r.out.find(found + "Kav.Local.EICAR-Test-File.UNOFFICIAL FOUND"), std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(RealTools, InfectedUpload, testing::ValuesIn(kSampleFormats),
                         [](const testing::TestParamInfo<Format>& info) {
                           return FormatName(info.param);
                         });

using Checking = RealTools;

// lha t passes an LZH archive cut inside an entry header (it takes the cut
// for the end of the archive); the sample tests LZH with lsar -t instead.
TEST_F(Checking, LzhCutInsideAHeaderFailsTheSelfTest) {
  std::string first = LzhBytes({{"A.TXT", Text("a", 20)}});
  std::string both = LzhBytes({{"A.TXT", Text("a", 20)}, {"B.TXT", Text("b", 20)}});
  PutUpload("CUT.LZH", both.substr(0, first.size() - 1 + 10));  // 10 bytes into B's header
  Set("TEST_MODE", "FAST");
  testutil::RunResult r = Kavtest("CUT.LZH");
  EXPECT_EQ(r.exitCode, 3) << r.out;
}

// arc t counts bad entries in its exit code, which wraps at 256; nomarch -t
// fails such an archive.
TEST_F(Checking, ArcOf256BadEntriesFailsTheSelfTest) {
  std::string arc = ArcBytes({});
  arc.resize(arc.size() - 2);  // the end mark goes behind the entries
  for (int i = 0; i < 256; ++i) {
    std::string entry = ArcBytes({{"F" + std::to_string(i) + ".TXT", "x\r\n"}});
    entry[23] = char(entry[23] ^ 0x5A);  // a wrong CRC-16
    arc += entry.substr(0, entry.size() - 2);
  }
  PutUpload("BAD.ARC", arc + std::string("\x1A\x00", 2));
  Set("TEST_MODE", "FAST");
  testutil::RunResult r = Kavtest("BAD.ARC");
  EXPECT_EQ(r.exitCode, 3) << r.out;
}

// clamscan looks into ZIP, ARJ and LZH archives itself, but not into ZOO:
// the infection in the nested ZOO is found by the checker run at level 2.
TEST_F(Checking, InfectionInANestedArchiveFailsTheUpload) {
  std::string inner = ZooBytes({{"EICAR.COM", Eicar()}});
  MakeArchive(Format::kZip, "OUTER.ZIP", {{"OUTER.TXT", Text("outer", 5)}, {"INNER.ZOO", inner}});
  testutil::RunResult r = Kavtest("OUTER.ZIP");
  EXPECT_EQ(r.exitCode, 4) << r.out;
  EXPECT_EQ(ResultLine(), kCheckFailed);
  EXPECT_NE(r.out.find("Processing Level  2 Archive"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/EICAR.COM: Kav.Local.EICAR-Test-File.UNOFFICIAL FOUND"), std::string::npos)
      << r.out;
}

TEST_F(Checking, CleanNestedArchiveCountsTheInnerFilesOnly) {
  MakeArchive(Format::kZip, "INNER.ZIP", {{"A.TXT", Text("a", 5)}, {"B.TXT", Text("b", 5)}});
  std::string inner = testutil::ReadFile(up_ + "/INNER.ZIP");
  MakeArchive(Format::kArj, "OUTER.ARJ", {{"OUTER.TXT", Text("outer", 5)}, {"INNER.ZIP", inner}});
  testutil::RunResult r = Kavtest("OUTER.ARJ");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(FilesCounted(r.out), 3) << r.out;
}

// CTest labels: hostile
// A nested archive is unpacked in a work directory whose parent holds the
// outer archive's files. With the current directory and its parent in PATH
// (an empty entry, "." and ".."), the unpack guard and the plain-name
// wrapper must still run the real programs, not members named like them.
TEST_F(Checking, WrappersRunNoMemberNamedLikeAProgram) {
  std::string pwned = scratch_.Path("PWNED");
  std::string script = "#!/bin/sh\ntouch '" + pwned + "'\nexit 0\n";
  std::string dir = Dir("progs");
  std::vector<std::string> args = {"-q", up_ + "/PROGS.ZIP"};
  for (const char* name : {"realpath", "lsar", "mktemp", "mkdir", "ln", "rm", "find", "mv", "unar",
                           "nomarch", "arj", "unzip"}) {
    ASSERT_TRUE(testutil::WriteFile(dir + "/" + name, script));
    ASSERT_EQ(chmod((dir + "/" + name).c_str(), 0755), 0);
    args.push_back(name);
  }
  ASSERT_TRUE(testutil::WriteFile(dir + "/INNER.ZOO", ZooBytes({{"IN1.TXT", Text("zoo", 3)}})));
  ASSERT_TRUE(testutil::WriteFile(dir + "/INNER.ARC", ArcBytes({{"IN2.TXT", Text("arc", 3)}})));
  args.insert(args.end(), {"INNER.ZOO", "INNER.ARC"});
  MakeArchive(Format::kArj, "INNER.ARJ", {{"IN3.TXT", Text("arj", 3)}});
  ASSERT_EQ(rename((up_ + "/INNER.ARJ").c_str(), (dir + "/INNER.ARJ").c_str()), 0);
  args.push_back("INNER.ARJ");
  ASSERT_EQ(Tool(dir, "zip", args), 0);

  std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  setenv("PATH", (":.:..:" + path + ":").c_str(), 1);
  testutil::RunResult r = Kavtest("PROGS.ZIP");
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(FilesCounted(r.out), 15) << r.out;
  EXPECT_FALSE(testutil::PathExists(pwned)) << "a member named like a program ran";
}

// CTest labels: none

// clamscan's limits are lowered to 1 KB here so that a small file exceeds
// them: with --alert-exceeds-max it fails, without it it passes unread.
TEST_F(Checking, ContentBeyondTheScanLimitsFailsOnlyWithTheAlert) {
  MakeArchive(Format::kZip, "BIG.ZIP", {{"BIG.DAT", Noise(3, 5000)}});
  std::string database = scratch_.Path("clamav");
  std::string sample = "clamscan -i -d " + database + " --alert-exceeds-max @FILES@";
  ASSERT_NE(Config().find(sample), std::string::npos);

  // A short name for the signature directory keeps the longer command
  // within the 80 characters of FILE_CHK_CMD.
  std::string shortName = scratch_.Path("c");
  ASSERT_EQ(symlink(database.c_str(), shortName.c_str()), 0);
  std::string lowered =
      "clamscan -d " + shortName + " --max-filesize=1K --alert-exceeds-max @FILES@";
  ASSERT_LE(lowered.size(), 80u);
  Replace(sample, lowered);
  testutil::RunResult alerted = Kavtest("BIG.ZIP");
  EXPECT_EQ(alerted.exitCode, 4) << alerted.out;
  EXPECT_NE(alerted.out.find("Heuristics.Limits.Exceeded"), std::string::npos) << alerted.out;

  Replace(" --alert-exceeds-max @FILES@", " @FILES@");
  testutil::RunResult silent = Kavtest("BIG.ZIP");
  EXPECT_EQ(silent.exitCode, 0) << silent.out;
}

// ---- Names: DOS devices, and archives whose names would hide or escape ---------

struct NameCase {
  const char* label;
  Format format;
  std::vector<Member> members;  // built with the real tool or byte by byte
  bool raw;                     // members[0].data is the whole archive
  int exitCode;
  int files = -1;  // files counted by a passed upload
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.label;
}

// CTest labels: hostile
class Names : public RealTools, public testing::WithParamInterface<NameCase> {};

TEST_P(Names, Verdict) {
  const NameCase& c = GetParam();
  std::string name = std::string("NAMES") + Extension(c.format);
  if (c.raw) {
    PutUpload(name, c.members[0].data);
  } else {
    MakeArchive(c.format, name, c.members);
  }
  testutil::RunResult r = Kavtest(name);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
  if (c.files >= 0) {
    EXPECT_EQ(FilesCounted(r.out), c.files) << r.out;
  }
  // Nothing of the upload may land outside the node's work directory.
  EXPECT_FALSE(ContentBelow(scratch_.path(), kEscaped)) << "a member landed outside";
  EXPECT_FALSE(testutil::PathExists(up_ + "/temp1.kav"));
}

// Two central directory entries that share one local header: unzip refuses
// such overlapping entries as a zip bomb.
std::string OverlappingZip() {
  std::string data = Text("bomb", 50);
  std::string local = testutil::ZipLocalHeader("A.TXT", data);
  std::string central;
  for (const char* name : {"A.TXT", "B.TXT"}) {
    central += testutil::ZipCentralHeader(name, -1, 0, uint32_t(data.size()), Crc32(data));
  }
  return local + central + std::string("PK\x05\x06", 4) + testutil::Le16(0) + testutil::Le16(0) +
         testutil::Le16(2) + testutil::Le16(2) + testutil::Le32(uint32_t(central.size())) +
         testutil::Le32(uint32_t(local.size())) + testutil::Le16(0);
}

INSTANTIATE_TEST_SUITE_P(
    RealTools, Names,
    testing::Values(
        NameCase{"ZipConTxt", Format::kZip, {{"CON.TXT", "c\r\n"}, {"OK.TXT", "o\r\n"}}, false, 2},
        NameCase{"ArcPrnDoc", Format::kArc, {{"PRN.DOC", "p\r\n"}, {"OK.TXT", "o\r\n"}}, false, 2},
        // ARJ archives are not screened: CON.TXT comes out as a plain file.
        NameCase{
            "ArjConTxt", Format::kArj, {{"CON.TXT", "c\r\n"}, {"OK.TXT", "o\r\n"}}, false, 0, 2},
        NameCase{"ZipConsoleTxt", Format::kZip, {{"CONSOLE.TXT", "c\r\n"}}, false, 0},
        // One name in two folders: folders are kept, so both files come
        // out and both are checked and counted.
        NameCase{"ArjSameNameInTwoDirs",
                 Format::kArj,
                 {{"A/X.COM", "first\r\n"}, {"B/X.COM", "second\r\n"}},
                 false,
                 0,
                 2},
        NameCase{"ZipSameNameInTwoDirs",
                 Format::kZip,
                 {{"A/X.COM", "first\r\n"}, {"B/X.COM", "second\r\n"}},
                 false,
                 0,
                 2},
        // Two entries that end up with one name in one folder: the first
        // would never be checked, so the unpack must fail.
        NameCase{"LzhSameName",
                 Format::kLzh,
                 {{"X.COM", "first\r\n"}, {"X.COM", "second\r\n"}},
                 false,
                 3},
        NameCase{"PakSameName",
                 Format::kPak,
                 {{"X.COM", "first\r\n"}, {"X.COM", "second\r\n"}},
                 false,
                 3},
        NameCase{"ZooSameName",
                 Format::kZoo,
                 {{"X.COM", "first\r\n"}, {"X.COM", "second\r\n"}},
                 false,
                 3},
        NameCase{"ZipSameName",
                 Format::kZip,
                 {{"", testutil::StoredZip({{"X.COM", "first\r\n"}, {"X.COM", "second\r\n"}})}},
                 true,
                 3},
        NameCase{"ZipOverlappingEntries", Format::kZip, {{"", OverlappingZip()}}, true, 3},
        NameCase{"ArcSameName",
                 Format::kArc,
                 {{"", ArcBytes({{"X.COM", "first\r\n"}, {"X.COM", "second\r\n"}})}},
                 true,
                 3},
        // unar would write these two directories up, into the scratch
        // directory (a ZOO name holds at most 12 characters).
        NameCase{"ZooClimbsOut",
                 Format::kZoo,
                 {{"..\\..\\OUT.TX", kEscaped}, {"OK.TXT", "o\r\n"}},
                 false,
                 3},
        NameCase{"ZooClimbsFromASubdirectory",
                 Format::kZoo,
                 {{"OK.TXT", "o\r\n"}, {"A\\..\\..\\..\\O", kEscaped}},
                 false,
                 3},
        // A directory path is kept and the file is checked and counted.
        NameCase{"ZooSubdirectory",
                 Format::kZoo,
                 {{"SUB\\DEEP.TXT", "deep\r\n"}, {"TOP.TXT", "top\r\n"}},
                 false,
                 0,
                 2}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// CTest labels: none

// ---- GIF pictures: gifbuild -d decodes every image ---------------------------

struct GifCase {
  const char* label;
  int shape;  // 0 good, 1 image data overwritten, 2 trailer byte cut off
  bool nested;
  int exitCode;
};

void PrintTo(const GifCase& c, std::ostream* os) {
  *os << c.label;
}

class Gifs : public RealTools, public testing::WithParamInterface<GifCase> {};

TEST_P(Gifs, Verdict) {
  const GifCase& c = GetParam();
  std::string bytes = testutil::ReadFile(MakeGif("PICTURE.GIF", GifText(64, 32, 11)));
  ASSERT_EQ(bytes.substr(0, 4), "GIF8");
  if (c.shape == 1) bytes = Damaged(bytes);
  if (c.shape == 2) bytes.pop_back();
  std::string upload = "PICTURE.GIF";
  if (c.nested) {
    MakeArchive(Format::kZip, "PICTURES.ZIP", {{"PICTURE.GIF", bytes}, {"ABOUT.TXT", "a\r\n"}});
    upload = "PICTURES.ZIP";
  } else {
    PutUpload(upload, bytes);
  }
  testutil::RunResult r = Kavtest(upload);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
  EXPECT_EQ(ResultLine(), c.exitCode == 0 ? kPassed : kGifFailed);
}

INSTANTIATE_TEST_SUITE_P(
    RealTools, Gifs,
    testing::Values(GifCase{"Good", 0, false, 0}, GifCase{"DamagedImageData", 1, false, 9},
                    GifCase{"TrailerMissing", 2, false, 9}, GifCase{"GoodInZip", 0, true, 0},
                    GifCase{"DamagedInZip", 1, true, 9}),
    [](const testing::TestParamInfo<GifCase>& info) { return std::string(info.param.label); });

// ---- Age: the sample's limit is 24 months; the members date from 2020-06-15 ---

struct AgeCase {
  const char* label;
  const char* now;
  bool fast;
  int exitCode;
};

void PrintTo(const AgeCase& c, std::ostream* os) {
  *os << c.label;
}

class Age : public RealTools, public testing::WithParamInterface<AgeCase> {};

TEST_P(Age, NewestFileAgainstTheLimit) {
  const AgeCase& c = GetParam();
  MakeArchive(Format::kZip, "OLD.ZIP", TwoMembers("aged"));
  if (c.fast) Set("TEST_MODE", "FAST");
  testutil::RunResult r = Kavtest("OLD.ZIP", "UPLOAD", c.now);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
  if (c.exitCode == 7) {
    EXPECT_EQ(ResultLine(),
              "Aged archive: newest file is 25 months old (limit is 24 months). (KAV 0.91\xE1)\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    RealTools, Age,
    testing::Values(AgeCase{"AtTheLimit", "2022-06-30 12:00:00", false, 0},
                    AgeCase{"OneMonthOver", "2022-07-01 12:00:00", false, 7},
                    AgeCase{"OneMonthOverFast", "2022-07-01 12:00:00", true, 7}),
    [](const testing::TestParamInfo<AgeCase>& info) { return std::string(info.param.label); });

TEST_F(Checking, SysopTestJudgesNoAge) {
  MakeArchive(Format::kZip, "OLD.ZIP", TwoMembers("aged"));
  testutil::RunResult r = Kavtest("OLD.ZIP", "TEST", "2024-01-01 12:00:00");
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

// ---- Duplicates against the shared database -----------------------------------

using Duplicates = RealTools;

TEST_F(Duplicates, SecondCopyOfAPassedUploadFails) {
  MakeArchive(Format::kZip, "FIRST.ZIP", TwoMembers("dupe"));
  ASSERT_EQ(Kavtest("FIRST.ZIP").exitCode, 0);
  // The same files packed by another archiver.
  MakeArchive(Format::kArj, "SECOND.ARJ", TwoMembers("dupe"));
  testutil::RunResult r = Kavtest("SECOND.ARJ");
  EXPECT_EQ(r.exitCode, 5) << r.out;
  EXPECT_EQ(ResultLine(),
            "Excessive duplication: contains 100% duplicates (limit is 50%). (KAV 0.91\xE1)\n");
}

TEST_F(Duplicates, HalfKnownPassesAtTheLimit) {
  MakeArchive(Format::kZip, "FIRST.ZIP", {{"A.TXT", Text("a", 9)}, {"B.TXT", Text("b", 9)}});
  ASSERT_EQ(Kavtest("FIRST.ZIP").exitCode, 0);
  MakeArchive(Format::kLzh, "SECOND.LZH",
              {{"A.TXT", Text("a", 9)},
               {"B.TXT", Text("b", 9)},
               {"C.TXT", Text("c", 9)},
               {"D.TXT", Text("d", 9)}});
  testutil::RunResult r = Kavtest("SECOND.LZH");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Number of duplicate files found:  2  (50%)"), std::string::npos) << r.out;
}

TEST_F(Duplicates, FailedUploadAddsNothing) {
  MakeArchive(Format::kZip, "BAD.ZIP", {{"NEW.TXT", Text("new", 9)}, {"EICAR.COM", Eicar()}});
  ASSERT_EQ(Kavtest("BAD.ZIP").exitCode, 4);
  MakeArchive(Format::kZip, "AGAIN.ZIP", {{"NEW.TXT", Text("new", 9)}});
  testutil::RunResult r = Kavtest("AGAIN.ZIP");
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST_F(Duplicates, KnownGifFailsWhateverTheLimit) {
  std::string gif = testutil::ReadFile(MakeGif("FIRST.GIF", GifText(16, 8, 5)));
  ASSERT_EQ(Kavtest("FIRST.GIF").exitCode, 0);
  PutUpload("AGAIN.GIF", gif);
  Set("DUPE_LIMIT", "100");
  EXPECT_EQ(Kavtest("AGAIN.GIF").exitCode, 5);
}

}  // namespace
}  // namespace e2e
