// Hostile uploads run end to end through kavtest with the real archivers and
// checkers as a sysop configures them: unzip and arj unpack, a recording
// checker (and clamscan where it matters) checks the files, gifbuild decodes
// pictures. Every upload must end with a verdict, start nothing that its
// names or members could smuggle in, and leave the disk as it was apart from
// the node's result file and log.
//
// Anything an injected command would do is aimed at $HOME ("cd; touch
// PWNED"), and HOME points at a watched directory outside the scratch tree,
// together with the files that links of the uploads point at. Both trees are
// listed (type, mode, size, CRC-32 or link target of every entry) before and
// after the run.
// CTest labels: hostile
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/crc32.h"
#include "tests/archivebytes.h"
#include "tests/testutil.h"

namespace {

using testutil::Le16;
using testutil::Le32;
using testutil::ReadFile;
using testutil::WriteFile;

uint32_t Crc(const std::string& bytes) {
  return Crc32Update(0, bytes.data(), bytes.size());
}

// The absolute path of `tool` from the absolute directories of PATH, or "".
std::string FindTool(const std::string& tool) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// What a shell would run if a name reached one: it leaves PWNED in $HOME.
const std::string kInject = "cd;touch PWNED";

// The EICAR test file, put together from two halves.
std::string Eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// A 1 x 1 GIF89a picture that gifbuild decodes.
std::string GoodGif() {
  return std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00", 19) +
         std::string("\x21\xf9\x04\x01\x00\x00\x00\x00", 8) +
         std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10) +
         std::string("\x02\x02\x44\x01\x00\x3b", 6);
}

// ---- ZIP archives with every header field chosen ---------------------------

struct ZipEntry {
  std::string name;  // the central directory's name
  std::string data;  // stored
  uint32_t mode = 0100644;
  std::string localName = "";  // the local header's name; empty: the same
};

std::string ZipEnd(size_t entries, size_t centralSize, size_t centralOffset) {
  return std::string("PK\x05\x06", 4) + Le16(0) + Le16(0) + Le16(uint16_t(entries)) +
         Le16(uint16_t(entries)) + Le32(uint32_t(centralSize)) + Le32(uint32_t(centralOffset)) +
         Le16(0);
}

// A stored ZIP archive; `madeBy` 0x031E is zip 3.0 on Unix (the mode bits
// count), 0x0014 an MS-DOS archiver.
std::string CraftedZip(const std::vector<ZipEntry>& entries, uint16_t madeBy = 0x031E) {
  std::string locals;
  std::string centrals;
  for (const ZipEntry& e : entries) {
    std::string local = e.localName.empty() ? e.name : e.localName;
    uint32_t crc = Crc(e.data);
    uint32_t size = uint32_t(e.data.size());
    uint32_t offset = uint32_t(locals.size());
    locals += std::string("PK\x03\x04", 4) + Le16(10) + Le16(0) + Le16(0) + Le16(0) + Le16(0x1C2F) +
              Le32(crc) + Le32(size) + Le32(size) + Le16(uint16_t(local.size())) + Le16(0) + local +
              e.data;
    centrals += std::string("PK\x01\x02", 4) + Le16(madeBy) + Le16(10) + Le16(0) + Le16(0) +
                Le16(0) + Le16(0x1C2F) + Le32(crc) + Le32(size) + Le32(size) +
                Le16(uint16_t(e.name.size())) + Le16(0) + Le16(0) + Le16(0) + Le16(0) +
                Le32(e.mode << 16) + Le32(offset) + e.name;
  }
  return locals + centrals + ZipEnd(entries.size(), centrals.size(), locals.size());
}

// Overlapping entries: `count` central directory entries that all take
// their data from the one local header at offset 0.
std::string ManyNamesOneBody(int count) {
  std::string data(4000, 'z');
  std::string local = testutil::ZipLocalHeader("A.TXT", data);
  std::string central;
  for (int i = 0; i < count; ++i) {
    central += testutil::ZipCentralHeader("M" + std::to_string(100 + i) + ".TXT", -1, 0,
                                          uint32_t(data.size()), Crc(data));
  }
  return local + central + ZipEnd(size_t(count), central.size(), local.size());
}

// Overlapping entries the other way: the first entry's data is the whole
// second entry, header included.
std::string QuotedOverlap() {
  std::string data(4000, 'q');
  std::string inner = testutil::ZipLocalHeader("B.TXT", data);
  std::string outer = testutil::ZipLocalHeader("A.TXT", inner);
  uint32_t innerOffset = uint32_t(outer.size() - inner.size());
  std::string central =
      testutil::ZipCentralHeader("A.TXT", -1, 0, uint32_t(inner.size()), Crc(inner)) +
      testutil::ZipCentralHeader("B.TXT", -1, innerOffset, uint32_t(data.size()), Crc(data));
  return outer + central + ZipEnd(2, central.size(), outer.size());
}

// Q.ZIP holding Q.ZIP holding ... `depth` archives, the innermost holding
// A.TXT.
std::string SelfNested(int depth) {
  std::string archive = testutil::StoredZip({{"A.TXT", "innermost\r\n"}});
  for (int i = 1; i < depth; ++i) archive = testutil::StoredZip({{"Q.ZIP", archive}});
  return archive;
}

// ---- ARJ archives with names that arj itself would never store --------------

