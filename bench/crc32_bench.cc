// Throughput of FileCrc32 over a page-cached file of 256 MiB, beside a plain
// read() loop over the same file with the same buffer size doing no work,
// for DiskBuffer sizes of 2048, 4096 and 16384 bytes. The 128-bit
// carry-less path (where the best is the 256-bit one), the table method (the
// fallback where carry-less multiplication is missing) and, at 16384 bytes,
// the byte-wise reference are measured too. A summary table with the
// ratios to the read() loop is printed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "foundation/crc32.h"
#include "foundation/diskbuffer.h"

namespace {

constexpr size_t kFileSize = size_t{256} << 20;
constexpr int kBufferSizes[] = {2048, 4096, 16384};

char g_path[] = "/tmp/kav_crc32_bench_XXXXXX";

// The measured throughput (bytes per second) of each benchmark's last run,
// keyed by "what/buffer size", for the summary. It is taken over the
// process's CPU time (which includes the kernel's copying in read()), so
// that other work on a shared machine does not distort the ratios.
std::map<std::string, double> g_rate;

std::string Key(const char* what, int bufferSize) {
  return std::string(what) + "/" + std::to_string(bufferSize);
}

// Writes the file with pseudo-random contents and reads it once, so that
// every benchmark reads it from the page cache.
bool MakeFile() {
  int fd = mkstemp(g_path);
  if (fd < 0) return false;
  std::mt19937_64 random(42);
  std::vector<uint64_t> block((size_t{1} << 20) / sizeof(uint64_t));
  bool ok = true;
  for (size_t done = 0; ok && done < kFileSize; done += block.size() * sizeof(uint64_t)) {
    for (auto& word : block) word = random();
    ok = write(fd, block.data(), block.size() * sizeof(uint64_t)) ==
         static_cast<ssize_t>(block.size() * sizeof(uint64_t));
  }
  if (ok) benchutil::WarmPageCache(fd);
  close(fd);
  return ok;
}

template <typename Pass>
void Measure(benchmark::State& state, const std::string& key, Pass pass) {
  double rate = benchutil::MeasureCpuRate(state, kFileSize, "the file could not be read", pass);
  if (rate > 0) g_rate[key] = rate;
}

// The reference: read() of the whole file in pieces of the buffer size.
void ReadLoop(benchmark::State& state) {
  int size = static_cast<int>(state.range(0));
  std::vector<char> buffer(static_cast<size_t>(size));
  Measure(state, Key("read", size), [&] {
    return benchutil::ReadWholeFile(g_path, buffer) == static_cast<ssize_t>(kFileSize);
  });
}

void FileCrc(benchmark::State& state, Crc32Method method, const char* what) {
  int size = static_cast<int>(state.range(0));
  if (Crc32SelectMethod(method) != 0 || AllocateDiskBuffer(static_cast<uint32_t>(size)) != 0) {
    state.SkipWithError("method or buffer not available");
    return;
  }
  Measure(state, Key(what, size), [&] {
    uint32_t crc = FileCrc32(g_path);
    benchmark::DoNotOptimize(crc);
    return crc != 0xFFFFFFFFu;
  });
}

void FileCrcBest(benchmark::State& state) {
  FileCrc(state, Crc32BestMethod(), "best");
}
void FileCrcNarrow(benchmark::State& state) {
  FileCrc(state, kCrc32Clmul, "clmul128");
}
void FileCrcSlicing(benchmark::State& state) {
  FileCrc(state, kCrc32Slicing, "slicing");
}
void FileCrcBytewise(benchmark::State& state) {
  FileCrc(state, kCrc32Bytewise, "bytewise");
}

const char* MethodName(Crc32Method method) {
  switch (method) {
    case kCrc32ClmulWide:
      return "carry-less multiplication, 256-bit";
    case kCrc32Clmul:
      return "carry-less multiplication, 128-bit";
    case kCrc32Slicing:
      return "slicing-by-16";
    case kCrc32Bytewise:
      break;
  }
  return "byte-wise table";
}

// Every method must give the same value over the benchmark's file.
bool MethodsAgree() {
  AllocateDiskBuffer(16384);
  uint32_t expected = 0;
  bool first = true;
  for (Crc32Method m : {kCrc32Slicing, kCrc32Clmul, kCrc32ClmulWide}) {
    if (Crc32SelectMethod(m) != 0) continue;
    uint32_t crc = FileCrc32(g_path);
    if (!first && crc != expected) return false;
    expected = crc;
    first = false;
  }
  return true;
}

void PrintSummary() {
  auto gbps = [](const std::string& key) { return g_rate.count(key) ? g_rate[key] / 1e9 : 0.0; };
  std::printf("\nFileCrc32 over %zu MiB (page cache, rates over CPU time); best method: %s\n",
              kFileSize >> 20, MethodName(Crc32BestMethod()));
  std::printf("%8s  %11s  %9s %6s  %13s %6s  %11s %6s\n", "buffer", "read() GB/s", "best GB/s",
              "ratio", "128-bit GB/s", "ratio", "tables GB/s", "ratio");
  for (int size : kBufferSizes) {
    double read = gbps(Key("read", size));
    auto ratio = [read](double rate) { return read > 0 ? rate / read : 0.0; };
    double best = gbps(Key("best", size));
    double narrow = gbps(Key("clmul128", size));
    double slicing = gbps(Key("slicing", size));
    std::printf("%8d  %11.2f  %9.2f %6.2f  %13.2f %6.2f  %11.2f %6.2f\n", size, read, best,
                ratio(best), narrow, ratio(narrow), slicing, ratio(slicing));
  }
  double bytewise = gbps(Key("bytewise", 16384));
  if (bytewise > 0) std::printf("byte-wise table at 16384: %.2f GB/s\n", bytewise);
  std::printf("aims: best >= 0.75 of read() at 16384; tables >= 1.3 GB/s\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!MakeFile()) {
    std::fprintf(stderr, "cannot make the file %s\n", g_path);
    unlink(g_path);
    return 1;
  }
  int status = 0;
  if (!MethodsAgree()) {
    std::fprintf(stderr, "the CRC methods disagree over the file\n");
    status = 1;
  } else {
    for (int size : kBufferSizes) {
      benchmark::RegisterBenchmark("read_loop", ReadLoop)->Arg(size)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("FileCrc32_best", FileCrcBest)
          ->Arg(size)
          ->Unit(benchmark::kMillisecond);
      if (Crc32BestMethod() == kCrc32ClmulWide) {
        benchmark::RegisterBenchmark("FileCrc32_clmul128", FileCrcNarrow)
            ->Arg(size)
            ->Unit(benchmark::kMillisecond);
      }
      benchmark::RegisterBenchmark("FileCrc32_tables", FileCrcSlicing)
          ->Arg(size)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("FileCrc32_bytewise", FileCrcBytewise)
        ->Arg(16384)
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
  }
  benchmark::Shutdown();
  unlink(g_path);
  return status;
}
