// The verdict that PCBoard reads: the one-line result file PCBPASS.TXT or
// PCBFAIL.TXT in the tester's start directory, and the outcome that the
// log's result line ends with.
#pragma once

#include <string>

// A pipeline's ProcessResult with the figures its messages name.
struct Verdict {
  int result;      // 0 or more passed, else a ProcessResult failure
  int percentage;  // duplicate percentage, for TooManyDuplicates
  int newestAge;   // age in months of the newest file, for TooOld
  int dupeLimit;   // DUPE_LIMIT, for TooManyDuplicates
  int ageLimit;    // AGE_LIMIT, for TooOld
};

// Deletes PCBPASS.TXT and PCBFAIL.TXT left in the start directory (ending in
// "/") by an earlier run.
void DeleteResultFiles(const std::string& startDirectory);

// The line the result file holds, CP437, ending in "\n".
std::string ResultFileLine(const Verdict& v);

// The outcome added to the log's result line, such as "(passed)\n".
std::string OutcomeText(const Verdict& v);

// Creates (or empties) the verdict's result file in the start directory,
// deny-read/write, and writes its line. Returns 0, or -1 after printing an
// error when the file cannot be created or written.
int WriteResultFile(const Verdict& v, const std::string& startDirectory);

// The exit code of a verdict: 0 for a pass, else the result negated.
int VerdictExitCode(int result);