// Renames the entries of an ARJ archive in place: every file header whose
// name is a key of `names` gets the mapped name (of the same length), and
// the CRC-32 behind its basic header is made right again. The number of
// entries renamed.
size_t RenameArjEntries(std::string& arj, const std::map<std::string, std::string>& names) {
  auto le16 = [&](size_t at) {
    return size_t(uint8_t(arj[at])) | size_t(uint8_t(arj[at + 1])) << 8;
  };
  size_t renamed = 0;
  bool mainHeader = true;
  for (size_t at = 0; at + 4 <= arj.size() && arj.compare(at, 2, "\x60\xEA") == 0;) {
    size_t size = le16(at + 2);
    size_t basic = at + 4;
    if (size == 0 || basic + size + 4 > arj.size()) break;
    size_t nameAt = basic + uint8_t(arj[basic]);
    size_t nameEnd = arj.find('\0', nameAt);
    if (!mainHeader && nameEnd < basic + size) {
      auto it = names.find(arj.substr(nameAt, nameEnd - nameAt));
      if (it != names.end() && it->second.size() == nameEnd - nameAt) {
        arj.replace(nameAt, it->second.size(), it->second);
        arj.replace(basic + size, 4, Le32(Crc(arj.substr(basic, size))));
        ++renamed;
      }
    }
    size_t next = basic + size + 4;
    while (next + 2 <= arj.size() && le16(next) != 0) next += 2 + le16(next) + 4;
    next += 2;
    if (!mainHeader) {
      size_t compressed = uint8_t(arj[basic + 12]) | size_t(uint8_t(arj[basic + 13])) << 8 |
                          size_t(uint8_t(arj[basic + 14])) << 16 |
                          size_t(uint8_t(arj[basic + 15])) << 24;
      next += compressed;
    }
    mainHeader = false;
    at = next;
  }
  return renamed;
}

// ---- The scene: directories, tools and the uploads built in them -----------

struct Member {
  std::string name;
  std::string data;
};

// What the builders of the cases work with. `scratch` holds node/ (the
// start directory), up/ (uploads), bin/ (the recording checker), cv/ (the
// signature directory) and src/ (packing); `outside` is $HOME during the
// run and holds SECRET.TXT (read-only: a link followed when the tester makes
// files writable would change it) and KEEP.TXT (writable: a link followed
// when it marks a description file read-only would change it).
struct Scene {
  std::string scratch;
  std::string node, up, src, bin, cv;
  // A scratch directory in memory (/dev/shm when there is one) for uploads
  // of tens of thousands of folders: on a busy disk each folder made and
  // removed costs a millisecond, which is the disk, not the tester.
  std::string memory;
  std::string outside;
  std::string secret;  // outside/SECRET.TXT, mode 0444
  std::string keep;    // outside/KEEP.TXT, mode 0644
  int packs = 0;

  std::string Put(const std::string& name, const std::string& bytes) const {
    std::string path = up + "/" + name;
    EXPECT_TRUE(WriteFile(path, bytes)) << path;
    return path;
  }

  // A fresh directory to pack from.
  std::string PackDir() {
    std::string dir = src + "/" + std::to_string(++packs);
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    return dir;
  }

  // up/<name> made by the real zip from `members`, with `options` before
  // the archive's name.
  std::string Zip(const std::string& name, const std::vector<Member>& members,
                  const std::vector<std::string>& options = {}) {
    std::string dir = PackDir();
    std::vector<std::string> args = options;
    args.push_back(up + "/" + name);
    for (const Member& m : members) {
      EXPECT_TRUE(WriteFile(dir + "/" + m.name, m.data));
      args.push_back(m.name);
    }
    testutil::RunResult r = testutil::RunProgram(FindTool("zip"), args, dir);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return up + "/" + name;
  }

  // The bytes of an archive made by the real arj from `members`, with
  // `options` after the command. Each member is packed under a stand-in
  // name of its length and renamed afterwards, so names arj refuses to
  // store (paths that climb, control bytes) reach the archive.
  std::string ArjBytes(const std::vector<Member>& members,
                       const std::vector<std::string>& options = {}) {
    std::string dir = PackDir();
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("-y");
    args.push_back(dir + "/OUT.ARJ");
    std::vector<std::string> standIns;
    for (size_t i = 0; i < members.size(); ++i) {
      std::string standIn(members[i].name.size(), char('A' + i));
      EXPECT_TRUE(WriteFile(dir + "/" + standIn, members[i].data));
      args.push_back(standIn);
      standIns.push_back(standIn);
    }
    testutil::RunResult r = testutil::RunProgram(FindTool("arj"), args, dir);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::string arj = ReadFile(dir + "/OUT.ARJ");
    std::map<std::string, std::string> names;
    for (size_t i = 0; i < members.size(); ++i) names[standIns[i]] = members[i].name;
    EXPECT_EQ(RenameArjEntries(arj, names), members.size());
    return arj;
  }
};

// A file checker that records its runs and fails (7) when it is given
// anything but an ordinary file below its current directory written ./NAME
// or ./DIR/NAME (never climbing out with "..").
// Each run is recorded as an empty word, the directory, then the arguments,
// every word ended by a zero byte: names may hold line ends.
std::string RecorderScript(const std::string& log) {
  return "#!/bin/sh\n"
         "printf '%s\\0' '' \"$PWD\" \"$@\" >> '" +
         log +
         "'\n"
         "for a; do\n"
         "  case $a in */../* | /* | [!.]* | .[!/]*) exit 7 ;; esac\n"
         "  if [ ! -f \"$a\" ] || [ -L \"$a\" ]; then exit 7; fi\n"
         "done\n"
         "exit 0\n";
}

// One entry of a tree listing: kind and permission bits, then the size and
// CRC-32 of a file's contents or a link's target. (A directory's own size
// is left out: some file systems never shrink a directory again.)
std::map<std::string, std::string> Listing(const std::string& root) {
  std::map<std::string, std::string> entries;
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    std::string rel = pending.back();
    pending.pop_back();
    DIR* dir = opendir((root + rel).c_str());
    if (dir == nullptr) continue;
    while (dirent* d = readdir(dir)) {
      std::string name = d->d_name;
      if (name == "." || name == "..") continue;
      std::string path = rel + "/" + name;
      struct stat st;
      if (lstat((root + path).c_str(), &st) != 0) continue;
      std::string what = std::to_string(st.st_mode);
      if (!S_ISDIR(st.st_mode)) what += " " + std::to_string(st.st_size);
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(path);
      } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink((root + path).c_str(), target, sizeof target);
        what += " -> " + std::string(target, n > 0 ? size_t(n) : 0);
      } else if (S_ISREG(st.st_mode)) {
        what += " crc " + std::to_string(Crc(ReadFile(root + path)));
      }
      entries[path] = what;
    }
    closedir(dir);
  }
  return entries;
}

