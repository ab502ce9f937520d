// KAVUPG end to end: the built program answered through its standard input,
// under a fixed date, checked on its pipe and byte for byte in its files
// against the layout rule of the conversion.
#include "converter/kavupg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/crc32.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"
#include "foundation/frame.h"
#include "tests/testutil.h"

namespace {

using testutil::ReadFile;
using testutil::WriteFile;

// December 1993: month stamp 23.
const char kDate[] = "1993-12-15 12:00:00";
constexpr uint8_t kStamp = 23;

const std::string kHead =
    "KAVUPG - CRC-32 Database Converter - Version 0.91\xE1\n\n"
    "* NOTE:\n"
    "   This utility only converts the MAIN CRC-32 database file and it's INDEX;\n"
    "   the .NEW database file is now obsolete. Be sure to compile your database\n"
    "   prior to conversion, or any data in the .NEW database file will be lost!\n\n";
const std::string kAskDb = "Main CRC database path/file name (<e>xit): ";
const std::string kAskIndex = "Main CRC database index path/file name (<e>xit): ";
const std::string kConverting =
    "\nConverting old files...finished\n"
    "Calculating verification data and adding into files...finished\n"
    "Testing integrity of data conversion...";
const std::string kCompleted =
    "successful\n"
    "Removing old files and copying temporary files...finished\n"
    "\nConversion process complete!\n\n";

void PutLe32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(char(v >> (8 * i)));
}

uint32_t CrcOf(const std::string& bytes) {
  return Crc32Update(0, bytes.data(), bytes.size());
}

std::string Words(const std::vector<uint32_t>& values) {
  std::string out;
  for (uint32_t v : values) PutLe32(&out, v);
  return out;
}

// The old index of sorted values: entry b is the offset of the first value
// with top byte b, or entry b - 1 when there is none (0 for entry 0).
std::vector<uint32_t> OldIndexFor(const std::vector<uint32_t>& values) {
  std::vector<uint32_t> index(256, 0xFFFFFFFFu);
  for (size_t i = values.size(); i-- > 0;) index[values[i] >> 24] = uint32_t(4 * i);
  for (int b = 0; b < 256; ++b) {
    if (index[b] == 0xFFFFFFFFu) index[b] = b == 0 ? 0 : index[b - 1];
  }
  return index;
}

// The layout rule: a value at old offset o lands at o * 3 / 2 + 4.
std::string ConvertedDb(const std::vector<uint32_t>& values) {
  std::string out = "DB01";
  for (uint32_t v : values) {
    PutLe32(&out, v);
    out.push_back(char(kStamp));
    out.push_back('\0');
  }
  return out;
}

std::string ConvertedIndex(const std::vector<uint32_t>& oldIndex, const std::string& db) {
  std::string out = "DB01";
  for (uint32_t e : oldIndex) PutLe32(&out, e * 3 / 2 + 4);
  PutLe32(&out, uint32_t(db.size()));
  PutLe32(&out, CrcOf(out));
  PutLe32(&out, CrcOf(db));
  return out;
}

class KavUpgTest : public testutil::ScratchTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir(scratch_.Path("old").c_str(), 0755));
    ASSERT_EQ(0, mkdir(Work().c_str(), 0755));
  }

  std::string Work() { return scratch_.Path("work"); }
  std::string OldDb() { return scratch_.Path("old/CRC.DB"); }
  std::string OldIndex() { return scratch_.Path("old/CRC.IDX"); }

  void WriteOld(const std::string& db, const std::vector<uint32_t>& index) {
    ASSERT_TRUE(WriteFile(OldDb(), db));
    ASSERT_TRUE(WriteFile(OldIndex(), Words(index)));
  }

  // Runs kavupg in the work directory with `answers` as its standard input.
  testutil::RunResult Run(const std::string& answers) {
    std::string input = scratch_.Path("answers.txt");
    EXPECT_TRUE(WriteFile(input, answers));
    return testutil::RunProgram("/bin/sh",
                                {"-c", "exec \"$0\" <\"$1\"", testutil::BinPath("kavupg"), input},
                                Work(), kDate);
  }
};

