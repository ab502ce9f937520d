// DOS platform services on Linux: opens with sharing modes, the region lock,
// listings and attributes, directories, date and time, and the console.
// Child programs are in dos_process_posix.cc. Every system call goes through
// g_dosSys so that tests can make any of them fail.
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/dos.h"
#include "foundation/dos_syscalls.h"

namespace {

// ---- Errors -------------------------------------------------------------

int g_lastError = 0;
bool g_sharingRefused = false;  // the last DosOpen met a conflicting open

// Keeps errno of a failed service for DosLastError; returns -1.
int Fail() {
  g_lastError = errno;
  return -1;
}

int FailWith(int error) {
  errno = error;
  return Fail();
}

// open and fcntl are retried when a signal interrupts them; close never is
// (the descriptor is gone whatever close answers).
int OpenRetry(const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = g_dosSys.open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int OpenAtRetry(int dirfd, const char* path, int flags) {
  for (;;) {
    int fd = g_dosSys.openat(dirfd, path, flags, 0);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

void CloseKeepingErrno(int fd) {
  int saved = errno;
  g_dosSys.close(fd);
  errno = saved;
}

// ---- Locks ----------------------------------------------------------------
//
// Locks are open file description (OFD) locks: they belong to one open of a
// file, so two opens conflict even inside one process, and they vanish only
// when that open is closed. Classic POSIX record locks belong to the process
// and are dropped when any descriptor of the file is closed, so none is used.

int LockCall(int fd, int cmd, short type, off_t start, off_t length, short* heldType) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;  // required for OFD locks
  for (;;) {
    int result = g_dosSys.fcntl(fd, cmd, &lock);
    if (result == 0 || errno != EINTR) {
      if (result == 0 && heldType != nullptr) *heldType = lock.l_type;
      return result;
    }
  }
}

// ---- Sharing modes ----------------------------------------------------------
//
// Each open marks single reserved bytes far beyond any data with shared read
// locks: one for each access it has and one for each access it denies. A new
// open conflicts when someone else marks a denial of an access it wants, or
// marks an access that it denies. "Someone else holds byte b" is asked with a
// test for a write lock on b, which an open's own locks never answer.

constexpr off_t kShareBase = off_t{1} << 62;
constexpr off_t kGuardByte = kShareBase;

enum ShareMark : unsigned {
  kMarkRead = 1,       // open with read access
  kMarkWrite = 2,      // open with write access
  kMarkDenyRead = 4,   // open denying read access
  kMarkDenyWrite = 8,  // open denying write access
};

// The mark bits in order; bit i is the byte kShareBase + 1 + i, so marks
// that are neighbours as bits are neighbours as bytes.
constexpr int kMarkCount = 4;
static_assert(kMarkDenyWrite == 1u << (kMarkCount - 1));

// Calls each(firstByte, length) for every run of neighbouring marks in
// `marks`, so that a run takes one lock call instead of one per byte; stops at
// the first non-zero result, which is returned.
template <class Each>
int ForEachRun(unsigned marks, Each each) {
  for (int bit = 0; bit < kMarkCount;) {
    if ((marks & (1u << bit)) == 0) {
      ++bit;
      continue;
    }
    int first = bit;
    while (bit < kMarkCount && (marks & (1u << bit)) != 0) ++bit;
    int result = each(kShareBase + 1 + first, off_t(bit - first));
    if (result != 0) return result;
  }
  return 0;
}

// Append opens write only, as a DOS append open does; every other writing
// access also reads.
unsigned MarksOf(DosAccess access, DosShare share) {
  unsigned marks = 0;
  if (access != kDosAppend) marks |= kMarkRead;
  if (access != kDosRead) marks |= kMarkWrite;
  if (share == kDenyReadWrite) marks |= kMarkDenyRead;
  if (share == kDenyWrite || share == kDenyReadWrite) marks |= kMarkDenyWrite;
  return marks;
}

// The marks of other opens that exclude an open with `marks`.
unsigned OpposingMarks(unsigned marks) {
  unsigned opposing = 0;
  if (marks & kMarkRead) opposing |= kMarkDenyRead;
  if (marks & kMarkWrite) opposing |= kMarkDenyWrite;
  if (marks & kMarkDenyRead) opposing |= kMarkRead;
  if (marks & kMarkDenyWrite) opposing |= kMarkWrite;
  return opposing;
}

// 1 when another open holds any lock on the `length` bytes from `byte`, 0
// when none does, -1 on error.
int HeldByOthers(int fd, off_t byte, off_t length) {
  short heldType = F_UNLCK;
  if (LockCall(fd, F_OFD_GETLK, F_WRLCK, byte, length, &heldType) != 0) return -1;
  return heldType == F_UNLCK ? 0 : 1;
}

// 1 when an existing open conflicts with `marks`, 0 when none does, -1 on error.
int FindConflict(int fd, unsigned marks) {
  return ForEachRun(OpposingMarks(marks),
                    [fd](off_t byte, off_t length) { return HeldByOthers(fd, byte, length); });
}

int SetMarks(int fd, unsigned marks) {
  return ForEachRun(marks, [fd](off_t byte, off_t length) {
    return LockCall(fd, F_OFD_SETLK, F_RDLCK, byte, length, nullptr) != 0 ? -1 : 0;
  });
}

// A writable open makes "check, then mark" atomic under an exclusive lock of
// the guard byte, held only for that moment.
int ClaimUnderGuard(int fd, unsigned marks) {
  if (LockCall(fd, F_OFD_SETLKW, F_WRLCK, kGuardByte, 1, nullptr) != 0) return -1;
  int result = FindConflict(fd, marks);
  if (result == 0 && SetMarks(fd, marks) != 0) result = -1;
  int saved = errno;
  LockCall(fd, F_OFD_SETLK, F_UNLCK, kGuardByte, 1, nullptr);
  errno = saved;
  return result;
}

// A read-only open cannot take the exclusive guard. It marks first, waits
// until no writable open is inside its guarded step, then checks. A writable
// open that checks later sees these marks; one that checked earlier has set
// its own marks before it let the guard go. So two conflicting opens never
// both succeed (two racing read-only ones may both fail). The caller closes
// the descriptor on failure, which removes the marks.
int ClaimWithoutGuard(int fd, unsigned marks) {
  if (SetMarks(fd, marks) != 0) return -1;
  for (;;) {
    int held = HeldByOthers(fd, kGuardByte, 1);
    if (held < 0) return -1;
    if (held == 0) break;
    struct timespec pause {
      0, 1000 * 1000
    };
    nanosleep(&pause, nullptr);
  }
  return FindConflict(fd, marks);
}

// ---- The table of open handles -------------------------------------------------

struct OpenHandle {
  bool open = false;
  bool writable = false;
};

std::vector<OpenHandle> g_handles;  // indexed by descriptor

bool IsOpenHandle(int handle) {
  return handle >= 0 && static_cast<size_t>(handle) < g_handles.size() && g_handles[handle].open;
}

void RememberHandle(int handle, bool writable) {
  if (static_cast<size_t>(handle) >= g_handles.size()) g_handles.resize(handle + 1);
  g_handles[handle] = OpenHandle{true, writable};
}

int OpenFlags(DosAccess access) {
  int flags = O_CLOEXEC | O_NOCTTY;
  // Writing opens are also readable so that they can hold the shared marks.
  flags |= access == kDosRead ? O_RDONLY : O_RDWR;
  if (access == kDosAppend) flags |= O_APPEND;
  if (access == kDosReadWriteCreate || access == kDosAppend || access == kDosCreate) {
    flags |= O_CREAT;
  }
  return flags;
}

// ---- Listings -------------------------------------------------------------------

DosDirEntry EntryOf(const char* name, const struct stat& st) {
  DosDirEntry entry;
  entry.name = name;
  entry.size = st.st_size;
  DosDateTimeWords(st.st_mtime, &entry.date, &entry.time);
  entry.attr = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? kDosAttrReadOnly : 0;
  return entry;
}

// Reads the names of an open directory stream, "." and ".." left out.
int ReadNames(DIR* dir, std::vector<std::string>* names) {
  for (;;) {
    errno = 0;
    struct dirent* entry = g_dosSys.readdir(dir);
    if (entry == nullptr) return errno == 0 ? 0 : -1;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    names->push_back(entry->d_name);
  }
}

// ---- Attribute changes without following links ----------------------------------
//
// Linux cannot change a mode through a descriptor opened with O_PATH, nor refuse
// a link in chmod itself. The file is opened with O_PATH | O_NOFOLLOW (which
// gives the link itself when the name is one), checked, and changed through its
// /proc/self/fd entry, which names exactly the opened inode.

int ChmodOpenFile(int fd, mode_t mode) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return g_dosSys.fchmodat(AT_FDCWD, path, mode, 0);
}

// ---- Removing a tree ------------------------------------------------------------

int EmptyOpenDirectory(int fd);

// Opens the subdirectory `name` of the open directory `parent` for reading.
// Never goes through a link (O_NOFOLLOW). An archive may unpack a directory
// its owner cannot read: it is granted to the owner through the directory
// itself, then opened. Returns the descriptor or -1.
int OpenSubdirectory(int parent, const char* name) {
  const int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int sub = OpenAtRetry(parent, name, kDirFlags);
  if (sub < 0 && errno == EACCES) {
    int pathFd = OpenAtRetry(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (pathFd < 0) return -1;
    struct stat st;
    if (g_dosSys.fstat(pathFd, &st) != 0 ||
        ChmodOpenFile(pathFd, (st.st_mode & 07777) | S_IRWXU) != 0) {
      CloseKeepingErrno(pathFd);
      return -1;
    }
    sub = OpenAtRetry(pathFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    CloseKeepingErrno(pathFd);
  }
  return sub;
}

// Removes the subdirectory `name` of the open directory `parent` and all it
// holds. Never goes through a link.
int RemoveSubdirectory(int parent, const char* name) {
  int sub = OpenSubdirectory(parent, name);
  if (sub < 0) return -1;
  // Its entries can only be removed while the owner may write and search it.
  struct stat st;
  if (g_dosSys.fstat(sub, &st) != 0 || ((st.st_mode & S_IRWXU) != S_IRWXU &&
                                        ChmodOpenFile(sub, (st.st_mode & 07777) | S_IRWXU) != 0)) {
    CloseKeepingErrno(sub);
    return -1;
  }
  if (EmptyOpenDirectory(sub) != 0) return -1;  // its first failure says why
  if (g_dosSys.unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return -1;
  return 0;
}

// Removes everything inside the open directory `fd` and closes it. Keeps going
// past a failure so that as much as possible is removed; returns -1 when
// anything stayed, with errno of the first failure.
int EmptyOpenDirectory(int fd) {
  DIR* dir = g_dosSys.fdopendir(fd);
  if (dir == nullptr) {
    CloseKeepingErrno(fd);
    return -1;
  }
  std::vector<std::string> names;
  int result = ReadNames(dir, &names);
  int failure = result == 0 ? 0 : errno;
  for (const std::string& name : names) {
    // Most entries are files: unlinkat without AT_REMOVEDIR removes a file or
    // a link itself (never what it points to) and refuses a directory with
    // EISDIR, so one call does for a file and only a directory is looked at.
    int done = 0;
    if (g_dosSys.unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      struct stat st;
      if (errno != EISDIR) {
        done = -1;
      } else if (g_dosSys.fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        done = errno == ENOENT ? 0 : -1;
      } else {
        done = S_ISDIR(st.st_mode) ? RemoveSubdirectory(fd, name.c_str()) : -1;
      }
    }
    if (done != 0 && result == 0) failure = errno;
    if (done != 0) result = -1;
  }
  g_dosSys.closedir(dir);
  errno = failure;
  return result;
}

// ---- Console ----------------------------------------------------------------

enum ConsoleMode { kConsoleUndecided, kConsoleBytes, kConsoleUtf8 };

ConsoleMode g_consoleMode = kConsoleUndecided;
char g_utf8Of[256][4];  // UTF-8 form of each CP437 byte
unsigned char g_utf8Length[256];

// Builds the byte table from the C library's CP437 conversion (control bytes
// stay control characters, so line ends and carriage returns keep working).
bool BuildUtf8Table() {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  for (int byte = 0; byte < 256; ++byte) {
    char in = static_cast<char>(byte);
    char* inPtr = &in;
    size_t inLeft = 1;
    char* outPtr = g_utf8Of[byte];
    size_t outLeft = sizeof g_utf8Of[byte];
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
      g_utf8Of[byte][0] = '?';
      g_utf8Length[byte] = 1;
    } else {
      g_utf8Length[byte] = static_cast<unsigned char>(sizeof g_utf8Of[byte] - outLeft);
    }
  }
  iconv_close(cd);
  return true;
}

// Asks the locale of the environment without making it the program's locale,
// so nothing else in the program changes its behaviour.
bool LocaleIsUtf8() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;
  bool utf8 = strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
  freelocale(locale);
  return utf8;
}

bool StdoutIsTerminal() {
  return g_dosSys.isatty(STDOUT_FILENO) == 1;
}

ConsoleMode DecideConsoleMode() {
  const char* charset = getenv("KAV_CHARSET");
  bool utf8;
  if (charset != nullptr &&
      (strcasecmp(charset, "utf8") == 0 || strcasecmp(charset, "utf-8") == 0)) {
    utf8 = true;
  } else if (charset != nullptr && strcasecmp(charset, "cp437") == 0) {
    utf8 = false;
  } else {
    utf8 = StdoutIsTerminal() && LocaleIsUtf8();
  }
  return utf8 && BuildUtf8Table() ? kConsoleUtf8 : kConsoleBytes;
}

// Console output goes straight to descriptor 1, unbuffered, so that it keeps
// its order with the output of child programs.
void WriteStdout(const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t written = g_dosSys.write(STDOUT_FILENO, bytes, n);
    if (written > 0) {
      bytes += written;
      n -= static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace

// ---- Opens, reads, writes ---------------------------------------------------

int DosOpen(const char* path, DosAccess access, DosShare share) {
  g_sharingRefused = false;
  int fd = OpenRetry(path, OpenFlags(access), 0666);
  if (fd < 0) return Fail();
  unsigned marks = MarksOf(access, share);
  bool writable = access != kDosRead;
  int claim = writable ? ClaimUnderGuard(fd, marks) : ClaimWithoutGuard(fd, marks);
  if (claim == 0 && access == kDosCreate) {
    // Emptied only now: an open refused by the sharing check must not touch
    // the data of the open that holds the file.
    while ((claim = g_dosSys.ftruncate(fd, 0)) != 0 && errno == EINTR) {
    }
  }
  if (claim != 0) {
    // A file this open created stays: a conflict means another open holds
    // it, and removing the name would lose what that open writes.
    int error = claim > 0 ? EACCES : errno;
    g_sharingRefused = claim > 0;
    g_dosSys.close(fd);
    return FailWith(error);
  }
  RememberHandle(fd, writable);
  return fd;
}

const uint8_t* DosMapFile(int handle, size_t length) {
  if (!IsOpenHandle(handle) || length == 0) {
    FailWith(length == 0 ? EINVAL : EBADF);
    return nullptr;
  }
  void* address = g_dosSys.mmap(nullptr, length, PROT_READ, MAP_SHARED, handle, 0);
  if (address == MAP_FAILED) {
    Fail();
    return nullptr;
  }
  return static_cast<const uint8_t*>(address);
}

int DosUnmapFile(const uint8_t* address, size_t length) {
  if (g_dosSys.munmap(const_cast<uint8_t*>(address), length) != 0) return Fail();
  return 0;
}

int DosClose(int handle) {
  if (!IsOpenHandle(handle)) return FailWith(EBADF);
  g_handles[handle].open = false;
  if (g_dosSys.close(handle) != 0) return Fail();
  return 0;
}

int DosCloseAll() {
  int failed = 0;
  for (size_t handle = 0; handle < g_handles.size(); ++handle) {
    if (g_handles[handle].open && DosClose(static_cast<int>(handle)) != 0) ++failed;
  }
  return failed;
}

long DosRead(int handle, void* buf, size_t n) {
  char* bytes = static_cast<char*>(buf);
  size_t got = 0;
  while (got < n) {
    ssize_t result = g_dosSys.read(handle, bytes + got, n - got);
    if (result > 0) {
      got += static_cast<size_t>(result);
    } else if (result == 0) {
      break;
    } else if (errno != EINTR) {
      // Data read before the error is not reported as a shorter file.
      return Fail();
    }
  }
  return static_cast<long>(got);
}

long DosWrite(int handle, const void* buf, size_t n) {
  const char* bytes = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t result = g_dosSys.write(handle, bytes + done, n - done);
    if (result > 0) {
      done += static_cast<size_t>(result);
      continue;
    }
    if (result < 0 && errno == EINTR) continue;
    if (result == 0) errno = ENOSPC;
    if (done == 0) return Fail();
    g_lastError = errno;  // the reason for the short count
    break;
  }
  return static_cast<long>(done);
}

int64_t DosSeek(int handle, int64_t offset, int whence) {
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (whence < 0 || whence > 2) return FailWith(EINVAL);
  off_t position = g_dosSys.lseek(handle, offset, kWhence[whence]);
  if (position < 0) return Fail();
  return position;
}

int64_t DosFileSize(int handle) {
  struct stat st;
  if (g_dosSys.fstat(handle, &st) != 0) return Fail();
  return st.st_size;
}

int DosTruncate(int handle, int64_t length) {
  for (;;) {
    if (g_dosSys.ftruncate(handle, length) == 0) return 0;
    if (errno != EINTR) return Fail();
  }
}

int DosSync(int handle) {
  for (;;) {
    if (g_dosSys.fsync(handle) == 0) return 0;
    if (errno != EINTR) return Fail();
  }
}

// ---- The region lock ----------------------------------------------------------

// A writable open takes an exclusive lock. A read-only open can only take a
// shared one (the system refuses a write lock on it): the configuration
// reader's lock probe runs on its read-only open, and its shared lock still
// fails while a writer holds the region, which is what the probe asks.
int DosLockRegion(int handle) {
  if (!IsOpenHandle(handle)) return FailWith(EBADF);
  short type = g_handles[handle].writable ? F_WRLCK : F_RDLCK;
  if (LockCall(handle, F_OFD_SETLK, type, 0, 4, nullptr) != 0) return Fail();
  return 0;
}

int DosUnlockRegion(int handle) {
  if (!IsOpenHandle(handle)) return FailWith(EBADF);
  if (LockCall(handle, F_OFD_SETLK, F_UNLCK, 0, 4, nullptr) != 0) return Fail();
  return 0;
}

// ---- Listings and attributes -----------------------------------------------

namespace {

// Adds the ordinary files of the open directory `fd` (closed here) to `out`,
// each named `prefix` + its name; with `recurse`, also those below its
// subdirectories, which are found with lstat and entered without following a
// link. A path of PATH_MAX or more could not be opened by name afterwards, so
// it fails the listing.
int ListOpenDirectory(int fd, const std::string& prefix, bool recurse,
                      std::vector<DosDirEntry>* out) {
  DIR* stream = g_dosSys.fdopendir(fd);
  if (stream == nullptr) {
    CloseKeepingErrno(fd);
    return -1;
  }
  std::vector<std::string> names;
  int result = ReadNames(stream, &names);
  for (size_t i = 0; result == 0 && i < names.size(); ++i) {
    std::string path = prefix + names[i];
    struct stat st;
    if (path.size() + 2 >= PATH_MAX) {
      errno = ENAMETOOLONG;
      result = -1;
    } else if (g_dosSys.fstatat(fd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) result = -1;  // a name removed meanwhile is just not listed
    } else if (S_ISREG(st.st_mode)) {
      out->push_back(EntryOf(path.c_str(), st));
    } else if (recurse && S_ISDIR(st.st_mode)) {
      int sub = OpenSubdirectory(fd, names[i].c_str());
      if (sub < 0 || ListOpenDirectory(sub, path + "/", true, out) != 0) result = -1;
    }
  }
  int saved = errno;
  g_dosSys.closedir(stream);
  errno = saved;
  return result;
}

// The listing of `dir`, sorted by name; empty on failure.
int ListDirectory(const char* dir, bool recurse, std::vector<DosDirEntry>* out) {
  out->clear();
  int fd = OpenRetry(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return Fail();
  if (ListOpenDirectory(fd, "", recurse, out) != 0) {
    out->clear();
    return Fail();
  }
  std::sort(out->begin(), out->end(),
            [](const DosDirEntry& a, const DosDirEntry& b) { return a.name < b.name; });
  return 0;
}

}  // namespace

int DosListFiles(const char* dir, std::vector<DosDirEntry>* out) {
  return ListDirectory(dir, false, out);
}

int DosListTree(const char* dir, std::vector<DosDirEntry>* out) {
  return ListDirectory(dir, true, out);
}

int DosFindFile(const char* path, DosDirEntry* out) {
  struct stat st;
  if (g_dosSys.lstat(path, &st) != 0) return Fail();
  if (!S_ISREG(st.st_mode)) return FailWith(ENOENT);
  const char* slash = strrchr(path, '/');
  *out = EntryOf(slash != nullptr ? slash + 1 : path, st);
  return 0;
}

DosPathKind DosGetPathKind(const char* path) {
  struct stat st;
  if (g_dosSys.lstat(path, &st) != 0) {
    Fail();
    return errno == ENOENT || errno == ENOTDIR ? kDosMissing : kDosOtherKind;
  }
  if (S_ISREG(st.st_mode)) return kDosOrdinaryFile;
  if (S_ISDIR(st.st_mode)) return kDosDirectory;
  return kDosOtherKind;
}

int DosSetReadOnly(const char* path, bool readOnly) {
  int fd = OpenRetry(path, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return Fail();
  struct stat st;
  int result = g_dosSys.fstat(fd, &st);
  if (result == 0 && !S_ISREG(st.st_mode)) {
    errno = S_ISLNK(st.st_mode) ? ELOOP : EPERM;
    result = -1;
  }
  if (result == 0) {
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = readOnly ? mode & ~mode_t{S_IWUSR | S_IWGRP | S_IWOTH} : mode | S_IWUSR;
    if (wanted != mode) result = ChmodOpenFile(fd, wanted);
  }
  int saved = errno;
  g_dosSys.close(fd);
  if (result != 0) return FailWith(saved);
  return 0;
}

// ---- Directories and files ----------------------------------------------

int DosGetCurrentDirectory(std::string* out) {
  std::vector<char> buffer(4096);
  while (g_dosSys.getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return Fail();
    buffer.resize(buffer.size() * 2);
  }
  out->assign(buffer.data());
  return 0;
}

int DosChangeDirectory(const char* path) {
  return g_dosSys.chdir(path) == 0 ? 0 : Fail();
}

int DosMakeDirectory(const char* path) {
  return g_dosSys.mkdir(path, 0700) == 0 ? 0 : Fail();
}

int DosRemoveDirectory(const char* path) {
  return g_dosSys.rmdir(path) == 0 ? 0 : Fail();
}

int DosDeleteFile(const char* path) {
  return g_dosSys.unlink(path) == 0 ? 0 : Fail();
}

int DosRenameFile(const char* from, const char* to) {
  return g_dosSys.rename(from, to) == 0 ? 0 : Fail();
}

int DosEmptyDirectory(const char* dir) {
  // O_NOFOLLOW: a link in place of the directory is never emptied.
  int fd = OpenRetry(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return Fail();
  return EmptyOpenDirectory(fd) == 0 ? 0 : Fail();
}

// ---- Date, time, delay ------------------------------------------------------

int64_t DosCalendarTime() {
  return static_cast<int64_t>(time(nullptr));
}

void DosLocalDateTime(int64_t calendarTime, DosDateTime* out) {
  time_t t = static_cast<time_t>(calendarTime);
  struct tm local {};
  *out = DosDateTime{};
  if (localtime_r(&t, &local) == nullptr) return;
  out->year = local.tm_year + 1900;
  out->month = local.tm_mon + 1;
  out->day = local.tm_mday;
  out->hour = local.tm_hour;
  out->minute = local.tm_min;
  out->second = local.tm_sec;
}

// Sleeps until a deadline on the monotonic clock, so that signals on the way
// never shorten the pause nor let it drift.
void DosDelay(int milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec deadline;
  g_dosSys.clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += (milliseconds % 1000) * 1000L * 1000L;
  if (deadline.tv_nsec >= 1000L * 1000L * 1000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000L * 1000L * 1000L;
  }
  while (g_dosSys.clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

int64_t DosMilliseconds() {
  struct timespec now;
  g_dosSys.clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / (1000 * 1000);
}

int DosRandomBetween(int low, int high) {
  // Seeded once from the system's random source: nodes started at the same
  // instant must not wait in step, which a seed from the clock or the process
  // number alone could not promise.
  static std::mt19937_64 generator;
  static bool seeded = false;
  if (!seeded) {
    uint64_t seed = 0;
    if (g_dosSys.getrandom(&seed, sizeof seed, GRND_NONBLOCK) != ssize_t(sizeof seed)) {
      seed = uint64_t(DosMilliseconds()) * 0x9E3779B97F4A7C15ull ^ uint64_t(getpid());
    }
    generator.seed(seed);
    seeded = true;
  }
  if (high <= low) return low;
  return std::uniform_int_distribution<int>(low, high)(generator);
}

void DosDateTimeWords(int64_t calendarTime, uint16_t* date, uint16_t* time) {
  time_t t = static_cast<time_t>(calendarTime);
  struct tm local {};
  bool known = localtime_r(&t, &local) != nullptr;
  int year = known ? local.tm_year + 1900 : (calendarTime < 0 ? 1979 : 2108);
  if (year < 1980) {
    *date = (1 << 5) | 1;  // 1 January 1980
    *time = 0;
    return;
  }
  if (year > 2107) {
    *date = (127 << 9) | (12 << 5) | 31;  // 31 December 2107, 23:59:58
    *time = (23 << 11) | (59 << 5) | 29;
    return;
  }
  *date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  *time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

// ---- Console ------------------------------------------------------------

void DosConsoleWrite(const char* text, size_t n) {
  if (g_consoleMode == kConsoleUndecided) g_consoleMode = DecideConsoleMode();
  if (g_consoleMode == kConsoleBytes) {
    WriteStdout(text, n);
    return;
  }
  char out[1024];
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (used + sizeof g_utf8Of[byte] > sizeof out) {
      WriteStdout(out, used);
      used = 0;
    }
    memcpy(out + used, g_utf8Of[byte], g_utf8Length[byte]);
    used += g_utf8Length[byte];
  }
  WriteStdout(out, used);
}

void DosClearScreen() {
  // Light grey on black, clear, cursor home.
  static const char kClear[] = "\x1b[0m\x1b[37;40m\x1b[2J\x1b[H";
  if (StdoutIsTerminal()) WriteStdout(kClear, sizeof kClear - 1);
}

void DosTone(int hertz, int milliseconds) {
  (void)hertz;
  (void)milliseconds;
  if (StdoutIsTerminal()) WriteStdout("\a", 1);
}

// ---- Errors ---------------------------------------------------------------

int DosLastError() {
  return g_lastError;
}

bool DosOpenRefusedBySharing() {
  return g_sharingRefused;
}
