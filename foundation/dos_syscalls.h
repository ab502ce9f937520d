// The table of system calls under the platform layer. Every POSIX call that
// the layer makes goes through it, so a test can replace one entry and make
// the call fail with a chosen errno (a full disk, a failed open, a lock that
// is never granted) and then put the original back.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct DosSyscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fcntl)(int fd, int cmd, struct flock* lock);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*fchmodat)(int dirfd, const char* path, mode_t mode, int flags);
  int (*mkdir)(const char* path, mode_t mode);
  int (*rmdir)(const char* path);
  int (*unlink)(const char* path);
  int (*unlinkat)(int dirfd, const char* path, int flags);
  int (*rename)(const char* from, const char* to);
  int (*chdir)(const char* path);
  char* (*getcwd)(char* buf, size_t size);
  // Child programs: started with fork and exec; the child gives up the
  // terminal (setpgid, ioctl TIOCNOTTY) before the exec.
  pid_t (*fork)();
  int (*execve)(const char* path, char* const argv[], char* const envp[]);
  int (*setpgid)(pid_t pid, pid_t group);
  int (*ioctl)(int fd, unsigned long request);
  pid_t (*waitpid)(pid_t pid, int* status, int options);
  // Directory walks relative to an open directory, so that a name is never
  // looked up again through a path that could have changed meanwhile.
  int (*openat)(int dirfd, const char* path, int flags, mode_t mode);
  int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
  DIR* (*fdopendir)(int fd);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  // The console: conversion, screen clearing and the tone are for terminals.
  int (*isatty)(int fd);
  // Child programs: the search starts only files the caller may execute.
  int (*access)(const char* path, int mode);
  // The clock, the pauses and the random source of the waits for a held
  // database, so that a test can run them on a clock of its own.
  int (*clock_gettime)(clockid_t clock, struct timespec* now);
  int (*clock_nanosleep)(clockid_t clock, int flags, const struct timespec* until,
                         struct timespec* left);
  ssize_t (*getrandom)(void* buf, size_t n, unsigned flags);
  // Read-only maps of the database's sorted part.
  void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
  int (*munmap)(void* address, size_t length);
};

// The live table; tests change entries through testutil::ScopedSyscalls
// (tests/syscalls.h), which puts the table back when it goes out of scope.
extern DosSyscalls g_dosSys;

// The table as the layer starts with it (the real calls).
extern const DosSyscalls kDosRealSyscalls;
