#include "fuzz/fuzzutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"

// The sanitizers call it before they end a process that failed; absent
// (null) in a build without them.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace fuzz {

namespace {

std::string g_scratch;

// Removes the scratch directory and the files in it (the harnesses make no
// subdirectories).
void RemoveScratch() {
  if (g_scratch.empty()) return;
  DIR* dir = opendir(g_scratch.c_str());
  if (dir != nullptr) {
    while (dirent* e = readdir(dir)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      unlink((g_scratch + "/" + e->d_name).c_str());
    }
    closedir(dir);
  }
  rmdir(g_scratch.c_str());
}

std::string ScratchParent() {
  const char* chosen = getenv("KAV_FUZZ_TMP");
  if (chosen != nullptr && chosen[0] != '\0') return chosen;
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
  const char* tmp = getenv("TMPDIR");
  return tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
}

unsigned g_readsLeft = 0;  // reads until the failing one; 0: none fails

ssize_t FailingRead(int fd, void* buf, size_t n) {
  if (g_readsLeft != 0 && --g_readsLeft == 0) {
    errno = EIO;
    return -1;
  }
  return kDosRealSyscalls.read(fd, buf, n);
}

}  // namespace

const std::string& ScratchDir() {
  if (g_scratch.empty()) {
    // Short, because the configuration holds database paths of at most 40
    // characters.
    std::string pattern = ScratchParent() + "/kf" + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      perror("kavfuzz: cannot make a scratch directory");
      abort();
    }
    g_scratch = pattern;
    // A failing input ends the process without exit handlers; the scratch
    // directory goes then too.
    atexit(RemoveScratch);
    if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(RemoveScratch);
  }
  return g_scratch;
}

std::string ScratchPath(const char* name) {
  return ScratchDir() + "/" + name;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t n) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Check(fd >= 0, "cannot create a scratch file");
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    Check(w > 0, "cannot write a scratch file");
    done += size_t(w);
  }
  close(fd);
}

std::string ReadFile(const std::string& path, bool* exists) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (exists != nullptr) *exists = fd >= 0;
  if (fd < 0) return out;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, size_t(n));
  }
  close(fd);
  return out;
}

void RemoveFile(const std::string& path) {
  unlink(path.c_str());
}

std::vector<std::string> ScratchFiles() {
  std::vector<std::string> names;
  DIR* dir = opendir(ScratchDir().c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void SilenceConsole() {
  fflush(stdout);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, 1);
  close(null);
}

uint8_t Input::Byte() {
  if (size == 0) return 0;
  --size;
  return *data++;
}

uint16_t Input::Word() {
  uint16_t low = Byte();
  return uint16_t(low | Byte() << 8);
}

void FailNthRead(unsigned nth) {
  g_readsLeft = nth;
  g_dosSys.read = nth == 0 ? kDosRealSyscalls.read : FailingRead;
}

void StopReadFailures() {
  FailNthRead(0);
}

bool StillOpen(const std::string& path) {
  // Only a sharing conflict says that an open of the file was left behind.
  // Any other failure of the probing open (a resource of the system short
  // for a moment) says nothing about the code under test: the probe is
  // tried again, and a probe that never opens ends the run with its reason.
  constexpr int kProbes = 5;
  for (int probe = 0; probe < kProbes; ++probe) {
    int handle = DosOpen(path.c_str(), kDosRead, kDenyReadWrite);
    if (handle >= 0) {
      DosClose(handle);
      return false;
    }
    if (DosGetPathKind(path.c_str()) != kDosOrdinaryFile) return false;
    if (DosOpenRefusedBySharing()) return true;
    fprintf(stderr, "kavfuzz: probing open of %s failed: %s\n", path.c_str(),
            strerror(DosLastError()));
    DosDelay(10);
  }
  Check(false, "the probing open never succeeds");
  return true;
}

void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "kavfuzz check failed: %s\n", what);
  RemoveScratch();
  abort();
}

}  // namespace fuzz
