// The CRC-32 of any file, by every method the processor runs, in one piece
// and in pieces, and through the DiskBuffer from disk: every road must give
// the value of the byte-wise table.
//
// Input: two bytes choose the DiskBuffer's size (2048 to 16384), two a
// split point; the rest is the file.
#include <string>

#include "foundation/crc32.h"
#include "foundation/diskbuffer.h"
#include "fuzz/fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::ScratchPath("FILE.DAT");
  fuzz::Input in{data, size};
  uint32_t bufferSize = 2048 + in.Word() % (16384 - 2048 + 1);
  size_t split = in.Word();
  split = in.size == 0 ? 0 : split % (in.size + 1);

  Crc32SelectMethod(kCrc32Bytewise);
  uint32_t expected = Crc32Update(0, in.data, in.size);
  for (Crc32Method m : {kCrc32Slicing, kCrc32Clmul, kCrc32ClmulWide, kCrc32Clmul512}) {
    if (Crc32SelectMethod(m) != 0) continue;
    fuzz::Check(Crc32Update(0, in.data, in.size) == expected, "CRC-32 method differs");
    uint32_t pieces = Crc32Update(Crc32Update(0, in.data, split), in.data + split, in.size - split);
    fuzz::Check(pieces == expected, "CRC-32 in two pieces differs");
  }
  Crc32SelectMethod(Crc32BestMethod());

  fuzz::Check(AllocateDiskBuffer(bufferSize) == 0, "no memory for the DiskBuffer");
  fuzz::WriteFile(path, in.data, in.size);
  fuzz::Check(FileCrc32(path.c_str()) == expected, "CRC-32 of the file differs");
  fuzz::Check(!fuzz::StillOpen(path), "file left open");
  return 0;
}
