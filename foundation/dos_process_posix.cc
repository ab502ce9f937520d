// Child programs on Linux: the program search, the start through fork and
// exec with an argument vector (no shell sees any word) and the wait.
#include <sys/ioctl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"

extern char** environ;

namespace {

// The directory the suite's program started in, ending in "/"; relative
// program words are taken from here, never from a work directory.
std::string g_programDirectory;

// A program is started only when it is a regular file (a link to one counts)
// that this process may execute.
bool IsStartable(const std::string& path) {
  struct stat st;
  if (g_dosSys.fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EACCES;
    return false;
  }
  return g_dosSys.access(path.c_str(), X_OK) == 0;
}

// Each absolute directory of PATH in order. Empty, "." and other relative
// entries name the current directory or a place below it, which during a
// run is a work directory full of an upload's files: they are skipped, so
// no upload can choose the program that runs.
bool SearchPath(const char* word, std::string* found) {
  const char* path = getenv("PATH");
  if (path == nullptr) return false;
  const char* p = path;
  while (true) {
    const char* end = strchr(p, ':');
    size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    if (len > 0 && p[0] == '/') {
      std::string candidate(p, len);
      if (candidate.back() != '/') candidate += '/';
      candidate += word;
      if (IsStartable(candidate)) {
        *found = candidate;
        return true;
      }
    }
    if (end == nullptr) return false;
    p = end + 1;
  }
}

// Finds the file that a program word names. Returns false when there is none
// that can be started.
bool FindProgram(const char* word, std::string* found) {
  if (word[0] == '\0') return false;
  if (strchr(word, '/') == nullptr) return SearchPath(word, found);
  std::string candidate;
  if (word[0] == '/') {
    candidate = word;
  } else {
    // Without a known start directory a relative word is not resolved
    // against whatever directory happens to be current.
    if (g_programDirectory.empty()) return false;
    candidate = g_programDirectory + word;
  }
  if (!IsStartable(candidate)) return false;
  *found = candidate;
  return true;
}

// Exit code of a normal end, 256 + the signal number for a child ended by a
// signal.
int DecodeWaitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 256 + WTERMSIG(status);
  return -1;
}

// In the child between fork and exec: a process group of its own, so that
// the keys of the terminal (interrupt, quit, suspend) and its hangup, which go
// to the foreground group, never reach it; no controlling terminal (given up
// with TIOCNOTTY, so /dev/tty cannot be opened and no question can be asked
// there); standard input from /dev/null; every signal at its default and
// none blocked. The child stays in the caller's session: a session of its own
// would put it in a scheduling group of its own too (autogroup), where a
// checker that blocks and wakes for every file waits out a busy task's time
// slice each time. Only calls that are safe after fork are made here.
void PrepareChild() {
  g_dosSys.setpgid(0, 0);
  int tty = g_dosSys.open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
  if (tty >= 0) {
    g_dosSys.ioctl(tty, TIOCNOTTY);
    g_dosSys.close(tty);
  }
  int null = g_dosSys.open("/dev/null", O_RDONLY, 0);
  if (null >= 0 && null != 0) {
    dup2(null, 0);
    g_dosSys.close(null);
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Starts the child. Returns 0, or the errno that kept it from starting (a
// failed fork, or an exec refused: the child reports its errno through a pipe
// that the exec closes, and is then waited for).
int Spawn(const std::string& file, char* const argv[], pid_t* pid) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  *pid = g_dosSys.fork();
  if (*pid < 0) {
    int error = errno;
    g_dosSys.close(report[0]);
    g_dosSys.close(report[1]);
    return error;
  }
  if (*pid == 0) {
    g_dosSys.close(report[0]);
    PrepareChild();
    g_dosSys.execve(file.c_str(), argv, environ);
    int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  g_dosSys.close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = g_dosSys.read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  g_dosSys.close(report[0]);
  if (got != ssize_t(sizeof error)) return 0;  // the exec closed the pipe
  int status;
  while (g_dosSys.waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  return error != 0 ? error : ENOEXEC;
}

}  // namespace

void DosSetProgramDirectory(const char* dir) {
  g_programDirectory = dir != nullptr ? dir : "";
  if (!g_programDirectory.empty() && g_programDirectory.back() != '/') g_programDirectory += '/';
}

int DosRunProgram(const char* program, const std::vector<std::string>& args) {
  std::string file;
  errno = 0;
  if (program == nullptr || !FindProgram(program, &file)) {
    if (errno == 0) errno = ENOENT;
    return -1;
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Whatever the program printed so far appears before the child's output.
  fflush(stdout);
  fflush(stderr);

  pid_t pid = 0;
  int rc = Spawn(file, argv.data(), &pid);
  if (rc != 0) {
    errno = rc;  // E2BIG for an argument list the system refuses
    return -1;
  }
  int status = 0;
  pid_t got;
  do {
    got = g_dosSys.waitpid(pid, &status, 0);
  } while (got == -1 && errno == EINTR);
  if (got != pid) return -1;
  return DecodeWaitStatus(status);
}
