// Stand-in archivers and checkers: small executable shell scripts in a
// scratch directory that do what a configured program would do (bring
// prepared files out of an "archive", or judge files) with a chosen exit
// code, and record every run: the program, its directory and its arguments.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testutil {

class StandIns {
 public:
  // Keeps its programs in `dir`/bin, the prepared contents in `dir`/contents
  // and the record of runs in `dir`/runs.log.
  explicit StandIns(const std::string& dir);

  // The directory holding the programs.
  std::string BinDir() const { return dir_ + "/bin"; }

  // An unpacker `name`: it copies the contents prepared for the archive named
  // by its last argument (its last path component) into the current
  // directory, keeping dates, links and subdirectories, and exits with the
  // code prepared for that archive (`exitCode` when none).
  void AddUnpacker(const std::string& name, int exitCode = 0);

  // A checker `name` that exits with `exitCode`.
  void AddChecker(const std::string& name, int exitCode = 0);

  // The directory whose contents the unpacker brings out of `archiveName`;
  // made empty on the first call. Tests put files (and links) into it.
  std::string Contents(const std::string& archiveName);

  // Writes `files` (name, bytes) into Contents(archiveName).
  void SetContents(const std::string& archiveName,
                   const std::vector<std::pair<std::string, std::string>>& files);

  // The exit code the unpacker gives for `archiveName`.
  void SetUnpackExit(const std::string& archiveName, int exitCode);

  // One entry per run, in order: "program|directory|arg1 arg2 ...".
  std::vector<std::string> Runs() const;

  // The runs of one program, as "directory|args".
  std::vector<std::string> RunsOf(const std::string& program) const;

 private:
  void WriteScript(const std::string& name, const std::string& body);
  std::string dir_;
};

}  // namespace testutil
