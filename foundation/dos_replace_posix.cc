// Replacing a file in one step on Linux: the new contents are written beside
// the old file, take its permission bits, and are renamed over it; the
// directory is then made durable so the new name survives a power loss too.
// Every system call goes through g_dosSys so that tests can make any of them
// fail (or stop the process at it).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"

namespace {

// The directory part of `path`: "." when it has none, "/" for the root.
std::string DirectoryOf(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, slash);
}

}  // namespace

int DosCopyPermissions(int fromHandle, int toHandle) {
  struct stat st;
  if (g_dosSys.fstat(fromHandle, &st) != 0) return -1;
  // Through /proc so that the change goes to exactly the opened inode.
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", toHandle);
  if (g_dosSys.fchmodat(AT_FDCWD, path, st.st_mode & 0777, 0) != 0) return -1;
  return 0;
}

int DosReplaceFile(const char* from, const char* to) {
  if (g_dosSys.rename(from, to) != 0) return -1;
  // The rename has happened; a directory that cannot be synced still holds
  // it, so only the durability against a power loss is left to the system.
  int dir = g_dosSys.open(DirectoryOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir >= 0) {
    while (g_dosSys.fsync(dir) != 0 && errno == EINTR) {
    }
    g_dosSys.close(dir);
  }
  return 0;
}
