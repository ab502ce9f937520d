// Child programs on Linux: the program search, the start through
// posix_spawn with an argument vector (no shell sees any word) and the wait.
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

// Starts the child: standard input from /dev/null, a session of its own (no
// controlling terminal, so a program that stops to ask a question cannot
// hang a node), every signal at its default and none blocked.
int Spawn(const std::string& file, char* const argv[], pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  int rc = g_dosSys.posix_spawn(pid, file.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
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
