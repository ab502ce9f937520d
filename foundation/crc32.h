// CRC-32/ISO-HDLC (the checksum of ZIP archives: reflected polynomial
// 0xEDB88320, initial value and final XOR 0xFFFFFFFF), the key of the
// duplicate database. Every method gives the value of the byte-wise table.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of a whole file, read sequentially in reads of kFileCrcReadUnit
// bytes, large enough that the system calls cost next to nothing beside the
// copying (the file is opened deny-read/write and always closed). Its buffer
// is allocated on first use and kept; without memory for it the DiskBuffer is
// read through instead. Returns 0xFFFFFFFF when the file cannot be opened or
// a read fails.
constexpr size_t kFileCrcReadUnit = size_t{256} << 10;
uint32_t FileCrc32(const char* path);

// The same over a file the caller holds open: read from its start to its
// end, whatever its position was; the handle stays open, at the end. Returns
// 0xFFFFFFFF when the seek or a read fails.
uint32_t HandleCrc32(int handle);

// Running CRC-32 of data in memory: pass 0 to start; the result of one call
// may be passed to the next to continue over more data.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t n);

// How the CRC is computed. Each gives the same values; they differ in speed.
enum Crc32Method {
  kCrc32Bytewise,   // one 256-entry table lookup per byte: the reference
  kCrc32Slicing,    // sixteen tables, sixteen bytes a step: the portable path
  kCrc32Clmul,      // carry-less multiplication folding (x86-64 PCLMULQDQ)
  kCrc32ClmulWide,  // the same on 256-bit vectors (x86-64 VPCLMULQDQ and AVX2)
  kCrc32Clmul512,   // the same on 512-bit vectors (x86-64 VPCLMULQDQ and AVX-512)
};

// True when the processor can run `method`.
bool Crc32MethodSupported(Crc32Method method);

// Makes Crc32Update and FileCrc32 use `method` from now on. Returns 0, or -1
// (nothing changed) when the processor cannot run it. Without a call the
// fastest supported method is used.
int Crc32SelectMethod(Crc32Method method);

// The method in use.
Crc32Method Crc32CurrentMethod();

// The fastest method this processor supports.
Crc32Method Crc32BestMethod();
