// The program frame every program of the suite runs in: start values, the
// banner, console output, and the one exit routine.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ascii.h"  // UpperCase, used with the console throughout

// The version text is always printed as the pair "%s%s": "0.91" and the
// CP437 byte 0xE1.
extern const char kVersion[];
extern const char kVersionMark[];

enum FrameProgram { kKavTest, kKavDb, kKavId, kKavAds, kKavUpg };

// Start values of a run, taken by FrameStart as the program's table says; a
// value the program does not take stays empty or 0. Each program passes
// them on to the code that uses them.
struct Session {
  int64_t StartTime = 0;
  std::string StartDirectory;     // ends in "/" ("//" at the root)
  char SessionDate[16] = "";      // MM-DD-YY, three year digits from 2000 on
  char SessionTime[8] = "";       // HH:MM
  uint8_t CurrentMonthStamp = 0;  // months since January 1992, modulo 256
};

// Takes the start values the program uses, clears the screen, prints the
// program's banner and returns the values. The frame keeps the program and
// a copy of the values for ExitProgram, the one way every program ends.
Session FrameStart(FrameProgram program);

// Month stamp of a year (four digits) and month (1..12).
uint8_t MonthStamp(int year, int month);

void ClearScreen();

// Console output in CP437. ConPrintf prints the formatted text as it stands;
// ConLine prints a message as a line of its own (adds "\n").
void ConPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConLine(const char* message);

// Closes the open files (not in KAVID), returns to the start directory (KAVTEST),
// prints the closing line, sounds the tone from 100 on and ends the process.
[[noreturn]] void ExitProgram(int code);

// Makes the directory part of `path` current; -1 when it is empty or cannot
// be entered.
int ChangeToDirectoryOf(const char* path);

// Writes a DOS date word as MM-DD-YY into `text` (at least 10 bytes) and
// returns the file's age in whole months against today's date.
int16_t FormatDosDate(uint16_t dosDate, char* text);
