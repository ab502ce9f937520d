// Helpers shared by the unit tests of every folder: scratch directories that
// remove themselves, small file builders, and running a built program (or a
// piece of the test itself) in a child process with its output captured.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace testutil {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// (symbolic links are removed, never followed) when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A fixture with one scratch directory per test: scratch_.Path("x.cfg").
class ScratchTest : public ::testing::Test {
 protected:
  ScratchDir scratch_;
};

// Creates or replaces `path` with exactly `bytes` (mode 0644). False on failure.
bool WriteFile(const std::string& path, const std::string& bytes);

// The whole content of `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// True when `path` exists as anything (lstat).
bool PathExists(const std::string& path);

// The names in `dir` (not "." and ".."), sorted; for "nothing was written".
std::vector<std::string> ListDir(const std::string& dir);

// Removes `path` and, for a directory, everything inside it.
void RemoveTree(const std::string& path);

// Sets the modification time of `path` (a link itself, never what it points
// to) to noon of the day, local time. False on failure.
bool SetFileDay(const std::string& path, int year, int month, int day);

// True when nothing holds `path` open any more: a deny-read/write open
// through the platform layer conflicts with any open left behind.
bool FileClosed(const std::string& path);

// Makes reads through the platform layer's call table (g_dosSys) succeed `n`
// more times and then fail with EIO. Call it under a testutil::ScopedSyscalls
// (tests/syscalls.h), which puts the real calls back.
void FailReadsAfter(int n);

// A built program: $KAV_BIN_DIR/<name> (without it, the test binary's own
// directory, where the programs are built too).
std::string BinPath(const std::string& name);

// A file of the source tree: $KAV_SOURCE_DIR/<relative> (without it, the tree
// these helpers were compiled from).
std::string SourcePath(const std::string& relative);

// What a child left: its exit code (0..255), 256 + the signal number when a
// signal ended it, or -1 when it could not be started; and everything it
// wrote to standard output, byte for byte.
struct RunResult {
  int exitCode = -1;
  std::string out;
};

// Runs `program` with `args` in `dir` (empty: the current directory), with
// standard input from /dev/null and standard output captured; standard error
// stays the test's. A program word without "/" is taken from $KAV_BIN_DIR.
// With `fakeDate` ("YYYY-MM-DD hh:mm:ss", local time) the program runs under
// faketime with its clock standing still at that moment, so elapsed times
// read 0.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& dir = "", const std::string& fakeDate = "");

// Runs `body` in a forked copy of the test process with standard input from
// /dev/null and standard output captured. The child ends with exit code 0
// when `body` returns; `body` may end it itself (ExitProgram, _exit).
RunResult RunInChild(const std::function<void()>& body);

// A forked copy of the test process that runs `setup` (opening and locking a
// file, say) and then holds on, its files still open, until Release() or the
// object goes: for tests of what one process meets while another holds a
// file. ready() tells whether `setup` returned true.
class HeldChild {
 public:
  explicit HeldChild(const std::function<bool()>& setup);
  ~HeldChild();
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;

  bool ready() const { return ready_; }
  // Lets the child end and waits for it.
  void Release();

 private:
  int pid_ = -1;
  int release_ = -1;  // write end of the pipe the child waits on
  bool ready_ = false;
};

}  // namespace testutil
