// A fixture for the tester's pipelines that look files up in the CRC-32
// database: an upload directory (the current directory while a test runs),
// stand-in programs beside it, a database in the scratch directory and the
// tester's run for node 3 in UPLOAD mode. Header-only: only the tester's
// tests link the code it drives.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/diskbuffer.h"
#include "foundation/frame.h"
#include "tester/lookup.h"
#include "tester/tester.h"
#include "tests/crcdbfiles.h"
#include "tests/standins.h"
#include "tests/testutil.h"

namespace testutil {

// Splits `text` into a command template at spaces, as the configuration
// reader does.
inline void SetCommand(CommandTemplate* t, const std::string& text) {
  *t = CommandTemplate();
  snprintf(t->text, sizeof t->text, "%s", text.c_str());
  std::vector<std::string> words;
  for (size_t pos = 0; pos < text.size();) {
    size_t start = text.find_first_not_of(' ', pos);
    if (start == std::string::npos) break;
    size_t end = std::min(text.find(' ', start), text.size());
    words.push_back(text.substr(start, end - start));
    pos = end;
  }
  snprintf(t->program, sizeof t->program, "%s", words[0].c_str());
  for (size_t i = 1; i < words.size(); ++i) {
    snprintf(t->args[i - 1], sizeof t->args[i - 1], "%s", words[i].c_str());
  }
  t->argCount = int16_t(words.size() - 1);
}

inline uint16_t DosDate(int year, int month, int day) {
  return uint16_t((year - 1980) << 9 | month << 5 | day);
}

// Sets the modification time of `path` to noon of the day of a DOS date word.
inline bool SetFileDate(const std::string& path, uint16_t dosDate) {
  return SetFileDay(path, 1980 + (dosDate >> 9), (dosDate >> 5) & 15, dosDate & 31);
}

// The DOS date word of today.
inline uint16_t Today() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return DosDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

class DupeTest : public ScratchTest {
 protected:
  static constexpr uint8_t kMonth = 0x42;

  void SetUp() override {
    ASSERT_EQ(mkdir(scratch_.Path("stand").c_str(), 0755), 0);
    standIns_ = std::make_unique<StandIns>(scratch_.Path("stand"));
    up_ = scratch_.Path("up");
    ASSERT_EQ(mkdir(up_.c_str(), 0755), 0);
    config_ = Config();
    db_ = scratch_.Path("CRC.DB");
    snprintf(config_.DUPE_DB, sizeof config_.DUPE_DB, "%s", db_.c_str());
    snprintf(config_.DUPE_IDX, sizeof config_.DUPE_IDX, "%s", scratch_.Path("CRC.IDX").c_str());
    session_.StartDirectory = scratch_.path() + "/";
    run_.NodeNumber = 3;
    run_.TestInvoked = false;
    session_.CurrentMonthStamp = kMonth;
    config_.lockingAvailable = 1;
    ASSERT_EQ(AllocateDiskBuffer(4096), 0);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    home_ = here;
    ASSERT_EQ(chdir(up_.c_str()), 0);
  }

  void TearDown() override {
    CloseCrcDatabase();
    EXPECT_EQ(chdir(home_.c_str()), 0);
  }

  // Turns DUPE_CHK on with a database of `known` values and, in UPLOAD mode,
  // the upload's temporary CRC file, as start-up and the driver would.
  void UseDatabase(const std::vector<uint32_t>& known) {
    std::vector<uint32_t> sorted(known.begin(), known.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    ASSERT_TRUE(WriteCrcDatabase(db_, config_.DUPE_IDX, sorted));
    dbRecords_ = sorted.size();
    config_.DUPE_CHK = 1;
    ASSERT_EQ(OpenCrcDatabase(config_, session_), 0);
    if (!run_.TestInvoked) {
      ASSERT_EQ(CreateTempCrcFile(run_), 0);
    }
  }

  // The values the upload noted as new: what a passed upload appends.
  std::vector<uint32_t> Noted() {
    EXPECT_EQ(UpdateCrcDatabase(config_, true), 0);
    std::vector<CrcRecord> all = ReadMainDb(db_);
    std::vector<uint32_t> out;
    for (size_t i = dbRecords_; i < all.size(); ++i) {
      EXPECT_EQ(all[i].flags, 1);
      EXPECT_EQ(all[i].month, kMonth);
      out.push_back(all[i].crc);
    }
    return out;
  }

  // A stand-in program `name` exiting with `exitCode`, as a command.
  std::string Program(const std::string& name, int exitCode) {
    standIns_->AddChecker(name, exitCode);
    return standIns_->BinDir() + "/" + name;
  }

  std::string Upload(const std::string& name) const { return up_ + "/" + name; }

  std::unique_ptr<StandIns> standIns_;
  std::string up_, home_, db_;
  size_t dbRecords_ = 0;
  // The configuration and the run the pipelines under test are given: node 3
  // in UPLOAD mode unless a test says otherwise.
  Config config_{};
  Session session_;
  TesterRun run_{config_, session_, 3, false};
};

// CP437 frames of the tester's screen output.
inline std::string StageBanner(const std::string& title, const std::string& after = "\n\n") {
  return "\n\xC4\xC4\xC4\xC4\xB4  " + title + "  \xC3\xC4\xC4\xC4\xC4" + after;
}

inline std::string DoubleBox(const std::string& text) {
  std::string run(text.size(), '\xCD');
  return "\xC9" + run + "\xBB\n\xBA" + text + "\xBA\n\xC8" + run + "\xBC\n";
}

// A configuration file for kavtest runs against the database `dbPath` and
// `idxPath` (DUPE_CHK on), with ZIP handled by the real zip tools; `settings`
// are further lines (a later line for a keyword replaces an earlier one).
inline std::string KavtestConfig(const std::string& dbPath, const std::string& idxPath,
                                 const std::string& settings = "") {
  return "DISK_BUFFER   4096\n"
         "SCREEN_ARC    YES\n"
         "TEST_MODE     NORMAL\n"
         "DUPE_CHK      YES\n"
         "DUPE_LIMIT    50\n"
         "DUPE_DB       " +
         dbPath +
         "\n"
         "DUPE_IDX      " +
         idxPath + "\n" + settings +
         "ARCHIVER\n"
         "   ARC_EXT      ZIP\n"
         "   ARC_PRIMARY  YES\n"
         "   ARC_PACK     zip -q -j @ARCHIVE@ @FILES@\n"
         "   ARC_UNPACK   unzip -qq -o -j @ARCHIVE@\n"
         "   ARC_TEST     unzip -tqq @ARCHIVE@\n"
         "   ARC_ERR      0\n";
}

}  // namespace testutil
