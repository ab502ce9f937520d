// Boxes and stage banners of the tester's screen output.
#include "tester/boxes.h"

#include <cstring>
#include <string>

#include "foundation/boxdraw.h"
#include "foundation/frame.h"
#include "foundation/textformat.h"

void PrintBox(BoxStyle style, const char* text, const char* before, const char* after) {
  std::string box = before + BoxLines(style, strlen(text), text) + after;
  ConPrintf("%s", box.c_str());
}

void PrintProcessingBox(const char* kind, const char* name, const char* suffix) {
  std::string text = std::string("  Processing ") + kind + ":  '";
  text += RightAligned(UpperCased(name), 12);
  text += "'";
  text += suffix;
  text += "  ";
  ClearScreen();
  PrintBox(kDoubleBox, text.c_str(), "", "");
}

void PrintStageBanner(const char* title, const char* after) {
  std::string banner = "\n" + BannerLine(std::string("  ") + title + "  ") + after;
  ConPrintf("%s", banner.c_str());
}
