// CRC-32 by carry-less multiplication on 256-bit vectors (VPCLMULQDQ): the
// same folding as the 128-bit path, with two 128-bit lanes per register and
// four registers, 128 bytes a step. The registers are folded into one
// 16-byte value whose remainder is taken with the byte tables; the last
// bytes that do not fill a step go to the 128-bit path.

#include "foundation/crc32_internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

// Folding distances: 1024 bits across four registers, 256 bits from one
// register to the next, 128 bits from one lane to the next.
constexpr uint64_t kFold1024Low = Crc32FoldConstant(1024 + 32);
constexpr uint64_t kFold1024High = Crc32FoldConstant(1024 - 32);
constexpr uint64_t kFold256Low = Crc32FoldConstant(256 + 32);
constexpr uint64_t kFold256High = Crc32FoldConstant(256 - 32);
constexpr uint64_t kFold128Low = Crc32FoldConstant(128 + 32);
constexpr uint64_t kFold128High = Crc32FoldConstant(128 - 32);

#define KAV_CLMUL_WIDE_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

KAV_CLMUL_WIDE_TARGET inline __m256i Constants(uint64_t low, uint64_t high) {
  return _mm256_set_epi64x(static_cast<long long>(high), static_cast<long long>(low),
                           static_cast<long long>(high), static_cast<long long>(low));
}

// Moves both lanes of `reg` forward by the distance of `k` and adds `data`.
KAV_CLMUL_WIDE_TARGET inline __m256i Fold(__m256i reg, __m256i k, __m256i data) {
  __m256i low = _mm256_clmulepi64_epi128(reg, k, 0x00);
  __m256i high = _mm256_clmulepi64_epi128(reg, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(low, high), data);
}

KAV_CLMUL_WIDE_TARGET inline __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

bool Crc32ClmulWideAvailable() {
  return Crc32ClmulAvailable() && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("vpclmulqdq");
}

KAV_CLMUL_WIDE_TARGET uint32_t Crc32RawClmulWide(uint32_t reg, const uint8_t* p, size_t n) {
  if (n < 256) return Crc32RawClmul(reg, p, n);

  const __m256i k1024 = Constants(kFold1024Low, kFold1024High);
  const __m256i k256 = Constants(kFold256Low, kFold256High);

  // The register enters as the XOR of the first four message bytes.
  __m256i y0 =
      _mm256_xor_si256(Load(p), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(reg)));
  __m256i y1 = Load(p + 32);
  __m256i y2 = Load(p + 64);
  __m256i y3 = Load(p + 96);
  p += 128;
  n -= 128;
  while (n >= 128) {
    y0 = Fold(y0, k1024, Load(p));
    y1 = Fold(y1, k1024, Load(p + 32));
    y2 = Fold(y2, k1024, Load(p + 64));
    y3 = Fold(y3, k1024, Load(p + 96));
    p += 128;
    n -= 128;
  }
  __m256i y = Fold(y0, k256, y1);
  y = Fold(y, k256, y2);
  y = Fold(y, k256, y3);

  // The low lane holds the earlier bytes: fold it onto the high one.
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  __m128i early = _mm256_castsi256_si128(y);
  __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(early, k128, 0x00),
                                          _mm_clmulepi64_si128(early, k128, 0x11)),
                            _mm256_extracti128_si256(y, 1));

  // What is left is congruent to the data read so far: its remainder,
  // computed from a zero register, is the register after those bytes.
  uint8_t folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
  reg = Crc32RawSlicing(0, folded, sizeof folded);
  return Crc32RawClmul(reg, p, n);
}

#else  // no carry-less multiplication on this processor family

bool Crc32ClmulWideAvailable() {
  return false;
}

uint32_t Crc32RawClmulWide(uint32_t reg, const uint8_t* p, size_t n) {
  return Crc32RawSlicing(reg, p, n);
}

#endif
