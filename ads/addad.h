// The one job of KAVADS: adding an ad file's CRC-32 and size to the ads
// database, which is read whole, sorted and written anew.
#pragma once

// Adds `adPath` to the ads database `dbPath` and prints the progress.
// Returns the exit code: 0 added, 110 no sort space (or a database file
// holding fewer records than its count says), 114 the database could not be
// created or written, 115 the ad file does not exist. Every failure before
// the new database is written leaves the database file unchanged.
int AddAdFile(const char* dbPath, const char* adPath);
