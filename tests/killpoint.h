// Stopping a process at a chosen system call, for crash-safety tests: the
// platform layer's table is replaced so that the Nth call that changes a file
// (open, write, truncate, sync, chmod, rename, unlink, close) ends the process
// with SIGKILL, before the call, after it, or (for a write) after half of its
// bytes, as a kill in the middle of the system call would leave them.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/config.h"
#include "foundation/diskbuffer.h"
#include "foundation/dos_syscalls.h"
#include "foundation/frame.h"

namespace killpoint {

enum Mode { kBefore, kAfter, kTornWrite };

inline long g_left = 0;  // changing calls still allowed; the kill comes at 0
inline Mode g_mode = kBefore;

// True when this call is the one to stop at.
inline bool Due() {
  return g_left > 0 && --g_left == 0;
}
[[noreturn]] inline void Die() {
  kill(getpid(), SIGKILL);
  _exit(99);
}
template <typename R>
R After(R result) {
  if (g_mode != kBefore) Die();
  return result;
}

inline int Open(const char* path, int flags, mode_t mode) {
  if (!Due()) return kDosRealSyscalls.open(path, flags, mode);
  if (g_mode == kBefore) Die();
  return After(kDosRealSyscalls.open(path, flags, mode));
}
inline ssize_t Write(int fd, const void* buf, size_t n) {
  if (!Due()) return kDosRealSyscalls.write(fd, buf, n);
  if (g_mode == kBefore) Die();
  if (g_mode == kTornWrite && n > 1) kDosRealSyscalls.write(fd, buf, n / 2), Die();
  return After(kDosRealSyscalls.write(fd, buf, n));
}
inline int Truncate(int fd, off_t length) {
  if (!Due()) return kDosRealSyscalls.ftruncate(fd, length);
  if (g_mode == kBefore) Die();
  return After(kDosRealSyscalls.ftruncate(fd, length));
}
// A kill does not undo what reached the page cache, so the sync itself is
// left out: it would only make the many runs slow.
inline int Sync(int) {
  if (!Due()) return 0;
  if (g_mode == kBefore) Die();
  return After(0);
}
inline int Chmod(int dirfd, const char* path, mode_t mode, int flags) {
  if (!Due()) return kDosRealSyscalls.fchmodat(dirfd, path, mode, flags);
  if (g_mode == kBefore) Die();
  return After(kDosRealSyscalls.fchmodat(dirfd, path, mode, flags));
}
inline int Rename(const char* from, const char* to) {
  if (!Due()) return kDosRealSyscalls.rename(from, to);
  if (g_mode == kBefore) Die();
  return After(kDosRealSyscalls.rename(from, to));
}
inline int Unlink(const char* path) {
  if (!Due()) return kDosRealSyscalls.unlink(path);
  if (g_mode == kBefore) Die();
  return After(kDosRealSyscalls.unlink(path));
}
inline int Close(int fd) {
  if (!Due()) return kDosRealSyscalls.close(fd);
  if (g_mode == kBefore) Die();
  return After(kDosRealSyscalls.close(fd));
}

// Arms the table: the `n`th changing call (1 for the first) stops the
// process; with `n` 0 nothing stops it (syncs are still left out).
inline void Arm(long n, Mode mode) {
  g_left = n;
  g_mode = mode;
  g_dosSys.open = Open;
  g_dosSys.write = Write;
  g_dosSys.ftruncate = Truncate;
  g_dosSys.fsync = Sync;
  g_dosSys.fchmodat = Chmod;
  g_dosSys.rename = Rename;
  g_dosSys.unlink = Unlink;
  g_dosSys.close = Close;
}

// The run state of `program` in a child working on the database CRC.DB and
// CRC.IDX of `dir`, which becomes the current directory: the frame's start
// values in *session, a 4 KB disk buffer, and a fresh configuration with the
// duplicate check on, which is returned.
inline Config StartDatabaseChild(FrameProgram program, const std::string& dir, Session* session) {
  if (chdir(dir.c_str()) != 0) _exit(1);
  *session = FrameStart(program);
  Config config{};
  snprintf(config.DUPE_DB, sizeof config.DUPE_DB, "%s/CRC.DB", dir.c_str());
  snprintf(config.DUPE_IDX, sizeof config.DUPE_IDX, "%s/CRC.IDX", dir.c_str());
  config.DUPE_CHK = 1;
  if (AllocateDiskBuffer(4096) != 0) _exit(2);
  return config;
}

// A child's exit code when the kill came (RunInChild: 256 + signal).
constexpr int kKilled = 256 + SIGKILL;

}  // namespace killpoint
