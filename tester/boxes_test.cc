#include "tester/boxes.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/dupefixture.h"

namespace {

struct ProcessingBoxCase {
  const char* name;
  std::string upload;
  std::string shown;  // the name as the box shows it
};

// The name is upper-cased and right-aligned in 12 columns; a longer one (a
// nested archive deep in folders) stands whole, however long.
TEST(PrintProcessingBoxTest, NameUpperCasedAndRightAligned) {
  const std::string deep = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" +
                           std::string(200, 'c') + "/inner.zip";
  const ProcessingBoxCase kCases[] = {
      {"short name", "pic.gif", "     PIC.GIF"},
      {"twelve characters", "abcdefgh.zip", "ABCDEFGH.ZIP"},
      {"path of 600 characters and more", deep,
       std::string(200, 'A') + "/" + std::string(200, 'B') + "/" + std::string(200, 'C') +
           "/INNER.ZIP"},
  };
  for (const ProcessingBoxCase& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    PrintProcessingBox("Archive", c.upload.c_str(), " - (Level  2)");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              testutil::DoubleBox("  Processing Archive:  '" + c.shown + "' - (Level  2)  "));
  }
}

}  // namespace
