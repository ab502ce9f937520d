// Boxes and stage banners of the tester's screen output.
#include "tester/boxes.h"

#include <cstring>
#include <string>

#include "foundation/boxdraw.h"
#include "foundation/frame.h"
#include "foundation/textformat.h"

void PrintBox(BoxStyle style, const char* text, const char* before, const char* after) {
  // Built by appending: GCC 12 sees a false overlap (-Wrestrict) in
  // "literal + temporary string" after inlining.
  std::string box = before;
  box += BoxLines(style, strlen(text), text);
  box += after;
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
  std::string text = "  ";
  text += title;
  text += "  ";
  std::string banner = "\n";
  banner += BannerLine(text);
  banner += after;
  ConPrintf("%s", banner.c_str());
}
