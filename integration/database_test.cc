// kavdb adding a directory of real archives, and kavid naming each format,
// with the sample configuration and the real tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "integration/realtools.h"
#include "tests/crcdbfiles.h"

namespace e2e {
namespace {

using KavdbAddition = RealTools;

// Every member of every format, unpacked by its archiver where kavdb cannot
// read the archive's own headers (LZH, ARC, PAK, ZOO), becomes one permanent
// record; the GIF picture one record of its own; the text file none.
TEST_F(KavdbAddition, RecordsEveryMemberOfEveryFormat) {
  std::vector<std::string> contents;
  auto member = [&](const std::string& name, const std::string& seed) {
    contents.push_back(Text(seed, 12));
    return Member{name, contents.back()};
  };
  MakeArchive(Format::kZip, "FILES.ZIP", {member("A.TXT", "zip a"), member("B.TXT", "zip b")});
  MakeArchive(Format::kArj, "FILES.ARJ", {member("C.TXT", "arj c"), member("D.TXT", "arj d")});
  MakeArchive(Format::kLzh, "FILES.LZH", {member("E.TXT", "lzh e")});
  MakeArchive(Format::kArc, "FILES.ARC", {member("F.TXT", "arc f")});
  MakeArchive(Format::kPak, "FILES.PAK", {member("G.TXT", "pak g")});
  MakeArchive(Format::kZoo, "FILES.ZOO", {member("H.TXT", "zoo h")});
  contents.push_back(testutil::ReadFile(MakeGif("PICTURE.GIF", GifText(16, 8, 3))));
  PutUpload("NOTES.TXT", Text("not an archive", 3));

  testutil::RunResult db = testutil::RunProgram("kavdb", {"kav.cfg", "add:../up/"}, node_);
  ASSERT_EQ(db.exitCode, 0) << db.out;
  EXPECT_NE(db.out.find("ERROR: Unknown archive format: 'NOTES.TXT'."), std::string::npos)
      << db.out;

  std::vector<uint32_t> expected;
  for (const std::string& c : contents) expected.push_back(Crc32(c));
  std::sort(expected.begin(), expected.end());

  bool magicOk = false;
  size_t partial = 0;
  std::vector<CrcRecord> records = testutil::ReadMainDb(node_ + "/kavcrc.db", &partial, &magicOk);
  ASSERT_TRUE(magicOk);
  EXPECT_EQ(partial, 0u);
  std::vector<uint32_t> crcs;
  for (const CrcRecord& r : records) {
    crcs.push_back(r.crc);
    EXPECT_EQ(r.flags, 0) << std::hex << r.crc;
  }
  EXPECT_EQ(crcs, expected);
  std::string index = testutil::ReadFile(node_ + "/kavcrc.idx");
  ASSERT_EQ(index.size(), 1040u);
  EXPECT_EQ(index.substr(0, 4), "DB01");
  // Nothing of the unpacking is left in the added directory.
  EXPECT_FALSE(testutil::PathExists(up_ + "/temp.kav"));

  // kavtest now knows the members that only an unpacker could reach.
  MakeArchive(Format::kZip, "UPLOAD.ZIP",
              {{"E.TXT", Text("lzh e", 12)}, {"H.TXT", Text("zoo h", 12)}, {"NEW.TXT", "new\r\n"}});
  testutil::RunResult r = Kavtest("UPLOAD.ZIP");
  EXPECT_EQ(r.exitCode, 5) << r.out;
  EXPECT_NE(r.out.find("Number of duplicate files found:  2  (66%)"), std::string::npos) << r.out;
}

// An upload's provisional records count until the next compile drops them.
TEST_F(KavdbAddition, CompileDropsTheTestersProvisionalRecords) {
  MakeArchive(Format::kZip, "FIRST.ZIP", {{"A.TXT", Text("provisional", 9)}});
  ASSERT_EQ(Kavtest("FIRST.ZIP").exitCode, 0);
  MakeArchive(Format::kZip, "AGAIN.ZIP", {{"A.TXT", Text("provisional", 9)}});
  ASSERT_EQ(Kavtest("AGAIN.ZIP").exitCode, 5);

  testutil::RunResult db = testutil::RunProgram("kavdb", {"kav.cfg", "compile"}, node_);
  ASSERT_EQ(db.exitCode, 0) << db.out;
  EXPECT_TRUE(testutil::ReadMainDb(node_ + "/kavcrc.db").empty());
  EXPECT_EQ(Kavtest("AGAIN.ZIP").exitCode, 0);
}

// ---- kavid ----------------------------------------------------------------------

using Kavid = RealTools;

TEST_F(Kavid, NamesEachFormatByItsPositionInTheList) {
  const std::vector<std::string> list = {"ZIP", "ARJ", "LZH", "ARC", "PAK", "ZOO",
                                         "GIF", "7Z",  "RAR", "TGZ", "TXZ"};
  struct Case {
    std::string file;
    int exitCode;
  };
  std::vector<Case> cases;
  for (Format f : kSampleFormats) {
    // Named .DAT: the contents decide, not the name.
    int position = int(std::find(list.begin(), list.end(), FormatName(f)) - list.begin()) + 1;
    std::string name = "FORMAT" + std::to_string(position) + ".DAT";
    MakeArchive(f, name, {{"ONE.TXT", Text(name, 4)}});
    cases.push_back({name, position});
  }
  MakeGif("PICTURE.DAT", GifText(8, 4, 1));
  cases.push_back({"PICTURE.DAT", 7});
  PutUpload("NOTES.DAT", Text("plain", 2));
  cases.push_back({"NOTES.DAT", 98});
  WriteConfig();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = {"kav.cfg", "../up/" + c.file};
    args.insert(args.end(), list.begin(), list.end());
    testutil::RunResult r = testutil::RunProgram("kavid", args, node_);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
  }
}

}  // namespace
}  // namespace e2e
