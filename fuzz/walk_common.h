// The ZIP and ARJ header walks over any file: the fast pipeline's statistics
// scan and the database processor's addition read an archive's member
// CRC-32 values and dates through the same scans and the same file walk.
//
// Input: two bytes choose the size of the memory windows (64 to 4159
// bytes), one after how many members the sink stops the walk (0: never),
// one byte and one word a run of up to 252 KiB of zero bytes put into the
// file for a quarter of the inputs (so that headers lie across the file
// walk's 128 KiB windows), one whether (and
// which) read of the platform layer fails; the rest is the archive.
//
// The members found must be the same by every road: one window over the
// whole file, many small windows, the file walk from disk and (ZIP) every
// signature search method; and they must be those of a model that follows
// the walk's rules one byte at a time. A stopped walk gives the first
// members and -2; a failing read gives a prefix of them and -1.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs the checks on one input; `zip` chooses the ZIP scan, else the ARJ one.
void RunWalkHarness(const uint8_t* data, size_t size, bool zip);
