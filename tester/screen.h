// Reserved device-name screening: an archive's directory is read straight
// from its bytes, before anything is unpacked, and an entry named like a DOS
// device (CON, NUL, PRN...) refuses the upload. Headers whose lengths cannot
// be right are reported as damage.
#pragma once

#include <cstdint>

#include "foundation/config.h"

// The twelve DOS device names, compared whole and case-sensitively.
constexpr int kReservedDeviceNameCount = 12;
extern const char ReservedDeviceNames[kReservedDeviceNameCount][7];

// True when `baseName` equals one of ReservedDeviceNames exactly.
bool IsReservedDeviceName(const char* baseName);

// Screens the archive `name` (in the current directory) handled by archiver
// number `archiver`. A ZIP archiver (ARC_EXT "ZIP") has its local headers and
// central directory read; any other archive is read as 0x1A-marked ARC/PAK
// headers unless its file extension is "EXE" (a self-extracting program,
// not read). Returns 0 when no entry is named like a device, ReservedName
// when one is, UnpackFailed when a header is damaged (its sizes run past the
// end of the file, an empty name or one running past the end, or too few
// bytes left for its fields) or the archive cannot be opened or read. ZIP
// names of any length the format allows are read, every path component is
// screened ("CON/README.TXT" is reserved), and a local header whose sizes
// hold 0xFFFFFFFF takes them from its ZIP64 extra field. Only reads the file.
int ScreenArchive(const Config& config, const char* name, int16_t archiver);
