// The compile, run through the built program: database and index files
// compared byte for byte with what the model of the rules gives.
#include "database/compile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

#include "database/kavdb_test_support.h"
#include "foundation/config.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"
#include "tests/syscalls.h"
#include "tests/testutil.h"

namespace {

using kavdbtest::EncodeDb;
using kavdbtest::ModelCompile;
using kavdbtest::Rec;

const char kDate[] = "2013-04-10 10:00:00";
const std::string kMark = "\xE1";
const std::string kBanner = "KAVDB - CRC-32 Database Processor - Version 0.91" + kMark + "\n\n";
const std::string kCompileHead = "   KAVDB CRC-32 database COMPILE, SORT and INDEXING...\n\n";
const std::string kMemoryLines =
    "      Reading CRC database file into memory...\n"
    "      Sorting CRC database in memory...\n"
    "      Writing new CRC database file...\n"
    "      Indexing new CRC database file...\n";

std::string Closing(int code) {
  return "\nKAVDB 0.91" + kMark + (code >= 99 ? " UN" : " ") +
         "successful. Elapsed time: 0 sec. Exit code: " + std::to_string(code) + "\n";
}

std::string SegmentLines() {
  std::string s =
      "      Segment sorting CRC database required...\n"
      "         Creating backup file of original database...\n";
  for (int i = 1; i <= 16; ++i)
    s += "\r         Sorting CRC database segment:  " + std::to_string(i) + " of 16";
  return s + "\n         Indexing new CRC database file...\n";
}

// Records drawn from few values, so runs of equal CRC-32 values with
// different month stamps abound, with some provisional ones among them.
std::vector<Rec> ManyRepeats(size_t n, uint32_t values, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Rec> r(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = rng() % values;
    r[i] = {v * 0x9E3779B1u, uint8_t(i), uint8_t(rng() % 8 == 0 ? 1 : 0)};
  }
  return r;
}

class CompileTest : public testutil::ScratchTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testutil::WriteFile(
        scratch_.Path("kav.cfg"), "DUPE_CHK Y\nDUPE_DB " + scratch_.Path("CRC.DB") + "\nDUPE_IDX " +
                                      scratch_.Path("CRC.IDX") + "\n"));
  }
  std::string Db() { return testutil::ReadFile(scratch_.Path("CRC.DB")); }
  std::string Idx() { return testutil::ReadFile(scratch_.Path("CRC.IDX")); }
  void PutDb(const std::string& bytes) {
    ASSERT_TRUE(testutil::WriteFile(scratch_.Path("CRC.DB"), bytes));
  }
  void PutIdx(const std::string& bytes) {
    ASSERT_TRUE(testutil::WriteFile(scratch_.Path("CRC.IDX"), bytes));
  }
  testutil::RunResult Compile() {
    return testutil::RunProgram("kavdb", {"kav.cfg", "compile"}, scratch_.path(), kDate);
  }
  bool BackupExists() { return testutil::PathExists(scratch_.Path("KAVSORT.BAK")); }

  // Compiles `records` and expects the model's files.
  void ExpectCompiledAsModel(const std::vector<Rec>& records, const std::string& lines) {
    PutDb(EncodeDb(records));
    PutIdx("old index");
    testutil::RunResult r = Compile();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, kBanner + kCompileHead + lines + "\n" + Closing(0));
    kavdbtest::Compiled want = ModelCompile(records);
    EXPECT_TRUE(Db() == want.db) << "database differs";
    EXPECT_TRUE(Idx() == want.idx) << "index differs";
    EXPECT_EQ(Idx().size(), 1040u);
    EXPECT_FALSE(BackupExists());
  }
};

TEST_F(CompileTest, SortedPartAndTailBecomeOneSortedPart) {
  // A sorted part, then a tail with a repeat of a sorted value, equal values
  // with other month stamps, a value present only as provisional records and
  // a provisional repeat of a permanent value.
  std::vector<Rec> records = {
      {0x01000000, 1, 0},  {0x05000001, 2, 0},  {0x80000000, 3, 0},  {0xFE000000, 4, 0},
      {0x05000001, 10, 0}, {0x42424242, 11, 0}, {0x42424242, 12, 0}, {0x42424242, 13, 0},
      {0x77777777, 14, 1}, {0x77777777, 15, 1}, {0x80000000, 16, 1}, {0x00000007, 17, 0},
  };
  ExpectCompiledAsModel(records, kMemoryLines);
  // The survivors of the equal runs are those the exchanges leave first.
  std::vector<Rec> out = kavdbtest::DecodeRecords(Db().substr(4));
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].crc, 0x00000007u);
  EXPECT_EQ(out[3].crc, 0x42424242u);
  EXPECT_EQ(out[3].month, ModelCompile(records).db[4 + 3 * 6 + 4]);
}

