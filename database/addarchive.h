// Adding the members of an archive that is neither ZIP nor ARJ: it is
// unpacked in a work directory "temp.kav" and the CRC-32 of every file that
// comes out is recorded; archives inside it are processed the same way, one
// level deeper, to any depth.
#pragma once

#include "foundation/config.h"

// Processes `archive` at nesting `level` (1 for an archive found in a
// directory). At level 1 with WORK_DIR set, `archive` is the archive's full
// path and the current directory is the work directory's parent; otherwise
// it is a file name in the current directory. Returns 0, or -1 when it or an
// archive nested in it could not be unpacked (or a record could not be
// written); the records written before stay.
int AddArchive(const Config& config, const char* archive, int level);
