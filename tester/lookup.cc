#include "tester/lookup.h"

// Placeholders until the database side of the tester lands.
int OpenCrcDatabase() { return 0; }
int LookupCrc(uint32_t /*crc*/) { return 0; }