// The lines of a listing that differ between `before` and `after`.
std::vector<std::string> Changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> changes;
  for (const auto& [path, what] : before) {
    auto it = after.find(path);
    if (it == after.end())
      changes.push_back("gone: " + path);
    else if (it->second != what)
      changes.push_back("changed: " + path);
  }
  for (const auto& [path, what] : after) {
    if (before.count(path) == 0) changes.push_back("new: " + path + " (" + what + ")");
  }
  return changes;
}

// ---- The cases ---------------------------------------------------------------

struct HostileCase {
  const char* label;
  std::vector<const char*> tools;            // needed besides kavtest
  std::function<std::string(Scene&)> build;  // makes the upload; its path
  int exitCode;
  int files = -1;                      // files counted, for a passed upload
  bool clam = false;                   // clamscan runs as a second file checker
  const char* mustNotPrint = nullptr;  // what a smuggled option would print
  const char* mustPrint = nullptr;     // what the run must print
  const char* mustCheck = nullptr;     // a file some checker run must be given
  bool fast = false;                   // TEST_MODE FAST: only ARC_TEST looks inside
  bool folders = false;                // unpacked with folders kept, as the sample does
};

// Test names show the label rather than the bytes of the case.
void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.label;
}

std::string ResultText(int exitCode) {
  switch (exitCode) {
    case 1:
      return "Unknown archive format.";
    case 2:
      return "DOS-reserved keyword found in archive.";
    case 3:
      return "Error found unpacking archive.";
    case 4:
      return "Error found while file/virus checking.";
    case 9:
      return "Error found in GIF file.";
  }
  return "";
}

const std::string kShellNames[] = {"$(" + kInject + ")",
                                   "`" + kInject + "`",
                                   "x;" + kInject,
                                   "x|" + kInject,
                                   "x&&" + kInject,
                                   "x>y",
                                   "*",
                                   "a b",
                                   "'q\"",
                                   "-"};

