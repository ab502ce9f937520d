// The addition's side of the main database file: held open for appending,
// deny-read/write, for the whole addition; every record goes to its end at
// once.
#pragma once

#include <cstdint>

// Opens the main database file `dbPath` (DUPE_DB) for appending, deny-read/write, creating it when
// missing; a file without content gets the magic "DB01" first, and part of a record left at the end
// by a writer that stopped is cut off. Returns 0, or -1 when it cannot be opened (nothing is
// written then).
int OpenDbForAppend(const char* dbPath, uint8_t monthStamp);

// Appends one permanent record: `crc`, the month stamp given to
// OpenDbForAppend, flags 0.
// Returns 0, or -1 when it could not be written whole; the file is then cut
// back to its last whole record, so later appends (of the nodes too) stay in
// step, and every later call fails as well.
int AppendCrcRecord(uint32_t crc);

// True once an append failed.
bool DbAppendFailed();

// Closes the file (nothing when it is not open).
void CloseDbForAppend();
