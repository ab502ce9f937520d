// KAVID end to end: the built program on a pipe, over a table of crafted
// files and listed extensions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/dos.h"
#include "tests/testutil.h"

namespace {

using testutil::RunProgram;
using testutil::WriteFile;

const std::string kBanner = "KAVID - Archive Format Identifier - Version 0.91\xE1\n\n";

std::string Closing(int code) {
  return std::string("\nKAVID 0.91\xE1 ") + (code >= 99 ? "UN" : "") +
         "successful. Exit code: " + std::to_string(code) + "\n";
}

std::string ArchiverBlock(const std::string& ext, bool primary) {
  return "ARCHIVER\n   ARC_EXT      " + ext + "\n   ARC_PRIMARY  " + (primary ? "YES" : "NO") +
         "\n   ARC_PACK     pack @ARCHIVE@\n   ARC_UNPACK   unpack @ARCHIVE@\n"
         "   ARC_TEST     test @ARCHIVE@\n   ARC_ERR      0\n";
}

// Archivers 1 ZIP, 2 ARJ (signature formats), 3 SQZ (known by its
// extension only), 4 7Z and 5 TGZ (signature formats); no LZH archiver.
const std::string kConfig = "DISK_BUFFER 2048\n" + ArchiverBlock("ZIP", true) +
                            ArchiverBlock("ARJ", false) + ArchiverBlock("SQZ", false) +
                            ArchiverBlock("7Z", false) + ArchiverBlock("TGZ", false);

const std::string kZip = std::string("PK\x03\x04", 4) + std::string(26, '\0');
const std::string kArj = std::string("\x60\xEA", 2) + std::string(20, '\0');
const std::string kLzh = "xx-lh5-" + std::string(20, '\0');
const std::string kText = "just some text, not an archive";
const std::string k7z = std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + std::string(24, '\0');
const std::string kGzip = std::string("\x1F\x8B\x08\x00", 4) + std::string(20, '\0');

class KavIdTest : public testutil::ScratchTest {
 protected:
  void SetUp() override { ASSERT_TRUE(WriteFile(scratch_.Path("kav.cfg"), kConfig)); }