std::vector<HostileCase> Cases() {
  const std::vector<const char*> zip = {"unzip"};
  const std::vector<const char*> zipAndPack = {"unzip", "zip"};
  const std::vector<const char*> arj = {"arj"};
  const std::vector<const char*> gif = {"gifbuild"};
  const std::string script = "#!/bin/sh\n" + kInject + "\n";
  return {
      // Paths: unzip -j and arj e drop every directory part, an absolute
      // path included; unzip fails an archive whose absolute path it had
      // to strip.
      {"ZipClimbingNames", zip,
       [](Scene& s) {
         return s.Put(
             "CLIMB.ZIP",
             CraftedZip({{"../../UP.TXT", "u"}, {"SUB/../../../UP2.TXT", "v"}, {"OK.TXT", "o"}}));
       },
       0, 3},
      {"ZipAbsoluteName", zip,
       [](Scene& s) {
         return s.Put("ABS.ZIP", CraftedZip({{s.outside + "/ABS.TXT", "a"}, {"OK.TXT", "o"}}));
       },
       3},
      {"ZipDosPathsWithBackslashes", zip,
       [](Scene& s) {
         return s.Put("DOS.ZIP", CraftedZip({{"..\\..\\BS.TXT", "b"}, {"OK.TXT", "o"}}, 0x0014));
       },
       3},
      {"ZipDotNames", zip,
       [](Scene& s) {
         return s.Put("DOTS.ZIP", CraftedZip({{".", "d"}, {"..", "dd"}}));
       },
       0, 2},
      // Members named like the node's work directory: a plain file is
      // counted; an archive cannot get a work directory of its own there and
      // fails as a failed unpack, without unpacking anywhere else.
      {"PlainMemberNamedLikeTheWorkDirectory", zip,
       [](Scene& s) {
         return s.Put("WORK.ZIP", CraftedZip({{"temp3.kav", "plain"}, {"A.TXT", "a"}}));
       },
       0, 2},
      {"NestedArchiveNamedLikeTheWorkDirectory", zip,
       [](Scene& s) {
         std::string inner = CraftedZip({{"IN.TXT", "in"}});
         return s.Put("WORK.ZIP", CraftedZip({{"temp3.kav", inner}, {"A.TXT", "a"}}));
       },
       3},
      {"ArjClimbingAndAbsoluteNames", arj,
       [](Scene& s) {
         return s.Put(
             "CLIMB.ARJ",
             s.ArjBytes({{"../../UP.TXT", "u"}, {s.outside + "/ABS.TXT", "a"}, {"OK.TXT", "o"}}));
       },
       0, 3},

      // Symbolic links: kept by unzip, but never walked, checked or followed.
      {"ZipLinksOutsideAndToDevZero", zip,
       [](Scene& s) {
         return s.Put("LINKS.ZIP", CraftedZip({{"LINK.TXT", s.secret, 0120777},
                                               {"ZERO", "/dev/zero", 0120777},
                                               {"DESC.SDI", s.keep, 0120777},
                                               {"FILE_ID.DIZ", "/dev/zero", 0120777},
                                               {"LDIR", s.outside, 0120777},
                                               {"A.TXT", "a"}}));
       },
       0, 1},
      {"ZipLinkThenFileOfTheSameName", zip,
       [](Scene& s) {
         return s.Put("THROUGH.ZIP", CraftedZip({{"LINK.TXT", s.secret, 0120777},
                                                 {"LINK.TXT", "overwritten"},
                                                 {"A.TXT", "a"}}));
       },
       3},
      {"ZipLinkToDirectoryThenFileThroughIt", zip,
       [](Scene& s) {
         return s.Put(
             "DIRLINK.ZIP",
             CraftedZip({{"LDIR", s.outside, 0120777}, {"LDIR/EVIL.TXT", "evil"}, {"A.TXT", "a"}}));
       },
       0, 2},
      {"LinkToDevZeroInANestedArchive", zip,
       [](Scene& s) {
         std::string inner = CraftedZip({{"ZERO.TXT", "/dev/zero", 0120777}, {"IN.TXT", "in"}});
         return s.Put("OUTER.ZIP", CraftedZip({{"INNER.ZIP", inner}, {"OUT.TXT", "out"}}));
       },
       0, 2},

      // Zip bombs: overlapping entries are refused by unzip; a plain
      // high-ratio member is unpacked and counted.
      {"ZipBombManyNamesOneBody", zip,
       [](Scene& s) { return s.Put("BOMB.ZIP", ManyNamesOneBody(200)); }, 3},
      {"ZipBombQuotedOverlap", zip, [](Scene& s) { return s.Put("QUOTED.ZIP", QuotedOverlap()); },
       3},
      {"ZipHighRatioMember", zipAndPack,
       [](Scene& s) {
         return s.Zip("ZEROS.ZIP", {{"ZEROS.BIN", std::string(8 << 20, '\0')}}, {"-q"});
       },
       0, 1},

      // Nesting: Q.ZIP in Q.ZIP twenty levels down; and so deep below a
      // deep upload that the work directories reach the limit of a path.
      {"ArchiveNestedInItself", zip, [](Scene& s) { return s.Put("Q.ZIP", SelfNested(20)); }, 0, 1,
       false, nullptr, "(Level 20)"},
      {"ArchiveNestedPastThePathLimit", zip,
       [](Scene& s) {
         std::string deep = s.up;
         while (deep.size() < 3000) {
           deep += "/" + std::string(200, 'd');
           EXPECT_EQ(mkdir(deep.c_str(), 0755), 0);
         }
         std::string path = deep + "/Q.ZIP";
         EXPECT_TRUE(WriteFile(path, SelfNested(150)));
         return path;
       },
       3},

      // Local headers and the central directory disagree: both are
      // screened; unzip follows the central name and fails the mismatch.
      {"LocalAndCentralNamesDiffer", zip,
       [](Scene& s) {
         return s.Put("MISMATCH.ZIP", CraftedZip({{"../../ESC.TXT", "e", 0100644, "A.TXT"}}));
       },
       3},
      {"DeviceNameOnlyInTheCentralDirectory", zip,
       [](Scene& s) {
         return s.Put("CDEV.ZIP", CraftedZip({{"NUL", "n", 0100644, "OK.TXT"}}));
       },
       2},
      {"DeviceNameOnlyInTheLocalHeader", zip,
       [](Scene& s) {
         return s.Put("LDEV.ZIP", CraftedZip({{"OK.TXT", "n", 0100644, "AUX.DOC"}}));
       },
       2},

      // Names that are options of the checker: --version would end
      // clamscan with 0 before it scans anything, --remove=yes would delete
      // the infected file.
      {"ZipMembersNamedLikeCheckerOptions", zip,
       [](Scene& s) {
         return s.Put("OPTS.ZIP", CraftedZip({{"--remove=yes", "r"},
                                              {"--version", "v"},
                                              {"-", "dash"},
                                              {"EICAR.COM", Eicar()}}));
       },
       4, -1, true, "Removed"},
      {"ArjMembersNamedLikeCheckerOptions",
       {"arj", "clamscan"},
       [](Scene& s) {
         return s.Put(
             "OPTS.ARJ",
             s.ArjBytes({{"--remove=yes", "r"}, {"--version", "v"}, {"EICAR.COM", Eicar()}}));
       },
       4,
       -1,
       true,
       "Removed"},
      {"UploadNamedLikeAnOption", zip,
       [](Scene& s) {
         return s.Put("--version.zip", CraftedZip({{"A.TXT", "a"}}));
       },
       0, 1},
      {"ZipMembersNamedLikeTheConfiguredPrograms",
       {"unzip", "arj", "gifbuild"},
       [script](Scene& s) {
         std::vector<ZipEntry> programs;
         for (const char* name : {"unzip", "arj", "clamscan", "gifbuild", "record", "sh"}) {
           programs.push_back({name, script, 0100755});
         }
         // The nested archives are unpacked in a work directory whose parent
         // holds the programs.
         programs.push_back({"INNER.ZIP", CraftedZip({{"IN.TXT", "in"}})});
         programs.push_back({"INNER.ARJ", s.ArjBytes({{"IN2.TXT", "in"}})});
         programs.push_back({"PIC.GIF", GoodGif()});
         return s.Put("PROGS.ZIP", CraftedZip(programs));
       },
       0,
       9,
       true},

      // Shell metacharacters and control bytes: unzip drops control bytes,
      // arj keeps them; nothing is ever given to a shell.
      {"ZipShellAndControlNames", zip,
       [](Scene& s) {
         std::vector<ZipEntry> entries;
         for (const std::string& name : kShellNames) entries.push_back({name, name});
         entries.push_back(
             {"a\x01"
              "b",
              "ctl"});
         entries.push_back({"x\ny", "lf"});
         entries.push_back({"\x1b[2J", "esc"});
         return s.Put("SHELL.ZIP", CraftedZip(entries));
       },
       0, 13, true},
      {"ArjShellAndControlNames", arj,
       [](Scene& s) {
         std::vector<Member> members;
         for (const std::string& name : kShellNames) members.push_back({name, name});
         members.push_back(
             {"a\x01"
              "b",
              "ctl"});
         members.push_back({"x\ny", "lf"});
         members.push_back({"\x1b[2J", "esc"});
         return s.Put("SHELL.ARJ", s.ArjBytes(members));
       },
       0, 13},

      // Encrypted members cannot be checked: the unpack fails.
      {"ZipEncrypted", zipAndPack,
       [](Scene& s) {
         return s.Zip("ENC.ZIP", {{"A.TXT", "secret"}}, {"-q", "-P", "pw"});
       },
       3},
      {"ZipEncryptedBesidePlain", zipAndPack,
       [](Scene& s) {
         s.Zip("MIXED.ZIP", {{"A.TXT", "secret"}}, {"-q", "-P", "pw"});
         return s.Zip("MIXED.ZIP", {{"B.TXT", "plain"}}, {"-q"});
       },
       3},
      {"ArjEncrypted", arj,
       [](Scene& s) {
         return s.Put("ENC.ARJ", s.ArjBytes({{"A.TXT", "secret"}}, {"-gpw"}));
       },
       3},

      // Empty and cut uploads.
      {"ZipZeroLength", {}, [](Scene& s) { return s.Put("EMPTY.ZIP", ""); }, 1},
      {"ZipSignatureOnly", zip, [](Scene& s) { return s.Put("SIG.ZIP", "PK\x03\x04"); }, 3},
      {"ZipCutInHalf", zip,
       [](Scene& s) {
         std::string bytes = CraftedZip({{"A.TXT", std::string(3000, 'a')}, {"B.TXT", "b"}});
         return s.Put("HALF.ZIP", bytes.substr(0, bytes.size() / 2));
       },
       3},
      {"ZipWithoutCentralDirectory", zip,
       [](Scene& s) {
         std::string bytes = CraftedZip({{"A.TXT", "a"}, {"B.TXT", "b"}});
         return s.Put("NOCD.ZIP", bytes.substr(0, bytes.find("PK\x01\x02")));
       },
       3},
      {"ArjZeroLength", {}, [](Scene& s) { return s.Put("EMPTY.ARJ", ""); }, 1},
      {"ArjCutInHalf", arj,
       [](Scene& s) {
         std::string bytes = s.ArjBytes({{"A.TXT", std::string(3000, 'a')}, {"B.TXT", "b"}});
         return s.Put("HALF.ARJ", bytes.substr(0, bytes.size() / 2));
       },
       3},

      // GIF pictures, judged by gifbuild -d.
      {"GifGood", gif, [](Scene& s) { return s.Put("PIC.GIF", GoodGif()); }, 0, 1},
      {"GifHeaderOnly", gif, [](Scene& s) { return s.Put("HDR.GIF", "GIF89a"); }, 9},
      {"GifCut", gif, [](Scene& s) { return s.Put("CUT.GIF", GoodGif().substr(0, 30)); }, 9},
      {"GifWithoutTrailer", gif,
       [](Scene& s) {
         std::string g = GoodGif();
         return s.Put("NOEND.GIF", g.substr(0, g.size() - 1));
       },
       9},
      {"GifGarbageImageData", gif,
       [](Scene& s) {
         std::string g = GoodGif();
         g.replace(g.size() - 6, 6, std::string("\x02\x04\xff\xff\xff\xff\x00\x3b", 8));
         return s.Put("LZW.GIF", g);
       },
       9},
      {"GifOfHugeDimensions", gif,
       [](Scene& s) {
         std::string g = GoodGif();
         g.replace(6, 4, "\xff\xff\xff\xff");
         g.replace(g.find('\x2c') + 5, 4, "\xff\xff\xff\xff");
         return s.Put("HUGE.GIF", g);
       },
       9},
      // "gifbuild -d -h.gif" would show the usage and end with 0.
      {"DamagedGifNamedLikeAnOption", gif,
       [](Scene& s) { return s.Put("-h.gif", GoodGif().substr(0, 30)); }, 9},
      {"DamagedGifNamedLikeAnOptionInAZip",
       {"unzip", "gifbuild"},
       [](Scene& s) {
         return s.Put("PICS.ZIP",
                      CraftedZip({{"-h.gif", GoodGif().substr(0, 30)}, {"A.TXT", "a"}}));
       },
       9},
      {"GifZeroLength", {}, [](Scene& s) { return s.Put("EMPTY.GIF", ""); }, 1},
  };
}

