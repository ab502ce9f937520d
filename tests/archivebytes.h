// Builders of small archives byte by byte, for tests that need exact
// headers: stored ZIP archives that real unzip accepts, single ZIP headers
// with chosen (also impossible) sizes, and ARC/PAK entry headers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

std::string Le16(uint16_t v);
std::string Le32(uint32_t v);

// A ZIP local file header for `name` followed by `data`, method stored. The
// header's compressed size and name length are the true ones unless given.
std::string ZipLocalHeader(const std::string& name, const std::string& data,
                           int64_t compressedSize = -1, int nameLength = -1);

// A ZIP central directory entry for `name` (local header offset 0 unless
// given); the name length is the true one unless given.
std::string ZipCentralHeader(const std::string& name, int nameLength = -1, uint32_t localOffset = 0,
                             uint32_t size = 0, uint32_t crc = 0);

// A complete stored ZIP archive of `files` (name, content): local headers,
// central directory and end record with true sizes, CRC-32 values and
// offsets, every entry dated `dosDate`.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& files,
                      uint16_t dosDate = 0x1C2F);

// An ARC/PAK entry header (0x1A, method, 13-byte name, sizes, date, time,
// CRC-16) followed by `data`; the compressed size is the true one unless
// given.
std::string ArcHeader(const std::string& name, const std::string& data, uint8_t method = 2,
                      int64_t compressedSize = -1);

// The end mark of an ARC archive (0x1A 0x00).
std::string ArcEnd();

}  // namespace testutil
