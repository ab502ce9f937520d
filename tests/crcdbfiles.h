// Builders and readers of CRC-32 database files for tests: a main file of
// "DB01" and 6-byte records, and the 1,040-byte index file that a compile
// would write for its sorted part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crcdb/crcdb.h"

namespace testutil {

// "DB01" followed by the records, six bytes each, little-endian.
std::string MainDbBytes(const std::vector<CrcRecord>& records);

// Records of `crcs` with one month stamp and flags.
std::vector<CrcRecord> Records(const std::vector<uint32_t>& crcs, uint8_t month = 0,
                               uint8_t flags = 0);

// The index of a main file whose sorted part holds `sorted` (ascending, no
// repeats) from offset 4: entry b is the offset of the first record with top
// byte b, or entry b - 1 when no record has it (4 for entry 0); the tail
// offset is the end of the sorted part.
CrcIndex IndexFor(const std::vector<uint32_t>& sorted);

// The 1,040 bytes of an index file for `index` (both check values filled).
std::string IndexBytes(const CrcIndex& index, uint32_t dbCheck = 0);

// Writes a compiled database of `sorted` followed by an unsorted tail of
// `tail` (records as given) to `dbPath` and its index to `idxPath`.
bool WriteCrcDatabase(const std::string& dbPath, const std::string& idxPath,
                      const std::vector<uint32_t>& sorted, const std::vector<CrcRecord>& tail = {});

// The whole records behind the magic of a main file; `partial`, when given,
// receives the number of bytes of a trailing partial record. `magicOk` tells
// whether the file begins with "DB01".
std::vector<CrcRecord> ReadMainDb(const std::string& path, size_t* partial = nullptr,
                                  bool* magicOk = nullptr);

// The tester's lookup rule over the bytes of a main file and its index:
// from the index entry of the value's top byte until a greater value, then
// the whole tail from the index's tail offset. False for an index cut short.
bool LookupRuleFinds(const std::string& db, const std::string& idx, uint32_t crc);

}  // namespace testutil
