/*
 * Assembles ZIP and ARC archive images in memory for tests. Le16 and Le32 emit little-endian
 * integers, and every builder concatenates them. LocalHeaderFields and CentralFields lay out the
 * fixed-order fields of a ZIP local header and a central directory entry. ZipLocalHeader,
 * ZipCentralHeader and StoredZip feed those two either true values or values the caller chose.
 * StoredZip tracks the running length of the local part to give each central entry its offset,
 * then appends the end record.
 */
#include "tests/archivebytes.h"

#include "foundation/crc32.h"

namespace testutil {

std::string Le16(uint16_t v) {
  // Low byte first: Le16(0x1234) gives the bytes 0x34, 0x12.
  return std::string{char(v & 0xFF), char(v >> 8)};
}

std::string Le32(uint32_t v) {
  // Low half first, so Le32(0x12345678) yields 78 56 34 12.
  return Le16(uint16_t(v)) + Le16(uint16_t(v >> 16));
}

namespace {

// nameLength is passed apart from name, so a header can declare a length that disagrees with the
// name bytes appended after it.
std::string LocalHeaderFields(const std::string& name, uint32_t crc, uint32_t compressed,
                              uint32_t size, uint16_t nameLength, uint16_t dosDate) {
  // Method 0 (stored), time 0 and no extra field; the fixed part before the name is 30 bytes.
  return std::string("PK\x03\x04", 4) + Le16(10) + Le16(0) + Le16(0) + Le16(0) + Le16(dosDate) +
         Le32(crc) + Le32(compressed) + Le32(size) + Le16(nameLength) + Le16(0) + name;
}

std::string CentralFields(const std::string& name, uint32_t crc, uint32_t size, uint16_t nameLength,
                          uint32_t localOffset, uint16_t dosDate) {
  // The one size is written as both compressed and uncompressed size, which fits method 0.
  return std::string("PK\x01\x02", 4) + Le16(0x031E) + Le16(10) + Le16(0) + Le16(0) + Le16(0) +
         Le16(dosDate) + Le32(crc) + Le32(size) + Le32(size) + Le16(nameLength) + Le16(0) +
         Le16(0) + Le16(0) + Le16(0) + Le32(0100644u << 16) + Le32(localOffset) + name;
}

}  // namespace

std::string ZipLocalHeader(const std::string& name, const std::string& data, int64_t compressedSize,
                           int nameLength) {
  // A negative value means the true data length; any other value is cut to 32 bits, so a header
  // can claim more bytes than follow it.
  uint32_t compressed = compressedSize < 0 ? uint32_t(data.size()) : uint32_t(compressedSize);
  // Negative means the true name length; other values are cut to 16 bits.
  uint16_t length = nameLength < 0 ? uint16_t(name.size()) : uint16_t(nameLength);
  // The CRC is always that of the real data, whatever sizes were overridden.
  return LocalHeaderFields(name, Crc32Update(0, data.data(), data.size()), compressed,
                           uint32_t(data.size()), length, 0x1C2F) +
         data;
}

std::string ZipCentralHeader(const std::string& name, int nameLength, uint32_t localOffset,
                             uint32_t size, uint32_t crc) {
  uint16_t length = nameLength < 0 ? uint16_t(name.size()) : uint16_t(nameLength);
  // crc and size default to 0, so a consistent entry needs both passed.
  return CentralFields(name, crc, size, length, localOffset, 0x1C2F);
}

std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& files,
                      uint16_t dosDate) {
  std::string locals;
  std::string centrals;
  for (const auto& [name, data] : files) {
    uint32_t crc = Crc32Update(0, data.data(), data.size());
    // Taken before appending, so it is this entry's start: 0 for the first file, and 30 + 5 + 3 =
    // 38 for the second when the first is "a.txt" with 3 data bytes.
    uint32_t offset = uint32_t(locals.size());
    locals += LocalHeaderFields(name, crc, uint32_t(data.size()), uint32_t(data.size()),
                                uint16_t(name.size()), dosDate) +
              data;
    centrals +=
        CentralFields(name, crc, uint32_t(data.size()), uint16_t(name.size()), offset, dosDate);
  }
  // The central directory directly follows the locals, so its offset is locals.size(); both entry
  // counts equal files.size().
  std::string end = std::string("PK\x05\x06", 4) + Le16(0) + Le16(0) +
                    Le16(uint16_t(files.size())) + Le16(uint16_t(files.size())) +
                    Le32(uint32_t(centrals.size())) + Le32(uint32_t(locals.size())) + Le16(0);
  return locals + centrals + end;
}

std::string ArcHeader(const std::string& name, const std::string& data, uint8_t method,
                      int64_t compressedSize) {
  // Longer names are cut and shorter ones padded with NULs, so the field is always 13 bytes.
  std::string field = name.substr(0, 13);
  field.resize(13, '\0');
  uint32_t compressed = compressedSize < 0 ? uint32_t(data.size()) : uint32_t(compressedSize);
  // The CRC-16 field and the time are written as 0.
  return std::string{'\x1A', char(method)} + field + Le32(compressed) + Le16(0x1C2F) + Le16(0) +
         Le16(0) + Le32(uint32_t(data.size())) + data;
}

std::string ArcEnd() {
  // The explicit length keeps the NUL byte; without it the string would end before it.
  return std::string("\x1A\x00", 2);
}

}  // namespace testutil
