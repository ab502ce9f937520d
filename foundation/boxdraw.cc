/*
 * Builds console frame text from fixed byte constants. BoxLines picks the double or the single
 * character set and wraps `text` in three lines; BannerLine puts `text` between two tees and two
 * runs of kBannerRun horizontals.
 */
#include "foundation/boxdraw.h"

namespace {

struct BoxChars {
  char topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};

constexpr BoxChars kDouble = {'\xC9', '\xBB', '\xC8', '\xBC', '\xCD', '\xBA'};
constexpr BoxChars kSingle = {'\xDA', '\xBF', '\xC0', '\xD9', '\xC4', '\xB3'};
constexpr char kHorizontal = '\xC4', kRightTee = '\xB4', kLeftTee = '\xC3';
constexpr size_t kBannerRun = 4;

}  // namespace

std::string BoxLines(BoxStyle style, size_t width, const std::string& text) {
  // Any style other than kDoubleBox takes the single set.
  const BoxChars& c = style == kDoubleBox ? kDouble : kSingle;
  // `width` is used as given and `text` is not measured, so callers pass a width equal to the
  // text's length to keep the bars in line with the corners.
  std::string run(width, c.horizontal);
  std::string box;
  box += c.topLeft + run + c.topRight + "\n";
  box += c.vertical + text + c.vertical + "\n";
  box += c.bottomLeft + run + c.bottomRight + "\n";
  return box;
}

std::string BannerLine(const std::string& text) {
  std::string line(kBannerRun, kHorizontal);
  line += kRightTee;
  line += text;
  line += kLeftTee;
  line.append(kBannerRun, kHorizontal);
  return line;
}