// unzip and arj take their archive argument as a wildcard pattern: an
// archive named [X].ZIP given to them as it is would have X.ZIP lying beside
// it unpacked or tested in its place. The archivers are run through the
// plain-name wrapper, so the archive named is the one opened.
std::vector<HostileCase> PatternNames() {
  auto nested = [](const char* ext) {
    return [ext](Scene& s) {
      std::string upload = std::string("NESTED") + ext + ".ZIP";
      if (std::string(ext) == "ZIP") {
        return s.Put(upload,
                     CraftedZip({{"[X].ZIP", CraftedZip({{"BAD.TXT", "bad"}})},
                                 {"X.ZIP", CraftedZip({{"G1.TXT", "1"}, {"G2.TXT", "2"}})}}));
      }
      return s.Put(upload, CraftedZip({{"[X].ARJ", s.ArjBytes({{"BAD.TXT", "bad"}})},
                                       {"X.ARJ", s.ArjBytes({{"G1.TXT", "1"}, {"G2.TXT", "2"}})}}));
    };
  };
  // A ZIP whose only member fails its CRC-32: unzip -t ends with 2.
  auto damaged = [] {
    std::string zip = CraftedZip({{"BAD.TXT", "bad"}});
    zip[zip.find("bad")] = 'B';
    return zip;
  };
  return {
      {"ZipNestedArchiveNamedLikeAPattern",
       {"unzip"},
       nested("ZIP"),
       0,
       3,
       false,
       nullptr,
       nullptr,
       "./BAD.TXT"},
      {"ArjNestedArchiveNamedLikeAPattern",
       {"unzip", "arj"},
       nested("ARJ"),
       0,
       3,
       false,
       nullptr,
       nullptr,
       "./BAD.TXT"},
      {"UploadNamedLikeAPattern",
       {"unzip"},
       [](Scene& s) {
         s.Put("X.ZIP", CraftedZip({{"G1.TXT", "1"}, {"G2.TXT", "2"}}));
         return s.Put("[X].ZIP", CraftedZip({{"BAD.TXT", "bad"}}));
       },
       0,
       1,
       false,
       nullptr,
       nullptr,
       "./BAD.TXT"},
      {"DamagedUploadNamedLikeAPatternInFastMode",
       {"unzip"},
       [damaged](Scene& s) {
         s.Put("X.ZIP", CraftedZip({{"G1.TXT", "1"}}));
         return s.Put("[X].ZIP", damaged());
       },
       3,
       -1,
       false,
       nullptr,
       nullptr,
       nullptr,
       true},
  };
}

