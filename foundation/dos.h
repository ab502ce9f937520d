// DOS platform services: the only interface through which the suite touches
// the operating system. Everything above this layer reads like the DOS design;
// dos_posix.cc (files, locks, listings, console, time) and
// dos_process_posix.cc (child programs) implement it on Linux.
//
// Results follow one rule: 0 (or a count, or a handle) for success, -1 for
// failure; DosLastError() then holds the raw errno for messages and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Opens with sharing modes --------------------------------------------

enum DosAccess {
  kDosRead,             // read; the file must exist
  kDosReadWrite,        // read and write; the file must exist, is not shortened
  kDosReadWriteCreate,  // read and write; created when missing, never shortened
  kDosAppend,           // writes go to the end; created when missing
  kDosCreate,           // read and write; created when missing, emptied when present
};

enum DosShare {
  kDenyNone,
  kDenyWrite,
  kDenyReadWrite,
};

// Opens `path` with the access and sharing mode. The open fails (EACCES) while
// another open of the same file by any process of the suite conflicts with it:
// the new access is denied by an existing open, or the new sharing mode
// denies an access that an existing open has. An emptying open empties the
// file only after the sharing check passed. Returns a handle (>= 0) or -1.
// For sharing, an append open has write access only, as a DOS append open;
// every other writing access also reads. No child program inherits a handle.
int DosOpen(const char* path, DosAccess access, DosShare share);

// Closes a handle opened by DosOpen; its sharing mode and locks go with it.
int DosClose(int handle);

// Closes every handle still open. Returns the number that failed to close.
int DosCloseAll();

// Reads up to `n` bytes; returns the count (0 at the end) or -1. Retries EINTR
// and partial reads until `n` bytes or the end of the file are reached. An
// error gives -1 even after part was read, so that it never looks like the end.
long DosRead(int handle, void* buf, size_t n);

// Writes `n` bytes; returns the count written (less than `n` when the disk is
// full; DosLastError() then says why) or -1 when nothing could be written.
long DosWrite(int handle, const void* buf, size_t n);

// Moves the file position (whence: 0 start, 1 current, 2 end). Returns the new
// position or -1.
int64_t DosSeek(int handle, int64_t offset, int whence);

// Size of an open file in bytes, or -1.
int64_t DosFileSize(int handle);

// Cuts or extends an open file to `length` bytes.
int DosTruncate(int handle, int64_t length);

// Makes the file's data durable (used before a file replaces another).
int DosSync(int handle);

// Maps the first `length` bytes of an open file read-only into memory, so
// that a reader touches only the pages it looks at, without copying. The
// bytes must not be cut off the file while they are mapped (the suite only
// ever appends to a file that others hold open). Returns the address, or
// nullptr when the file cannot be mapped (`length` 0 included).
const uint8_t* DosMapFile(int handle, size_t length);

// Unmaps what DosMapFile mapped.
int DosUnmapFile(const uint8_t* address, size_t length);

// ---- The region lock ------------------------------------------------------

// Locks bytes 0..3 of an open file without waiting: fails at once (-1) while
// another open of the file, in any process, holds the lock.
int DosLockRegion(int handle);
int DosUnlockRegion(int handle);

// ---- Listings and attributes -----------------------------------------------

enum DosAttribute : uint8_t {
  kDosAttrReadOnly = 0x01,
};

struct DosDirEntry {
  std::string name;  // the name as the directory holds it
  int64_t size = 0;
  uint16_t date = 0;  // DOS date word of the modification time (local time)
  uint16_t time = 0;  // DOS time word
  uint8_t attr = 0;   // kDosAttrReadOnly when no write bit is set
};

// Lists the ordinary files (regular files as lstat sees them, dot-files
// included) of `dir`, sorted by name in byte order. Returns 0 or -1.
int DosListFiles(const char* dir, std::vector<DosDirEntry>* out);

// Lists the ordinary files below `dir` in subdirectories to any depth, each
// named by its path from `dir` ("SUB/DEEPER/NAME"), sorted by that path in
// byte order. Subdirectories are found with lstat and a symbolic link is
// never followed. Returns 0, or -1 when any directory of the tree cannot be
// read or a path reaches the system's limit (nothing is then listed).
int DosListTree(const char* dir, std::vector<DosDirEntry>* out);

