// Command templates run as child programs, and the work directories of the
// archive levels.
#include "foundation/runner.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/dos.h"

const char kArchivePlaceholder[] = "@ARCHIVE@";
const char kFilesPlaceholder[] = "@FILES@";
const char kAllFiles[] = "*.*";

namespace {

// A name from an upload never reaches a configured program as an option.
std::string SafeName(const char* name) {
  if (name[0] == '-') return std::string("./") + name;
  return name;
}

// "./NAME" (or "./DIR/NAME") for every ordinary file below the current
// directory, to any depth, in listing order. Returns -1 when the tree cannot
// be listed.
int AppendAllFiles(std::vector<std::string>* args) {
  std::vector<DosDirEntry> files;
  if (DosListTree(".", &files) != 0) return -1;
  for (const DosDirEntry& f : files) args->push_back("./" + f.name);
  return 0;
}

// One archive level's work directory, kept from its open to its close. A
// failed open is kept too, so that its close does nothing.
struct WorkDirLevel {
  bool opened;
  std::string parent;  // the directory the level was opened in
  std::string name;    // the name asked for
  std::string used;    // the name made (another one for a nested level, see below)
};

std::vector<WorkDirLevel> g_workDirs;

// Makes `name` afresh in the current directory and enters it; on failure
// nothing outside `name` has changed and the current directory is the same.
int EnterNewWorkDirectory(const char* name) {
  switch (DosGetPathKind(name)) {
    case kDosMissing:
      break;
    case kDosDirectory:
      // Left by an interrupted run: none of its old files may be counted or
      // checked again, and the directory made now has our own mode.
      if (DosEmptyDirectory(name) != 0 || DosRemoveDirectory(name) != 0) return -1;
      break;
    default:
      return -1;  // a file or a symbolic link is never used or removed
  }
  if (DosMakeDirectory(name) != 0) return -1;
  if (DosChangeDirectory(name) != 0) {
    DosRemoveDirectory(name);
    return -1;
  }
  return 0;
}

}  // namespace

ExitStatus RunTemplate(const CommandTemplate* t, const char* placeholder, const char* replacement) {
  size_t placeholderLen = strlen(placeholder);
  bool allFiles = strcmp(placeholder, kFilesPlaceholder) == 0 &&
                  (replacement == nullptr || strcmp(replacement, kAllFiles) == 0);
  int count = t->argCount < 0 ? 0 : (t->argCount > kMaxArgWords ? kMaxArgWords : t->argCount);
  std::vector<std::string> args;
  bool replaced = false;
  for (int i = 0; i < count; ++i) {
    const char* word = t->args[i];
    if (replaced || strncmp(word, placeholder, placeholderLen) != 0) {
      args.push_back(word);
      continue;
    }
    replaced = true;
    if (!allFiles) {
      args.push_back(SafeName(replacement != nullptr ? replacement : ""));
    } else if (AppendAllFiles(&args) != 0) {
      // A checker run over no files would pass what it never saw.
      return -1;
    }
  }
  return DosRunProgram(t->program, args);
}

bool RunCommand(const CommandTemplate* t, const char* placeholder, const char* replacement,
                int16_t expected) {
  return RunTemplate(t, placeholder, replacement) == expected;
}

int RunCheckers(const CheckerEntry* checkers, int count, const char* placeholder,
                const char* replacement) {
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    if (!RunCommand(&checkers[i].CHK_CMD, placeholder, replacement, checkers[i].CHK_ERR)) {
      ++failed;
    }
  }
  return failed;
}

namespace {

// Inside an open level's work directory everything came out of the upload:
// a folder of the work directory's name is the upload's, never a left-over,
// so the nested level takes the first free name behind it. When none of the
// first kMaxNestedNames is free (or none can be looked at), the answer is
// "", which no directory can be made under: the level fails, and no folder
// of the upload is emptied unchecked.
constexpr int kMaxNestedNames = 1000;

std::string FreeNestedName(const std::string& name) {
  if (g_workDirs.empty() || !g_workDirs.back().opened) return name;
  if (DosGetPathKind(name.c_str()) != kDosDirectory) return name;
  for (int n = 1; n <= kMaxNestedNames; ++n) {
    std::string other = name + "." + std::to_string(n);
    if (DosGetPathKind(other.c_str()) == kDosMissing) return other;
  }
  return std::string();
}

}  // namespace

int OpenWorkDirectoryNamed(const char* name) {
  WorkDirLevel level{false, std::string(), name, FreeNestedName(name)};
  if (DosGetCurrentDirectory(&level.parent) == 0 &&
      EnterNewWorkDirectory(level.used.c_str()) == 0) {
    level.opened = true;
  }
  g_workDirs.push_back(level);
  return level.opened ? 0 : -1;
}

void CloseWorkDirectoryNamed(const char* name) {
  if (g_workDirs.empty() || g_workDirs.back().name != name) return;
  WorkDirLevel level = g_workDirs.back();
  g_workDirs.pop_back();
  if (!level.opened) return;
  // Back to where the level was opened; if that fails, nothing is emptied,
  // since the name might then mean some other directory.
  if (DosChangeDirectory(level.parent.c_str()) != 0) return;
  const char* used = level.used.c_str();
  if (DosGetPathKind(used) != kDosDirectory) return;
  DosEmptyDirectory(used);
  DosRemoveDirectory(used);
}

std::string NodeWorkDirectory(int node) {
  return "temp" + std::to_string(node) + ".kav";
}

int OpenWorkDirectory(int node) {
  return OpenWorkDirectoryNamed(NodeWorkDirectory(node).c_str());
}

void CloseWorkDirectory(int node) {
  CloseWorkDirectoryNamed(NodeWorkDirectory(node).c_str());
}
