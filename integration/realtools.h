// End-to-end tests with Debian's real archivers and checkers: the sample
// setup of examples/ copied into a scratch directory, archives built at test
// time with zip, arj and arc or byte by byte (LZH, ZOO, PAK, which Debian can
// only unpack), and the built programs run on them.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/testutil.h"

namespace e2e {

// The result files' lines of the verdicts the tests meet most.
inline constexpr char kPassed[] = "(KAV 0.91\xE1)\n";
inline constexpr char kUnpackFailed[] = "Error found unpacking archive. (KAV 0.91\xE1)\n";
inline constexpr char kCheckFailed[] = "Error found while file/virus checking. (KAV 0.91\xE1)\n";
inline constexpr char kReserved[] = "DOS-reserved keyword found in archive. (KAV 0.91\xE1)\n";
inline constexpr char kGifFailed[] = "Error found in GIF file. (KAV 0.91\xE1)\n";

// One archive member: its stored name and its contents.
struct Member {
  std::string name;
  std::string data;
};

enum class Format { kZip, kArj, kLzh, kArc, kPak, kZoo, k7z, kRar, kTgz, kTxz };

// Every format the sample configures, in its block order (HYP has none).
inline const Format kSampleFormats[] = {Format::kZip, Format::kArj, Format::kLzh, Format::kArc,
                                        Format::kPak, Format::kZoo, Format::k7z,  Format::kRar,
                                        Format::kTgz, Format::kTxz};

// "ZIP", "ARJ", ... as the configuration names the format.
std::string FormatName(Format format);
// For GoogleTest's messages.
void PrintTo(Format format, std::ostream* os);

// The date and time every member and fixture carries, and a moment a little
// later at which kavtest runs (under faketime): every test that is not about
// age sees files two weeks old.
constexpr int kFileYear = 2020, kFileMonth = 6, kFileDay = 15;
inline const char* const kTestNow = "2020-07-01 12:00:00";
uint16_t FileDosDate();
uint16_t FileDosTime();

// Text of `lines` numbered lines that begin with `seed`.
std::string Text(const std::string& seed, int lines);
// `n` printable bytes from a linear congruential generator: they compress
// poorly, so the middle of an archive made of them is member data.
std::string Noise(uint32_t seed, size_t n);
// The EICAR test file, put together from two halves.
std::string Eicar();

// Bit-by-bit reference checksums, independent of the suite's own code:
// CRC-32 (ZIP, ARJ, the database) and CRC-16 (ARC, LZH, ZOO).
uint32_t Crc32(const std::string& data);
uint16_t Crc16(const std::string& data);

// Archives built byte by byte, every member stored (method 0 / 2) and dated
// FileDosDate(); the layouts are documented in realtools.cc. LzhBytes takes
// the method ("-lh0-" stored, "-lz4-" LHarc's stored, "-lz5-" LHarc's
// LZSS, written here as literals only).
std::string LzhBytes(const std::vector<Member>& members, const std::string& method = "-lh0-");
std::string ZooBytes(const std::vector<Member>& members);
std::string ArcBytes(const std::vector<Member>& members);
std::string PakBytes(const std::vector<Member>& members);

// RAR 4: one stored file entry. `hostOs` 0 is DOS (attributes are DOS
// attributes), 3 is Unix (attributes are a mode: 0120777 a symbolic link
// whose target is `data`).
std::string RarEntry(const std::string& name, const std::string& data, uint8_t hostOs = 0,
                     uint32_t attributes = 0x20);
// A RAR 4 archive: the mark, the archive header, `entries` and the end.
std::string RarArchive(const std::string& entries);
// A RAR 4 archive of stored DOS entries.
std::string RarBytes(const std::vector<Member>& members);
// A RAR 5 archive of stored entries, dated like the members.
std::string Rar5Bytes(const std::vector<Member>& members);

// A ustar header block for `name`: `type` '0' a file of `size` bytes, '1' a
// hard link and '2' a symbolic link to `link`.
std::string TarHeader(const std::string& name, uint64_t size, char type = '0',
                      const std::string& link = "");
// A tar of `members` (files), dated like the members, with its end blocks.
std::string TarBytes(const std::vector<Member>& members);

// `bytes` with eight bytes in the middle overwritten; its first half.
std::string Damaged(std::string bytes);
std::string Truncated(const std::string& bytes);

// True when a regular file holding exactly `content` lies anywhere below
// `dir`, whatever its name (symbolic links are not followed).
bool ContentBelow(const std::string& dir, const std::string& content);
// What a member that tries to climb out of the work directory holds.
inline const char* const kEscaped = "escaped\r\n";

// gifbuild's text form of a `width` x `height` picture of four colours whose
// pixels follow `seed`.
std::string GifText(int width, int height, uint32_t seed);

// The absolute path of `tool` found through PATH, or "" when it is missing.
std::string FindTool(const std::string& tool);

// A scratch BBS built from the sample setup:
//   <scratch>/clamav/   the local signature directory (examples/clamav)
//   <scratch>/unpack    the unpack guard (examples/unpack)
//   <scratch>/node/     the tester's start directory: kav.cfg, kav.log, the
//                       CRC-32 database (made empty by kavdb), result files
//   <scratch>/up/       the uploads
// The configuration is examples/sample/kav.cfg with its program paths moved
// into the scratch directory; tests change single settings with Set().
class RealTools : public testutil::ScratchTest {
 protected:
  void SetUp() override;