// Fills `out` when `path` names an ordinary file; returns 0, else -1.
int DosFindFile(const char* path, DosDirEntry* out);

// What a path is, without following a final symbolic link.
enum DosPathKind { kDosMissing, kDosOrdinaryFile, kDosDirectory, kDosOtherKind };
DosPathKind DosGetPathKind(const char* path);

// Read-only attribute: set clears every write bit, clear sets the owner's
// write bit; other mode bits are kept. Never follows a symbolic link: fails
// (ELOOP) on a link, and on anything else that is not an ordinary file.
int DosSetReadOnly(const char* path, bool readOnly);

// ---- Directories and files ----------------------------------------------

int DosGetCurrentDirectory(std::string* out);
int DosChangeDirectory(const char* path);
int DosMakeDirectory(const char* path);  // mode 0700
int DosRemoveDirectory(const char* path);
int DosDeleteFile(const char* path);
int DosRenameFile(const char* from, const char* to);

// Removes everything inside `dir` (subdirectories included), never following
// a symbolic link: a link is removed, not what it points to. `dir` itself
// stays. Returns 0 when the directory is empty afterwards, else -1.
int DosEmptyDirectory(const char* dir);

// ---- Date, time, delay ------------------------------------------------------

struct DosDateTime {
  int year = 0;  // four digits
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

int64_t DosCalendarTime();  // whole seconds since 1 January 1970
void DosLocalDateTime(int64_t calendarTime, DosDateTime* out);
void DosDelay(int milliseconds);

// Milliseconds on a clock that only moves forward (not the time of day), for
// measuring waits.
int64_t DosMilliseconds();

// A random whole number from `low` to `high` (both included), for spreading
// the tries of processes that wait for the same file. Seeded once per process
// from the system's random source.
int DosRandomBetween(int low, int high);

// DOS date and time words of a calendar time in local time; before 1980 gives
// 1 January 1980 00:00:00, after 2107 gives 31 December 2107 23:59:58.
void DosDateTimeWords(int64_t calendarTime, uint16_t* date, uint16_t* time);

// ---- Console ------------------------------------------------------------

// Writes CP437 screen text to standard output: as UTF-8 on a terminal whose
// locale is UTF-8, as the bytes themselves otherwise (KAV_CHARSET=cp437 or
// KAV_CHARSET=utf8 overrides the choice).
void DosConsoleWrite(const char* text, size_t n);

// Clears the screen (light grey on black, cursor home) on a terminal only.
void DosClearScreen();

// Sounds a tone on a terminal only (the terminal's bell).
void DosTone(int hertz, int milliseconds);

// ---- Child programs ---------------------------------------------------------

// Runs `program` with `args` as its argument words (no shell sees them) in
// the current directory and waits for it. The program is found as the
// platform notes say: a word holding "/" names it (a relative one from the
// directory the suite's program started in), otherwise each absolute PATH
// directory in order; the current directory is never searched. Standard
// input is /dev/null; the child has no controlling terminal and a process
// group of its own (no terminal key or hangup reaches it), in the caller's
// session.
// Returns the exit code (0..255), 256 + the signal number for a child ended
// by a signal, or -1 when the program cannot be found or started.
int DosRunProgram(const char* program, const std::vector<std::string>& args);

// Remembers the directory the program started in, for relative program
// words (called once by the program frame at start).
void DosSetProgramDirectory(const char* dir);

// ---- Errors and failure injection ----------------------------------------------

int DosLastError();  // errno of the last failed service

// True when the last DosOpen failed because another open of the file holds a
// sharing mode that excludes it (DosLastError() is then EACCES): the file is
// there and busy, and may be had later.
bool DosOpenRefusedBySharing();

// ---- Replacing a file in one step (dos_replace_posix.cc) -------------------

// Gives the open file `toHandle` the permission bits of the open file
// `fromHandle`. Returns 0 or -1.
int DosCopyPermissions(int fromHandle, int toHandle);

// Renames `from` over `to` in one step (both in one directory, so that a
// reader sees either the old file or the new one, never a mix), then makes
// the directory durable. Returns 0, or -1 when the rename failed (`to` is
// then unchanged).
int DosReplaceFile(const char* from, const char* to);
