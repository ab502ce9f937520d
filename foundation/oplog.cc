// The operation log. Every entry begins with a session header and is written
// with one write call while the log is held deny-write, so entries of several
// processes never run together.
#include "foundation/oplog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/ascii.h"
#include "foundation/config.h"
#include "foundation/dos.h"
#include "foundation/exitcodes.h"
#include "foundation/frame.h"
#include "foundation/textformat.h"

namespace {

constexpr int kLogTries = 3;
constexpr int kLogRetryDelayMs = 1000;
constexpr int kLogFailed = kExitLogFailed;

// KAVDB's log, open from start-up until the program ends.
int g_dbLog = -1;

bool LogConfigured(const Config& config) {
  return config.LOG_FILE[0] != '\0';
}

// "Program Session: MM-DD-YY HH:MM " followed by a tee and 46 horizontal
// lines of the CP437 box set.
std::string SessionHeader(const Session& session) {
  std::string header =
      Format("Program Session: %8s %5s ", session.SessionDate, session.SessionTime);
  header += '\xC3';
  header.append(46, '\xC4');
  header += '\n';
  return header;
}

// A line as it goes into the log: ended by one newline.
void AppendLine(std::string* entry, const char* line) {
  size_t length = strlen(line);
  entry->append(line, length);
  if (length == 0 || line[length - 1] != '\n') *entry += '\n';
}

// Writes one entry at the end of the log. A write that the disk cannot take
// whole is cut back off, so the log never holds a torn entry that the next
// session header would run into; nothing more is done about it.
void WriteEntry(int handle, const std::string& text) {
  int64_t before = DosFileSize(handle);
  long written = DosWrite(handle, text.data(), text.size());
  if (written != static_cast<long>(text.size()) && before >= 0) DosTruncate(handle, before);
}

// Opens the log for appending, deny-write, in up to three tries with a
// second's wait after every failed one. Returns the handle, or -1 after
// printing the log error.
int OpenTesterLog(const Config& config) {
  for (int i = 0; i < kLogTries; ++i) {
    int handle = DosOpen(config.LOG_FILE, kDosAppend, kDenyWrite);
    if (handle >= 0) return handle;
    DosDelay(kLogRetryDelayMs);
  }
  std::string name = UpperCased(config.LOG_FILE);
  ConPrintf("ERROR: Unable to open/lock log file '%s'.\n", name.c_str());
  ConPrintf("       Attempted %d times.\n", kLogTries);
  return -1;
}

}  // namespace

void LogMessage(const Config& config, const Session& session, const char* message) {
  ConPrintf("%s\n", message);
  if (!LogConfigured(config)) return;
  int handle = OpenTesterLog(config);
  if (handle < 0) ExitProgram(kLogFailed);
  std::string entry = SessionHeader(session);
  AppendLine(&entry, message);
  WriteEntry(handle, entry);
  // The run ends next; ExitProgram closes the log with every other file.
}

int WriteUploadLogEntry(const Config& config, const Session& session, const char* modeLine,
                        const char* resultLine, int fileCount, int duplicateCount,
                        bool showDuplicates, const char* oldestText, const char* newestText) {
  if (!LogConfigured(config)) return 0;
  int handle = OpenTesterLog(config);
  if (handle < 0) return kLogFailed;
  std::string entry = SessionHeader(session);
  AppendLine(&entry, modeLine);
  AppendLine(&entry, resultLine);
  if (config.LOG_MODE != 0) {
    entry += Format("      Number of files:  %d\n", fileCount);
    if (showDuplicates) entry += Format("      Number of duplicates:  %d\n", duplicateCount);
    if (oldestText != nullptr && oldestText[0] != '\0') {
      entry += Format("      Oldest file:  %s  Newest file:  %s\n", oldestText,
                      newestText != nullptr ? newestText : "");
    }
  }
  WriteEntry(handle, entry);
  DosClose(handle);
  return 0;
}

int OpenDbLog(const Config& config, const Session& session) {
  if (!LogConfigured(config)) return 0;
  int handle = DosOpen(config.LOG_FILE, kDosAppend, kDenyWrite);
  if (handle < 0) {
    std::string name = UpperCased(config.LOG_FILE);
    ConPrintf("ERROR: Unable to open/lock operation log file '%s'.\n", name.c_str());
    return kLogFailed;
  }
  g_dbLog = handle;
  WriteEntry(g_dbLog, SessionHeader(session));
  return 0;
}

void PrintAndLog(const char* message) {
  ConPrintf("%s\n", message);
  if (g_dbLog < 0) return;
  std::string line = message;
  line += '\n';
  WriteEntry(g_dbLog, line);
}

void DbLogPrintf(const char* format, ...) {
  if (g_dbLog < 0) return;
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  WriteEntry(g_dbLog, text);
}
