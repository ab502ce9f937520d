// Archive format identification: which configured archiver handles a file,
// judged by the file's signature, its extension, or the marks of a
// self-extracting archive inside a DOS executable.
#pragma once

#include <cstdint>

#include "foundation/config.h"

// Results of IdentifyArchive besides an archiver number 1..10.
constexpr int16_t kNotIdentified = -1;          // no test matched, or no archiver for it
constexpr int16_t kNoArchiverForSignature = 0;  // ZIP or ARJ found, no archiver
constexpr int16_t kGif87a = 187;
constexpr int16_t kGif89a = 189;

// How callers read a result: 1..110 an archive (an archiver number), above
// 110 a GIF picture, below 1 neither.
constexpr bool IsArchive(int result) {
  return result >= 1 && result <= 110;
}
constexpr bool IsGif(int result) {
  return result > 110;
}

// Identifies the file at `path`: the number (1..10) of the ARCHIVER block
// that handles it (by signature for ZIP, ARJ, LZH, PAK, ARC, HYP and ZOO,
// then for 7Z, RAR, CAB, the gzip, xz, zstd and bzip2 streams and TAR; by the
// extension after the last dot for an archiver of any other format), 187 or
// 189 for a GIF picture of version 87a or 89a, 0 for a ZIP or ARJ signature
// that no archiver is configured for, -1 when it is not identified (also
// when it cannot be opened, while another process of the suite holds it
// open, and for the path "KAVID.EXE"). Needs the configuration's archivers and the
// DiskBuffer; the buffer's contents are overwritten. The file is opened
// deny-read/write and always closed again.
int16_t IdentifyArchive(const Config& config, const char* path);

// The same for the file at `path` that the caller holds open as `handle`
// (read from its current position, which the call moves); the handle stays
// open.
int16_t IdentifyOpenArchive(const Config& config, int handle, const char* path);

// True for the formats IdentifyArchive recognises by their contents (ARC,
// ARJ, HYP, LZH, PAK, ZIP, ZOO; 7Z, RAR, CAB, TAR and the compressed streams
// and tars TGZ, GZ, TBZ, BZ2, TXZ, XZ, TZS, ZST), given as an upper-case
// ARC_EXT. An archiver of any other format is found by the file's extension.
bool IsSignatureFormat(const char* ext);

// The extension of `path`: the text after the last dot of its last
// component, "" without one (GAME.V2.EXE is an EXE, SRC.TAR.GZ a GZ; a dot
// in a folder's name is never taken). Points into `path`.
const char* FileExtension(const char* path);
