// CRC-32 by carry-less multiplication on 512-bit vectors (VPCLMULQDQ with
// AVX-512): the same folding as the 128-bit path, with four 128-bit lanes per
// register and four registers, 256 bytes a step. The registers are folded
// into one, its four lanes into one 16-byte value whose remainder is taken
// with the byte tables; the last bytes that do not fill a step go to the
// 128-bit path.

#include "foundation/crc32_internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

// Folding distances: 2048 bits across four registers, 512 bits from one
// register to the next, and 384, 256 and 128 bits from the first three lanes
// of a register to its last.
constexpr uint64_t kFold2048Low = Crc32FoldConstant(2048 + 32);
constexpr uint64_t kFold2048High = Crc32FoldConstant(2048 - 32);
constexpr uint64_t kFold512Low = Crc32FoldConstant(512 + 32);
constexpr uint64_t kFold512High = Crc32FoldConstant(512 - 32);
constexpr uint64_t kFold384Low = Crc32FoldConstant(384 + 32);
constexpr uint64_t kFold384High = Crc32FoldConstant(384 - 32);
constexpr uint64_t kFold256Low = Crc32FoldConstant(256 + 32);
constexpr uint64_t kFold256High = Crc32FoldConstant(256 - 32);
constexpr uint64_t kFold128Low = Crc32FoldConstant(128 + 32);
constexpr uint64_t kFold128High = Crc32FoldConstant(128 - 32);

#define KAV_CLMUL_512_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

// Per-lane constants, lane 0 (the earliest bytes) first.
KAV_CLMUL_512_TARGET inline __m512i Lanes(uint64_t low0, uint64_t high0, uint64_t low1,
                                          uint64_t high1, uint64_t low2, uint64_t high2,
                                          uint64_t low3, uint64_t high3) {
  return _mm512_set_epi64(static_cast<long long>(high3), static_cast<long long>(low3),
                          static_cast<long long>(high2), static_cast<long long>(low2),
                          static_cast<long long>(high1), static_cast<long long>(low1),
                          static_cast<long long>(high0), static_cast<long long>(low0));
}

// Moves every lane of `reg` forward by the distance of its constants in `k`
// and adds `data` (one three-way XOR).
KAV_CLMUL_512_TARGET inline __m512i Fold(__m512i reg, __m512i k, __m512i data) {
  __m512i low = _mm512_clmulepi64_epi128(reg, k, 0x00);
  __m512i high = _mm512_clmulepi64_epi128(reg, k, 0x11);
  return _mm512_ternarylogic_epi64(low, high, data, 0x96);
}

KAV_CLMUL_512_TARGET inline __m512i Load(const uint8_t* p) {
  return _mm512_loadu_si512(p);
}

}  // namespace

bool Crc32Clmul512Available() {
  return Crc32ClmulAvailable() && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("vpclmulqdq");
}

KAV_CLMUL_512_TARGET uint32_t Crc32RawClmul512(uint32_t reg, const uint8_t* p, size_t n) {
  if (n < 512) return Crc32RawClmul(reg, p, n);

  const __m512i k2048 = Lanes(kFold2048Low, kFold2048High, kFold2048Low, kFold2048High,
                              kFold2048Low, kFold2048High, kFold2048Low, kFold2048High);
  const __m512i k512 = Lanes(kFold512Low, kFold512High, kFold512Low, kFold512High, kFold512Low,
                             kFold512High, kFold512Low, kFold512High);

  // The register enters as the XOR of the first four message bytes.
  __m512i z0 = _mm512_xor_si512(Load(p), _mm512_castsi128_si512(_mm_cvtsi32_si128(int(reg))));
  __m512i z1 = Load(p + 64);
  __m512i z2 = Load(p + 128);
  __m512i z3 = Load(p + 192);
  p += 256;
  n -= 256;
  while (n >= 256) {
    z0 = Fold(z0, k2048, Load(p));
    z1 = Fold(z1, k2048, Load(p + 64));
    z2 = Fold(z2, k2048, Load(p + 128));
    z3 = Fold(z3, k2048, Load(p + 192));
    p += 256;
    n -= 256;
  }
  __m512i z = Fold(z0, k512, z1);
  z = Fold(z, k512, z2);
  z = Fold(z, k512, z3);

  // The first three lanes are moved onto the last; the last lane's constants
  // are zero, so only its own value remains there.
  const __m512i kLanes =
      Lanes(kFold384Low, kFold384High, kFold256Low, kFold256High, kFold128Low, kFold128High, 0, 0);
  __m512i moved = Fold(z, kLanes, _mm512_setzero_si512());
  // The lanes are added through memory: GCC 12's lane extractions read an
  // undefined vector that its warnings take for an uninitialised one.
  uint8_t lanes[2][64];
  _mm512_storeu_si512(lanes[0], moved);
  _mm512_storeu_si512(lanes[1], z);
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[1] + 48));
  for (int lane = 0; lane < 3; ++lane) {
    x = _mm_xor_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[0] + 16 * lane)));
  }

  // What is left is congruent to the data read so far: its remainder,
  // computed from a zero register, is the register after those bytes.
  uint8_t folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
  reg = Crc32RawSlicing(0, folded, sizeof folded);
  return Crc32RawClmul(reg, p, n);
}

#else  // no carry-less multiplication on this processor family

bool Crc32Clmul512Available() {
  return false;
}

uint32_t Crc32RawClmul512(uint32_t reg, const uint8_t* p, size_t n) {
  return Crc32RawSlicing(reg, p, n);
}

#endif
