// Boxes and stage banners of the tester's screen output.
#include "tester/boxes.h"

#include <cstring>
#include <string>

#include "foundation/frame.h"
#include "foundation/textformat.h"

namespace {

struct BoxChars {
  char topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};

constexpr BoxChars kDouble = {'\xC9', '\xBB', '\xC8', '\xBC', '\xCD', '\xBA'};
constexpr BoxChars kSingle = {'\xDA', '\xBF', '\xC0', '\xD9', '\xC4', '\xB3'};

}  // namespace

void PrintBox(BoxStyle style, const char* text, const char* before, const char* after) {
  const BoxChars& c = style == kDoubleBox ? kDouble : kSingle;
  std::string run(strlen(text), c.horizontal);
  std::string box = before;
  box += c.topLeft + run + c.topRight + "\n";
  box += c.vertical + std::string(text) + c.vertical + "\n";
  box += c.bottomLeft + run + c.bottomRight + "\n";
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
  ConPrintf("\n\xC4\xC4\xC4\xC4\xB4  %s  \xC3\xC4\xC4\xC4\xC4%s", title, after);
}
