// Pieces every file-reading benchmark shares: a test file read once into the
// page cache, the plain read() loop that sets the reference rate, and the
// CPU-time measurement of a pass.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <vector>

namespace benchutil {

// Reads the open file `fd` from its start to its end, so that the passes
// read it from the page cache.
void WarmPageCache(int fd);

// read() of the whole of `path` in pieces of `buffer`'s size. Returns the
// bytes read, or -1 when the file cannot be opened.
ssize_t ReadWholeFile(const char* path, std::vector<char>& buffer);

// Runs `pass` once an iteration, `bytes` a pass, and gives bytes per CPU
// second (0 when nothing was timed). A pass that returns false ends the run
// with `error`.
template <typename Pass>
double MeasureCpuRate(benchmark::State& state, size_t bytes, const char* error, Pass pass) {
  double seconds = 0;
  for (auto _ : state) {
    std::clock_t start = std::clock();
    if (!pass()) {
      state.SkipWithError(error);
      break;
    }
    seconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  return seconds > 0 ? static_cast<double>(state.iterations() * bytes) / seconds : 0;
}

}  // namespace benchutil
