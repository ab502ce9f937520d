#include "identifier/extmatch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

TEST(FindListedExtensionTest, ComparesTheFirstThreeCharactersInListOrder) {
  struct Case {
    const char* name;
    std::vector<const char*> list;
    int position;
  };
  const Case cases[] = {
      {"ZIP", {"ARJ", "ZIP"}, 2},
      {"ZIP", {"ZIPPED", "ZIP"}, 1},  // only three characters
                                      // take part
      {"ZIP", {"ZI", "ZIP"}, 2},      // a shorter listed text is not a prefix match
      {"GZ", {"GZI", "GZ"}, 2},       // nor is a shorter format name
      {"GIF", {"ZIP", "GIF", "GIF"}, 2},
      {"LZH", {"ZIP", "ARJ"}, 0},
      {"ZIP", {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.position, FindListedExtension(c.name, c.list.data(), int(c.list.size())))
        << c.name << " against " << c.list.size() << " extensions";
  }
}

TEST(FileExtensionOfTest, TakesTheLastDotSeparatedPieceOfTheFileName) {
  struct Case {
    const char* path;
    bool has;
    const char* ext;
  };
  const Case cases[] = {
      {"GAME.ZIP", true, "ZIP"},
      {"GAME.TAR.GZ", true, "GZ"},  // the last piece, with several dots
      {"README.V2.TXT", true, "TXT"},
      {"GAME.ZIP.", true, "ZIP"},  // a dot at the end opens no empty piece
      {"GAME..ZIP", true, "ZIP"},  // a run of dots is one separator
      {".PROFILE", false, ""},     // a leading dot opens no empty piece
      {"..GAME.ARJ", true, "ARJ"},
      {"README", false, ""},
      {"GAME.", false, ""},
      {"", false, ""},
      {"/UP/V1.2/GAME", false, ""},  // dots in directory names do not count
      {"../UP.D/GAME.LZH", true, "LZH"},
  };
  for (const Case& c : cases) {
    std::string ext = "stale";
    EXPECT_EQ(c.has, FileExtensionOf(c.path, &ext)) << c.path;
    EXPECT_EQ(c.ext, ext) << c.path;
  }
}

ArchiverEntry Archiver(const char* ext, int16_t knownSignature) {
  ArchiverEntry entry;
  std::memset(&entry, 0, sizeof entry);
  std::snprintf(entry.ARC_EXT, sizeof entry.ARC_EXT, "%s", ext);
  entry.knownSignature = knownSignature;
  return entry;
}

TEST(MatchByFileNameTest, FollowsTheConfiguredArchiversRule) {
  const std::vector<const char*> list = {"ZIP", "SQZ", "DOC"};
  const ArchiverEntry zip = Archiver("ZIP", 1);
  const ArchiverEntry sqz = Archiver("SQZ", 0);
  struct Case {
    const char* what;
    const char* path;
    std::vector<ArchiverEntry> archivers;
    int position;
  };
  const Case cases[] = {
      {"plain match", "NOTES.DOC", {zip}, 3},
      {"extension longer than three", "NOTES.DOCUMENT", {zip}, 3},
      {"no archiver configured", "NOTES.DOC", {}, 0},
      {"archiver 1 extension-only for it", "DATA.SQZ", {sqz, zip}, 0},
      // Only archiver 1 is consulted.
      {"a later extension-only archiver", "DATA.SQZ", {zip, sqz}, 2},
      {"archiver 1 with a signature", "DATA.ZIP", {zip}, 1},
      {"no extension", "README", {zip}, 0},
      {"extension not listed", "DATA.EXE", {zip}, 0},
      {"after the last dot", "NOTES.V2.DOC", {zip}, 3},
      {"not before the last dot", "NOTES.DOC.V2", {zip}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.position, MatchByFileName(c.path, list.data(), int(list.size()), c.archivers.data(),
                                          int(c.archivers.size())))
        << c.what;
  }
}

}  // namespace
