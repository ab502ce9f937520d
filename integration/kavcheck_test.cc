// kav-check while kavdb holds the CRC-32 database: the upload is never
// passed untested, and a database given back within --wait is waited for.
// (Everything else kav-check does is tested by bbs_test.sh.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/dos.h"
#include "integration/realtools.h"

namespace e2e {
namespace {

class KavCheckHeldDatabase : public RealTools {
 protected:
  void SetUp() override {
    RealTools::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // kavtest runs in kav-check's node directory.
    ShareByAbsolutePath();
    if (HasFatalFailure()) return;
    // The fixtures date from 2020; this test is about the database.
    Set("AGE_CHK", "NO");
    WriteConfig();
    upload_ = MakeArchive(Format::kZip, "CLEAN.ZIP", {{"README.TXT", Text("held", 50)}});
  }

  // kav-check on the upload with `options`, its standard error merged into
  // the output.
  testutil::RunResult KavCheck(const std::vector<std::string>& options) {
    std::vector<std::string> args = {
        "-c",        "exec \"$0\" \"$@\" 2>&1", testutil::BinPath("kav-check"),
        "--config",  node_ + "/kav.cfg",        "--run-dir",
        Dir("nodes")};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(upload_);
    return testutil::RunProgram("/bin/sh", args);
  }

  // A kavdb stand-in: the main database file open deny-read/write, as kavdb
  // holds it while it adds and compiles.
  bool HoldDatabase() const {
    return DosOpen((node_ + "/kavcrc.db").c_str(), kDosReadWrite, kDenyReadWrite) >= 0;
  }

  std::string upload_;
};

TEST_F(KavCheckHeldDatabase, HeldPastTheWaitIsNeverAPass) {
  testutil::HeldChild kavdb([&] { return HoldDatabase(); });
  ASSERT_TRUE(kavdb.ready());
  testutil::RunResult kept = KavCheck({"--wait", "0"});
  testutil::RunResult removed = KavCheck({"--wait", "1", "--remove-on-fail"});
  kavdb.Release();

  EXPECT_EQ(kept.exitCode, 113) << kept.out;
  EXPECT_NE(kept.out.find("kav-check: '" + upload_ +
                          "' not tested: kavtest ended with code 113: ERROR: Unable to open CRC "
                          "database file(s)."),
            std::string::npos)
      << kept.out;
  EXPECT_EQ(kept.out.find("(KAV 0.91"), std::string::npos) << kept.out;

  // --remove-on-fail: a BBS that only looks for the file must not find it.
  EXPECT_EQ(removed.exitCode, 113) << removed.out;
  EXPECT_FALSE(testutil::PathExists(upload_));
}

TEST_F(KavCheckHeldDatabase, GivenBackWithinTheWaitIsTested) {
  testutil::HeldChild kavdb([&] { return HoldDatabase(); });
  ASSERT_TRUE(kavdb.ready());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kavdb.Release();
  });
  testutil::RunResult r = KavCheck({"--wait", "60", "--remove-on-fail"});
  release.join();

  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "(KAV 0.91\xC3\x9F)\n");
  EXPECT_TRUE(testutil::PathExists(upload_));
}

}  // namespace
}  // namespace e2e