  testutil::RunResult Run(const std::vector<std::string>& args) {
    return RunProgram("kavid", args, scratch_.path());
  }
};

TEST_F(KavIdTest, ReportsThePositionOfTheMatchingExtension) {
  struct Case {
    const char* file;
    std::string content;
    std::vector<std::string> list;
    int code;
    const char* verdict;
  };
  const Case cases[] = {
      // The contents decide for the signature formats, not the name.
      {"game.arj",
       kZip,
       {"ARJ", "ZIP"},
       2,
       "File type is 'ZIP'...matched with extension #2 in list.\n"},
      {"data.bin",
       kArj,
       {"zip", "arj"},
       2,
       "File type is 'ARJ'...matched with extension #2 in list.\n"},
      {"game.zip", kZip, {"ARJ", "LZH"}, 98, "File type is 'ZIP'...no match in list.\n"},
      {"game.zip",
       kZip,
       {"zipped", "ZIP"},
       1,
       "File type is 'ZIP'...matched with extension #1 in list.\n"},
      {"game.zip",
       kZip,
       {"ZI", "ZIP"},
       2,
       "File type is 'ZIP'...matched with extension #2 in list.\n"},
      {"pic.zip",
       "GIF89a" + kText,
       {"ZIP", "GIF"},
       2,
       "File type is 'GIF'...matched with extension #2 in list.\n"},
      {"pic.gif",
       "GIF87a" + kText,
       {"gif"},
       1,
       "File type is 'GIF'...matched with extension #1 in list.\n"},
      {"pic.gif", "GIF87a" + kText, {"ZIP"}, 98, "File type is 'GIF'...no match in list.\n"},
      // Today's formats are identified by their contents as well.
      {"game.zip",
       k7z,
       {"ZIP", "7Z"},
       2,
       "File type is '7Z'...matched with extension #2 in list.\n"},
      {"src.tar.gz",
       kGzip,
       {"TAR", "GZ", "TGZ"},
       3,
       "File type is 'TGZ'...matched with extension #3 in list.\n"},
      // Extension-only archiver: its name decides whatever the contents.
      {"pack.sqz",
       kZip,
       {"ZIP", "SQZ"},
       2,
       "File type is 'SQZ'...matched with extension #2 in list.\n"},
      // Not identified: the file's own extension is matched by name.
      {"notes.doc",
       kText,
       {"ZIP", "doc"},
       2,
       "Unknown archiving format...matched with extension #2 in list.\n"},
      {"old.lzh",
       kLzh,
       {"LZH"},
       1,
       "Unknown archiving format...matched with extension #1 in list.\n"},
      {"notes.doc", kText, {"ZIP"}, 98, "Unknown archiving format...no match in list.\n"},
      {"readme", kText, {"README", "ZIP"}, 98, "Unknown archiving format...no match in list.\n"},
      {"notes.v2.doc",
       kText,
       {"V2", "DOC"},
       2,
       "Unknown archiving format...matched with extension #2 in list.\n"},
      {"notes..document",
       kText,
       {"DOC"},
       1,
       "Unknown archiving format...matched with extension #1 in list.\n"},
      // A file named KAVID.EXE is never examined.
      {"KAVID.EXE",
       kZip,
       {"ZIP", "EXE"},
       2,
       "Unknown archiving format...matched with extension #2 in list.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + std::string(" ") + c.list[0]);
    ASSERT_TRUE(WriteFile(scratch_.Path(c.file), c.content));
    std::vector<std::string> args = {"kav.cfg", c.file};
    args.insert(args.end(), c.list.begin(), c.list.end());
    testutil::RunResult run = Run(args);
    EXPECT_EQ(c.code, run.exitCode);
    std::string shown = c.file;
    std::string listed;
    for (char& ch : shown) ch = char(toupper(ch));
    for (std::string ext : c.list) {
      for (char& ch : ext) ch = char(toupper(ch));
      listed += ext + " ";
    }
    EXPECT_EQ(kBanner + "   Identifying file:  " + shown + "\n   Extension list:    " + listed +
                  "\n\n" + c.verdict + Closing(c.code),
              run.out);
  }
}

// The name fallback counts only with an archiver configured, and never for
// the extension of an extension-only archiver 1; other archivers are not
// consulted. An EXE without self-extractor marks reaches the fallback even
// when an extension-only archiver has the extension "EXE".
TEST_F(KavIdTest, NameFallbackDependsOnArchiverOneOnly) {
  struct Case {
    const char* what;
    std::string config;
    int code;
  };
  const Case cases[] = {
      {"no archiver at all", "DISK_BUFFER 2048\n", 98},
      {"archiver 1 extension-only EXE", ArchiverBlock("EXE", true) + ArchiverBlock("ZIP", false),
       98},
      {"archiver 2 extension-only EXE", ArchiverBlock("ZIP", true) + ArchiverBlock("EXE", false),
       2},
      {"archiver 1 with a signature", ArchiverBlock("ZIP", true), 2},
  };
  ASSERT_TRUE(WriteFile(scratch_.Path("setup.exe"), "MZ" + kText));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(scratch_.Path("other.cfg"), c.config));
    testutil::RunResult run = Run({"other.cfg", "setup.exe", "ZIP", "EXE"});
    EXPECT_EQ(c.code, run.exitCode);
    EXPECT_NE(std::string::npos, run.out.find("Unknown archiving format...")) << run.out;
  }
}

