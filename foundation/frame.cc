#include "foundation/frame.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/dos.h"
#include "foundation/exitcodes.h"
#include "foundation/textformat.h"

const char kVersion[] = "0.91";
const char kVersionMark[] = "\xE1";

namespace {

// What ExitProgram needs: the running program and its start values, set once
// by FrameStart.
FrameProgram g_program = kKavTest;
Session g_session;

// What each program does of the frame.
struct FrameRow {
  FrameProgram program;
  const char* banner;
  const char* closingHead;  // nullptr: the program has no closing line
  bool takesSessionValues;  // StartTime, StartDirectory, SessionDate, SessionTime
  bool takesMonthStamp;
  bool closesAll;
  bool returnsToStart;
  bool showsElapsed;
};

const FrameRow kFrameRows[] = {
    {kKavTest, "KAVTEST - PCBoard Online KAV Tester - Version %s%s\n\n", "\nKAVTEST %s%s ", true,
     true, true, true, true},
    {kKavDb, "KAVDB - CRC-32 Database Processor - Version %s%s\n\n", "\nKAVDB %s%s ", true, true,
     true, false, true},
    {kKavId, "KAVID - Archive Format Identifier - Version %s%s\n\n", "\nKAVID %s%s ", false, false,
     false, false, false},
    {kKavAds, "KAVADS - BBS Ads Database Processor - Version %s%s\n\n", "\nKAVADS %s%s ", false,
     false, true, false, false},
    {kKavUpg, "KAVUPG - CRC-32 Database Converter - Version %s%s\n\n", nullptr, false, true, true,
     false, false},
};

const FrameRow& RowOf(FrameProgram program) {
  for (const FrameRow& row : kFrameRows) {
    if (row.program == program) return row;
  }
  return kFrameRows[0];
}

// The current directory with one "/" appended ("//" at the root), or an
// empty text when it cannot be read.
std::string ReadStartDirectory() {
  std::string dir;
  if (DosGetCurrentDirectory(&dir) != 0) return std::string();
  return dir + "/";
}

// snprintf into a fixed field; a value too wide for it (not a real date) is
// cut rather than overrunning the field.
void FormatField(char* field, size_t size, const char* format, int a, int b, int c = 0) {
  char text[48];
  std::snprintf(text, sizeof text, format, a, b, c);
  size_t n = strnlen(text, size - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

void TakeDate(Session* session) {
  DosDateTime now;
  DosLocalDateTime(DosCalendarTime(), &now);
  FormatField(session->SessionDate, sizeof session->SessionDate, "%02d-%02d-%02d", now.month,
              now.day, now.year - 1900);
  FormatField(session->SessionTime, sizeof session->SessionTime, "%02d:%02d", now.hour, now.minute);
}

void TakeMonthStamp(Session* session) {
  DosDateTime now;
  DosLocalDateTime(DosCalendarTime(), &now);
  session->CurrentMonthStamp = MonthStamp(now.year, now.month);
}

}  // namespace

uint8_t MonthStamp(int year, int month) {
  // Computed in 8-bit arithmetic: months since January 1992, modulo 256.
  return static_cast<uint8_t>(static_cast<uint8_t>(year) * 12u + static_cast<uint8_t>(month) - 97u);
}

Session FrameStart(FrameProgram program) {
  const FrameRow& row = RowOf(program);
  Session session;
  if (row.takesSessionValues) session.StartTime = DosCalendarTime();

  std::string here = ReadStartDirectory();
  DosSetProgramDirectory(here.c_str());

  // KAVDB shows its banner right after StartTime; the others take their
  // values first (KAVUPG takes its month stamp after the banner).
  bool bannerFirst = program != kKavTest;
  if (bannerFirst) {
    ClearScreen();
    ConPrintf(row.banner, kVersion, kVersionMark);
  }
  if (row.takesSessionValues) {
    session.StartDirectory = here;
    TakeDate(&session);
  }
  if (row.takesMonthStamp) TakeMonthStamp(&session);
  if (!bannerFirst) {
    ClearScreen();
    ConPrintf(row.banner, kVersion, kVersionMark);
  }
  g_program = program;
  g_session = session;
  return session;
}

void ClearScreen() {
  DosClearScreen();
}

void ConPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  DosConsoleWrite(text.data(), text.size());
}

void ConLine(const char* message) {
  DosConsoleWrite(message, std::strlen(message));
  DosConsoleWrite("\n", 1);
}

void ExitProgram(int code) {
  const FrameRow& row = RowOf(g_program);
  if (row.closesAll && DosCloseAll() != 0) {
    ConLine("\nERROR: Could not close all open files; potential data loss.");
    code = kExitFilesNotClosed;
  }
  if (row.returnsToStart) ChangeToDirectoryOf(g_session.StartDirectory.c_str());
  if (row.closingHead != nullptr) {
    ConPrintf(row.closingHead, kVersion, kVersionMark);
    if (code >= kExitUsage) ConPrintf("UN");
    if (row.showsElapsed) {
      ConPrintf("successful. Elapsed time: %ld sec. Exit code: %d\n",
                static_cast<long>(DosCalendarTime() - g_session.StartTime), code);
    } else {
      ConPrintf("successful. Exit code: %d\n", code);
    }
    if (code >= kExitFilesNotClosed) DosTone(700, 250);
  }
  std::exit(code);
}

int ChangeToDirectoryOf(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  const char* lastSlash = std::strrchr(path, '/');
  if (lastSlash == nullptr) return -1;  // no directory part
  std::string dir(path, static_cast<size_t>(lastSlash - path) + 1);
  if (dir.size() > 1) dir.pop_back();  // "/BBS/" -> "/BBS", "//" -> "/", "/" stays
  return DosChangeDirectory(dir.c_str()) == 0 ? 0 : -1;
}

int16_t FormatDosDate(uint16_t dosDate, char* text) {
  int day = dosDate & 0x1F;
  int month = (dosDate >> 5) & 0x0F;
  int yearField = dosDate >> 9;
  std::snprintf(text, 10, "%02d-%02d-%02d", month, day, yearField + 80);

  DosDateTime today;
  DosLocalDateTime(DosCalendarTime(), &today);
  int age = (today.year - 1900 - (yearField + 80)) * 12 + (today.month - month);
  return static_cast<int16_t>(age);
}
