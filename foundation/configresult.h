// How the programs that read the configuration report its result: one table
// of messages and exit codes, with the programs that stop on each result.
#pragma once

#include <string>

#include "foundation/config.h"

// The programs that read the configuration file.
enum ConfigReader { kReaderTester, kReaderDatabase, kReaderIdentifier };

// The line printed for `result` (without its line end): the path of the
// configuration file upper-cased for kConfigCannotOpen, the stored
// DISK_BUFFER value for kConfigBadDiskBuffer. Empty for kConfigOk.
std::string ConfigResultMessage(ConfigResult result, const char* configPath, const Config& config);

// For a result that stops `reader`, prints its line and returns its exit code
// (102..108); returns 0 for kConfigOk and for results the reader carries on
// after (kavdb: 202, 204, 205; kavid: 202 to 205). Prints nothing then.
int ReportConfigResult(ConfigResult result, const char* configPath, const Config& config,
                       ConfigReader reader);
