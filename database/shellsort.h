// The compile's in-place sort of CrcRecords by CRC-32.
#pragma once

#include <cstdint>

#include "crcdb/crcdb.h"

// Most records one sort handles: the size of the compile's sort space.
constexpr uint32_t kSortSpaceRecords = 65536;

// Sorts `n` records by CRC-32 (unsigned) with a Shell sort on the gaps
// 2^k - 1 (..., 15, 7, 3, 1), starting from the smallest such gap that is at
// least `n`. Records with equal CRC-32 values are exchanged as well, so which
// of them ends up first (and survives the compile's removal of repeats, with
// its month stamp) follows from this exact order of exchanges: databases
// compiled before rely on it, so the order must never change. In place,
// allocation-free.
void ShellSortRecords(CrcRecord* records, uint32_t n);
