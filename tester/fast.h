// The fast-mode pipeline: the archiver tests the archive itself, and the
// statistics are read from the archive's own headers without unpacking.
#pragma once

#include <cstdint>

#include "tester/tester.h"

// Tests the archive `name` (in the current directory) handled by archiver
// number `archiver` (1..110): screening (ZIP only, with SCREEN_ARC), the
// archiver's ARC_TEST, then the files of a ZIP's central directory or of an
// ARJ's headers counted, dated (signed comparisons) and, in an upload with
// DUPE_CHK, looked up. An archive whose headers gave no file (another format,
// a ZIP without central directory, or one that could not be opened for the
// statistics) is judged on its self-test alone, never by age. Returns passed
// with `archiver`, or failed with ReservedName, UnpackFailed,
// TooManyDuplicates or TooOld.
ProcessOutcome ProcessArchiveFast(const TesterRun& run, const char* name, ArchiveStats& stats,
                                  int16_t archiver);
