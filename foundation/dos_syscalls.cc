// The real system calls behind g_dosSys. Variadic calls (open, openat, fcntl)
// are wrapped in small functions of one fixed signature each.
#include "foundation/dos_syscalls.h"

#include <sys/ioctl.h>

#include <cstdio>

namespace {

int SysOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

int SysOpenAt(int dirfd, const char* path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}

int SysFcntl(int fd, int cmd, struct flock* lock) {
  return ::fcntl(fd, cmd, lock);
}

int SysIoctl(int fd, unsigned long request) {
  return ::ioctl(fd, request);
}

// Constant-initialised, so the table is complete before any static
// initialiser of the program could use the layer.
constexpr DosSyscalls kRealCalls = {
    .open = SysOpen,
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .lseek = ::lseek,
    .fcntl = SysFcntl,
    .ftruncate = ::ftruncate,
    .fsync = ::fsync,
    .fstat = ::fstat,
    .lstat = ::lstat,
    .fchmodat = ::fchmodat,
    .mkdir = ::mkdir,
    .rmdir = ::rmdir,
    .unlink = ::unlink,
    .unlinkat = ::unlinkat,
    .rename = ::rename,
    .chdir = ::chdir,
    .getcwd = ::getcwd,
    .fork = ::fork,
    .execve = ::execve,
    .setpgid = ::setpgid,
    .ioctl = SysIoctl,
    .waitpid = ::waitpid,
    .openat = SysOpenAt,
    .fstatat = ::fstatat,
    .fdopendir = ::fdopendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .isatty = ::isatty,
    .access = ::access,
    .clock_gettime = ::clock_gettime,
    .clock_nanosleep = ::clock_nanosleep,
    .getrandom = ::getrandom,
    .mmap = ::mmap,
    .munmap = ::munmap,
};

}  // namespace

const DosSyscalls kDosRealSyscalls = kRealCalls;
DosSyscalls g_dosSys = kRealCalls;
