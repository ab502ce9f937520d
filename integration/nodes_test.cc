// Four BBS nodes testing uploads at the same time, each a kavtest process of
// its own with its own start directory, all through the real tools and
// against one shared database and log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "integration/realtools.h"
#include "tests/crcdbfiles.h"

namespace e2e {
namespace {

class FourNodes : public RealTools {
 protected:
  static constexpr int kNodes = 4;

  void SetUp() override {
    RealTools::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Shared files by absolute path, as every node must name them.
    ShareByAbsolutePath();
    if (HasFatalFailure()) return;
    // The fixtures date from 2020; this test is about sharing, not age.
    Set("AGE_CHK", "NO");
    WriteConfig(scratch_.Path("kav.cfg"));
    for (int n = 1; n <= kNodes; ++n) Dir("node" + std::to_string(n));
  }

  // Starts kavtest for every node at once (node n tests uploads[n - 1] from
  // its own start directory) and waits for all; their exit codes.
  std::vector<int> RunAll(const std::vector<std::string>& uploads) {
    std::vector<pid_t> pids;
    for (int n = 1; n <= kNodes; ++n) {
      std::string dir = scratch_.Path("node" + std::to_string(n));
      std::string out = dir + "/screen.txt";
      std::string program = testutil::BinPath("kavtest");
      std::string node = std::to_string(n);
      std::string upload = "../up/" + uploads[size_t(n - 1)];
      pid_t pid = fork();
      if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || fd < 0 || dup2(in, 0) < 0 || dup2(fd, 1) < 0 || chdir(dir.c_str()) != 0) {
          _exit(127);
        }
        execl(program.c_str(), program.c_str(), "../kav.cfg", node.c_str(), upload.c_str(),
              "UPLOAD", static_cast<char*>(nullptr));
        _exit(127);
      }
      pids.push_back(pid);
    }
    std::vector<int> codes;
    for (pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
      codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status));
    }
    return codes;
  }

  std::string Screen(int n) {
    return testutil::ReadFile(scratch_.Path("node" + std::to_string(n)) + "/screen.txt");
  }
};

TEST_F(FourNodes, ShareOneDatabaseThroughTheRealTools) {
  const Format formats[kNodes] = {Format::kZip, Format::kArj, Format::kLzh, Format::kZoo};
  std::vector<std::string> first;
  std::vector<std::string> again;
  std::vector<uint32_t> crcs;
  for (int n = 0; n < kNodes; ++n) {
    std::vector<Member> members;
    for (int m = 0; m < 3; ++m) {
      std::string seed = "node " + std::to_string(n) + " file " + std::to_string(m);
      members.push_back({"FILE" + std::to_string(m) + ".TXT",
                         Text(seed, 200) + Noise(uint32_t(n * 3 + m), 20000)});
      crcs.push_back(Crc32(members.back().data));
    }
    std::string ext = "." + FormatName(formats[n]);
    first.push_back("FIRST" + std::to_string(n + 1) + ext);
    MakeArchive(formats[n], first.back(), members);
    // The same files again, packed by the next node's archiver, for the
    // next node to test in the second round.
    Format other = formats[(n + 1) % kNodes];
    again.push_back("AGAIN" + std::to_string(n + 1) + "." + FormatName(other));
    MakeArchive(other, again.back(), members);
  }

  std::vector<int> codes = RunAll(first);
  for (int n = 1; n <= kNodes; ++n) {
    SCOPED_TRACE("node " + std::to_string(n));
    EXPECT_EQ(codes[size_t(n - 1)], 0) << Screen(n);
    EXPECT_EQ(testutil::ReadFile(scratch_.Path("node" + std::to_string(n)) + "/PCBPASS.TXT"),
              "(KAV 0.91\xE1)\n");
    EXPECT_FALSE(testutil::PathExists(up_ + "/temp" + std::to_string(n) + ".kav"));
    EXPECT_FALSE(testutil::PathExists(scratch_.Path("node" + std::to_string(n)) + "/test" +
                                      std::to_string(n) + ".CRC"));
  }

  // Every node appended its new values, whole, to the one main file.
  std::vector<CrcRecord> records = testutil::ReadMainDb(node_ + "/kavcrc.db");
  std::vector<uint32_t> added;
  for (const CrcRecord& r : records) {
    added.push_back(r.crc);
    EXPECT_EQ(r.flags, 1);
  }
  std::sort(added.begin(), added.end());
  std::sort(crcs.begin(), crcs.end());
  EXPECT_EQ(added, crcs);
  std::string log = testutil::ReadFile(node_ + "/kav.log");
  for (int n = 1; n <= kNodes; ++n) {
    EXPECT_NE(log.find("NORMAL mode enabled. (Node: " + std::to_string(n) + ")"), std::string::npos)
        << log;
  }

  // Second round: each node meets the files another node added.
  std::vector<std::string> rotated(again.begin(), again.end());
  std::rotate(rotated.rbegin(), rotated.rbegin() + 1, rotated.rend());
  codes = RunAll(rotated);
  for (int n = 1; n <= kNodes; ++n) {
    SCOPED_TRACE("node " + std::to_string(n));
    EXPECT_EQ(codes[size_t(n - 1)], 5) << Screen(n);
  }
  EXPECT_EQ(testutil::ReadMainDb(node_ + "/kavcrc.db").size(), crcs.size());
}

}  // namespace
}  // namespace e2e
