#include "foundation/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"
#include "tests/syscalls.h"
#include "tests/testutil.h"

namespace {

using testutil::PathExists;
using testutil::ReadFile;
using testutil::WriteFile;

// A stand-in for an archiver or checker: records the directory it ran in,
// where its standard input comes from, its session and process group,
// whether it leads either, whether it has a controlling terminal (the
// terminal's number in /proc, 0 for none) and can open /dev/tty, and every
// argument, one per line, into the file named by KAV_RECORD.
const char kRecorder[] =
    "#!/bin/sh\n"
    "PATH=/usr/bin:/bin\n"
    "{\n"
    "  printf 'pwd=%s\\n' \"$(pwd -P)\"\n"
    "  printf 'stdin=%s\\n' \"$(readlink /proc/$$/fd/0)\"\n"
    "  stat=$(sed 's/^.*) //' /proc/$$/stat)\n"
    "  sid=$(echo \"$stat\" | cut -d' ' -f4)\n"
    "  pgrp=$(echo \"$stat\" | cut -d' ' -f3)\n"
    "  printf 'session=%s\\ngroup=%s\\n' \"$sid\" \"$pgrp\"\n"
    "  if [ \"$sid\" = \"$$\" ]; then echo leader=yes; else echo leader=no; fi\n"
    "  if [ \"$pgrp\" = \"$$\" ]; then echo groupleader=yes; else echo groupleader=no; fi\n"
    "  printf 'ctty=%s\\n' \"$(echo \"$stat\" | cut -d' ' -f5)\"\n"
    "  if (: </dev/tty) 2>/dev/null; then echo devtty=yes; else echo devtty=no; fi\n"
    "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
    "} > \"$KAV_RECORD\"\n";

bool WriteProgram(const std::string& path, const std::string& text, mode_t mode = 0755) {
  return WriteFile(path, text) && chmod(path.c_str(), mode) == 0;
}

CommandTemplate MakeTemplate(const std::string& program, const std::vector<std::string>& args) {
  CommandTemplate t;
  memset(&t, 0, sizeof t);
  std::string text = program;
  snprintf(t.program, sizeof t.program, "%s", program.c_str());
  for (size_t i = 0; i < args.size(); ++i) {
    snprintf(t.args[i], sizeof t.args[i], "%s", args[i].c_str());
    text += " " + args[i];
  }
  snprintf(t.text, sizeof t.text, "%s", text.c_str());
  t.argCount = static_cast<int16_t>(args.size());
  return t;
}

// Each test runs in its own scratch directory with PATH pointing at its own
// "bin" only; the directory, PATH and the system call table are put back.
class RunnerTest : public testutil::ScratchTest {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    const char* path = getenv("PATH");
    oldPath_ = path != nullptr ? path : "";
    bin_ = scratch_.Path("bin");
    work_ = scratch_.Path("work");
    record_ = scratch_.Path("record.txt");
    ASSERT_EQ(mkdir(bin_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    ASSERT_TRUE(WriteProgram(bin_ + "/recorder", kRecorder));
    setenv("PATH", bin_.c_str(), 1);
    setenv("KAV_RECORD", record_.c_str(), 1);
    ASSERT_EQ(chdir(work_.c_str()), 0);
  }

  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("KAV_RECORD");
    EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
  }

  // The lines of the record that begin with `key` + "=", without the key.
  std::vector<std::string> Recorded(const std::string& key) {
    std::vector<std::string> values;
    std::string text = ReadFile(record_);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (line.compare(0, key.size() + 1, key + "=") == 0)
        values.push_back(line.substr(key.size() + 1));
      start = end + 1;
    }
    return values;
  }

  std::string Cwd() {
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  }

  std::string oldCwd_, oldPath_, bin_, work_, record_;
  testutil::ScopedSyscalls syscalls_;  // the test's changes to g_dosSys end with it
};