TEST_F(CompileTest, NothingToKeepGivesMagicAloneAndEntriesOfFour) {
  const std::vector<Rec> provisionalOnly = {{0x12345678, 1, 1}, {0xFFFFFFFF, 2, 1}};
  for (const std::vector<Rec>& records : {std::vector<Rec>{}, provisionalOnly}) {
    ExpectCompiledAsModel(records, kMemoryLines);
    EXPECT_EQ(Db(), "DB01");
    std::string idx = Idx();
    for (int b = 0; b < 256; ++b) EXPECT_EQ(idx.substr(4 + 4 * b, 4), std::string("\4\0\0\0", 4));
    EXPECT_EQ(idx.substr(1028, 4), std::string("\4\0\0\0", 4));
  }
}

TEST_F(CompileTest, MemorySortUpTo65536RecordsSegmentSortAbove) {
  // The two strategies keep different records of equal runs, so the model's
  // bytes show which one ran.
  std::vector<Rec> records = ManyRepeats(65536, 30000, 1);
  ExpectCompiledAsModel(records, kMemoryLines);
  records.push_back({0xF0000000, 200, 0});
  ExpectCompiledAsModel(records, SegmentLines());
}

TEST_F(CompileTest, SegmentOfExactly65536KeptRecordsIsSorted) {
  std::vector<Rec> records = ManyRepeats(65536, 50000, 2);
  for (Rec& r : records) {
    r.crc = 0x30000000 | (r.crc & 0x0FFFFFFF);
    r.flags = 0;
  }
  // Provisional records of the same segment do not count.
  for (uint32_t i = 0; i < 500; ++i) records.push_back({0x3ABCDEF0 + i, 9, 1});
  records.push_back({0x00000001, 9, 0});
  ExpectCompiledAsModel(records, SegmentLines());
}

