// KAVADS start-up: the command line and the work buffer, then the addition.
#pragma once

// Runs KAVADS on its arguments (without the program name) and returns the
// exit code for ExitProgram.
int RunKavAds(int argc, char** argv);
