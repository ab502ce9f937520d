/*
 * Implements the test helpers on plain POSIX calls, except FileClosed and FailReadsAfter, which go
 * through the platform layer. RunProgram and RunInChild both start their child in ForkAndCapture.
 * It flushes stdio so buffered text is not written twice and points the child's standard output
 * into a close-on-exec pipe. The parent drains that pipe to its end before waiting, so a child
 * that writes more than a pipe holds cannot block. HeldChild forks on its own with two pipes: one
 * reports the result of setup, and the other keeps the child waiting until Release.
 */
#include "tests/testutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"

namespace testutil {

namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both give the fallback.
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

// Reads everything from `fd` until its end.
std::string DrainFd(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of input; any other error stops with what was read so far.
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// Reads left before FailingRead starts failing.
int g_readsLeft = 0;

ssize_t FailingRead(int fd, void* buf, size_t n) {
  // The decrement comes after the test. With n = 2, the first two calls pass through and the third
  // and every later call fail.
  if (g_readsLeft-- <= 0) {
    errno = EIO;
    return -1;
  }
  // This calls the real table, because g_dosSys.read now points at this function.
  return kDosRealSyscalls.read(fd, buf, n);
}

int WaitExitCode(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // With a signal the result is 256 plus its number, e.g. 265 for SIGKILL (9), which lies outside
  // the 0..255 exit range.
  if (WIFSIGNALED(status)) return 256 + WTERMSIG(status);
  return -1;
}

// In a forked child: standard input from /dev/null, standard output to `fd`.
void RedirectChild(int fd) {
  int null = open("/dev/null", O_RDONLY);
  if (null >= 0) {
    dup2(null, 0);
    close(null);
  }
  dup2(fd, 1);
  // The copy that dup2 makes on fd 1 does not have close-on-exec, so the output outlives execvp
  // while the original descriptor would not.
  close(fd);
}

// Forks; the child redirects its standard streams and runs `child` (which
// must not return to the test); the parent collects the output and the code.
RunResult ForkAndCapture(const std::function<void()>& child) {
  RunResult result;
  int fds[2];
  // On failure the result keeps exitCode -1 and empty output.
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    RedirectChild(fds[1]);
    child();
    std::fflush(stdout);
    // _exit skips the copied process's atexit handlers and test teardown; stdout is flushed first
    // because _exit does not flush it.
    _exit(0);
  }
  // The parent closes its write end so that DrainFd sees end of file once the child's copies are
  // closed.
  close(fds[1]);
  result.out = DrainFd(fds[0]);
  close(fds[0]);
  result.exitCode = WaitExitCode(pid);
  return result;
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = EnvOr("TMPDIR", "/tmp") + "/kavtest.XXXXXX";
  // mkdtemp rewrites the XXXXXX in place. On failure path_ stays empty and the destructor removes
  // nothing.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
    return;
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) RemoveTree(path_);
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // This is true only if every byte was written and close succeeded; a write that returns 0 stops
  // the loop short.
  return close(fd) == 0 && done == bytes.size();
}

std::string ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be read and an empty file give the same result.
  if (fd < 0) return "";
  std::string out = DrainFd(fd);
  close(fd);
  return out;
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat counts a dangling symbolic link as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.push_back(e->d_name);
    }
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  // Using lstat means a link to a directory is unlinked, never descended into.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);  // a test may have taken its write bit away
    for (const std::string& name : ListDir(path)) RemoveTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

