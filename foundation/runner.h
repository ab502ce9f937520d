// The external program runner: configured command templates run as child
// programs and judged by their exit status, and the per-node work directories
// in which an archive level is unpacked and checked.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/config.h"

// The two placeholders of the command templates.
extern const char kArchivePlaceholder[];  // "@ARCHIVE@": the archive to unpack or test
extern const char kFilesPlaceholder[];    // "@FILES@": the files to check

// The replacement that stands for "all files here": with "@FILES@" it expands
// to one argument "./NAME" for every ordinary file below the current
// directory, subdirectories included ("./DIR/NAME"), in listing order
// (possibly none).
extern const char kAllFiles[];  // "*.*"

// What a finished child yields: its exit code (0..255), 256 + the signal
// number when a signal ended it, or -1 when it could not be found or started.
typedef int ExitStatus;

// Runs `t` in the current directory. The first argument word that begins
// with `placeholder` (case-sensitive; the program word is never looked at) is
// replaced as a whole for this run: by `replacement`, or, for "@FILES@" with
// kAllFiles (or a null replacement), by the ordinary files below the current
// directory. A replacement or file name that begins with "-" is passed as
// "./" + the name, so that no file name can pass an option to a configured
// program. The template itself is left exactly as configured.
ExitStatus RunTemplate(const CommandTemplate* t, const char* placeholder, const char* replacement);

// RunTemplate, passed when the ExitStatus equals `expected` (no "at least" or
// "at most": 0 fails a program that ended with 1, and 1 fails one that ended
// with 0).
bool RunCommand(const CommandTemplate* t, const char* placeholder, const char* replacement,
                int16_t expected);

// Runs every checker in order, each with its own expected value; a failed
// checker does not stop the ones after it. Returns the number that failed.
int RunCheckers(const CheckerEntry* checkers, int count, const char* placeholder,
                const char* replacement);

// Makes the work directory "temp%d.kav" (node number) in the current
// directory with mode 0700 and enters it. One left behind by an interrupted
// run (a real directory) is emptied and made afresh; a name that exists as
// anything else (a file, a symbolic link...) is refused. Returns 0, or -1 with
// nothing changed and the current directory unchanged.
int OpenWorkDirectory(int node);

// The name of that work directory: "temp" + node number + ".kav".
std::string NodeWorkDirectory(int node);

// Returns to the directory the matching OpenWorkDirectory was called in,
// removes everything inside the work directory in-process (subdirectories
// included, no symbolic link followed) and removes it.
// Every OpenWorkDirectory call, successful or not, is paired with exactly one
// CloseWorkDirectory call, like brackets (a level opens, works and closes
// whatever its result). The close of a failed open does nothing, so a failed
// level never leaves or empties any other directory.
void CloseWorkDirectory(int node);

// A nested level (opened inside an open level's work directory) never takes
// a directory of that name that came out of the upload: it works in the
// first free name of "NAME.1", "NAME.2"... instead, so that no unpacked
// folder is emptied before it was judged.
//
// The same for a work directory of a given name (the database processor's
// "temp.kav").
int OpenWorkDirectoryNamed(const char* name);
void CloseWorkDirectoryNamed(const char* name);
