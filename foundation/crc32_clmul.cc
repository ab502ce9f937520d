// CRC-32 by carry-less multiplication (PCLMULQDQ): the data is folded 64
// bytes at a time into four 128-bit lanes that stay congruent, modulo the
// CRC polynomial, to everything read so far. The lanes are then folded into
// one 16-byte value and its remainder is taken with the byte tables, which
// also take the last bytes that do not fill a 16-byte block.

#include "foundation/crc32_internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

// Folding distances: 512 bits across four lanes, 128 bits within one lane.
// The low half of a lane holds the earlier bits (higher powers of x), so it
// travels 32 bits further than the high half.
constexpr uint64_t kFold512Low = Crc32FoldConstant(512 + 32);
constexpr uint64_t kFold512High = Crc32FoldConstant(512 - 32);
constexpr uint64_t kFold128Low = Crc32FoldConstant(128 + 32);
constexpr uint64_t kFold128High = Crc32FoldConstant(128 - 32);
static_assert(kFold512Low == 0x154442BD4u && kFold512High == 0x1C6E41596u);
static_assert(kFold128Low == 0x1751997D0u && kFold128High == 0x0CCAA009Eu);

#define KAV_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

// Moves `lane` forward by the distance of `k` and adds `data`.
KAV_CLMUL_TARGET inline __m128i Fold(__m128i lane, __m128i k, __m128i data) {
  __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
  __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), data);
}

KAV_CLMUL_TARGET inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

bool Crc32ClmulAvailable() {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

KAV_CLMUL_TARGET uint32_t Crc32RawClmul(uint32_t reg, const uint8_t* p, size_t n) {
  // Below two blocks of four lanes the tables are as quick.
  if (n < 128) return Crc32RawSlicing(reg, p, n);

  const __m128i k512 =
      _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));

  // The register enters as the XOR of the first four message bytes.
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = Load(p + 16);
  __m128i x2 = Load(p + 32);
  __m128i x3 = Load(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x0 = Fold(x0, k512, Load(p));
    x1 = Fold(x1, k512, Load(p + 16));
    x2 = Fold(x2, k512, Load(p + 32));
    x3 = Fold(x3, k512, Load(p + 48));
    p += 64;
    n -= 64;
  }
  __m128i x = Fold(x0, k128, x1);
  x = Fold(x, k128, x2);
  x = Fold(x, k128, x3);
  while (n >= 16) {
    x = Fold(x, k128, Load(p));
    p += 16;
    n -= 16;
  }

  // What is left is congruent to the data read so far: its remainder,
  // computed from a zero register, is the register after those bytes.
  uint8_t folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
  reg = Crc32RawSlicing(0, folded, sizeof folded);
  return Crc32RawSlicing(reg, p, n);
}

#else  // no carry-less multiplication on this processor family

bool Crc32ClmulAvailable() {
  return false;
}

uint32_t Crc32RawClmul(uint32_t reg, const uint8_t* p, size_t n) {
  return Crc32RawSlicing(reg, p, n);
}

#endif
