// Formatted text of any length: printf formats into a std::string, and the
// right-aligned fields of the screen layouts. Nothing is cut to a buffer's
// size; only a layout may fix a width.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

// The whole text that `format` makes of the arguments ("" when the format
// cannot be applied).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormat(const char* format, va_list args);

// `text` right-aligned in `width` columns, as printf's "%12s" sets it: a
// longer text stands whole.
std::string RightAligned(std::string_view text, size_t width);
