// KAVADS end to end: the built program on a pipe, its database file byte for
// byte against a small model of the exchange sort and the neighbour rule.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "ads/addad.h"
#include "foundation/crc32.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"
#include "tests/syscalls.h"
#include "tests/testutil.h"

namespace {

using testutil::ReadFile;
using testutil::RunProgram;
using testutil::WriteFile;

const std::string kBanner = "KAVADS - BBS Ads Database Processor - Version 0.91\xE1\n\n";

std::string Closing(int code) {
  return std::string("\nKAVADS 0.91\xE1 ") + (code >= 99 ? "UN" : "") +
         "successful. Exit code: " + std::to_string(code) + "\n";
}

// The model: what a database holds after adding one record. Exchange sort
// on the CRC-32 alone, then every record equal in both fields to the one
// before it in the sorted order is left out.
struct Ad {
  uint32_t crc;
  int32_t size;
};

std::vector<Ad> ModelAdd(std::vector<Ad> records, Ad added) {
  records.push_back(added);
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    for (size_t j = i + 1; j < records.size(); ++j) {
      if (records[i].crc > records[j].crc) std::swap(records[i], records[j]);
    }
  }
  std::vector<Ad> kept;
  for (size_t i = 0; i < records.size(); ++i) {
    if (i > 0 && records[i].crc == records[i - 1].crc && records[i].size == records[i - 1].size) {
      continue;
    }
    kept.push_back(records[i]);
  }
  return kept;
}

void PutLe(std::string* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(char(v >> (8 * i)));
}

std::string ModelBytes(const std::vector<Ad>& records) {
  std::string out = "AD01";
  PutLe(&out, uint32_t(records.size()), 2);
  for (const Ad& r : records) {
    PutLe(&out, r.crc, 4);
    PutLe(&out, uint32_t(r.size), 4);
  }
  return out;
}

uint32_t CrcOf(const std::string& bytes) {
  return Crc32Update(0, bytes.data(), bytes.size());
}

// Data followed by its own CRC-32 (little-endian) always has the CRC-32
// 0x2144DF1C: a way to make files of different sizes with equal CRC-32s.
std::string WithOwnCrc(const std::string& data) {
  std::string out = data;
  PutLe(&out, CrcOf(data), 4);
  return out;
}

// The progress of a run that adds `name` (`shown` upper-cased).
std::string AddedOutput(const std::string& shown, const std::string& content, bool dbExisted) {
  char numbers[128];
  std::snprintf(numbers, sizeof numbers,
                "         CRC-32:     %08X\n         File size:  %d bytes\n", CrcOf(content),
                int(content.size()));
  return kBanner + "   Processing BBS ad file '" + shown + "'...\n" +
         "      Calculating CRC-32 and file size...\n" + numbers +
         (dbExisted ? "      Reading original BBS ads database into memory...\n" : "") +
         "      Sorting new BBS ads database file...\n" +
         "      Writing new BBS ads database to disk...\n" + Closing(0);
}

class KavAdsTest : public testutil::ScratchTest {
 protected:
  std::string Db() { return scratch_.Path("ads.db"); }

  testutil::RunResult Add(const std::string& name) {
    return RunProgram("kavads", {"ads.db", name}, scratch_.path());
  }
};

