// A fixture that runs the built kavtest end to end: a start directory (where
// the configuration, the log and the result files live), an upload
// directory, and stand-in archivers and checkers found through PATH. The
// configuration is written from the settings and blocks a test adds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/standins.h"
#include "tests/testutil.h"

namespace testutil {

class KavtestRun : public ScratchTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A setting line ("KEY value") of the configuration.
  void Set(const std::string& key, const std::string& value);
  // An ARCHIVER block; `unpack` is its ARC_UNPACK command.
  void AddArchiver(const std::string& ext, const std::string& unpack, bool primary = false,
                   int arcErr = 0, const std::string& test = "tester @ARCHIVE@");
  // A FILE_CHECKER block running `command`.
  void AddChecker(const std::string& command, int chkErr = 0);
  // A GIF_CHECKER block running `command`.
  void AddGifChecker(const std::string& command, int chkErr = 0);
  // Removes every line added so far (the settings of SetUp included).
  void ClearConfig();

  // Runs "kavtest kav.cfg <node> <upload> <mode>" in the start directory at
  // the frozen local time `fakeDate` (none: the real clock).
  RunResult Run(const std::string& upload, const std::string& mode = "UPLOAD",
                const std::string& node = "3", const std::string& fakeDate = "1992-03-15 14:07:00");

  // Upper-cased, as the tester shows and logs paths.
  static std::string Upper(const std::string& text);
  // The session header of a log entry written at 1992-03-15 14:07.
  static std::string SessionHeader();
  // Sets the modification time of `path` to noon of the day, local time.
  static void SetDay(const std::string& path, int year, int month, int day);

  std::string start_;  // the tester's start directory
  std::string up_;     // the upload directory
  std::unique_ptr<StandIns> standIns_;

 private:
  std::vector<std::string> lines_;
  std::string savedPath_;
};

}  // namespace testutil