TEST_F(RunnerTest, ExitStatusOfChildren) {
  ASSERT_TRUE(WriteProgram(bin_ + "/exit0", "#!/bin/sh\nexit 0\n"));
  ASSERT_TRUE(WriteProgram(bin_ + "/exit1", "#!/bin/sh\nexit 1\n"));
  ASSERT_TRUE(WriteProgram(bin_ + "/exit255", "#!/bin/sh\nexit 255\n"));
  ASSERT_TRUE(WriteProgram(bin_ + "/killed", "#!/bin/sh\nkill -KILL $$\n"));
  ASSERT_TRUE(WriteProgram(bin_ + "/noexec", "#!/bin/sh\nexit 0\n", 0644));
  ASSERT_TRUE(WriteProgram(bin_ + "/noformat", "just some text\n"));
  ASSERT_EQ(mkdir((bin_ + "/adir").c_str(), 0755), 0);
  struct Case {
    const char* program;
    int status;
  } cases[] = {
      {"exit0", 0},     {"exit1", 1},      {"exit255", 255},      {"killed", 256 + 9},
      {"missing", -1},  {"noexec", -1},    {"noformat", -1},      {"adir", -1},
      {"/bin/true", 0}, {"/bin/false", 1}, {"/no/such/prog", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    CommandTemplate t = MakeTemplate(c.program, {});
    EXPECT_EQ(RunTemplate(&t, kArchivePlaceholder, "X"), c.status);
    // Passed by equality alone: neither "at least" nor "at most".
    EXPECT_TRUE(RunCommand(&t, kArchivePlaceholder, "X", static_cast<int16_t>(c.status)));
    EXPECT_FALSE(RunCommand(&t, kArchivePlaceholder, "X", static_cast<int16_t>(c.status + 1)));
    EXPECT_FALSE(RunCommand(&t, kArchivePlaceholder, "X", static_cast<int16_t>(c.status - 1)));
  }
}

TEST_F(RunnerTest, PlaceholderRules) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    const char* placeholder;
    const char* replacement;
    std::vector<std::string> args;
  } cases[] = {
      {"unpack", {"-o", "@ARCHIVE@"}, kArchivePlaceholder, "../TEST.ZIP", {"-o", "../TEST.ZIP"}},
      {"first word only",
       {"@ARCHIVE@", "@ARCHIVE@"},
       kArchivePlaceholder,
       "A.ZIP",
       {"A.ZIP", "@ARCHIVE@"}},
      {"replaced whole", {"@ARCHIVE@.bak", "x"}, kArchivePlaceholder, "A.ZIP", {"A.ZIP", "x"}},
      {"behind other characters",
       {"x@ARCHIVE@", "@ARCHIVE@"},
       kArchivePlaceholder,
       "A.ZIP",
       {"x@ARCHIVE@", "A.ZIP"}},
      {"case-sensitive", {"@archive@"}, kArchivePlaceholder, "A.ZIP", {"@archive@"}},
      {"no placeholder", {"-t", "/X"}, kArchivePlaceholder, "A.ZIP", {"-t", "/X"}},
      {"option-like upload name", {"t", "@ARCHIVE@"}, kArchivePlaceholder, "-rf", {"t", "./-rf"}},
      {"other placeholder left", {"@FILES@"}, kArchivePlaceholder, "A.ZIP", {"@FILES@"}},
      {"gif name", {"@FILES@", "/X"}, kFilesPlaceholder, "PIC.GIF", {"PIC.GIF", "/X"}},
      {"option-like gif name", {"@FILES@"}, kFilesPlaceholder, "-x.gif", {"./-x.gif"}},
      {"nine words",
       {"1", "2", "3", "4", "5", "6", "7", "8", "@ARCHIVE@"},
       kArchivePlaceholder,
       "Z",
       {"1", "2", "3", "4", "5", "6", "7", "8", "Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandTemplate t = MakeTemplate("recorder", c.words);
    CommandTemplate before = t;
    ASSERT_EQ(RunTemplate(&t, c.placeholder, c.replacement), 0);
    EXPECT_EQ(Recorded("arg"), c.args);
    // The template is exactly as configured afterwards, for the next run.
    EXPECT_EQ(memcmp(&t, &before, sizeof t), 0);
    unlink(record_.c_str());
  }
}

TEST_F(RunnerTest, FilesPlaceholderExpandsToOrdinaryFiles) {
  ASSERT_TRUE(WriteFile(work_ + "/b.txt", "b"));
  ASSERT_TRUE(WriteFile(work_ + "/A.EXE", "a"));
  ASSERT_TRUE(WriteFile(work_ + "/.hidden", "h"));
  ASSERT_TRUE(WriteFile(work_ + "/-rf", "r"));
  ASSERT_EQ(mkdir((work_ + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("b.txt", (work_ + "/link").c_str()), 0);
  CommandTemplate t = MakeTemplate("recorder", {"/A", "@FILES@x", "@FILES@"});
  ASSERT_EQ(RunTemplate(&t, kFilesPlaceholder, kAllFiles), 0);
  EXPECT_EQ(Recorded("arg"), (std::vector<std::string>{"/A", "./-rf", "./.hidden", "./A.EXE",
                                                       "./b.txt", "@FILES@"}));
  // The same with no replacement given.
  ASSERT_EQ(RunTemplate(&t, kFilesPlaceholder, nullptr), 0);
  EXPECT_EQ(Recorded("arg").size(), 6u);
}

TEST_F(RunnerTest, FilesPlaceholderInEmptyDirectoryPassesNoFile) {
  CommandTemplate t = MakeTemplate("recorder", {"@FILES@", "/X"});
  ASSERT_EQ(RunTemplate(&t, kFilesPlaceholder, kAllFiles), 0);
  EXPECT_EQ(Recorded("arg"), (std::vector<std::string>{"/X"}));
}

TEST_F(RunnerTest, UnlistableDirectoryFailsTheChecker) {
  ASSERT_TRUE(WriteFile(work_ + "/VIRUS.EXE", "x"));
  g_dosSys.fdopendir = [](int) -> DIR* {
    errno = EMFILE;
    return nullptr;
  };
  // A checker that saw no file must not pass what it never saw.
  CommandTemplate t = MakeTemplate("recorder", {"@FILES@"});
  EXPECT_FALSE(RunCommand(&t, kFilesPlaceholder, kAllFiles, 0));
  EXPECT_FALSE(PathExists(record_));
}

// The child runs in the current directory with standard input from
// /dev/null, in the caller's session (so in its scheduling group) but in a
// process group of its own, without a terminal.
TEST_F(RunnerTest, ChildRunsHereWithNullInputInOurSessionWithoutTerminal) {
  CommandTemplate t = MakeTemplate("recorder", {});
  ASSERT_EQ(RunTemplate(&t, kArchivePlaceholder, "X"), 0);
  char real[4096];
  ASSERT_NE(realpath(work_.c_str(), real), nullptr);
  EXPECT_EQ(Recorded("pwd"), (std::vector<std::string>{real}));
  EXPECT_EQ(Recorded("stdin"), (std::vector<std::string>{"/dev/null"}));
  EXPECT_EQ(Recorded("session"), (std::vector<std::string>{std::to_string(getsid(0))}));
  EXPECT_EQ(Recorded("leader"), (std::vector<std::string>{"no"}));
  EXPECT_EQ(Recorded("groupleader"), (std::vector<std::string>{"yes"}));
  EXPECT_EQ(Recorded("ctty"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Recorded("devtty"), (std::vector<std::string>{"no"}));
}

// The same started by a program whose controlling terminal is a real one (a
// pseudo-terminal, as a sysop's console session gives): the child cannot open
// /dev/tty, and the interrupt and quit keys and a hangup signalled on the
// terminal reach the foreground program but not the child.
TEST_F(RunnerTest, ChildStartedFromATerminalNeitherHasItNorGetsItsSignals) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  std::string ready = scratch_.Path("ready");
  // The child records, says it is ready, and records again a second later
  // if no signal of the terminal has ended it.
  std::string script = std::string(kRecorder).substr(strlen("#!/bin/sh\n")) + "touch '" + ready +
                       "'\nsleep 1\necho survived=yes >> \"$KAV_RECORD\"\n";
  fflush(stdout);
  pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    // A session on the terminal, as a login gives; the caller ignores the
    // terminal's signals, as the test must see what reaches the child.
    setsid();
    int tty = open(slave.c_str(), O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(120);
    int own = open("/dev/tty", O_RDWR);
    if (own < 0) _exit(121);  // the caller itself has the terminal
    close(own);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    _exit(DosRunProgram("/bin/sh", {"-c", script}));
  }
  for (int i = 0; i < 1000 && !PathExists(ready); ++i) usleep(10 * 1000);
  ASSERT_TRUE(PathExists(ready));
  EXPECT_EQ(write(master, "\x03\x1c", 2), 2);  // the interrupt and quit keys
  usleep(100 * 1000);
  close(master);  // the terminal hangs up
  int status = 0;
  ASSERT_EQ(waitpid(caller, &status, 0), caller);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Recorded("devtty"), (std::vector<std::string>{"no"}));
  EXPECT_EQ(Recorded("ctty"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Recorded("survived"), (std::vector<std::string>{"yes"}));
}

TEST_F(RunnerTest, ProgramInCurrentDirectoryIsNeverStarted) {
  // An upload that brings a program named like the configured one.
  std::string planted = "#!/bin/sh\necho planted > \"$KAV_RECORD\"\nexit 0\n";
  ASSERT_TRUE(WriteProgram(work_ + "/checker", planted));
  ASSERT_EQ(mkdir((work_ + "/sub").c_str(), 0755), 0);
  ASSERT_TRUE(WriteProgram(work_ + "/sub/checker", planted));
  CommandTemplate t = MakeTemplate("checker", {});
  for (const char* path : {".", "", ":", "./", "sub", ".:sub:"}) {
    SCOPED_TRACE(std::string("PATH=") + path);
    setenv("PATH", path, 1);
    EXPECT_EQ(RunTemplate(&t, kArchivePlaceholder, "X"), -1);
    EXPECT_FALSE(PathExists(record_));
  }
  // With the configured program in an absolute PATH directory, that one runs.
  ASSERT_TRUE(WriteProgram(bin_ + "/checker", "#!/bin/sh\necho configured > \"$KAV_RECORD\"\n"));
  setenv("PATH", (std::string(".::sub:") + bin_).c_str(), 1);
  EXPECT_EQ(RunTemplate(&t, kArchivePlaceholder, "X"), 0);
  EXPECT_EQ(ReadFile(record_), "configured\n");
}

TEST_F(RunnerTest, PathDirectoriesTriedInOrder) {
  std::string second = scratch_.Path("second");
  ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
  ASSERT_TRUE(WriteProgram(second + "/tool", "#!/bin/sh\nexit 7\n"));
  // Not executable, or not a file, in the first directory: the search goes on.
  ASSERT_TRUE(WriteProgram(bin_ + "/tool", "#!/bin/sh\nexit 3\n", 0644));
  setenv("PATH", (bin_ + ":" + second).c_str(), 1);
  CommandTemplate t = MakeTemplate("tool", {});
  EXPECT_EQ(RunTemplate(&t, kArchivePlaceholder, "X"), 7);
  ASSERT_EQ(chmod((bin_ + "/tool").c_str(), 0755), 0);
  EXPECT_EQ(RunTemplate(&t, kArchivePlaceholder, "X"), 3);
}

TEST_F(RunnerTest, RelativeProgramWordIsTakenFromStartDirectory) {
  std::string start = scratch_.Path("start");
  ASSERT_EQ(mkdir(start.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((start + "/tools").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((work_ + "/tools").c_str(), 0755), 0);
  ASSERT_TRUE(WriteProgram(start + "/tools/unpack", "#!/bin/sh\nexit 5\n"));
  ASSERT_TRUE(WriteProgram(work_ + "/tools/unpack", "#!/bin/sh\nexit 6\n"));
  DosSetProgramDirectory((start + "/").c_str());
  CommandTemplate t = MakeTemplate("tools/unpack", {});
  EXPECT_EQ(RunTemplate(&t, kArchivePlaceholder, "X"), 5);
  DosSetProgramDirectory(start.c_str());  // the trailing slash is optional
  EXPECT_EQ(RunTemplate(&t, kArchivePlaceholder, "X"), 5);
  CommandTemplate absolute = MakeTemplate(work_ + "/tools/unpack", {});
  EXPECT_EQ(RunTemplate(&absolute, kArchivePlaceholder, "X"), 6);
  DosSetProgramDirectory("");
  EXPECT_EQ(RunTemplate(&t, kArchivePlaceholder, "X"), -1);
}

TEST_F(RunnerTest, ArgumentListTheSystemRefusesCannotStart) {
  std::vector<std::string> args(100, std::string(100000, 'a'));
  EXPECT_EQ(DosRunProgram("/bin/true", args), -1);
  EXPECT_EQ(DosRunProgram("/bin/true", {std::string(1000, 'a')}), 0);
}

TEST_F(RunnerTest, SpawnFailureAndInterruptedWait) {
  CommandTemplate t = MakeTemplate("recorder", {});
  {
    testutil::ScopedSyscalls failingFork;
    g_dosSys.fork = []() -> pid_t {
      errno = EAGAIN;
      return -1;
    };
    EXPECT_EQ(RunTemplate(&t, kArchivePlaceholder, "X"), -1);
    EXPECT_FALSE(PathExists(record_));
  }

  // A signal that interrupts the wait does not lose the child's status.
  static int interruptions;
  interruptions = 0;
  g_dosSys.waitpid = [](pid_t pid, int* status, int options) -> pid_t {
    if (interruptions < 2) {
      ++interruptions;
      errno = EINTR;
      return -1;
    }
    return kDosRealSyscalls.waitpid(pid, status, options);
  };
  ASSERT_TRUE(WriteProgram(bin_ + "/exit9", "#!/bin/sh\nexit 9\n"));
  CommandTemplate nine = MakeTemplate("exit9", {});
  EXPECT_EQ(RunTemplate(&nine, kArchivePlaceholder, "X"), 9);
  EXPECT_EQ(interruptions, 2);
}

TEST_F(RunnerTest, EveryCheckerRunsAndFailuresAreCounted) {
  std::string append = "#!/bin/sh\necho \"${0##*/}\" >> \"$KAV_RECORD\"\nexit ";
  ASSERT_TRUE(WriteProgram(bin_ + "/check1", append + "1\n"));
  ASSERT_TRUE(WriteProgram(bin_ + "/check0", append + "0\n"));
  CheckerEntry checkers[3];
  checkers[0] = {MakeTemplate("check1", {"@FILES@"}), 0};  // returns 1, expected 0
  checkers[1] = {MakeTemplate("check0", {"@FILES@"}), 1};  // returns 0, expected 1
  checkers[2] = {MakeTemplate("check0", {"@FILES@"}), 0};
  EXPECT_EQ(RunCheckers(checkers, 3, kFilesPlaceholder, kAllFiles), 2);
  EXPECT_EQ(ReadFile(record_), "check1\ncheck0\ncheck0\n");
}

// ---- Work directories -------------------------------------------------------

class WorkDirTest : public RunnerTest {
 protected:
  mode_t Mode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
  }
};

TEST_F(WorkDirTest, OpenMakesPrivateDirectoryAndCloseRemovesIt) {
  mode_t oldMask = umask(0);
  int rc = OpenWorkDirectory(7);
  umask(oldMask);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(Cwd(), work_ + "/temp7.kav");
  EXPECT_EQ(Mode(work_ + "/temp7.kav") & 07777, 0700u);
  ASSERT_TRUE(WriteFile("unpacked.txt", "x"));
  CloseWorkDirectory(7);
  EXPECT_EQ(Cwd(), work_);
  EXPECT_TRUE(testutil::ListDir(work_).empty());
}

TEST_F(WorkDirTest, StaleWorkDirectoryIsEmptiedFirst) {
  std::string stale = work_ + "/temp256.kav";
  ASSERT_EQ(mkdir(stale.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((stale + "/sub").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(stale + "/OLD.TXT", "old"));
  ASSERT_TRUE(WriteFile(stale + "/.old", "old"));
  ASSERT_TRUE(WriteFile(stale + "/sub/deep", "old"));
  ASSERT_EQ(OpenWorkDirectory(256), 0);
  EXPECT_EQ(Cwd(), stale);
  EXPECT_TRUE(testutil::ListDir(stale).empty());
  EXPECT_EQ(Mode(stale) & 07777, 0700u);
  CloseWorkDirectory(256);
  EXPECT_FALSE(PathExists(stale));
}

TEST_F(WorkDirTest, NameTakenByAnythingElseIsRefused) {
  std::string outside = scratch_.Path("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(outside + "/keep", "keep"));
  std::string name = work_ + "/temp3.kav";
  struct Case {
    const char* what;
    bool (*make)(const std::string& name, const std::string& outside);
  } cases[] = {
      {"file", [](const std::string& n, const std::string&) { return WriteFile(n, "file"); }},
      {"link to a directory",
       [](const std::string& n, const std::string& o) {
         return symlink(o.c_str(), n.c_str()) == 0;
       }},
      {"dangling link",
       [](const std::string& n, const std::string& o) {
         return symlink((o + "/none").c_str(), n.c_str()) == 0;
       }},
      {"fifo",
       [](const std::string& n, const std::string&) { return mkfifo(n.c_str(), 0600) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.make(name, outside));
    mode_t before = Mode(name);
    EXPECT_EQ(OpenWorkDirectory(3), -1);
    EXPECT_EQ(Cwd(), work_);
    // The close that pairs with the failed open leaves everything alone.
    CloseWorkDirectory(3);
    EXPECT_EQ(Cwd(), work_);
    EXPECT_EQ(Mode(name), before);
    EXPECT_EQ(ReadFile(outside + "/keep"), "keep");
    EXPECT_EQ(testutil::ListDir(outside), (std::vector<std::string>{"keep"}));
    ASSERT_EQ(unlink(name.c_str()), 0);
  }
}

TEST_F(WorkDirTest, FailedNestedOpenLeavesParentLevelAlone) {
  ASSERT_EQ(OpenWorkDirectory(3), 0);
  std::string level1 = work_ + "/temp3.kav";
  ASSERT_TRUE(WriteFile(level1 + "/temp3.kav", "an unpacked file of that name"));
  ASSERT_TRUE(WriteFile(level1 + "/GAME.EXE", "x"));
  EXPECT_EQ(OpenWorkDirectory(3), -1);
  CloseWorkDirectory(3);
  EXPECT_EQ(Cwd(), level1);
  EXPECT_EQ(testutil::ListDir(level1), (std::vector<std::string>{"GAME.EXE", "temp3.kav"}));
  CloseWorkDirectory(3);
  EXPECT_EQ(Cwd(), work_);
  EXPECT_FALSE(PathExists(level1));
}

TEST_F(WorkDirTest, NestedLevelBesideAnUnpackedFolderOfItsNameWorksElsewhere) {
  // The upload brought a folder named like the work directory: it is the
  // upload's, so the nested level neither empties nor enters it.
  ASSERT_EQ(OpenWorkDirectory(3), 0);
  std::string level1 = work_ + "/temp3.kav";
  ASSERT_EQ(mkdir((level1 + "/temp3.kav").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(level1 + "/temp3.kav/README.TXT", "unpacked"));
  ASSERT_EQ(mkdir((level1 + "/temp3.kav.1").c_str(), 0755), 0);
  ASSERT_EQ(OpenWorkDirectory(3), 0);
  EXPECT_EQ(Cwd(), level1 + "/temp3.kav.2");
  ASSERT_TRUE(WriteFile("INNER.TXT", "x"));
  CloseWorkDirectory(3);
  EXPECT_EQ(Cwd(), level1);
  EXPECT_EQ(testutil::ListDir(level1), (std::vector<std::string>{"temp3.kav", "temp3.kav.1"}));
  EXPECT_EQ(ReadFile(level1 + "/temp3.kav/README.TXT"), "unpacked");
  CloseWorkDirectory(3);
  EXPECT_FALSE(PathExists(level1));
}

// A folder of the work directory's name whose free neighbours cannot be
// looked at (every lstat of them fails) fails the nested level at once
// instead of trying names forever, and nothing of the upload is emptied.
TEST_F(WorkDirTest, NestedLevelWithNoNameToBeHadFails) {
  ASSERT_EQ(OpenWorkDirectory(3), 0);
  std::string level1 = work_ + "/temp3.kav";
  ASSERT_EQ(mkdir((level1 + "/temp3.kav").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(level1 + "/temp3.kav/README.TXT", "unpacked"));
  {
    testutil::ScopedSyscalls failingLstat;
    g_dosSys.lstat = [](const char* path, struct stat* st) {
      if (strncmp(path, "temp3.kav.", 10) == 0) {
        errno = EIO;
        return -1;
      }
      return ::lstat(path, st);
    };
    EXPECT_EQ(OpenWorkDirectory(3), -1);
  }
  CloseWorkDirectory(3);
  EXPECT_EQ(Cwd(), level1);
  EXPECT_EQ(ReadFile(level1 + "/temp3.kav/README.TXT"), "unpacked");
  CloseWorkDirectory(3);
  EXPECT_FALSE(PathExists(level1));
}

TEST_F(WorkDirTest, NestedLevelsPairLikeBrackets) {
  ASSERT_EQ(OpenWorkDirectoryNamed("temp.kav"), 0);
  ASSERT_EQ(OpenWorkDirectoryNamed("temp.kav"), 0);
  EXPECT_EQ(Cwd(), work_ + "/temp.kav/temp.kav");
  ASSERT_TRUE(WriteFile("inner", "x"));
  CloseWorkDirectoryNamed("temp.kav");
  EXPECT_EQ(Cwd(), work_ + "/temp.kav");
  EXPECT_TRUE(testutil::ListDir(Cwd()).empty());
  CloseWorkDirectoryNamed("temp.kav");
  EXPECT_EQ(Cwd(), work_);
  EXPECT_TRUE(testutil::ListDir(work_).empty());
}

TEST_F(WorkDirTest, CloseRemovesEverythingInsideWithoutFollowingLinks) {
  std::string outside = scratch_.Path("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((outside + "/inner").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(outside + "/keep", "keep"));
  ASSERT_TRUE(WriteFile(outside + "/inner/keep2", "keep2"));

  ASSERT_EQ(OpenWorkDirectory(5), 0);
  ASSERT_EQ(mkdir("sub", 0755), 0);
  ASSERT_EQ(mkdir("sub/deeper", 0755), 0);
  ASSERT_EQ(mkdir(".hiddendir", 0755), 0);
  ASSERT_TRUE(WriteFile("sub/deeper/file", "x"));
  ASSERT_TRUE(WriteFile(".hiddendir/.dot", "x"));
  ASSERT_TRUE(WriteFile(".profile", "x"));
  ASSERT_TRUE(WriteFile("README", "x"));
  ASSERT_EQ(chmod("sub/deeper", 0500), 0);  // an archive may unpack a read-only directory
  ASSERT_EQ(symlink(outside.c_str(), "outlink"), 0);
  ASSERT_EQ(symlink((outside + "/keep").c_str(), "sub/filelink"), 0);
  CloseWorkDirectory(5);

  EXPECT_EQ(Cwd(), work_);
  EXPECT_FALSE(PathExists(work_ + "/temp5.kav"));
  EXPECT_EQ(testutil::ListDir(outside), (std::vector<std::string>{"inner", "keep"}));
  EXPECT_EQ(ReadFile(outside + "/keep"), "keep");
  EXPECT_EQ(ReadFile(outside + "/inner/keep2"), "keep2");
}

}  // namespace