  // Replaces the value of the setting `key` (a line outside the blocks), or
  // adds the setting when the sample has none.
  void Set(const std::string& key, const std::string& value);
  // Replaces `from` by `to` in the configuration text (a command, say).
  void Replace(const std::string& from, const std::string& to);
  // Names the database and the log by absolute paths below node/ (as
  // every BBS node must name them, and as kavtest needs them when it runs in
  // another directory).
  void ShareByAbsolutePath();
  // Writes the configuration to `path` (node/kav.cfg unless given).
  void WriteConfig(const std::string& path = "");
  std::string Config() const { return config_; }

  // Runs a real tool (found through PATH) in `dir`; its exit code.
  int Tool(const std::string& dir, const std::string& tool, const std::vector<std::string>& args);

  // Builds the archive `name` in up/ from `members` (dated FileDosDate()):
  // with zip, arj, arc, 7zz or tar (gzip, xz), or byte by byte for LZH, ZOO,
  // PAK and RAR. Members whose name holds a "/" keep it as a directory path
  // (zip, arj, 7zz, tar). The path.
  std::string MakeArchive(Format format, const std::string& name,
                          const std::vector<Member>& members);
  // Compresses `tar` with `compressor` ("gzip" or "xz") into up/<name>;
  // the path.
  std::string PutCompressed(const std::string& name, const std::string& tar,
                            const std::string& compressor);
  // Builds up/<name> from a folder holding `members` (names with "/" make
  // folders), packed with the folders as entries of their own: "zip -r" for
  // ZIP (with `options` such as "-fz" before the archive), "arj a -r -a1"
  // for ARJ. The path.
  std::string PackFolder(Format format, const std::string& name, const std::vector<Member>& members,
                         const std::vector<std::string>& options = {});
  // Writes `bytes` as up/<name>, dated like the members; the path.
  std::string PutUpload(const std::string& name, const std::string& bytes);
  // Builds up/<name> from gifbuild's text form; the path.
  std::string MakeGif(const std::string& name, const std::string& text);

  // Runs "kavtest kav.cfg <node> ../up/<upload> <mode>" in node/ at kTestNow
  // (or `fakeDate`; "" runs it on the real clock) after writing the
  // configuration.
  testutil::RunResult Kavtest(const std::string& upload, const std::string& mode = "UPLOAD",
                              const std::string& fakeDate = kTestNow);
  // The line of PCBPASS.TXT or PCBFAIL.TXT in node/ (whichever exists).
  std::string ResultLine() const;
  // The number after "Number of files in archive:" in kavtest's output.
  static int FilesCounted(const std::string& out);

  // A fresh directory <scratch>/<name>.
  std::string Dir(const std::string& name);

  std::string node_;
  std::string up_;

 private:
  std::string config_;
  int made_ = 0;  // directories made for packing
};

}  // namespace e2e
