/*
 * Turns the result of reading the configuration into what each reading program does next. Each
 * result with a row in kRows gets the line to print, the exit code and the flags of the readers it
 * stops. ConfigResultMessage builds the line from the row. ReportConfigResult uses the reader's
 * flag to decide whether to print that line and return the code. A result without a row gives an
 * empty line and exit code 0.
 */
#include "foundation/configresult.h"

#include <string>

#include "foundation/ascii.h"
#include "foundation/exitcodes.h"
#include "foundation/frame.h"

namespace {

struct ConfigResultRow {
  ConfigResult result;
  ExitCode exitCode;
  const char* message;  // for 200 and 206 the text before the value shown
  const char* tail;     // the text after that value
  // The columns follow the order of the ConfigReader values: tester, database, identifier. For
  // example, kConfigArchiverTooManyWords stops the tester and the database reader but not the
  // identifier.
  bool stops[3];        // indexed by ConfigReader
};

const ConfigResultRow kRows[] = {
    {kConfigCannotOpen,
     kExitConfigNotFound,
     "ERROR: Configuration file '",
     "' not found.",
     {true, true, true}},
    {kConfigBadBlock,
     kExitConfigFormat,
     "ERROR: Invalid configuration file format.",
     "",
     {true, true, true}},
    {kConfigBadChecker,
     kExitCheckerWords,
     "ERROR: Excessive command-line parameters defined for file checker.",
     "",
     {true, false, false}},
    {kConfigArchiverTooManyWords,
     kExitArchiverWords,
     "ERROR: Excessive command-line parameters defined for archiver.",
     "",
     {true, true, false}},
    {kConfigTooManyInfoPieces,
     kExitInfoWords,
     "ERROR: Excessive words defined for program information line.",
     "",
     {true, false, false}},
    {kConfigNoPrimaryArchiver,
     kExitNoPrimaryArchiver,
     "ERROR: No primary archive format defined.",
     "",
     {true, false, false}},
    {kConfigBadDiskBuffer,
     kExitDiskBufferSize,
     "ERROR: Invalid disk buffer size '",
     "'.",
     {true, true, true}},
};

// Linear search that returns the first matching row. It returns null for a result with no row,
// such as kConfigOk.
const ConfigResultRow* RowOf(ConfigResult result) {
  for (const ConfigResultRow& row : kRows) {
    if (row.result == result) return &row;
  }
  return nullptr;
}

}  // namespace

std::string ConfigResultMessage(ConfigResult result, const char* configPath, const Config& config) {
  const ConfigResultRow* row = RowOf(result);
  if (row == nullptr) return std::string();
  std::string line = row->message;
  if (result == kConfigCannotOpen) {
    // The path is upper-cased, so "/bbs/kav.cfg" is shown as "/BBS/KAV.CFG".
    line += UpperCased(configPath);
  } else if (result == kConfigBadDiskBuffer) {
    // The stored value is printed in decimal: 65535 gives "Invalid disk buffer size '65535'."
    line += std::to_string(unsigned{config.DISK_BUFFER});
  }
  return line + row->tail;
}

int ReportConfigResult(ConfigResult result, const char* configPath, const Config& config,
                       ConfigReader reader) {
  const ConfigResultRow* row = RowOf(result);
  // Returns 0 and prints nothing when the result has no row or the reader carries on after it.
  if (row == nullptr || !row->stops[reader]) return 0;
  ConLine(ConfigResultMessage(result, configPath, config).c_str());
  return row->exitCode;
}
