/*
 * Compares extensions on their first three characters only. FileExtensionOf finds the last
 * dot-separated piece of a file name, and MatchByFileName passes that piece to FindListedExtension
 * unless archiver 1 claims that extension by its name alone.
 */
#include "identifier/extmatch.h"

#include <cstring>

int FindListedExtension(const char* name, const char* const* list, int count) {
  for (int i = 0; i < count; ++i) {
    if (std::strncmp(list[i], name, 3) == 0) return i + 1;
  }
  return 0;
}

bool FileExtensionOf(const char* path, std::string* ext) {
  ext->clear();
  const char* name = std::strrchr(path, '/');
  name = name == nullptr ? path : name + 1;
  int piece = 0;
  const char* p = name;
  while (*p != '\0') {
    while (*p == '.') ++p;
    if (*p == '\0') break;
    const char* end = std::strchr(p, '.');
    if (end == nullptr) end = p + std::strlen(p);
    // Assigning only from the second piece on leaves ext empty for a one-piece name such as README
    // or .PROFILE.
    if (++piece >= 2) ext->assign(p, static_cast<size_t>(end - p));
    p = end;
  }
  return piece >= 2;
}

int MatchByFileName(const char* path, const char* const* list, int count,
                    const ArchiverEntry* archivers, int archiverCount) {
  std::string ext;
  if (!FileExtensionOf(path, &ext) || archiverCount < 1) return 0;
  const ArchiverEntry& first = archivers[0];
  if (first.knownSignature == 0 && std::strncmp(first.ARC_EXT, ext.c_str(), 3) == 0) return 0;
  return FindListedExtension(ext.c_str(), list, count);
}
