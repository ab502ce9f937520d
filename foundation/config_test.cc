/*
 * Tests ReadConfig and ParseNumber by writing configuration text to a scratch file and reading it
 * back through ConfigTest::Read. Two table-driven suites check result codes (ConfigResultTest) and
 * single int16_t fields reached by member pointer (ConfigFieldTest). Plain tests check stored
 * text, blocks, commands, INFO_FORMAT and text file forms. A replaced read call produces a read
 * error, and child processes holding a lock or an open handle produce the sharing cases.
 * ReadConfig clears config_ on each call, so every check sees only the last file read.
 */
#include "foundation/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"
#include "tests/syscalls.h"
#include "tests/testutil.h"

namespace {

// An ARCHIVER block marked primary: the least a file needs to read as 0.
const std::string kPrimary =
    "ARCHIVER\n"
    "   ARC_EXT      ZIP\n"
    "   ARC_PRIMARY  YES\n"
    "   ARC_PACK     zip -q @ARCHIVE@ @FILES@\n"
    "   ARC_UNPACK   unzip -o @ARCHIVE@\n"
    "   ARC_TEST     unzip -t @ARCHIVE@\n"
    "   ARC_ERR      0\n";

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The six lines a UL_DIR block needs. The values (paths a and c, lists b and d, headers 1 and 2)
// are the ones BlocksAreNumberedInFileOrder checks.
std::string UlDirBlock() {
  return "UL_DIR\n SOURCE_PATH a\n SOURCE_LIST b\n SOURCE_HDR 1\n DEST_PATH c\n DEST_LIST d\n"
         " DEST_HDR 2\n";
}

// `kind` is FILE or GIF. CheckerBlock("FILE", "chk") gives "FILE_CHECKER\n FILE_CHK_CMD chk\n
// FILE_CHK_ERR 0\n": a header and the two lines ReadBlock reads for a checker.
std::string CheckerBlock(const std::string& kind, const std::string& command) {
  return kind + "_CHECKER\n " + kind + "_CHK_CMD " + command + "\n " + kind + "_CHK_ERR 0\n";
}

// An ARJ archiver block whose sixth line is `line`.
std::string ArchiverWith(const std::string& line) {
  // The five fixed lines and `line` are the six lines ReadBlock reads. None of them marks the
  // block primary, so a file of only these blocks reads as 205. A `line` repeating a keyword
  // replaces the earlier value, which is how ArcExtAndKnownSignature swaps out ARJ.
  return "ARCHIVER\n ARC_EXT ARJ\n ARC_PACK p\n ARC_UNPACK u\n ARC_TEST t\n ARC_ERR 0\n" + line +
         "\n";
}

std::string Archiver() {
  // The repeated ARC_ERR only fills the sixth line, giving a complete block that is not primary.
  return ArchiverWith(" ARC_ERR 1");
}

class ConfigTest : public testutil::ScratchTest {
 protected:
  // Overwrites kav.cfg in the scratch directory on each call. Returns ReadConfig's code; config_
  // then holds whatever was stored before the line that gave a fault.
  int16_t Read(const std::string& text) {
    std::string path = scratch_.Path("kav.cfg");
    EXPECT_TRUE(testutil::WriteFile(path, text));
    return ReadConfig(path.c_str(), &config_);
  }

  Config config_{};
};

// ---- Result codes -------------------------------------------------------------

struct ResultCase {
  // Becomes the test's name, so it must be unique and made of letters, digits and underscores.
  const char* name;
  std::string text;
  int16_t result;
};

class ConfigResultTest : public ConfigTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ConfigResultTest, ReturnsItsCode) {
  EXPECT_EQ(GetParam().result, Read(GetParam().text));
}