TEST_F(CompileTest, SegmentTooLargeLeavesTheDatabaseWhereItIs) {
  std::vector<Rec> records(65537);
  for (uint32_t i = 0; i < records.size(); ++i) records[i] = {0x0A000000 + i, 1, 0};
  std::string db = EncodeDb(records);
  PutDb(db);
  PutIdx("old index");
  testutil::RunResult r = Compile();
  EXPECT_EQ(r.exitCode, 200);
  EXPECT_NE(r.out.find("      ERROR: Database segment too large to sort.\n\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(Db() == db);
  EXPECT_EQ(Idx(), "old index");
  EXPECT_FALSE(BackupExists());
}

TEST_F(CompileTest, WrongMagicChangesNothing) {
  for (size_t n : {size_t(3), size_t(65537)}) {
    std::string db = EncodeDb(std::vector<Rec>(n, Rec{1, 2, 0}), "DB02");
    PutDb(db);
    PutIdx("old index");
    testutil::RunResult r = Compile();
    EXPECT_EQ(r.exitCode, 120) << n;
    EXPECT_EQ(r.out, kBanner + kCompileHead + "      ERROR: Invalid CRC database file format.\n\n" +
                         Closing(120));
    EXPECT_TRUE(Db() == db);
    EXPECT_EQ(Idx(), "old index");
    EXPECT_FALSE(BackupExists());
  }
}

TEST_F(CompileTest, LeftoversOfAStoppedCompileAreReplaced) {
  // A stopped compile leaves its temporary files; the main file is whole
  // then, so they are stale and the next compile replaces them. A link in
  // place of one is removed, never written through.
  std::string outside = scratch_.Path("outside");
  ASSERT_TRUE(testutil::WriteFile(outside, "not the compile's"));
  for (size_t n : {size_t(100), size_t(70000)}) {
    std::vector<Rec> records = ManyRepeats(n, 70000, 3);
    PutDb(EncodeDb(records));
    PutIdx("old index");
    ASSERT_TRUE(testutil::WriteFile(scratch_.Path("KAVSORT.BAK"), "stale backup"));
    ASSERT_TRUE(testutil::WriteFile(scratch_.Path("KAVINDEX.TMP"), "stale index"));
    ASSERT_EQ(symlink(outside.c_str(), scratch_.Path("KAVSORT.TMP").c_str()), 0);
    testutil::RunResult r = Compile();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    kavdbtest::Compiled want = ModelCompile(records);
    EXPECT_TRUE(Db() == want.db);
    EXPECT_TRUE(Idx() == want.idx);
    EXPECT_FALSE(testutil::PathExists(scratch_.Path("KAVSORT.TMP")));
    EXPECT_FALSE(testutil::PathExists(scratch_.Path("KAVINDEX.TMP")));
    EXPECT_EQ(testutil::ReadFile(outside), "not the compile's");
    // Only the segment sort makes (and so replaces) the backup.
    EXPECT_EQ(BackupExists(), n <= 65536) << n;
    unlink(scratch_.Path("KAVSORT.BAK").c_str());
  }
}

TEST_F(CompileTest, NewFilesKeepThePermissionBitsOfTheOld) {
  PutDb(EncodeDb({{7, 1, 0}, {3, 1, 0}}));
  PutIdx("old index");
  ASSERT_EQ(chmod(scratch_.Path("CRC.DB").c_str(), 0640), 0);
  ASSERT_EQ(chmod(scratch_.Path("CRC.IDX").c_str(), 0604), 0);
  EXPECT_EQ(Compile().exitCode, 0);
  struct stat st;
  ASSERT_EQ(stat(scratch_.Path("CRC.DB").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(stat(scratch_.Path("CRC.IDX").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
}

TEST_F(CompileTest, LinkedDatabaseFilesAreRefused) {
  // Renaming the new file over a link would cut the link off from the file
  // it names, so neither file may be one.
  std::string db = EncodeDb({{7, 1, 0}, {3, 1, 0}});
  ASSERT_TRUE(testutil::WriteFile(scratch_.Path("real.db"), db));
  ASSERT_TRUE(testutil::WriteFile(scratch_.Path("real.idx"), "old index"));
  struct Case {
    const char* dbLink;
    const char* idxLink;
  };
  for (Case c : {Case{"real.db", nullptr}, Case{nullptr, "real.idx"}}) {
    unlink(scratch_.Path("CRC.DB").c_str());
    unlink(scratch_.Path("CRC.IDX").c_str());
    if (c.dbLink) {
      ASSERT_EQ(symlink(c.dbLink, scratch_.Path("CRC.DB").c_str()), 0);
    } else {
      PutDb(db);
    }
    if (c.idxLink) {
      ASSERT_EQ(symlink(c.idxLink, scratch_.Path("CRC.IDX").c_str()), 0);
    } else {
      PutIdx("old index");
    }
    testutil::RunResult r = Compile();
    EXPECT_EQ(r.exitCode, 200);
    EXPECT_EQ(r.out,
              kBanner + kCompileHead +
                  "      ERROR: CRC-32 database files must be ordinary files, not links.\n\n" +
                  Closing(200));
    EXPECT_TRUE(Db() == db);
    EXPECT_EQ(Idx(), "old index");
    EXPECT_TRUE(testutil::ReadFile(scratch_.Path("real.db")) == db);
  }
}

TEST_F(CompileTest, TrailingPartOfARecordIsDropped) {
  std::vector<Rec> records = {{9, 1, 0}, {3, 1, 0}};
  PutDb(EncodeDb(records) + std::string("\x01\x02\x03", 3));
  EXPECT_EQ(Compile().exitCode, 0);
  kavdbtest::Compiled want = ModelCompile(records);
  EXPECT_TRUE(Db() == want.db);
  EXPECT_TRUE(Idx() == want.idx);
}

TEST_F(CompileTest, FilesThatCannotBeUsed) {
  // No main database file.
  testutil::RunResult r = Compile();
  EXPECT_EQ(r.exitCode, 200);
  EXPECT_EQ(r.out, kBanner + kCompileHead +
                       "      ERROR: Unable to locate main CRC-32 database file.\n\n" +
                       Closing(200));
  EXPECT_FALSE(testutil::PathExists(scratch_.Path("CRC.IDX")));

  // An index file that cannot be opened: the main file stays as it was.
  std::string db = EncodeDb({{5, 1, 0}, {2, 1, 0}});
  PutDb(db);
  ASSERT_TRUE(testutil::WriteFile(scratch_.Path("kav.cfg"),
                                  "DUPE_CHK Y\nDUPE_DB CRC.DB\nDUPE_IDX NO/SUCH/DIR/CRC.IDX\n"));
  r = Compile();
  EXPECT_EQ(r.exitCode, 200);
  EXPECT_NE(r.out.find("      ERROR: Unable to open/lock CRC-32 database index file.\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(Db() == db);
}

TEST_F(CompileTest, DatabaseHeldByATesterIsLeftAlone) {
  for (size_t n : {size_t(10), size_t(65537)}) {
    std::string db = EncodeDb(ManyRepeats(n, 1000, 4));
    PutDb(db);
    PutIdx("old index");
    std::string path = scratch_.Path("CRC.DB");
    // A node's tester holds the main file open deny-none for its whole run.
    testutil::HeldChild tester(
        [&] { return DosOpen(path.c_str(), kDosReadWrite, kDenyNone) >= 0; });
    ASSERT_TRUE(tester.ready());
    testutil::RunResult r = Compile();
    EXPECT_EQ(r.exitCode, 200);
    const char* message =
        n <= 65536
            ? "      ERROR: Unable to open/lock main CRC-32 database file (memory sort).\n\n"
            : "      ERROR: Unable to open/lock main CRC-32 database files (segment sort).\n\n";
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
    tester.Release();
    EXPECT_TRUE(Db() == db);
    EXPECT_EQ(Idx(), "old index");
    EXPECT_FALSE(BackupExists());
  }
}

// ---- Failures of the disk, injected through the platform layer's table ----

// Writes to a file whose name ends in `g_failName` fail with a full disk.
const char* g_failName = "";
ssize_t FailingWrite(int fd, const void* buf, size_t n) {
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length > 0) {
    target[length] = '\0';
    size_t tail = strlen(g_failName);
    if (size_t(length) >= tail && strcmp(target + length - tail, g_failName) == 0) {
      errno = ENOSPC;
      return -1;
    }
  }
  return kDosRealSyscalls.write(fd, buf, n);
}

// CTest labels: fault
class CompileFaultTest : public CompileTest {
 protected:
  // Runs Compile() in a child with writes to `name` failing; its result is
  // the child's exit code (the compile's result + 10).
  int CompileWithFailingWrites(const char* name) {
    std::string dir = scratch_.path();
    testutil::RunResult r = testutil::RunInChild([&] {
      if (chdir(dir.c_str()) != 0) _exit(1);
      Config config{};
      snprintf(config.DUPE_DB, sizeof config.DUPE_DB, "CRC.DB");
      snprintf(config.DUPE_IDX, sizeof config.DUPE_IDX, "CRC.IDX");
      if (AllocateDiskBuffer(4096) != 0) _exit(2);
      g_failName = name;
      int result;
      {
        testutil::ScopedSyscalls failingWrites;
        g_dosSys.write = FailingWrite;
        result = ::Compile(config);
      }
      _exit(result + 10);
    });
    return r.exitCode - 10;
  }
};

TEST_F(CompileFaultTest, FailedBackupStopsBeforeTheDatabaseIsTouched) {
  std::string db = EncodeDb(ManyRepeats(70000, 70000, 5));
  PutDb(db);
  PutIdx("old index");
  EXPECT_EQ(CompileWithFailingWrites("/KAVSORT.BAK"), -1);
  EXPECT_TRUE(Db() == db);
  EXPECT_EQ(Idx(), "old index");
  EXPECT_FALSE(BackupExists());
}

TEST_F(CompileFaultTest, FailedWriteOfTheNewFileLeavesTheOldOneInPlace) {
  for (size_t n : {size_t(10), size_t(70000)}) {
    std::string db = EncodeDb(ManyRepeats(n, 70000, 6));
    PutDb(db);
    PutIdx("old index");
    EXPECT_EQ(CompileWithFailingWrites("/KAVSORT.TMP"), -1);
    EXPECT_TRUE(Db() == db);
    EXPECT_EQ(Idx(), "old index");
    EXPECT_EQ(testutil::ListDir(scratch_.path()),
              (std::vector<std::string>{"CRC.DB", "CRC.IDX", "kav.cfg"}));
  }
}

TEST_F(CompileFaultTest, FailedIndexWriteLeavesTheNewMainFileWithTheOldIndex) {
  std::vector<Rec> records = {{3, 1, 0}, {1, 1, 0}};
  PutDb(EncodeDb(records));
  PutIdx("old index");
  EXPECT_EQ(CompileWithFailingWrites("/KAVINDEX.TMP"), -1);
  EXPECT_TRUE(Db() == ModelCompile(records).db);
  EXPECT_EQ(Idx(), "old index");
  EXPECT_FALSE(testutil::PathExists(scratch_.Path("KAVINDEX.TMP")));
}

}  // namespace
