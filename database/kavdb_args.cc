#include "database/kavdb_args.h"

#include <cstring>

int ParseKavDbArgs(int argc, char** argv, KavDbRequest* request, const char** badPath) {
  *request = KavDbRequest{};
  if (argc < 3) return kExitUsage;
  for (int i = 2; i < argc; ++i) {
    const char* argument = argv[i];
    switch (argument[0]) {
      case 'A':
      case 'a': {
        // The path follows the first colon. An argument without one names no
        // path at all and is refused like an empty path.
        const char* colon = strchr(argument, ':');
        const char* path = colon != nullptr ? colon + 1 : "";
        size_t length = strlen(path);
        if (length == 0 || length > kMaxAddPath) {
          *badPath = path;
          return kExitInvalidPath;
        }
        memcpy(request->addPath, path, length + 1);
        request->add = true;
        break;
      }
      case 'C':
      case 'c':
        request->compile = true;
        break;
      default:
        return kExitUnknownArgument;
    }
  }
  return 0;
}
