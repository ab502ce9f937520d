// The CRC-32 register functions behind Crc32Update and FileCrc32. They work
// on the register itself (no initial or final inversion), so a caller can
// feed a file to them piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>

// One 256-entry table lookup per byte: the reference every other method
// must match.
uint32_t Crc32RawBytewise(uint32_t reg, const uint8_t* data, size_t n);

// Slicing-by-16: sixteen tables, sixteen bytes per step.
uint32_t Crc32RawSlicing(uint32_t reg, const uint8_t* data, size_t n);

// Carry-less multiplication folding on 128-bit vectors; only valid when
// Crc32ClmulAvailable().
uint32_t Crc32RawClmul(uint32_t reg, const uint8_t* data, size_t n);
bool Crc32ClmulAvailable();

// The same on 256-bit vectors; only valid when Crc32ClmulWideAvailable().
uint32_t Crc32RawClmulWide(uint32_t reg, const uint8_t* data, size_t n);
bool Crc32ClmulWideAvailable();

// The same on 512-bit vectors; only valid when Crc32Clmul512Available().
uint32_t Crc32RawClmul512(uint32_t reg, const uint8_t* data, size_t n);
bool Crc32Clmul512Available();

// x^n modulo the polynomial 0x104C11DB7, in normal (unreflected) form.
constexpr uint64_t Crc32XPowModPoly(int n) {
  uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= 0x104C11DB7u;
  }
  return r;
}

// The multiplier that moves a 64-bit half of a 128-bit lane forward by `bits`
// bits in the reflected domain: x^bits modulo the polynomial, bit-reversed.
// The product of two reflected numbers comes out one place short, hence the
// shift left by one.
constexpr uint64_t Crc32FoldConstant(int bits) {
  uint64_t v = Crc32XPowModPoly(bits), r = 0;
  for (int i = 0; i < 32; ++i) {
    if (v & (uint64_t{1} << i)) r |= uint64_t{1} << (31 - i);
  }
  return r << 1;
}

// The selected method.
uint32_t Crc32Raw(uint32_t reg, const uint8_t* data, size_t n);
