#include "tester/upload.h"

// Placeholder until the processing driver lands: the run ends after start-up.
int ProcessUpload(char* /*path*/) { return 0; }