// Codes are 0 ok, 200 cannot open or read, 201 bad block, 202 bad checker, 203 archiver words, 204
// INFO_FORMAT pieces, 205 no primary and 206 DISK_BUFFER. An empty file reads without fault but
// has no primary, so it gives 205. Keywords are upper-cased only outside blocks, so "archiver"
// opens a block but "arc_primary" inside one is refused. TenArchivers is kPrimary plus nine more
// blocks.
const ResultCase kResultCases[] = {
    {"EmptyFile", "", 205},
    {"OnlyPrimary", kPrimary, 0},
    {"ArchiversNoneMarkedPrimary", ArchiverWith(" ARC_PRIMARY N") + Archiver() + "LOG_FILE x\n",
     205},
    {"UnknownKeywordOutsideBlockIgnored", "FOO bar\n" + kPrimary, 0},
    {"CommentsAndBlankLinesOutsideBlocks", "; remark\n\n  \t \n   ;indented remark\n" + kPrimary,
     0},
    // Blocks.
    {"UlDirOtherKeyword", kPrimary + "UL_DIR\n SOURCE_PATH a\n ARC_EXT ZIP\n", 201},
    {"UlDirBlankLineInside", kPrimary + "UL_DIR\n SOURCE_PATH a\n\n", 201},
    {"UlDirCutShort", kPrimary + "UL_DIR\n SOURCE_PATH a\n SOURCE_LIST b\n", 201},
    {"ArchiverLowerCaseKeywordInside",
     "ARCHIVER\n ARC_EXT ZIP\n arc_primary Y\n ARC_PACK p\n ARC_UNPACK u\n ARC_TEST t\n", 201},
    {"ArchiverCommentInside", kPrimary + "ARCHIVER\n ARC_EXT ARJ\n ; remark\n", 201},
    {"ArchiverCutShort", kPrimary + "ARCHIVER\n ARC_EXT ARJ\n ARC_ERR 0\n", 201},
    {"ArchiverHoldsAnotherBlock", kPrimary + "ARCHIVER\n ARC_EXT ARJ\n ARCHIVER\n", 201},
    {"FileCheckerLowerCaseKeywordInside", kPrimary + "FILE_CHECKER\n file_chk_cmd x\n", 202},
    {"FileCheckerGifKeyword", kPrimary + "FILE_CHECKER\n GIF_CHK_CMD x\n FILE_CHK_ERR 0\n", 202},
    {"FileCheckerCutShort", kPrimary + "FILE_CHECKER\n FILE_CHK_CMD x\n", 202},
    {"GifCheckerBlankLineInside", kPrimary + "GIF_CHECKER\n GIF_CHK_CMD x\n\n", 202},
    {"GifCheckerCommentInside", kPrimary + "GIF_CHECKER\n;GIF_CHK_CMD x\n GIF_CHK_ERR 0\n", 202},
    {"LowerCaseBlockKeywordOutside",
     "archiver\n ARC_EXT ZIP\n ARC_PRIMARY Y\n ARC_PACK p\n ARC_UNPACK u\n ARC_TEST t\n"
     " ARC_ERR 0\n",
     0},
    // Capacities: the 10th is kept, the 11th refused (5th and 6th checkers).
    {"TenProcExt", Repeat("PROC_EXT TXT\n", 10) + kPrimary, 0},
    {"ElevenProcExt", Repeat("PROC_EXT TXT\n", 11) + kPrimary, 201},
    {"TenArchivers", kPrimary + Repeat(Archiver(), 9), 0},
    {"ElevenArchivers", kPrimary + Repeat(Archiver(), 10), 201},
    {"TenUlDirs", kPrimary + Repeat(UlDirBlock(), 10), 0},
    {"ElevenUlDirs", kPrimary + Repeat(UlDirBlock(), 11), 201},
    {"FiveFileCheckers", kPrimary + Repeat(CheckerBlock("FILE", "chk"), 5), 0},
    {"SixFileCheckers", kPrimary + Repeat(CheckerBlock("FILE", "chk"), 6), 202},
    {"SixGifCheckers", kPrimary + Repeat(CheckerBlock("GIF", "chk"), 6), 202},
    // Command words: the program word and 9 more are accepted, a tenth refused.
    {"CheckerNineArguments", kPrimary + CheckerBlock("FILE", "chk 1 2 3 4 5 6 7 8 9"), 0},
    {"CheckerTenArguments", kPrimary + CheckerBlock("FILE", "chk 1 2 3 4 5 6 7 8 9 10"), 202},
    {"GifCheckerTenArguments", kPrimary + CheckerBlock("GIF", "chk 1 2  3 4 5 6 7 8 9 10"), 202},
    {"CheckerTabsJoinWords", kPrimary + CheckerBlock("FILE", "chk 1\t2\t3\t4\t5\t6\t7\t8\t9\t10"),
     0},
    {"ArchiverPackTenArguments", kPrimary + ArchiverWith(" ARC_PACK a 1 2 3 4 5 6 7 8 9 10"), 203},
    {"ArchiverUnpackTenArguments", kPrimary + ArchiverWith(" ARC_UNPACK a 1 2 3 4 5 6 7 8 9 10"),
     203},
    {"ArchiverTestTenArguments", kPrimary + ArchiverWith(" ARC_TEST a 1 2 3 4 5 6 7 8 9 10"), 203},
    {"ArchiverNineArgumentsDoubleSpaces",
     kPrimary + "ARCHIVER\n ARC_EXT ARJ\n ARC_PACK a  1  2  3  4  5  6  7  8  9\n"
                " ARC_UNPACK u\n ARC_TEST t\n ARC_ERR 0\n ARC_PRIMARY N\n",
     0},
    // INFO_FORMAT pieces.
    {"InfoFormatTenPieces", "INFO_FORMAT 1@2@3@4@5@6@7@8@9@10\n" + kPrimary, 0},
    {"InfoFormatElevenPieces", "INFO_FORMAT 1@2@3@4@5@6@7@8@9@10@11\n" + kPrimary, 204},
    {"InfoFormatRunsAreOneSeparator", "INFO_FORMAT @1@@2@@@3@4@5@6@7@8@9@10\n" + kPrimary, 0},
    // The line end after a final "@" is a piece of its own.
    {"InfoFormatTrailingAtLeavesLineEndPiece", "INFO_FORMAT 1@2@3@4@5@6@7@8@9@10@\n" + kPrimary,
     204},
    // DISK_BUFFER limits.
    {"DiskBuffer2047", "DISK_BUFFER 2047\n" + kPrimary, 206},
    {"DiskBuffer2048", "DISK_BUFFER 2048\n" + kPrimary, 0},
    {"DiskBuffer16384", "DISK_BUFFER 16384\n" + kPrimary, 0},
    {"DiskBuffer16385", "DISK_BUFFER 16385\n" + kPrimary, 206},
    {"DiskBufferMinusOne", "DISK_BUFFER -1\n" + kPrimary, 206},
    {"DiskBufferBeyond16Bits", "DISK_BUFFER 69632\n" + kPrimary, 206},
    {"DiskBufferFollowedByText", "DISK_BUFFER 4096 bytes\n" + kPrimary, 0},
    // Text file forms.
    {"CrLfLineEnds",
     "LOG_FILE a\r\nARCHIVER\r\n ARC_EXT ZIP\r\n ARC_PRIMARY Y\r\n ARC_PACK p\r\n"
     " ARC_UNPACK u\r\n ARC_TEST t\r\n ARC_ERR 0\r\n",
     0},
    {"EndOfFileByteEndsTheFile", "LOG_FILE a\n\x1A" + kPrimary, 205},
    {"BlockCutShortByEndOfFileByte", "ARCHIVER\n ARC_EXT ZIP\n ARC_PRIMARY Y\n\x1A ARC_PACK p\n",
     201},
    {"FinalBlockLineWithoutLineEnd",
     "ARCHIVER\n ARC_EXT ZIP\n ARC_PRIMARY Y\n ARC_PACK p\n ARC_UNPACK u\n ARC_TEST t\n ARC_ERR 0",
     0},
    {"LongCommentIgnored", ";" + std::string(400, 'x') + "\n" + kPrimary, 0},
};

