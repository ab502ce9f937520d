#include "tests/kavtestrun.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

namespace testutil {

void KavtestRun::SetUp() {
  start_ = scratch_.Path("node");
  up_ = scratch_.Path("up");
  ASSERT_EQ(mkdir(start_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(up_.c_str(), 0755), 0);
  standIns_ = std::make_unique<StandIns>(scratch_.Path("programs"));
  standIns_->AddUnpacker("unpack");
  standIns_->AddChecker("tester");
  const char* path = getenv("PATH");
  // An unset PATH is saved as empty, so TearDown then sets it empty.
  savedPath_ = path != nullptr ? path : "";
  setenv("PATH", (standIns_->BinDir() + ":" + savedPath_).c_str(), 1);
  Set("DISK_BUFFER", "4096");
  Set("LOG_FILE", "kav.log");
  Set("LOG_MODE", "VERBOSE");
  AddArchiver("ZIP", "unpack @ARCHIVE@", true);
}

void KavtestRun::TearDown() {
  setenv("PATH", savedPath_.c_str(), 1);
}

void KavtestRun::Set(const std::string& key, const std::string& value) {
  lines_.push_back(key + " " + value);
}

void KavtestRun::AddArchiver(const std::string& ext, const std::string& unpack, bool primary,
                             int arcErr, const std::string& test) {
  lines_.push_back("ARCHIVER");
  lines_.push_back("   ARC_EXT " + ext);
  // Each call appends a whole block, so repeated calls accumulate blocks.
  lines_.push_back(std::string("   ARC_PRIMARY ") + (primary ? "YES" : "NO"));
  lines_.push_back("   ARC_PACK pack @ARCHIVE@ @FILES@");
  lines_.push_back("   ARC_UNPACK " + unpack);
  lines_.push_back("   ARC_TEST " + test);
  lines_.push_back("   ARC_ERR " + std::to_string(arcErr));
}

void KavtestRun::AddChecker(const std::string& command, int chkErr) {
  lines_.push_back("FILE_CHECKER");
  lines_.push_back("   FILE_CHK_CMD " + command);
  lines_.push_back("   FILE_CHK_ERR " + std::to_string(chkErr));
}

void KavtestRun::AddGifChecker(const std::string& command, int chkErr) {
  lines_.push_back("GIF_CHECKER");
  lines_.push_back("   GIF_CHK_CMD " + command);
  lines_.push_back("   GIF_CHK_ERR " + std::to_string(chkErr));
}

void KavtestRun::ClearConfig() {
  // This also drops SetUp's defaults, the ZIP archiver among them.
  lines_.clear();
}

RunResult KavtestRun::Run(const std::string& upload, const std::string& mode,
                          const std::string& node, const std::string& fakeDate) {
  std::string text;
  for (const std::string& line : lines_) text += line + "\n";
  // EXPECT rather than ASSERT: a failed write is recorded, but the run is still attempted.
  EXPECT_TRUE(WriteFile(start_ + "/kav.cfg", text));
  // Argument order is configuration file, node, upload, then mode.
  return RunProgram("kavtest", {"kav.cfg", node, upload, mode}, start_, fakeDate);
}

std::string KavtestRun::Upper(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) {
    // Only ASCII a to z change; all other bytes pass through.
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return upper;
}

std::string KavtestRun::SessionHeader() {
  // Matches Run's default fakeDate: 1992-03-15 14:07 shows as "03-15-92 14:07", then 46 bytes of
  // 0xC4.
  return "Program Session: 03-15-92 14:07 \xC3" + std::string(46, '\xC4') + "\n";
}

void KavtestRun::SetDay(const std::string& path, int year, int month, int day) {
  // The path goes into the failure message.
  EXPECT_TRUE(SetFileDay(path, year, month, day)) << path;
}

}  // namespace testutil
