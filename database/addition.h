// The addition: a permanent record for every file found in a directory or
// in the directories of a list file (GIF pictures by their own CRC-32, the
// members of archives by theirs), appended to the main database file.
#pragma once

#include "foundation/config.h"
#include "foundation/frame.h"

// Adds the files of `path` (a directory, or @/! and a list file). Returns 0
// when every directory was walked, or 200 after the report when the main
// database file, a list file, a directory or the work directory could not
// be used, or a record could not be written. Records written before a
// failure stay. Ends in the start directory. New records carry the
// session's month stamp.
int Addition(const Config& config, const Session& session, const char* path);
