// Matching a file's format or name against the extensions listed on KAVID's
// command line. Only the first three characters of an extension take part;
// every text passed here is already upper case.
#pragma once

#include <string>

#include "foundation/config.h"

// Position (1 for the first) of the first listed extension whose first three
// characters equal those of `name` (compared on at most three characters, so
// "GZ" matches "GZ" but not "GZI"); 0 when none does.
int FindListedExtension(const char* name, const char* const* list, int count);

// The file's own extension as the name fallback sees it: the last of the
// pieces into which the file name (the last component of `path`) splits at
// "." characters, where a run of "." is one separator and a "." at the start
// or the end opens no empty piece (GAME.TAR.GZ gives GZ). False, with `ext`
// empty, when there are fewer than two pieces.
bool FileExtensionOf(const char* path, std::string* ext);

// The name fallback for a file that was not identified: the position of the
// listed extension equal to the file's own extension, or 0. A match counts
// only when at least one archiver is configured, and never when archiver 1
// is an extension-only archiver (knownSignature 0) for that same extension;
// the other archivers are not consulted.
int MatchByFileName(const char* path, const char* const* list, int count,
                    const ArchiverEntry* archivers, int archiverCount);