TEST_F(KavIdTest, StartUpErrorsAndTheirOrder) {
  ASSERT_TRUE(WriteFile(scratch_.Path("game.zip"), kZip));
  ASSERT_TRUE(WriteFile(scratch_.Path("bad.cfg"),
                        "PROC_EXT A\nPROC_EXT B\nPROC_EXT C\n"
                        "PROC_EXT D\nPROC_EXT E\nPROC_EXT F\n"
                        "PROC_EXT G\nPROC_EXT H\nPROC_EXT I\n"
                        "PROC_EXT J\nPROC_EXT K\n"));
  ASSERT_TRUE(WriteFile(scratch_.Path("buffer.cfg"), "DISK_BUFFER 100\n"));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{"missing.cfg", "game.zip", "zip"},
       102,
       "ERROR: Configuration file 'MISSING.CFG' not found.\n"},
      {{"bad.cfg", "game.zip", "zip"}, 103, "ERROR: Invalid configuration file format.\n"},
      {{"buffer.cfg", "game.zip", "zip"}, 108, "ERROR: Invalid disk buffer size '100'.\n"},
      // The configuration is read before the file is looked for.
      {{"missing.cfg", "gone.zip", "zip"},
       102,
       "ERROR: Configuration file 'MISSING.CFG' not found.\n"},
      {{"kav.cfg", "gone.zip", "zip"}, 115, "ERROR: Invalid filename 'GONE.ZIP'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    testutil::RunResult run = Run(c.args);
    EXPECT_EQ(c.code, run.exitCode);
    EXPECT_EQ(kBanner + c.message + Closing(c.code), run.out);
  }
}

TEST_F(KavIdTest, FewerThanThreeArgumentsShowTheUsage) {
  const std::string usage =
      "   Command-line syntax:\n\n"
      "   KAVID config.ext archive.ext ext [ext] [ext] ...\n\n"
      "   where:\n"
      "      'config.ext':\n"
      "         complete path/filename of the configuration file.\n"
      "      'archive.ext':\n"
      "         complete path/filename of the archive to be tested.\n"
      "      'ext':\n"
      "         extension(s) for which the archive will be tested. A minimum of\n"
      "         one extension must be defined, others may be added if desired.\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"kav.cfg", "game.zip"}, std::vector<std::string>{}}) {
    testutil::RunResult run = Run(args);
    EXPECT_EQ(99, run.exitCode);
    EXPECT_EQ(kBanner + usage + Closing(99), run.out);
  }
}

// Configuration results other than 200, 201 and 206 do not stop KAVID: it
// goes on with what was read before the offending line.
TEST_F(KavIdTest, OtherConfigurationResultsAreNotErrors) {
  ASSERT_TRUE(WriteFile(scratch_.Path("game.bin"), kZip));
  struct Case {
    const char* what;
    std::string config;
    int code;
  };
  const Case cases[] = {
      {"no primary archiver (205)", ArchiverBlock("ARJ", false) + ArchiverBlock("ZIP", false), 1},
      {"bad checker block (202) after the archivers",
       ArchiverBlock("ZIP", true) + "FILE_CHECKER\n   BOGUS 1\n   FILE_CHK_ERR 0\n", 1},
      // The ZIP archiver behind the bad block is never read: the ZIP
      // signature finds no archiver and the name ".BIN" matches nothing.
      {"bad checker block (202) before the ZIP archiver",
       ArchiverBlock("ARJ", true) + "FILE_CHECKER\n   BOGUS 1\n   FILE_CHK_ERR 0\n" +
           ArchiverBlock("ZIP", false),
       98},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(scratch_.Path("other.cfg"), c.config));
    EXPECT_EQ(c.code, Run({"other.cfg", "game.bin", "ZIP", "ARJ"}).exitCode);
  }
}

// A file held open by another process cannot be examined: that is not an
// error, the file is only not identified and its name decides.
TEST_F(KavIdTest, FileHeldByAnotherProcessFallsBackToItsName) {
  ASSERT_TRUE(WriteFile(scratch_.Path("game.arj"), kZip));
  int held = DosOpen(scratch_.Path("game.arj").c_str(), kDosRead, kDenyReadWrite);
  ASSERT_GE(held, 0);
  testutil::RunResult run = Run({"kav.cfg", "game.arj", "ZIP", "ARJ"});
  DosClose(held);
  EXPECT_EQ(2, run.exitCode);
  EXPECT_NE(std::string::npos,
            run.out.find("Unknown archiving format...matched with extension #2 in list.\n"))
      << run.out;
}

}  // namespace
