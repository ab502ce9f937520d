// The tester's side of the CRC-32 database: opening it at start-up, the
// per-node temporary CRC file of an upload, looking CRC-32 values up, and
// appending the new values of a passed upload.
//
// Run state (set up only when DUPE_CHK is on): the main database file, held
// open deny-none for the whole run, and the CrcIndex with the tail offset,
// read once from the index file.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/config.h"
#include "foundation/frame.h"
#include "tester/tester.h"

// Opens the main database file (DUPE_DB, read/write, deny-none, kept open)
// and reads the index file (DUPE_IDX, read, deny-write, closed again).
// While another program's sharing mode keeps either file from opening (a
// compile, an addition, the converter at work), prints one line saying so and
// tries again for up to ten seconds, 50 to 150 ms apart (randomly spread).
// Returns 0, or the exit code after logging its message through LogMessage:
// 113 either file cannot be opened (or was still held after the wait), 120 the index file does not
// begin with "DB01" or is too short to hold its 256 entries and the tail offset, 110 no memory for
// the index.
int OpenCrcDatabase(const Config& config, const Session& session);

// Upload start: creates (or empties) the node's temporary CRC file
// "<StartDirectory>test<node>.CRC", deny-read/write. Returns 0, or 200 after
// logging "ERROR: Unable to open temporary CRC storage file.".
int CreateTempCrcFile(const TesterRun& run);

// True while the temporary CRC file of the upload is open.
bool TempCrcFileOpen();

// 1 when `crc` is in the database (the sorted part from its CrcIndex entry,
// or anywhere in the unsorted tail), else 0. A miss is written to the
// temporary CRC file when one is open: the value, the run's month stamp,
// flags 1. Every record appended to the main file before the call is seen.
int LookupCrc(uint32_t crc);

// Database update after the verdict. For a passed upload the records of the
// temporary CRC file are appended to the main database file under the lock of
// its bytes 0-3 (when the configuration's lockingAvailable: tried 20 to 50 ms apart, randomly
// spread, for three seconds); for a failed one they are discarded. The temporary file is closed and
// deleted. Returns 0, or 113 when the lock could not be had (the temporary file stays open and on
// disk, nothing is appended) or the append could not be written whole (the main file is cut back to
// its length before the append and the temporary file stays). Does nothing and returns 0 when no
// temporary CRC file is open.
int UpdateCrcDatabase(const Config& config, bool passed);

// The path of the node's temporary CRC file ("%stest%d.CRC" with
// StartDirectory and the node number).
std::string TempCrcFilePath(const std::string& startDirectory, int16_t node);

// Closes the main database file and the temporary CRC file (which stays on
// disk) and forgets the index: the state before OpenCrcDatabase.
void CloseCrcDatabase();
