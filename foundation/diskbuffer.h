// The one work buffer of a run, used by every copy, CRC and scan routine.
#pragma once

#include <cstdint>

extern uint8_t* DiskBuffer;
extern uint32_t DiskBufferSize;

// Allocates the buffer once (2048..16384 bytes, or the fixed 16384 of the
// programs that read no configuration). Returns 0, or -1 when there is no
// memory for it.
int AllocateDiskBuffer(uint32_t size);
