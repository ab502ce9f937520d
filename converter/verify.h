// The integrity test of a conversion: every old index entry and the value at
// (and just before) the offset it names are looked up again in the converted
// files.
#pragma once

#include "converter/convert.h"

constexpr int kConversionMismatch = -4;

// Opens "KAVUPG.DB" for reading and tests the 256 entries. Returns 0 when
// every test passed, kConversionMismatch at the first mismatch, or
// kTempNotOpened (convert.h) when "KAVUPG.DB" cannot be opened.
int TestConversion(UpgradeFiles& files);
