// Start-up of the upload tester: the checks of "KAVTEST config.ext # archive.ext
// mode" in their order, each printing its own message. Every step takes the
// command line and what the steps before it gathered, and returns 0 to go
// on, or the exit code to end the run with.
#pragma once

#include <cstdint>

#include "foundation/config.h"
#include "foundation/frame.h"

// What start-up gathers for the run.
struct TesterStart {
  Session session;  // from FrameStart
  Config config;
  int16_t NodeNumber;  // 1..256
  bool TestInvoked;    // mode TEST (a sysop test) rather than UPLOAD
};

// Exactly four arguments, else the usage text and 99.
int CheckArgumentCount(int argc, char** argv, TesterStart* start);

// NodeNumber from the second argument: 1..256, else 117.
int ReadNodeNumber(int argc, char** argv, TesterStart* start);

// The fourth argument, upper-cased in place: UPLOAD or TEST sets
// TestInvoked, anything else gives 101.
int ReadTestMode(int argc, char** argv, TesterStart* start);

// ReadConfig with the first argument into start->config; its results
// 200..206 give 102..108.
int LoadConfiguration(int argc, char** argv, TesterStart* start);

// The DiskBuffer of DISK_BUFFER bytes, else 110.
int AllocateWorkBuffer(int argc, char** argv, TesterStart* start);

// The CRC-32 database, when DUPE_CHK is on: OpenCrcDatabase's result.
int OpenDatabase(int argc, char** argv, TesterStart* start);

// The third argument must name an ordinary file, else it is logged and 115.
int CheckUploadExists(int argc, char** argv, TesterStart* start);

// ProcessUpload with a writable copy of the third argument and the run
// start-up made; its result.
int ProcessUploadArgument(int argc, char** argv, TesterStart* start);
