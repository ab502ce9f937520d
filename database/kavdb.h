// KAVDB's main line, one step a function; a step that fails shows its
// message and ends the run through ExitProgram with the step's exit code.
#pragma once

#include "database/kavdb_args.h"
#include "foundation/config.h"
#include "foundation/frame.h"

// Command line (99 usage, 101 unknown argument, 116 invalid path).
KavDbRequest CheckKavDbArguments(int argc, char** argv);

// Configuration (102, 103, 105, 108 as ReadConfig answers; 118 when
// DUPE_CHK is off), then the DiskBuffer (110).
void ReadKavDbConfiguration(const char* path, Config* config);
void AllocateKavDbBuffer(const Config& config);

// The operation log, held open for the run when LOG_FILE is set (111).
void OpenKavDbLog(const Config& config, const Session& session);

// The addition when asked for (200).
void RunAddition(const Config& config, const Session& session, const KavDbRequest& request);

// The compile after an addition or when asked for (200 failed, 120 not a
// database).
void RunCompile(const Config& config, const KavDbRequest& request);