INSTANTIATE_TEST_SUITE_P(Files, ConfigResultTest, ::testing::ValuesIn(kResultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, MissingFileGives200AndStoresNoDefaults) {
  // DosOpen fails before StoreDefaults runs, so only the clearing memset has happened: DISK_BUFFER
  // is 0, not 4096.
  EXPECT_EQ(200, ReadConfig(scratch_.Path("none.cfg").c_str(), &config_));
  EXPECT_EQ(0, config_.DISK_BUFFER);
  EXPECT_EQ(0, config_.DUPE_LIMIT);
}

TEST_F(ConfigTest, ReadingStopsAtTheLineThatGivesACode) {
  // DISK_BUFFER 100 is stored and then returns 206. The second LOG_FILE and kPrimary are never
  // read, so LOG_FILE keeps "first" and no archiver is counted.
  EXPECT_EQ(206,
            Read("LOG_FILE first\nAGE_LIMIT 3\nDISK_BUFFER 100\nLOG_FILE second\n" + kPrimary));
  EXPECT_STREQ("first", config_.LOG_FILE);
  EXPECT_EQ(3, config_.AGE_LIMIT);
  EXPECT_EQ(100, config_.DISK_BUFFER);
  EXPECT_EQ(0, config_.archiverCount);
}

TEST_F(ConfigTest, CheckerWithTooManyWordsKeepsTheSettingsBeforeIt) {
  // StoreCommand counts the checker block and fills nine argument words before the tenth returns
  // 202. LOG_FILE late comes after that line and is never read.
  EXPECT_EQ(202, Read(kPrimary + "DUPE_CHK Y\n" + CheckerBlock("FILE", "c 1 2 3 4 5 6 7 8 9 10") +
                      "LOG_FILE late\n"));
  EXPECT_EQ(1, config_.primaryArchiver);
  EXPECT_EQ(1, config_.DUPE_CHK);
  EXPECT_STREQ("", config_.LOG_FILE);
  EXPECT_EQ(1, config_.fileCheckerCount);
  EXPECT_EQ(9, config_.FILE_CHECKER[0].CHK_CMD.argCount);
}

// StoreDiskBuffer first keeps the number in range and then checks it. -1 is cast to 65535, 16385
// is kept, 69632 is held at 65535, and "4096 bytes" parses as 4096 because ParseNumber stops at
// the space.
TEST_F(ConfigTest, DiskBufferIsShownAsItsUnsigned16BitValue) {
  EXPECT_EQ(206, Read("DISK_BUFFER -1\n"));
  EXPECT_EQ(65535u, config_.DISK_BUFFER);
  EXPECT_EQ(206, Read("DISK_BUFFER 16385\n"));
  EXPECT_EQ(16385u, config_.DISK_BUFFER);
  // Beyond 16 bits the value is held at the largest one, not wrapped into
  // range (69632 would wrap to 4096).
  EXPECT_EQ(206, Read("DISK_BUFFER 69632\n"));
  EXPECT_EQ(65535u, config_.DISK_BUFFER);
  EXPECT_EQ(0, Read("DISK_BUFFER  4096 bytes\n" + kPrimary));
  EXPECT_EQ(4096u, config_.DISK_BUFFER);
}

// ---- Defaults and value types ----------------------------------------------------

TEST_F(ConfigTest, DefaultsAreStoredBeforeTheFirstLine) {
  // kPrimary sets no flag or number, so each value here is either the memset zero or one of
  // StoreDefaults' values.
  ASSERT_EQ(0, Read(kPrimary));
  EXPECT_EQ(1, config_.ERR_DISP);
  EXPECT_EQ(1, config_.VIRUS_DISP);
  EXPECT_EQ(0, config_.INT_DESC);
  EXPECT_EQ(4096u, config_.DISK_BUFFER);
  EXPECT_STREQ("", config_.LOG_FILE);
  EXPECT_EQ(0, config_.LOG_MODE);
  EXPECT_EQ(1, config_.SCREEN_ARC);
  EXPECT_EQ(0, config_.AGE_CHK);
  EXPECT_EQ(1, config_.KEEP_AV);
  EXPECT_EQ(1, config_.KEEP_ENV);
  EXPECT_EQ(1, config_.TEST_MODE);
  EXPECT_EQ(0, config_.TEST_LIMIT);
  EXPECT_EQ(0, config_.DUPE_CHK);
  EXPECT_EQ(50, config_.DUPE_LIMIT);
  EXPECT_EQ(0, config_.procExtCount);
  EXPECT_EQ(1, config_.archiverCount);
  EXPECT_EQ(1, config_.primaryArchiver);
}

struct FieldCase {
  const char* name;
  std::string lines;
  // Only int16_t fields fit this pointer; DISK_BUFFER, being uint16_t, is checked in its own test.
  int16_t Config::*field;
  int expected;
};

class ConfigFieldTest : public ConfigTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(ConfigFieldTest, StoresTheValue) {
  // Appending kPrimary makes each case's file read as 0, so a failed read stops the case before
  // the field is compared.
  ASSERT_EQ(0, Read(GetParam().lines + "\n" + kPrimary));
  EXPECT_EQ(GetParam().expected, config_.*(GetParam().field));
}

// StoreFlag changes a field only when the value's first character is the flag's letter. TEST_MODE
// F then N therefore stays 0, because N is not F, and DUPE_CHK yes then no stays 1. An empty value
// leaves the default. AGE_LIMIT 70000 parses to 70000, and Clamp16 holds it at 32767.
const FieldCase kFieldCases[] = {
    // Flags look at the first character only and never move back.
    {"LogModeWithoutValue", "LOG_MODE", &Config::LOG_MODE, 0},
    {"LogModeOtherLetter", "LOG_MODE  normal", &Config::LOG_MODE, 0},
    {"LogModeLowerCaseV", "LOG_MODE v", &Config::LOG_MODE, 1},
    {"LogModeVerbose", "LOG_MODE VERBOSE", &Config::LOG_MODE, 1},
    {"FlagNeverMovesBack", "TEST_MODE F\nTEST_MODE N", &Config::TEST_MODE, 0},
    {"FlagNeverMovesBackToZero", "DUPE_CHK yes\nDUPE_CHK no", &Config::DUPE_CHK, 1},
    {"ScreenArcNo", "SCREEN_ARC no", &Config::SCREEN_ARC, 0},
    {"ScreenArcYesKeepsDefault", "SCREEN_ARC YES", &Config::SCREEN_ARC, 1},
    {"ErrDispD", "ERR_DISP d", &Config::ERR_DISP, 0},
    {"VirusDispD", "VIRUS_DISP DISABLE", &Config::VIRUS_DISP, 0},
    {"KeepAvN", "KEEP_AV N", &Config::KEEP_AV, 0},
    {"KeepEnvN", "KEEP_ENV n", &Config::KEEP_ENV, 0},
    {"AgeChkY", "AGE_CHK Y", &Config::AGE_CHK, 1},
    {"IntDescY", "INT_DESC y", &Config::INT_DESC, 1},
    {"ArcCvtY", "ARC_CVT Y", &Config::ARC_CVT, 1},
    {"ArcNestCvtY", "ARC_NEST_CVT Y", &Config::ARC_NEST_CVT, 1},
    {"SfxCvtY", "SFX_CVT Y", &Config::SFX_CVT, 1},
    {"InfoLineY", "INFO_LINE Y", &Config::INFO_LINE, 1},
    {"AdsChkY", "ADS_CHK Y", &Config::ADS_CHK, 1},
    {"LowerCaseKeywordOutsideBlock", "dupe_chk Y", &Config::DUPE_CHK, 1},
    {"TabsAroundKeyword", "\tAGE_CHK\t\tY", &Config::AGE_CHK, 1},
    // Numbers: blanks, a sign, digits up to the first other character.
    {"NumberPlain", "AGE_LIMIT 60", &Config::AGE_LIMIT, 60},
    {"NumberNegativeThenText", "AGE_LIMIT -12months", &Config::AGE_LIMIT, -12},
    {"NumberPlusSign", "DUPE_LIMIT +7", &Config::DUPE_LIMIT, 7},
    {"NumberWithoutDigits", "DUPE_LIMIT none", &Config::DUPE_LIMIT, 0},
    {"NumberEmpty", "DUPE_LIMIT", &Config::DUPE_LIMIT, 0},
    {"NumberLaterLineReplaces", "DUPE_LIMIT 10\nDUPE_LIMIT 20", &Config::DUPE_LIMIT, 20},
    {"NumberBeyond16BitsHeld", "AGE_LIMIT 70000", &Config::AGE_LIMIT, 32767},
    {"InfoIndent", "INFO_INDENT 4", &Config::INFO_INDENT, 4},
};

INSTANTIATE_TEST_SUITE_P(Values, ConfigFieldTest, ::testing::ValuesIn(kFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, TestLimitIsKilobytes) {
  ASSERT_EQ(0, Read("TEST_LIMIT 100\n" + kPrimary));
  // 100 kilobytes times 1024 gives 102400.
  EXPECT_EQ(102400, config_.TEST_LIMIT);
  ASSERT_EQ(0, Read("TEST_LIMIT 99999999\n" + kPrimary));
  // 99999999 times 1024 is about 1.02e11 and is computed in 64 bits, then held at INT32_MAX.
  EXPECT_EQ(INT32_MAX, config_.TEST_LIMIT);  // held, not wrapped negative
}

TEST_F(ConfigTest, TextValuesAreCutTo40Characters) {
  std::string fortyFive = "0123456789012345678901234567890123456789abcde";
  // A ';' starts a comment only as a keyword, so "; remark" after WORK_DIR stays in its value. The
  // lower-case log_file is upper-cased and replaces LOG_FILE with the same 40 characters. The
  // 300-character DUPE_IDX is cut by strnlen to 40.
  ASSERT_EQ(0, Read("LOG_FILE " + fortyFive + "\nWORK_DIR c:\\work ; remark\nDUPE_DB db  \n" +
                    "DUPE_IDX " + std::string(300, 'i') + "\nADS_DB x\nlog_file\t" + fortyFive +
                    "\n" + kPrimary));
  EXPECT_STREQ(fortyFive.substr(0, 40).c_str(), config_.LOG_FILE);
  EXPECT_STREQ("c:\\work ; remark", config_.WORK_DIR);
  EXPECT_STREQ("db  ", config_.DUPE_DB);  // blanks at the end are part of the value
  EXPECT_EQ(std::string(40, 'i'), config_.DUPE_IDX);
  EXPECT_STREQ("x", config_.ADS_DB);
}

TEST_F(ConfigTest, ProcExtIsUpperCasedAndCutTo3) {
  // StoreExtension cuts to three characters before upper-casing, so abcd becomes ABC.
  ASSERT_EQ(0, Read("PROC_EXT txt\nPROC_EXT abcd\nPROC_EXT Z\n" + kPrimary));
  ASSERT_EQ(3, config_.procExtCount);
  EXPECT_STREQ("TXT", config_.PROC_EXT[0]);
  EXPECT_STREQ("ABC", config_.PROC_EXT[1]);
  EXPECT_STREQ("Z", config_.PROC_EXT[2]);
}

TEST_F(ConfigTest, TenthProcExtIsStoredEleventhRefused) {
  // Nine PROC_EXT a lines and one PROC_EXT j fill all ten slots; j lands in slot 9 as J.
  ASSERT_EQ(0, Read(Repeat("PROC_EXT a\n", 9) + "PROC_EXT j\n" + kPrimary));
  EXPECT_EQ(10, config_.procExtCount);
  EXPECT_STREQ("J", config_.PROC_EXT[9]);
  // StoreProcExt checks the count before incrementing it, so the eleventh line returns 201 and the
  // count stays at 10.
  EXPECT_EQ(201, Read(Repeat("PROC_EXT a\n", 11)));
  EXPECT_EQ(10, config_.procExtCount);  // the table never overflows
}

// ---- Blocks -------------------------------------------------------------------

TEST_F(ConfigTest, ArchiverBlockInAnyOrderAndIndentation) {
  // Lines inside a block are matched by keyword, not by position, and SplitLine skips any spaces
  // or tabs before them. ARC_EXT arj becomes ARJ, a signature format. ARC_UNPACK splits into the
  // program arj and three argument words.
  ASSERT_EQ(0, Read("ARCHIVER\n"
                    "ARC_ERR 7\n"
                    "\t\tARC_TEST  arj t @ARCHIVE@\n"
                    "      ARC_UNPACK arj e -y @ARCHIVE@\n"
                    "  ARC_PRIMARY y\n"
                    "ARC_PACK arj a @ARCHIVE@ @FILES@\n"
                    " ARC_EXT arj\n"));
  const ArchiverEntry& a = config_.ARCHIVER[0];
  EXPECT_STREQ("ARJ", a.ARC_EXT);
  EXPECT_EQ(1, a.knownSignature);
  EXPECT_EQ(7, a.ARC_ERR);
  EXPECT_STREQ("arj t @ARCHIVE@", a.ARC_TEST.text);
  EXPECT_STREQ("arj", a.ARC_UNPACK.program);
  ASSERT_EQ(3, a.ARC_UNPACK.argCount);
  EXPECT_STREQ("e", a.ARC_UNPACK.args[0]);
  EXPECT_STREQ("-y", a.ARC_UNPACK.args[1]);
  EXPECT_STREQ("@ARCHIVE@", a.ARC_UNPACK.args[2]);
  EXPECT_EQ(1, config_.primaryArchiver);
}

TEST_F(ConfigTest, KeywordTwiceInBlockReplacesAndMissingOneStaysUnset) {
  // Repeated keywords still count toward the six lines, so ARC_PACK and ARC_TEST never come. Their
  // templates stay zeroed from ReadConfig's memset.
  ASSERT_EQ(0, Read("ARCHIVER\n ARC_EXT ZIP\n ARC_EXT LZH\n ARC_PRIMARY Y\n ARC_ERR 3\n"
                    " ARC_ERR 4\n ARC_UNPACK u\n"));
  const ArchiverEntry& a = config_.ARCHIVER[0];
  EXPECT_STREQ("LZH", a.ARC_EXT);
  EXPECT_EQ(4, a.ARC_ERR);
  EXPECT_STREQ("", a.ARC_PACK.text);
  EXPECT_STREQ("", a.ARC_TEST.program);
  EXPECT_EQ(0, a.ARC_TEST.argCount);
}

struct ExtCase {
  const char* value;
  const char* stored;
  int16_t known;
};

TEST_F(ConfigTest, ArcExtAndKnownSignature) {
  // The seven older formats and today's are identified by signature.
  const ExtCase cases[] = {
      {"zip", "ZIP", 1}, {"ZIPPED", "ZIP", 1}, {"Zoo", "ZOO", 1},  {"hyp", "HYP", 1},
      {"ZI", "ZI", 0},   {"lzh", "LZH", 1},    {"pak", "PAK", 1},  {"arc", "ARC", 1},
      {"SQZ", "SQZ", 0}, {"EXE", "EXE", 0},    {"TG", "TG", 0},    {"Z", "Z", 0},
      {"7z", "7Z", 1},   {"RAR", "RAR", 1},    {"cab", "CAB", 1},  {"tar", "TAR", 1},
      {"tgz", "TGZ", 1}, {"GZ", "GZ", 1},      {"TBZ2", "TBZ", 1}, {"BZ2", "BZ2", 1},
      {"txz", "TXZ", 1}, {"XZ", "XZ", 1},      {"TZS", "TZS", 1},  {"ZST", "ZST", 1},
  };
  for (const ExtCase& c : cases) {
    // kPrimary is block 1, so the tested block is ARCHIVER[1]. StoreExtension cuts the value to
    // three characters before IsSignatureFormat sees it, so ZIPPED is judged as ZIP and TBZ2 as
    // TBZ.
    ASSERT_EQ(0, Read(kPrimary + ArchiverWith(std::string(" ARC_EXT ") + c.value)));
    EXPECT_STREQ(c.stored, config_.ARCHIVER[1].ARC_EXT) << c.value;
    EXPECT_EQ(c.known, config_.ARCHIVER[1].knownSignature) << c.value;
  }
}

TEST_F(ConfigTest, LaterPrimaryTakesOverAndNoDoesNotClear) {
  // Block 2's y moves primaryArchiver from 1 to 2. Block 3's N is ignored because only Y or y sets
  // it.
  ASSERT_EQ(0, Read(kPrimary + ArchiverWith(" ARC_PRIMARY y") + ArchiverWith(" ARC_PRIMARY N")));
  EXPECT_EQ(3, config_.archiverCount);
  EXPECT_EQ(2, config_.primaryArchiver);
}

TEST_F(ConfigTest, BlocksAreNumberedInFileOrder) {
  // Each block kind keeps its own counter, so blocks interleaved with other kinds are numbered
  // within their kind in file order.
  ASSERT_EQ(0,
            Read(CheckerBlock("FILE", "first") + UlDirBlock() + kPrimary +
                 CheckerBlock("GIF", "gif 1") + CheckerBlock("FILE", "second -x") + UlDirBlock()));
  EXPECT_EQ(2, config_.fileCheckerCount);
  EXPECT_STREQ("first", config_.FILE_CHECKER[0].CHK_CMD.program);
  EXPECT_STREQ("second", config_.FILE_CHECKER[1].CHK_CMD.program);
  EXPECT_STREQ("-x", config_.FILE_CHECKER[1].CHK_CMD.args[0]);
  EXPECT_EQ(1, config_.gifCheckerCount);
  EXPECT_EQ(1, config_.GIF_CHECKER[0].CHK_CMD.argCount);
  EXPECT_EQ(2, config_.uploadDirCount);
  const UploadDirEntry& u = config_.UL_DIR[1];
  EXPECT_STREQ("a", u.SOURCE_PATH);
  EXPECT_STREQ("b", u.SOURCE_LIST);
  EXPECT_EQ(1, u.SOURCE_HDR);
  EXPECT_STREQ("c", u.DEST_PATH);
  EXPECT_STREQ("d", u.DEST_LIST);
  EXPECT_EQ(2, u.DEST_HDR);
}

// ---- Commands -----------------------------------------------------------------

TEST_F(ConfigTest, CommandSplitsAtSpacesOnly) {
  // SplitLine skips the blanks before the value, but the trailing space stays in text. Only spaces
  // separate words, so tabs join "scan\t-a" into the program word and "-b\tc" into one argument.
  ASSERT_EQ(0, Read(kPrimary + CheckerBlock("FILE", "  scan\t-a   -b\tc  @FILES@ ")));
  const CommandTemplate& c = config_.FILE_CHECKER[0].CHK_CMD;
  EXPECT_STREQ("scan\t-a   -b\tc  @FILES@ ", c.text);
  EXPECT_STREQ("scan\t-a", c.program);
  ASSERT_EQ(2, c.argCount);
  EXPECT_STREQ("-b\tc", c.args[0]);
  EXPECT_STREQ("@FILES@", c.args[1]);
}

TEST_F(ConfigTest, CommandWithNineArgumentsKeepsThemAll) {
  // The double space is one separator, so t is the program and 1 through nine are the nine
  // arguments, the most StoreCommand accepts.
  ASSERT_EQ(0, Read(kPrimary + ArchiverWith(" ARC_TEST t  1 2 3 4 5 6 7 8 nine")));
  const CommandTemplate& c = config_.ARCHIVER[1].ARC_TEST;
  EXPECT_EQ(9, c.argCount);
  EXPECT_STREQ("t", c.program);
  EXPECT_STREQ("nine", c.args[8]);
}

TEST_F(ConfigTest, CommandsAreCutToTheirLimitBeforeTheSplit) {
  // Ten characters per word: the 60-character ARC_UNPACK limit keeps six words (program and five
  // arguments). The 80-character checker limit keeps eight words (program and seven arguments),
  // and "tail" is cut off.
  std::string words = Repeat("abcdefghi ", 8);  // 80 characters, 8 words
  ASSERT_EQ(0, Read(kPrimary + ArchiverWith(" ARC_UNPACK " + words + "tail") +
                    CheckerBlock("GIF", words + "tail")));
  const CommandTemplate& unpack = config_.ARCHIVER[1].ARC_UNPACK;
  EXPECT_EQ(words.substr(0, 60), unpack.text);
  EXPECT_EQ(5, unpack.argCount);
  const CommandTemplate& gif = config_.GIF_CHECKER[0].CHK_CMD;
  EXPECT_EQ(words, gif.text);
  EXPECT_EQ(7, gif.argCount);
  // Words cut off by the limit are not counted against the ten.
  EXPECT_EQ(0, Read(kPrimary + ArchiverWith(" ARC_TEST " + Repeat("abcde ", 10) + "x y z")));
}

// ---- INFO_FORMAT ----------------------------------------------------------------

TEST_F(ConfigTest, InfoFormatSplitsAtRunsOfAt) {
  // The line end appended to the value joins the last piece, giving "three\n". The "@@" between
  // two and three is one separator.
  ASSERT_EQ(0, Read("INFO_FORMAT one@two@@three\n" + kPrimary));
  EXPECT_STREQ("one@two@@three\n", config_.INFO_FORMAT);
  ASSERT_EQ(3, config_.infoPieceCount);
  EXPECT_STREQ("one", config_.infoPieces[0]);
  EXPECT_STREQ("two", config_.infoPieces[1]);
  EXPECT_STREQ("three\n", config_.infoPieces[2]);

  // The leading "@" is skipped without making an empty piece, and the final "@" leaves the line
  // end as a piece of its own.
  ASSERT_EQ(0, Read("INFO_FORMAT @lead@\n" + kPrimary));
  ASSERT_EQ(2, config_.infoPieceCount);
  EXPECT_STREQ("lead", config_.infoPieces[0]);
  EXPECT_STREQ("\n", config_.infoPieces[1]);
}

TEST_F(ConfigTest, InfoFormatLongValueIsCutTo77BeforeItsLineEnd) {
  std::string value(200, 'f');
  // 77 characters plus the line end and a terminating zero fill the 79-byte INFO_FORMAT. Having no
  // "@", the whole value is one piece.
  ASSERT_EQ(0, Read("INFO_FORMAT " + value + "\n" + kPrimary));
  EXPECT_EQ(std::string(77, 'f') + "\n", config_.INFO_FORMAT);
  ASSERT_EQ(1, config_.infoPieceCount);
  EXPECT_EQ(std::string(77, 'f') + "\n", config_.infoPieces[0]);
}

// ---- Text file forms ------------------------------------------------------------

TEST_F(ConfigTest, CrLfIsALineEndAndNotPartOfTheValue) {
  // ReadLine drops the CR before the LF, so neither the text value nor the extension carries it.
  ASSERT_EQ(0, Read("LOG_FILE kav.log\r\nPROC_EXT tx\r\n" + kPrimary));
  EXPECT_STREQ("kav.log", config_.LOG_FILE);
  EXPECT_STREQ("TX", config_.PROC_EXT[0]);
}

TEST_F(ConfigTest, FinalLineWithoutLineEndIsApplied) {
  // A last line without LF still counts because ReadLine read characters. A CR at its very end is
  // dropped too.
  ASSERT_EQ(0, Read(kPrimary + "LOG_FILE last.log"));
  EXPECT_STREQ("last.log", config_.LOG_FILE);
  ASSERT_EQ(0, Read(kPrimary + "LOG_FILE crlf.log\r"));
  EXPECT_STREQ("crlf.log", config_.LOG_FILE);
}

TEST_F(ConfigTest, EndOfFileByteEndsTheFile) {
  // The 0x1A byte ends both the line and the file, so "before" is applied and nothing after it is
  // read.
  ASSERT_EQ(0, Read(kPrimary + "LOG_FILE before\x1A\nLOG_FILE after\n"));
  EXPECT_STREQ("before", config_.LOG_FILE);
}

TEST_F(ConfigTest, SecondReadStartsAfresh) {
  // The second file has no archiver, so each counter and flag checked below can only come from
  // ReadConfig's clearing memset.
  ASSERT_EQ(0, Read("DUPE_CHK Y\nPROC_EXT A\n" + kPrimary + CheckerBlock("FILE", "x")));
  ASSERT_EQ(205, Read("LOG_FILE y\n"));
  EXPECT_EQ(0, config_.DUPE_CHK);
  EXPECT_EQ(0, config_.procExtCount);
  EXPECT_EQ(0, config_.archiverCount);
  EXPECT_EQ(0, config_.fileCheckerCount);
  EXPECT_EQ(0, config_.primaryArchiver);
}

// Fails every read after the first with EIO.
ssize_t ReadThenFail(int fd, void* buf, size_t n) {
  static int calls = 0;
  if (buf == nullptr) {
    calls = 0;
    return 0;
  }
  if (++calls == 1) return read(fd, buf, n);
  errno = EIO;
  return -1;
}

TEST_F(ConfigTest, ReadErrorIsNotTakenForTheEndOfTheFile) {
  std::string path = scratch_.Path("kav.cfg");
  // The file is much longer than TextReader's 512-byte buffer, so a second read is needed.
  // kPrimary comes first, so treating the failed read as the end of the file would give 0 instead
  // of 200.
  ASSERT_TRUE(testutil::WriteFile(path, kPrimary + Repeat("; filler line\n", 100)));
  ReadThenFail(-1, nullptr, 0);
  int16_t result;
  {
    testutil::ScopedSyscalls failingRead;
    // Every read made by ReadConfig inside this scope goes through ReadThenFail.
    g_dosSys.read = ReadThenFail;
    result = ReadConfig(path.c_str(), &config_);
  }
  EXPECT_EQ(200, result);
}

TEST(ConfigSample, SampleConfigurationReadsWithoutError) {
  // The example configuration must read as 0 with its first archiver block marked primary.
  std::string path = testutil::SourcePath("examples/sample/kav.cfg");
  ASSERT_TRUE(testutil::PathExists(path));
  Config config_{};
  EXPECT_EQ(0, ReadConfig(path.c_str(), &config_));
  EXPECT_EQ(1, config_.primaryArchiver);
}

TEST(ConfigParseNumber, ReadsLikeTheFileFormat) {
  EXPECT_EQ(12, ParseNumber("12x"));
  EXPECT_EQ(-5, ParseNumber(" \t-5"));
  EXPECT_EQ(3, ParseNumber("+3"));
  EXPECT_EQ(0, ParseNumber("abc"));
  EXPECT_EQ(0, ParseNumber(""));
  // After the sign a space comes before any digit, so no digits are read and the result is 0.
  EXPECT_EQ(0, ParseNumber("- 5"));
  // Digits stop accumulating once n passes INT32_MAX, so the 64-bit value never overflows, and the
  // result is held at the limit for either sign.
  EXPECT_EQ(INT32_MAX, ParseNumber("99999999999999999999"));
  EXPECT_EQ(INT32_MIN, ParseNumber("-99999999999999999999"));
}

// ---- Sharing and the lock probe, with a second process ----------------------------

TEST_F(ConfigTest, LockProbeSucceedsWhenNobodyHoldsTheLock) {
  ASSERT_EQ(0, Read(kPrimary));
  EXPECT_EQ(1, config_.lockingAvailable);
}

TEST_F(ConfigTest, LockHeldByAnotherProcessLeavesLockingUnavailable) {
  std::string path = scratch_.Path("kav.cfg");
  ASSERT_TRUE(testutil::WriteFile(path, kPrimary));
  // A writer outside the suite (no sharing mode) holding a write lock on
  // bytes 0-3, which every try of the probe meets.
  testutil::HeldChild holder([&] {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 4;
    return fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0;
  });
  ASSERT_TRUE(holder.ready());
  auto start = std::chrono::steady_clock::now();
  // ProbeLocking only records the failure. The settings are still read and the code is still 0.
  EXPECT_EQ(0, ReadConfig(path.c_str(), &config_));  // reading goes on
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(0, config_.lockingAvailable);
  EXPECT_EQ(1, config_.primaryArchiver);
  // Three tries, each followed by its 100 ms wait.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
}

TEST_F(ConfigTest, FileOpenForWritingElsewhereCannotBeRead) {
  std::string path = scratch_.Path("kav.cfg");
  ASSERT_TRUE(testutil::WriteFile(path, kPrimary));
  // The child's read-write open is the case the deny-write sharing mode of ReadConfig's DosOpen
  // refuses, so that open fails and gives 200.
  testutil::HeldChild writer([&] { return DosOpen(path.c_str(), kDosReadWrite, kDenyNone) >= 0; });
  ASSERT_TRUE(writer.ready());
  EXPECT_EQ(200, ReadConfig(path.c_str(), &config_));
  writer.Release();
  // After writer.Release() the same file opens and reads as 0.
  EXPECT_EQ(0, ReadConfig(path.c_str(), &config_));
}

TEST_F(ConfigTest, ReadersShareTheFile) {
  std::string path = scratch_.Path("kav.cfg");
  ASSERT_TRUE(testutil::WriteFile(path, kPrimary));
  // A second deny-write reader does not stop this one, and with no lock held the probe succeeds.
  testutil::HeldChild reader([&] { return DosOpen(path.c_str(), kDosRead, kDenyWrite) >= 0; });
  ASSERT_TRUE(reader.ready());
  EXPECT_EQ(0, ReadConfig(path.c_str(), &config_));
  EXPECT_EQ(1, config_.lockingAvailable);
}

}  // namespace