TEST_F(KavUpgTest, ConvertsAndReplacesTheOldFiles) {
  // Three values with top byte 0, then groups starting at offsets 12 and
  // 1,000, and two trailing bytes that make no whole value.
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < 300; ++i) {
    uint32_t top = i < 3 ? 0x00 : i < 250 ? 0x10 : 0x80;
    values.push_back(top << 24 | (i * 7919));
  }
  std::vector<uint32_t> index = OldIndexFor(values);
  ASSERT_EQ(12u, index[0x10]);
  ASSERT_EQ(1000u, index[0x80]);
  WriteOld(Words(values) + "\xAB\xCD", index);

  testutil::RunResult run = Run("../old/CRC.DB\n../old/CRC.IDX\n");
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(kHead + kAskDb + kAskIndex + kConverting + kCompleted, run.out);

  std::string db = ReadFile(OldDb());
  EXPECT_EQ(4u + 6 * 300, db.size());
  EXPECT_TRUE(db == ConvertedDb(values));
  std::string converted = ReadFile(OldIndex());
  ASSERT_EQ(1040u, converted.size());
  EXPECT_TRUE(converted == ConvertedIndex(index, db));
  // The entries of 12 and 1,000 became 22 and 1,504.
  EXPECT_EQ(22u, uint8_t(converted[4 + 4 * 0x10]));
  EXPECT_EQ(std::string("\xE0\x05\0\0", 4), converted.substr(4 + 4 * 0x80, 4));
  EXPECT_TRUE(testutil::ListDir(Work()).empty()) << "temporary files left behind";
}