bool SetFileDay(const std::string& path, int year, int month, int day) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  // -1 lets mktime work out daylight saving itself. Noon keeps the day from moving when the hour
  // is shifted. Both access and modification times are set.
  t.tm_isdst = -1;
  time_t when = mktime(&t);
  struct timespec times[2] = {{when, 0}, {when, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool FileClosed(const std::string& path) {
  int handle = DosOpen(path.c_str(), kDosRead, kDenyReadWrite);
  if (handle >= 0) DosClose(handle);
  return handle >= 0;
}

void FailReadsAfter(int n) {
  g_readsLeft = n;
  // Only read is replaced; the counter is one global shared by every caller.
  g_dosSys.read = FailingRead;
}

std::string BinPath(const std::string& name) {
  std::string dir = EnvOr("KAV_BIN_DIR", "");
  if (dir.empty()) {
    // Run by hand: the programs are built beside the test binaries.
    char self[PATH_MAX];
    // readlink does not add a terminator, so its length is used. The "./x" fallback becomes "."
    // once everything from the last '/' is erased.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : "./x";
    dir.erase(dir.rfind('/'));
  }
  return dir + "/" + name;
}

std::string SourcePath(const std::string& relative) {
  std::string dir = EnvOr("KAV_SOURCE_DIR", "");
  if (dir.empty()) {
    // The tree this file was compiled from: <tree>/tests/testutil.cc.
    dir = __FILE__;
    size_t cut = dir.rfind("/tests/");
    // rfind takes the last "/tests/" in the compiled path; without one the result is ".".
    dir = cut != std::string::npos ? dir.substr(0, cut) : ".";
  }
  return dir + "/" + relative;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& dir, const std::string& fakeDate) {
  std::vector<std::string> words;
  // execvp finds faketime through PATH, and the program path and arguments follow.
  if (!fakeDate.empty()) words = {"faketime", "-f", fakeDate};
  words.push_back(program.find('/') == std::string::npos ? BinPath(program) : program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into words, which stays alive because the lambda runs inside ForkAndCapture before
  // RunProgram returns.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  return ForkAndCapture([&] {
    // A failed chdir gives 127, the same code as a failed exec.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    if (!fakeDate.empty()) {
      // The sanitizer runtime would refuse to start after faketime's
      // preloaded library.
      std::string asan = EnvOr("ASAN_OPTIONS", "");
      asan += asan.empty() ? "verify_asan_link_order=0" : ":verify_asan_link_order=0";
      setenv("ASAN_OPTIONS", asan.c_str(), 1);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  });
}

RunResult RunInChild(const std::function<void()>& body) {
  return ForkAndCapture(body);
}

// If either pipe fails, pid_ stays -1 and ready_ stays false, and Release does nothing.
HeldChild::HeldChild(const std::function<bool()>& setup) {
  int readyPipe[2];
  int releasePipe[2];
  if (pipe2(readyPipe, O_CLOEXEC) != 0) return;
  if (pipe2(releasePipe, O_CLOEXEC) != 0) {
    close(readyPipe[0]);
    close(readyPipe[1]);
    return;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(readyPipe[0]);
    close(releasePipe[1]);
    char ok = setup() ? '1' : '0';
    if (write(readyPipe[1], &ok, 1) != 1) _exit(1);
    char go;
    // The wait ends on a byte, at end of file, or on any error other than EINTR.
    while (read(releasePipe[0], &go, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  // Both the child and the failed-fork paths need these ends closed, so this comes before the pid
  // check.
  close(readyPipe[1]);
  close(releasePipe[0]);
  if (pid < 0) {
    close(readyPipe[0]);
    close(releasePipe[1]);
    return;
  }
  pid_ = pid;
  release_ = releasePipe[1];
  char ok = '0';
  // If the child dies before writing, read returns 0 and ok stays '0'.
  while (read(readyPipe[0], &ok, 1) < 0 && errno == EINTR) {
  }
  close(readyPipe[0]);
  ready_ = ok == '1';
}

HeldChild::~HeldChild() {
  Release();
}

void HeldChild::Release() {
  if (pid_ < 0) return;
  // A byte rather than the pipe's end: another child forked meanwhile may
  // hold a copy of this end.
  char go = 'g';
  // If the byte cannot be written, the child is killed, and it is then reaped either way.
  if (write(release_, &go, 1) != 1) kill(pid_, SIGKILL);
  close(release_);
  WaitExitCode(pid_);
  // Resetting pid_ makes a second Release, and the destructor after a Release, do nothing.
  pid_ = -1;
  release_ = -1;
}

}  // namespace testutil
