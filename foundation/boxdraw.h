// The CP437 frames of the programs' progress output: three-line boxes and
// one-line banners, built as text for the console.
#pragma once

#include <cstddef>
#include <string>

enum BoxStyle {
  kDoubleBox,  // a processed file or archive
  kSingleBox,  // a nested archive or GIF
};

// Three lines, each ended by "\n": `text` between two bars, with horizontal
// runs `width` wide above and below it.
std::string BoxLines(BoxStyle style, size_t width, const std::string& text);

// "────┤" + `text` + "├────", without a line end.
std::string BannerLine(const std::string& text);