TEST_F(KavAdsTest, EachAdditionLeavesWhatTheSortModelSays) {
  struct Step {
    const char* name;
    std::string content;
  };
  const Step steps[] = {
      {"one.ad", "first ad!!"},        // creates the database
      {"one.ad", "first ad!!"},        // a repeat changes nothing
      {"two.ad", "second ad!"},        // equal size, other CRC-32
      {"x.ad", WithOwnCrc("x")},       // CRC-32 0x2144DF1C, 5 bytes
      {"y.ad", WithOwnCrc("longer")},  // the same CRC-32, 10 bytes
      {"x.ad", WithOwnCrc("x")},       // equal CRC-32s of other sizes sit between
      {"empty.ad", ""},                // CRC-32 0: goes first, exchanges the equal ones
      {"y.ad", WithOwnCrc("longer")},
      {"three.ad", "third ad, longer than the others"},
  };
  std::vector<Ad> model;
  bool exists = false;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(WriteFile(scratch_.Path(step.name), step.content));
    model = ModelAdd(model, {CrcOf(step.content), int32_t(step.content.size())});
    testutil::RunResult run = Add(step.name);
    EXPECT_EQ(0, run.exitCode);
    std::string shown = step.name;
    for (char& c : shown) c = char(toupper(c));
    EXPECT_EQ(AddedOutput(shown, step.content, exists), run.out);
    EXPECT_EQ(ModelBytes(model), ReadFile(Db()));
    exists = true;
  }
  // The run of equal CRC-32 values kept a repeated record: the rule looks
  // only at neighbours.
  EXPECT_EQ(7u, model.size());
}

TEST_F(KavAdsTest, MissingAdFileLeavesTheDatabaseAlone) {
  ASSERT_TRUE(WriteFile(Db(), ModelBytes({{5, 5}})));
  testutil::RunResult run = Add("gone.ad");
  EXPECT_EQ(115, run.exitCode);
  EXPECT_EQ(kBanner + "   Processing BBS ad file 'GONE.AD'...\n" +
                "\n   ERROR: Invalid filename 'GONE.AD'.\n" + Closing(115),
            run.out);
  EXPECT_EQ(ModelBytes({{5, 5}}), ReadFile(Db()));

  ASSERT_EQ(0, std::remove(Db().c_str()));
  EXPECT_EQ(115, Add("gone.ad").exitCode);
  EXPECT_FALSE(testutil::PathExists(Db())) << "nothing is created for a missing ad file";
}

TEST_F(KavAdsTest, WrongArgumentCountShowsTheUsage) {
  const std::string usage =
      "   Command-line syntax:\n\n"
      "   KAVADS database.ext bbs.ad\n\n"
      "   where:\n"
      "      'database.ext':\n"
      "         complete path/filename of the BBS ads database file.\n"
      "      'bbs.ad':\n"
      "         file to be added to the BBS ads database file.\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ads.db"}, std::vector<std::string>{"ads.db", "a", "b"},
        std::vector<std::string>{}}) {
    testutil::RunResult run = RunProgram("kavads", args, scratch_.path());
    EXPECT_EQ(99, run.exitCode);
    EXPECT_EQ(kBanner + usage + Closing(99), run.out);
  }
}

// A database whose count cannot be trusted or cannot grow ends with 110 and
// is left exactly as it was.
TEST_F(KavAdsTest, UnusableStoredCountEndsWith110AndChangesNothing) {
  const std::string sortSpace =
      "\n      ERROR: Unable to allocate heap memory for BBS ads database sort space.\n";
  const std::string shortFile =
      "\n      ERROR: BBS ads database file holds fewer records than its count.\n";
  std::string full = ModelBytes({});
  full[4] = full[5] = char(0xFF);
  for (uint32_t i = 0; i < 65535; ++i) {
    PutLe(&full, i, 4);
    PutLe(&full, 1, 4);
  }
  std::string claimsThree = ModelBytes({{1, 1}, {2, 2}});
  claimsThree[4] = 3;
  struct Case {
    const char* what;
    std::string db;
    const std::string& error;
  };
  const Case cases[] = {
      {"count 65535: no room for one more", full, sortSpace},
      {"count 3, two records", claimsThree, shortFile},
      {"header cut short", std::string("AD01\x01", 5), shortFile},
  };
  ASSERT_TRUE(WriteFile(scratch_.Path("new.ad"), "new ad"));
  std::string head = kBanner + "   Processing BBS ad file 'NEW.AD'...\n" +
                     "      Calculating CRC-32 and file size...\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(Db(), c.db));
    testutil::RunResult run = Add("new.ad");
    EXPECT_EQ(110, run.exitCode);
    EXPECT_NE(std::string::npos,
              run.out.find("      Reading original BBS ads database into memory...\n" + c.error +
                           Closing(110)))
        << run.out;
    EXPECT_EQ(0u, run.out.rfind(head, 0));
    EXPECT_TRUE(ReadFile(Db()) == c.db);
  }
}

