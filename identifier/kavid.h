// KAVID: identifies one file and reports, as its exit code, which of the
// extensions listed on its command line matches the file's format.
#pragma once

// Runs KAVID on its arguments (without the program name): config.ext,
// archive.ext and one or more extensions. Returns the exit code for
// ExitProgram: the matching position 1.., 98 no match, 99 usage, 102, 103,
// 108 configuration, 110 no disk buffer, 115 no such file.
int RunKavId(int argc, char** argv);