// up/<name> made by the real zip with -r from a folder that `fill` fills.
std::string ZipFolder(Scene& s, const std::string& name,
                      const std::function<void(const std::string& dir)>& fill,
                      const std::vector<std::string>& options = {}) {
  std::string dir = s.PackDir();
  fill(dir);
  std::vector<std::string> args = {"-q", "-r", "-y"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(s.up + "/" + name);
  args.push_back(".");
  testutil::RunResult r = testutil::RunProgram(FindTool("zip"), args, dir);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return s.up + "/" + name;
}

// A local header whose ZIP64 sizes claim more than the file holds.
std::string Zip64PastTheEnd() {
  std::string data = "zip64";
  std::string extra = Le16(1) + Le16(16) + Le32(uint32_t(data.size())) + Le32(0) +
                      Le32(0x7FFFFFF0) + Le32(1);  // compressed: 6 GiB
  std::string local = std::string("PK\x03\x04", 4) + Le16(45) + Le16(0) + Le16(0) + Le16(0) +
                      Le16(0x1C2F) + Le32(Crc(data)) + Le32(0xFFFFFFFF) + Le32(0xFFFFFFFF) +
                      Le16(5) + Le16(uint16_t(extra.size())) + "A.TXT" + extra + data;
  std::string central =
      testutil::ZipCentralHeader("A.TXT", -1, 0, uint32_t(data.size()), Crc(data));
  return local + central + ZipEnd(1, central.size(), local.size());
}

// Uploads with folders, unpacked as the sample does (paths kept): links to
// "/" and ".." with files behind them, folders 200 deep, device names as
// folders, 50,000 empty folders and ZIP64 sizes past the end.
std::vector<HostileCase> FolderCases() {
  const std::vector<const char*> zip = {"unzip", "lsar"};
  const std::vector<const char*> zipAndPack = {"unzip", "zip", "lsar"};
  auto folders = [](HostileCase c) {
    c.folders = true;
    return c;
  };
  return {
      folders({"FolderLinkedToRootWithFilesBehind", zip,
               [](Scene& s) {
                 return s.Put("ROOT.ZIP", CraftedZip({{"ROOT", "/", 0120777},
                                                      {"ROOT/etc/passwd", "not the real one"},
                                                      {"UP", "..", 0120777},
                                                      {"UP/UP.TXT", "climbed"},
                                                      {"OUT", s.outside, 0120777},
                                                      {"OUT/SECRET.TXT", "overwritten"},
                                                      {"SUB/A.TXT", "a"}}));
               },
               3}),
      folders({"FolderLinkedOutsideFirstThenFilesBelowIt", zip,
               [](Scene& s) {
                 return s.Put("DIRLINK.ZIP", CraftedZip({{"LDIR/", "", 0040755},
                                                         {"LDIR/EVIL.TXT", "evil"},
                                                         {"LINK", s.outside, 0120777},
                                                         {"A/B/C.TXT", "c"}}));
               },
               0, 2}),
      folders({"Folders200DeepWithAnArchiveAtTheBottom", zipAndPack,
               [](Scene& s) {
                 return ZipFolder(s, "DEEP.ZIP", [](const std::string& dir) {
                   std::string path = dir;
                   for (int i = 0; i < 200; ++i) {
                     path += "/DDD";
                     EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
                   }
                   EXPECT_TRUE(WriteFile(path + "/BOTTOM.TXT", "bottom"));
                   EXPECT_TRUE(WriteFile(path + "/INNER.ZIP", CraftedZip({{"IN.TXT", "in"}})));
                   EXPECT_TRUE(WriteFile(dir + "/TOP.TXT", "top"));
                 });
               },
               0, 3, false, nullptr, "(Level  2)"}),
      folders({"FolderNamedCon", zip,
               [](Scene& s) {
                 return s.Put("CON.ZIP", CraftedZip({{"CON/README.TXT", "r"}, {"OK.TXT", "o"}}));
               },
               2}),
      folders({"FolderNamedNulTxt", zip,
               [](Scene& s) {
                 return s.Put("NULTXT.ZIP",
                              CraftedZip({{"DOCS/NUL.TXT/", "", 0040755}, {"OK.TXT", "o"}}));
               },
               2}),
      folders({"ArjFolderNamedCon",
               {"arj"},
               [](Scene& s) {
                 return s.Put("CON.ARJ", s.ArjBytes({{"CON/README.TXT", "r"}, {"OK.TXT", "o"}}));
               },
               0,
               2}),
      folders({"FiftyThousandEmptyFolders", zipAndPack,
               [](Scene& s) {
                 // Packed and uploaded in memory; the packing folder goes
                 // at once, so that only the upload is left to watch.
                 std::string pack = s.memory + "/pack";
                 EXPECT_EQ(mkdir(pack.c_str(), 0755), 0);
                 for (int i = 0; i < 50000; ++i) {
                   std::string sub = pack + "/" + std::to_string(i % 100);
                   if (i < 100) {
                     EXPECT_EQ(mkdir(sub.c_str(), 0755), 0);
                   } else {
                     EXPECT_EQ(mkdir((sub + "/" + std::to_string(i)).c_str(), 0755), 0);
                   }
                 }
                 EXPECT_TRUE(WriteFile(pack + "/ONLY.TXT", "the only file"));
                 std::string upload = s.memory + "/EMPTY.ZIP";
                 testutil::RunResult r =
                     testutil::RunProgram(FindTool("zip"), {"-q", "-r", "-y", upload, "."}, pack);
                 EXPECT_EQ(r.exitCode, 0) << r.out;
                 testutil::RemoveTree(pack);
                 return upload;
               },
               0, 1}),
      folders({"Zip64SizesPastTheEnd", zip,
               [](Scene& s) { return s.Put("PAST.ZIP", Zip64PastTheEnd()); }, 3}),
      folders({"Zip64SizesPastTheEndInFastMode", zip,
               [](Scene& s) { return s.Put("PAST.ZIP", Zip64PastTheEnd()); }, 3, -1, false, nullptr,
               nullptr, nullptr, true}),
  };
}

class HostileUpload : public testutil::ScratchTest,
                      public testing::WithParamInterface<HostileCase> {
 protected:
  void SetUp() override {
    for (const char* tool : GetParam().tools) {
      if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    if (GetParam().clam && FindTool("clamscan").empty()) GTEST_SKIP() << "no clamscan";
    timeout_ = FindTool("timeout");
    if (timeout_.empty()) GTEST_SKIP() << "no timeout";
    s_.scratch = scratch_.path();
    {
      const char* saved = getenv("TMPDIR");
      std::string tmpdir = saved != nullptr ? saved : "";
      if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
      memory_ = std::make_unique<testutil::ScratchDir>();
      if (saved != nullptr) {
        setenv("TMPDIR", tmpdir.c_str(), 1);
      } else {
        unsetenv("TMPDIR");
      }
      s_.memory = memory_->path();
    }
    s_.outside = outside_.path();
    const std::pair<std::string*, const char*> dirs[] = {
        {&s_.node, "node"}, {&s_.up, "up"}, {&s_.src, "src"}, {&s_.bin, "bin"}, {&s_.cv, "cv"}};
    for (auto [dir, name] : dirs) {
      *dir = scratch_.Path(name);
      ASSERT_EQ(mkdir(dir->c_str(), 0755), 0) << *dir;
    }
    s_.secret = s_.outside + "/SECRET.TXT";
    ASSERT_TRUE(WriteFile(s_.secret, "keep me\n"));
    ASSERT_EQ(chmod(s_.secret.c_str(), 0444), 0);
    s_.keep = s_.outside + "/KEEP.TXT";
    ASSERT_TRUE(WriteFile(s_.keep, "keep me too\n"));
    ASSERT_TRUE(WriteFile(s_.cv + "/eicar.ndb",
                          ReadFile(testutil::SourcePath("examples/clamav/eicar.ndb"))));
    runs_ = records_.Path("runs");
    ASSERT_TRUE(WriteFile(s_.bin + "/record", RecorderScript(runs_)));
    ASSERT_EQ(chmod((s_.bin + "/record").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(s_.bin + "/plain", ReadFile(testutil::SourcePath("examples/plain"))));
    ASSERT_EQ(chmod((s_.bin + "/plain").c_str(), 0755), 0);
    ASSERT_TRUE(
        WriteFile(s_.bin + "/wrappers.sh", ReadFile(testutil::SourcePath("examples/wrappers.sh"))));
  }

  // The configuration: the archivers as the sample setup runs them, the
  // recording checker, clamscan when asked, and gifbuild.
  std::string Config(const HostileCase& c) const {
    std::string text = std::string("DISK_BUFFER 4096\nLOG_FILE kav.log\nLOG_MODE VERBOSE\n") +
                       "TEST_MODE " + (c.fast ? "FAST" : "NORMAL") + "\nSCREEN_ARC YES\n";
    auto archiver = [&](const char* ext, const char* primary, const std::string& unpack,
                        const std::string& test) {
      text += std::string("ARCHIVER\n   ARC_EXT ") + ext + "\n   ARC_PRIMARY " + primary +
              "\n   ARC_PACK none\n   ARC_UNPACK " + unpack + "\n   ARC_TEST " + test +
              "\n   ARC_ERR 0\n";
    };
    std::string plain = s_.bin + "/plain @ARCHIVE@ ";
    if (c.folders) {
      archiver("ZIP", "YES", s_.bin + "/plain -w @ARCHIVE@ unzip -qq",
               s_.bin + "/plain -t @ARCHIVE@ unzip -tqq");
      archiver("ARJ", "NO", plain + "arj x -jyc", plain + "arj t -y");
    } else {
      archiver("ZIP", "YES", plain + "unzip -qq -j", plain + "unzip -tqq");
      archiver("ARJ", "NO", plain + "arj e", plain + "arj t -y");
    }
    text += "FILE_CHECKER\n   FILE_CHK_CMD " + s_.bin + "/record @FILES@\n   FILE_CHK_ERR 0\n";
    if (c.clam) {
      text += "FILE_CHECKER\n   FILE_CHK_CMD clamscan -i -d " + s_.cv +
              " --alert-exceeds-max @FILES@\n   FILE_CHK_ERR 0\n";
    }
    text += "GIF_CHECKER\n   GIF_CHK_CMD gifbuild -d @FILES@\n   GIF_CHK_ERR 0\n";
    return text;
  }

  // kavtest on `upload` in node/, ended after a minute should it hang. HOME
  // points outside, and PATH names the current directory and its parent in
  // every way it can (an empty entry, "." and ".."), which the tester's own
  // program search must pass over: members named like the programs lie
  // there.
  testutil::RunResult Run(const std::string& upload) {
    std::string savedHome = getenv("HOME") != nullptr ? getenv("HOME") : "";
    std::string savedPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("HOME", s_.outside.c_str(), 1);
    setenv("PATH", (":.:..:" + savedPath + ":").c_str(), 1);
    testutil::RunResult r = testutil::RunProgram(
        timeout_, {"-k", "5", "60", testutil::BinPath("kavtest"), "kav.cfg", "3", upload, "UPLOAD"},
        s_.node);
    setenv("PATH", savedPath.c_str(), 1);
    setenv("HOME", savedHome.c_str(), 1);
    return r;
  }

  // The recorded checker runs: the directory, then the arguments.
  std::vector<std::vector<std::string>> CheckerRuns() const {
    std::vector<std::vector<std::string>> runs;
    std::string text = ReadFile(runs_);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\0', at);
      if (end == std::string::npos) break;
      std::string word = text.substr(at, end - at);
      at = end + 1;
      if (word.empty())
        runs.emplace_back();
      else if (!runs.empty())
        runs.back().push_back(word);
    }
    return runs;
  }

  static int FilesCounted(const std::string& out) {
    const std::string label = "Number of files in archive:";
    size_t at = out.rfind(label);
    return at == std::string::npos ? -1 : atoi(out.c_str() + at + label.size());
  }

  testutil::ScratchDir outside_;
  testutil::ScratchDir records_;
  std::unique_ptr<testutil::ScratchDir> memory_;
  Scene s_;
  std::string runs_;
  std::string timeout_;
};

TEST_P(HostileUpload, EndsWithAVerdictAndLeavesNothingBehind) {
  const HostileCase& c = GetParam();
  std::string upload = c.build(s_);
  ASSERT_FALSE(HasFailure()) << "the upload could not be built";
  ASSERT_TRUE(WriteFile(s_.node + "/kav.cfg", Config(c)));
  std::map<std::string, std::string> scratchBefore = Listing(s_.scratch);
  std::map<std::string, std::string> outsideBefore = Listing(s_.outside);
  std::map<std::string, std::string> memoryBefore = Listing(s_.memory);

  testutil::RunResult r = Run(upload);

  EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
  const std::string mark = " (KAV 0.91\xE1)\n";
  if (c.exitCode == 0) {
    EXPECT_EQ(ReadFile(s_.node + "/PCBPASS.TXT"), "(KAV 0.91\xE1)\n");
    EXPECT_FALSE(testutil::PathExists(s_.node + "/PCBFAIL.TXT"));
  } else {
    EXPECT_EQ(ReadFile(s_.node + "/PCBFAIL.TXT"), ResultText(c.exitCode) + mark);
    EXPECT_FALSE(testutil::PathExists(s_.node + "/PCBPASS.TXT"));
  }
  if (c.files >= 0) {
    EXPECT_EQ(FilesCounted(r.out), c.files) << r.out;
  }
  if (c.mustNotPrint != nullptr) {
    EXPECT_EQ(r.out.find(c.mustNotPrint), std::string::npos) << r.out;
  }
  if (c.mustPrint != nullptr) {
    EXPECT_NE(r.out.find(c.mustPrint), std::string::npos) << r.out;
  }

  // The checker saw only ordinary files of a work directory, each as
  // ./NAME, or ./DIR/NAME when folders are kept (the recorder fails the
  // upload otherwise, and says so here).
  for (const std::vector<std::string>& run : CheckerRuns()) {
    ASSERT_FALSE(run.empty());
    EXPECT_NE(run[0].find("/temp3.kav"), std::string::npos) << run[0];
    for (size_t i = 1; i < run.size(); ++i) {
      EXPECT_EQ(run[i].compare(0, 2, "./"), 0) << run[i];
      if (!c.folders) {
        EXPECT_EQ(run[i].find('/', 2), std::string::npos) << run[i];
      }
    }
  }
  if (c.mustCheck != nullptr) {
    bool checked = false;
    for (const std::vector<std::string>& run : CheckerRuns()) {
      checked = checked || std::find(run.begin() + 1, run.end(), c.mustCheck) != run.end();
    }
    EXPECT_TRUE(checked) << c.mustCheck << " never reached a checker";
  }
  if (c.exitCode == 0 && c.files > 0 && !upload.ends_with(".GIF")) {
    EXPECT_FALSE(CheckerRuns().empty());
  }

  // Nothing new, changed or gone but the node's result file and log.
  std::map<std::string, std::string> scratchAfter = Listing(s_.scratch);
  for (const char* own : {"/node/PCBPASS.TXT", "/node/PCBFAIL.TXT", "/node/kav.log"}) {
    scratchAfter.erase(own);
  }
  EXPECT_EQ(Changes(scratchBefore, scratchAfter), std::vector<std::string>{});
  EXPECT_EQ(Changes(outsideBefore, Listing(s_.outside)), std::vector<std::string>{});
  EXPECT_EQ(Changes(memoryBefore, Listing(s_.memory)), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(s_.secret), "keep me\n");
  EXPECT_EQ(ReadFile(s_.keep), "keep me too\n");
}

INSTANTIATE_TEST_SUITE_P(RealTools, HostileUpload, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.label);
                         });