TEST_F(KavAdsTest, UnreadableOrForeignDatabasesAreReplaced) {
  ASSERT_TRUE(WriteFile(scratch_.Path("new.ad"), "new ad"));
  const Ad added{CrcOf("new ad"), 6};
  // An empty file holds no records; a foreign magic is not examined.
  std::string foreign = ModelBytes({{1, 1}});
  foreign.replace(0, 4, "XYZW");
  for (const std::string& before : {std::string(), foreign}) {
    ASSERT_TRUE(WriteFile(Db(), before));
    EXPECT_EQ(0, Add("new.ad").exitCode);
    EXPECT_EQ(
        ModelBytes(ModelAdd(before.empty() ? std::vector<Ad>{} : std::vector<Ad>{{1, 1}}, added)),
        ReadFile(Db()));
  }
}

TEST_F(KavAdsTest, DatabaseHeldByAnotherProcessIsNotTouched) {
  ASSERT_TRUE(WriteFile(scratch_.Path("new.ad"), "new ad"));
  const std::string before = ModelBytes({{1, 1}});
  ASSERT_TRUE(WriteFile(Db(), before));
  int held = DosOpen(Db().c_str(), kDosReadWrite, kDenyReadWrite);
  ASSERT_GE(held, 0);
  testutil::RunResult run = Add("new.ad");
  DosClose(held);
  EXPECT_EQ(114, run.exitCode);
  // It cannot be read either, so no "Reading" line.
  EXPECT_NE(std::string::npos,
            run.out.find("      Sorting new BBS ads database file...\n"
                         "      Writing new BBS ads database to disk...\n"
                         "\n      ERROR: Unable to open/create BBS ads database file.\n" +
                         Closing(114)))
      << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("Reading"));
  EXPECT_EQ(before, ReadFile(Db()));
}

TEST_F(KavAdsTest, DatabasePathThatIsADirectoryCannotBeCreated) {
  ASSERT_TRUE(WriteFile(scratch_.Path("new.ad"), "new ad"));
  ASSERT_EQ(0, mkdir(Db().c_str(), 0755));
  testutil::RunResult run = Add("new.ad");
  EXPECT_EQ(114, run.exitCode);
  EXPECT_NE(std::string::npos,
            run.out.find("\n      ERROR: Unable to open/create BBS ads database file.\n"))
      << run.out;
  EXPECT_TRUE(testutil::ListDir(Db()).empty());
}

// A full disk while the new database is written is an error, not a success.
TEST_F(KavAdsTest, FailedWriteIsReported) {
  ASSERT_TRUE(WriteFile(scratch_.Path("new.ad"), "new ad"));
  testutil::RunResult run = testutil::RunInChild([&] {
    ASSERT_EQ(0, AllocateDiskBuffer(16384));
    int code;
    {
      testutil::ScopedSyscalls fullDisk;
      g_dosSys.write = [](int fd, const void* bytes, size_t n) -> ssize_t {
        if (fd == 1) return kDosRealSyscalls.write(fd, bytes, n);
        errno = ENOSPC;
        return -1;
      };
      code = AddAdFile(Db().c_str(), scratch_.Path("new.ad").c_str());
    }
    std::printf("code %d\n", code);
  });
  EXPECT_NE(std::string::npos,
            run.out.find("\n      ERROR: Unable to write BBS ads database file.\ncode 114\n"))
      << run.out;
}

}  // namespace