TEST_F(KavUpgTest, SmallAndEmptyDatabasesConvert) {
  struct Case {
    const char* what;
    std::vector<uint32_t> values;
  };
  const Case cases[] = {
      {"three values: 22 bytes, tail offset 22", {0x01000000, 0x02000000, 0x03000000}},
      {"no values: every entry 4", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> index = OldIndexFor(c.values);
    WriteOld(Words(c.values), index);
    testutil::RunResult run = Run("../old/CRC.DB\n../old/CRC.IDX\n");
    EXPECT_EQ(0, run.exitCode) << run.out;
    std::string db = ReadFile(OldDb());
    EXPECT_EQ(4 + 6 * c.values.size(), db.size());
    EXPECT_TRUE(db == ConvertedDb(c.values));
    EXPECT_TRUE(ReadFile(OldIndex()) == ConvertedIndex(index, db));
  }
}

// Typing e (or the input ending) at either question ends with 1 and writes
// nothing; a path that does not open asks again.
TEST_F(KavUpgTest, AnswersThatEndTheProgram) {
  const std::string db = Words({0x01000000});
  const std::vector<uint32_t> index = OldIndexFor({0x01000000});
  struct Case {
    const char* what;
    std::string answers;
    std::string out;
  };
  const Case cases[] = {
      {"e at the first question", "e\n", kAskDb},
      {"E at the second question", "../old/CRC.DB\nE\n", kAskDb + kAskIndex},
      {"input ends at the first question", "", kAskDb},
      {"input ends at the second question", "../old/CRC.DB\n", kAskDb + kAskIndex},
      {"wrong paths are asked again", "nothere.db\n../old\n../old/CRC.DB\ngone.idx\ne\n",
       kAskDb + "   ERROR: Unable to open file 'nothere.db'\n" + kAskDb +
           "   ERROR: Unable to open file '../old'\n" + kAskDb + kAskIndex +
           "   ERROR: Unable to open file 'gone.idx'\n" + kAskIndex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteOld(db, index);
    testutil::RunResult run = Run(c.answers);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ(kHead + c.out, run.out);
    EXPECT_TRUE(ReadFile(OldDb()) == db);
    EXPECT_TRUE(ReadFile(OldIndex()) == Words(index));
    EXPECT_TRUE(testutil::ListDir(Work()).empty());
  }
}

TEST_F(KavUpgTest, LongAnswersAreCutToFortyCharacters) {
  const std::string name = "../old/" + std::string(33, 'D');  // 40 characters
  ASSERT_TRUE(WriteFile(scratch_.Path("old/" + std::string(33, 'D')), Words({5})));
  ASSERT_TRUE(WriteFile(OldIndex(), Words(OldIndexFor({5}))));
  testutil::RunResult run = Run(name + "IGNORED\n../old/CRC.IDX\n");
  EXPECT_EQ(0, run.exitCode) << run.out;
  EXPECT_TRUE(ReadFile(scratch_.Path("old/" + std::string(33, 'D'))) == ConvertedDb({5}));
}

TEST_F(KavUpgTest, UpToDateFilesAreLeftAlone) {
  struct Case {
    const char* what;
    std::string db;
    std::string index;
    std::string out;
  };
  const std::string oldIndex = Words(OldIndexFor({7}));
  const Case cases[] = {
      {"main file", "DB01" + std::string(6, '\0'), oldIndex,
       kAskDb + "\nERROR: Nothing to do (CRC database is up to date).\n"},
      {"index file", Words({7}), "DB01" + std::string(1036, '\0'),
       kAskDb + kAskIndex + "\nERROR: Nothing to do (CRC database index is up to date).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(OldDb(), c.db));
    ASSERT_TRUE(WriteFile(OldIndex(), c.index));
    testutil::RunResult run = Run("../old/CRC.DB\n../old/CRC.IDX\n");
    EXPECT_EQ(10, run.exitCode);
    EXPECT_EQ(kHead + c.out, run.out);
    EXPECT_TRUE(ReadFile(OldDb()) == c.db);
    EXPECT_TRUE(ReadFile(OldIndex()) == c.index);
    EXPECT_TRUE(testutil::ListDir(Work()).empty());
  }
}

// An index that does not describe the main file fails the test: exit 4, the
// old files as they were, the converted files kept under their temporary
// names.
TEST_F(KavUpgTest, FailedIntegrityTestKeepsTheOldFiles) {
  const std::vector<uint32_t> values = {0x01000000, 0x02000000, 0x03000000};
  std::vector<uint32_t> misaligned = OldIndexFor(values);
  misaligned[2] = 6;  // not on a value's boundary
  struct Case {
    const char* what;
    std::string index;
  };
  const Case cases[] = {
      {"entry off a value's boundary", Words(misaligned)},
      {"index shorter than 256 entries", Words(OldIndexFor(values)).substr(0, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(OldDb(), Words(values)));
    ASSERT_TRUE(WriteFile(OldIndex(), c.index));
    testutil::RunResult run = Run("../old/CRC.DB\n../old/CRC.IDX\n");
    EXPECT_EQ(4, run.exitCode);
    EXPECT_EQ(kHead + kAskDb + kAskIndex + kConverting + "\n   ERROR: Database conversion failed\n",
              run.out);
    EXPECT_TRUE(ReadFile(OldDb()) == Words(values));
    EXPECT_TRUE(ReadFile(OldIndex()) == c.index);
    EXPECT_EQ((std::vector<std::string>{"KAVUPG.DB", "KAVUPG.IDX"}), testutil::ListDir(Work()));
    EXPECT_TRUE(ReadFile(Work() + "/KAVUPG.DB") == ConvertedDb(values));
    testutil::RemoveTree(Work() + "/KAVUPG.DB");
    testutil::RemoveTree(Work() + "/KAVUPG.IDX");
  }
}

// A temporary file that cannot be created ends the run with 4 and leaves
// the old files untouched.
TEST_F(KavUpgTest, TemporaryFileThatCannotBeCreated) {
  const std::vector<uint32_t> values = {0x01000000};
  for (const char* blocked : {"KAVUPG.IDX", "KAVUPG.DB"}) {
    SCOPED_TRACE(blocked);
    WriteOld(Words(values), OldIndexFor(values));
    ASSERT_EQ(0, mkdir((Work() + "/" + blocked).c_str(), 0755));  // a directory of that name
    testutil::RunResult run = Run("../old/CRC.DB\n../old/CRC.IDX\n");
    EXPECT_EQ(4, run.exitCode);
    EXPECT_EQ(kHead + kAskDb + kAskIndex + "\nConverting old files..." +
                  "\n   ERROR: Unable to open temp database storage file\n\n",
              run.out);
    EXPECT_TRUE(ReadFile(OldDb()) == Words(values));
    EXPECT_TRUE(ReadFile(OldIndex()) == Words(OldIndexFor(values)));
    testutil::RemoveTree(Work());
    ASSERT_EQ(0, mkdir(Work().c_str(), 0755));
  }
}

// The temporary file of the main database while another process holds it:
// the sharing mode keeps the conversion out of it.
TEST_F(KavUpgTest, TemporaryFileHeldByAnotherProcess) {
  const std::vector<uint32_t> values = {0x01000000};
  WriteOld(Words(values), OldIndexFor(values));
  ASSERT_TRUE(WriteFile(Work() + "/KAVUPG.DB", "someone else's"));
  int held = DosOpen((Work() + "/KAVUPG.DB").c_str(), kDosRead, kDenyNone);
  ASSERT_GE(held, 0);
  testutil::RunResult run = Run("../old/CRC.DB\n../old/CRC.IDX\n");
  DosClose(held);
  EXPECT_EQ(4, run.exitCode);
  EXPECT_EQ("someone else's", ReadFile(Work() + "/KAVUPG.DB"));
  EXPECT_TRUE(ReadFile(OldDb()) == Words(values));
}

// A failed copy in the last step keeps the converted file under its
// temporary name, shows the error and does not end with 0. The copy to the
// old main file's path is made to fail in a child running the converter.
TEST_F(KavUpgTest, FailedCopyKeepsTheTemporaryFile) {
  const std::vector<uint32_t> values = {0x01000000, 0x02000000};
  const std::vector<uint32_t> index = OldIndexFor(values);
  WriteOld(Words(values), index);
  std::string input = scratch_.Path("answers.txt");
  ASSERT_TRUE(WriteFile(input, "../old/CRC.DB\n../old/CRC.IDX\n"));
  testutil::RunResult run = testutil::RunInChild([&] {
    int in = open(input.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || chdir(Work().c_str()) != 0) _exit(90);
    Session session;
    session.CurrentMonthStamp = kStamp;
    g_dosSys.open = [](const char* path, int flags, mode_t mode) {
      if ((flags & O_CREAT) != 0 && std::strcmp(path, "../old/CRC.DB") == 0) {
        errno = ENOSPC;
        return -1;
      }
      return kDosRealSyscalls.open(path, flags, mode);
    };
    _exit(RunKavUpg(session));
  });
  EXPECT_EQ(4, run.exitCode);
  EXPECT_NE(std::string::npos,
            run.out.find("Removing old files and copying temporary files...\n"
                         "   ERROR: Unable to copy 'KAVUPG.DB' to '../old/CRC.DB'; the converted "
                         "file is kept as 'KAVUPG.DB'\n"))
      << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("complete")) << run.out;
  EXPECT_FALSE(testutil::PathExists(OldDb()));
  EXPECT_TRUE(ReadFile(Work() + "/KAVUPG.DB") == ConvertedDb(values));
  // The index copy went ahead.
  EXPECT_TRUE(ReadFile(OldIndex()) == ConvertedIndex(index, ConvertedDb(values)));
  EXPECT_EQ(std::vector<std::string>{"KAVUPG.DB"}, testutil::ListDir(Work()));
}

// A full disk while the temporary files are written stops the conversion
// before anything is tested or replaced.
TEST_F(KavUpgTest, FailedWriteStopsBeforeTheOldFilesAreTouched) {
  const std::vector<uint32_t> values = {0x01000000, 0x02000000};
  WriteOld(Words(values), OldIndexFor(values));
  std::string input = scratch_.Path("answers.txt");
  ASSERT_TRUE(WriteFile(input, "../old/CRC.DB\n../old/CRC.IDX\n"));
  testutil::RunResult run = testutil::RunInChild([&] {
    int in = open(input.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || chdir(Work().c_str()) != 0) _exit(90);
    g_dosSys.write = [](int fd, const void* bytes, size_t n) -> ssize_t {
      if (fd == 1) return kDosRealSyscalls.write(fd, bytes, n);
      errno = ENOSPC;
      return -1;
    };
    _exit(RunKavUpg(Session()));
  });
  EXPECT_EQ(4, run.exitCode);
  EXPECT_NE(std::string::npos,
            run.out.find("\nConverting old files...\n"
                         "   ERROR: Unable to write temp database storage file\n\n"))
      << run.out;
  EXPECT_TRUE(ReadFile(OldDb()) == Words(values));
  EXPECT_TRUE(ReadFile(OldIndex()) == Words(OldIndexFor(values)));
}

}  // namespace
