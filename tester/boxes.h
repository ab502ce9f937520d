// The tester's progress frames: boxes around a processed file or a nested
// archive, and the one-line banners of the processing stages (CP437
// box-drawing characters).
#pragma once

#include "foundation/boxdraw.h"  // BoxStyle

// Prints `before`, then a box of three lines around `text` (the horizontal
// runs as wide as the text between the bars), then `after`.
void PrintBox(BoxStyle style, const char* text, const char* before, const char* after);

// Clears the screen and opens the processing of `name` with a double box
// around "  Processing <kind>:  '<NAME>'<suffix>  ", the name upper-cased and
// right-aligned in 12 columns.
void PrintProcessingBox(const char* kind, const char* name, const char* suffix);

// Prints a stage banner: a line feed, "────┤  title  ├────", then `after`.
void PrintStageBanner(const char* title, const char* after = "\n\n");
