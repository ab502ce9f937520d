// The tester's side of the CRC-32 database: opening it at start-up, looking
// CRC-32 values up, and appending the new values of a passed upload.
#pragma once

#include <cstdint>

// Opens the main database file and reads the index (only when DUPE_CHK is
// on). Returns 0, or the exit code 113, 120 or 110 after logging the message
// through LogMessage.
int OpenCrcDatabase();

// 1 when `crc` is in the database, else 0; a miss is noted in the temporary
// CRC file when one is open.
int LookupCrc(uint32_t crc);
