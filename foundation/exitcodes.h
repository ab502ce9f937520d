// The exit codes of the suite's programs, one table for all five. A program
// ends through ExitProgram (frame.h), which prints "UN" in front of
// "successful" from kExitUsage on and sounds the tone from
// kExitFilesNotClosed on. kavtest's verdicts 0..9 (ProcessResult in
// tester/tester.h, VerdictExitCode in tester/resultfile.h), kavid's
// extension positions and kavupg's own codes (converter/kavupg.cc) lie below
// 99 and are not listed here.
#pragma once

enum ExitCode : int {
  kExitSuccess = 0,
  kExitNoMatch = 98,             // kavid: the file matched no listed extension
  kExitUsage = 99,               // the usage text was shown
  kExitFilesNotClosed = 100,     // an open file could not be closed at exit
  kExitUnknownArgument = 101,    // a command-line argument not known
  kExitConfigNotFound = 102,     // configuration result kConfigCannotOpen
  kExitConfigFormat = 103,       // kConfigBadBlock
  kExitCheckerWords = 104,       // kConfigBadChecker
  kExitArchiverWords = 105,      // kConfigArchiverTooManyWords
  kExitInfoWords = 106,          // kConfigTooManyInfoPieces
  kExitNoPrimaryArchiver = 107,  // kConfigNoPrimaryArchiver
  kExitDiskBufferSize = 108,     // kConfigBadDiskBuffer
  kExitNoMemory = 110,           // the disk buffer or another block not allocated
  kExitLogFailed = 111,          // the operation log could not be opened
  kExitDatabaseAccess = 113,     // database files not opened, or not locked for the update
  kExitCannotWrite = 114,        // kavads: the database not opened or created for writing
  kExitMissingFile = 115,        // the file named on the command line does not exist
  kExitInvalidPath = 116,        // kavdb: an add path empty, too long, or without a colon
  kExitInvalidNode = 117,        // kavtest: node number outside 1..256
  kExitDupeCheckOff = 118,       // kavdb: DUPE_CHK is not on
  kExitBadDatabaseFormat = 120,  // the database or its index is not in the CRC format
  kExitWorkFailed = 200,         // the main work (temporary CRC file, addition, compile) failed
};
