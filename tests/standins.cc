#include "tests/standins.h"

#include <sys/stat.h>

#include <sstream>

#include "tests/testutil.h"

namespace testutil {

StandIns::StandIns(const std::string& dir) : dir_(dir) {
  mkdir(dir_.c_str(), 0755);
  mkdir(BinDir().c_str(), 0755);
  mkdir((dir_ + "/contents").c_str(), 0755);
}

void StandIns::WriteScript(const std::string& name, const std::string& body) {
  std::string path = BinDir() + "/" + name;
  // The values reach printf through %s, so a percent sign in a name or argument is logged as is;
  // "$*" joins the arguments with single spaces.
  std::string script =
      "#!/bin/sh\n"
      "printf '%s|%s|%s\\n' \"" +
      name + "\" \"$PWD\" \"$*\" >> '" + dir_ + "/runs.log'\n" + body;
  WriteFile(path, script);
  chmod(path.c_str(), 0755);
}

void StandIns::AddUnpacker(const std::string& name, int exitCode) {
  WriteScript(name,
              "for last; do :; done\n"
              "archive=$(basename -- \"$last\")\n"
              "contents='" +
                  dir_ +
                  "/contents/'\"$archive\"\n"
                  "if [ -d \"$contents\" ]; then cp -a -- \"$contents/.\" . || exit 99; fi\n"
                  "if [ -f \"$contents.exit\" ]; then exit $(cat \"$contents.exit\"); fi\n"
                  "exit " +
                  std::to_string(exitCode) + "\n");
}

void StandIns::AddChecker(const std::string& name, int exitCode) {
  WriteScript(name, "exit " + std::to_string(exitCode) + "\n");
}

std::string StandIns::Contents(const std::string& archiveName) {
  std::string path = dir_ + "/contents/" + archiveName;
  mkdir(path.c_str(), 0755);
  return path;
}

void StandIns::SetContents(const std::string& archiveName,
                           const std::vector<std::pair<std::string, std::string>>& files) {
  std::string dir = Contents(archiveName);
  for (const auto& [name, bytes] : files) WriteFile(dir + "/" + name, bytes);
}

void StandIns::SetUnpackExit(const std::string& archiveName, int exitCode) {
  WriteFile(dir_ + "/contents/" + archiveName + ".exit", std::to_string(exitCode) + "\n");
}

std::vector<std::string> StandIns::Runs() const {
  std::vector<std::string> runs;
  std::istringstream in(ReadFile(dir_ + "/runs.log"));
  for (std::string line; std::getline(in, line);) runs.push_back(line);
  return runs;
}

std::vector<std::string> StandIns::RunsOf(const std::string& program) const {
  std::vector<std::string> runs;
  for (const std::string& run : Runs()) {
    // Matching the name together with the "|" keeps a program whose name is a prefix of another,
    // say "zip" and "zipx", from taking the other's runs.
    if (run.compare(0, program.size() + 1, program + "|") == 0) {
      runs.push_back(run.substr(program.size() + 1));
    }
  }
  return runs;
}

}  // namespace testutil
