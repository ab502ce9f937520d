// Helpers shared by the fuzz harnesses: a scratch directory per process for
// the readers that only take a path, a reader of the fuzz input's leading
// control bytes, quiet console output, failure injection into the platform
// layer's reads, and a check that stops the process with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// The process's scratch directory, made on first use: under $KAV_FUZZ_TMP
// when set (scripts/fuzz.sh points it at a directory it removes), else under
// /dev/shm (a tmpfs) or $TMPDIR, named "kf" and six random characters. It
// is removed with its files when the process ends, also after a failed
// check or a sanitizer's report. Ends in no "/".
const std::string& ScratchDir();

// ScratchDir() + "/" + name.
std::string ScratchPath(const char* name);

// Creates or replaces `path` with exactly `n` bytes; aborts when it cannot.
void WriteFile(const std::string& path, const uint8_t* data, size_t n);

// The whole file; `exists` tells whether it could be opened.
std::string ReadFile(const std::string& path, bool* exists = nullptr);

// Removes `path` when it is there.
void RemoveFile(const std::string& path);

// The names in the scratch directory, sorted.
std::vector<std::string> ScratchFiles();

// Sends standard output to /dev/null: the readers print progress lines that
// would bury the fuzzer's own report (which goes to standard error).
void SilenceConsole();

// Takes control bytes from the front of the fuzz input; the rest is the file.
struct Input {
  const uint8_t* data;
  size_t size;

  // The next byte, 0 when the input is used up.
  uint8_t Byte();
  // The next two bytes, little-endian, 0 when used up.
  uint16_t Word();
};

// Makes the `nth` read through the platform layer from now on (1 the next
// one) fail with EIO; 0 makes none fail. Every read before it works.
void FailNthRead(unsigned nth);

// Puts the real read back.
void StopReadFailures();

// True when a handle of `path` is still open in the suite's platform layer:
// an open deny-read/write of it then meets a sharing conflict. Every reader
// must close its file. An open that fails for another reason is tried again
// a few times, each failure printed with its reason, and then ends the run.
bool StillOpen(const std::string& path);

// Ends the process with `what` on standard error when `ok` is false, so that
// libFuzzer (or the replay) reports the input as a crash.
void Check(bool ok, const char* what);

}  // namespace fuzz
