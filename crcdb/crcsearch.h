// Searching the main CRC-32 database file for one value, the way the lookup
// rule of the database defines it: read records from the CrcIndex entry of the
// value's top byte while they are not greater than the value, then read every
// record of the unsorted tail. Only whole 6-byte records are read; a trailing
// partial record (an append in progress, or a damaged file) is ignored.
//
// CrcSearchScan reads the records from the file for every call. CrcSearchFind
// gives the same answer; its first calls scan as well, so a run with one or
// two lookups costs no more than the scan, and from then on it keeps what a
// long run needs: the sorted part mapped from the file (a run touches only the
// pages of the buckets it searches), each bucket checked once and then
// searched by bisection, and the tail held in a hash set. The tail grows while
// other nodes append; before a miss is answered the set takes in every whole
// record appended since it was last filled, so a lookup sees every record that
// was in the file when it began, as the scan does. A bucket whose records are
// out of order, or an index entry that does not point at a record boundary
// inside the sorted part, is always scanned from the file, so a damaged
// database gives the scan's answer too.
#pragma once

#include <cstdint>

#include "crcdb/crcdb.h"

// Searches the main database file open as `handle` with `index` from now on;
// forgets what was kept of an earlier database.
void CrcSearchStart(int handle, const CrcIndex& index);

// Frees what CrcSearchFind kept and forgets the file.
void CrcSearchStop();

// 1 when `crc` is found by reading the records from the file, else 0 (also
// when no database is being searched).
int CrcSearchScan(uint32_t crc);

// The same answer as CrcSearchScan.
int CrcSearchFind(uint32_t crc);

// Number of CrcSearchFind calls answered by scanning before the kept
// structures are built.
constexpr int kCrcSearchScanCalls = 2;
