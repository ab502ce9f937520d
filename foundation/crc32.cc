// CRC-32 tables, the byte-wise and slicing methods, and the choice of method.

#include "foundation/crc32.h"

#include <array>

#include "foundation/crc32_internal.h"
#include "foundation/littleendian.h"

namespace {

constexpr uint32_t kReflectedPoly = 0xEDB88320u;

using CrcTable = std::array<uint32_t, 256>;

// Table k gives the register contribution of a byte that still has k more
// bytes behind it in a 16-byte step; table 0 is the standard byte-wise table
// (entry n: the byte n shifted through eight reflected steps).
constexpr std::array<CrcTable, 16> MakeTables() {
  std::array<CrcTable, 16> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t reg = n;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ kReflectedPoly : reg >> 1;
    t[0][n] = reg;
  }
  for (int k = 1; k < 16; ++k) {
    for (int n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
  return t;
}

constexpr std::array<CrcTable, 16> kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][255] == 0x2D02EF8Du);

using RawFunction = uint32_t (*)(uint32_t, const uint8_t*, size_t);

// Run state: the method in use; chosen on first use unless a caller chose.
Crc32Method g_method = kCrc32Bytewise;
RawFunction g_raw = nullptr;

RawFunction FunctionOf(Crc32Method method) {
  switch (method) {
    case kCrc32Clmul512:
      return Crc32RawClmul512;
    case kCrc32ClmulWide:
      return Crc32RawClmulWide;
    case kCrc32Clmul:
      return Crc32RawClmul;
    case kCrc32Slicing:
      return Crc32RawSlicing;
    case kCrc32Bytewise:
      break;
  }
  return Crc32RawBytewise;
}

}  // namespace

uint32_t Crc32RawBytewise(uint32_t reg, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) reg = kTables[0][(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

uint32_t Crc32RawSlicing(uint32_t reg, const uint8_t* p, size_t n) {
  const auto& t = kTables;
  while (n >= 16) {
    // The first four bytes meet the register; the other twelve are looked up
    // directly. Bytes are combined one by one, so the order is the same on
    // every processor.
    uint32_t a = reg ^ GetLe32(p);
    reg = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^
          t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
    p += 16;
    n -= 16;
  }
  return Crc32RawBytewise(reg, p, n);
}

uint32_t Crc32Raw(uint32_t reg, const uint8_t* data, size_t n) {
  if (g_raw == nullptr) Crc32SelectMethod(Crc32BestMethod());
  return g_raw(reg, data, n);
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t n) {
  return ~Crc32Raw(~crc, static_cast<const uint8_t*>(data), n);
}

bool Crc32MethodSupported(Crc32Method method) {
  switch (method) {
    case kCrc32Clmul512:
      return Crc32Clmul512Available();
    case kCrc32ClmulWide:
      return Crc32ClmulWideAvailable();
    case kCrc32Clmul:
      return Crc32ClmulAvailable();
    case kCrc32Slicing:
    case kCrc32Bytewise:
      return true;
  }
  return false;
}

Crc32Method Crc32BestMethod() {
  if (Crc32Clmul512Available()) return kCrc32Clmul512;
  if (Crc32ClmulWideAvailable()) return kCrc32ClmulWide;
  return Crc32ClmulAvailable() ? kCrc32Clmul : kCrc32Slicing;
}

int Crc32SelectMethod(Crc32Method method) {
  if (!Crc32MethodSupported(method)) return -1;
  g_method = method;
  g_raw = FunctionOf(method);
  return 0;
}

Crc32Method Crc32CurrentMethod() {
  if (g_raw == nullptr) Crc32SelectMethod(Crc32BestMethod());
  return g_method;
}