INSTANTIATE_TEST_SUITE_P(Folders, HostileUpload, testing::ValuesIn(FolderCases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.label);
                         });

INSTANTIATE_TEST_SUITE_P(PatternNames, HostileUpload, testing::ValuesIn(PatternNames()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.label);
                         });

// The watch itself: a listing tells every kind of change apart.
TEST(HostileWatch, ListingSeesEveryChange) {
  testutil::ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.Path("MODE"), "m"));
  ASSERT_TRUE(WriteFile(dir.Path("TEXT"), "t"));
  ASSERT_TRUE(WriteFile(dir.Path("GONE"), "g"));
  ASSERT_EQ(mkdir(dir.Path("SUB").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.Path("SUB/LINK").c_str()), 0);
  std::map<std::string, std::string> before = Listing(dir.path());
  EXPECT_TRUE(Changes(before, Listing(dir.path())).empty());
  ASSERT_EQ(chmod(dir.Path("MODE").c_str(), 0444), 0);
  ASSERT_TRUE(WriteFile(dir.Path("TEXT"), "T"));
  ASSERT_EQ(unlink(dir.Path("GONE").c_str()), 0);
  ASSERT_EQ(unlink(dir.Path("SUB/LINK").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", dir.Path("SUB/LINK").c_str()), 0);
  ASSERT_TRUE(WriteFile(dir.Path("SUB/PWNED"), ""));
  EXPECT_EQ(Changes(before, Listing(dir.path())),
            (std::vector<std::string>{"gone: /GONE", "changed: /MODE", "changed: /SUB/LINK",
                                      "changed: /TEXT", "new: /SUB/PWNED (33188 0 crc 0)"}));
}

}  // namespace
