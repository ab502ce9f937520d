// Throughput of FileCrc32 over a page-cached file of 256 MiB beside plain
// read() loops over the same file doing no work: in 64 KiB pieces (the
// reference) and in FileCrc32's own read unit. FileCrc32 is measured with the
// best method of this processor and with each narrower one; its read unit does
// not depend on the DiskBuffer. A summary with each figure beside its
// reference is printed at the end.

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

namespace {

constexpr size_t kFileSize = size_t{256} << 20;
constexpr int kReferenceRead = 64 << 10;

char g_path[] = "/tmp/kav_crc32_bench_XXXXXX";

// The measured throughput (bytes per second) of each benchmark's last run,
// keyed by "what/buffer size or method", for the summary. It is taken over the
// process's CPU time (which includes the kernel's copying in read()), so
// that other work on a shared machine does not distort the ratios.
std::map<std::string, double> g_rate;

std::string Key(const char* what, int number) {
  return std::string(what) + "/" + std::to_string(number);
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

// read() of the whole file in pieces of the argument's size.
void ReadLoop(benchmark::State& state) {
  int size = static_cast<int>(state.range(0));
  std::vector<char> buffer(static_cast<size_t>(size));
  Measure(state, Key("read", size), [&] {
    return benchutil::ReadWholeFile(g_path, buffer) == static_cast<ssize_t>(kFileSize);
  });
}

// FileCrc32 with the method of the argument.
void FileCrc(benchmark::State& state) {
  Crc32Method method = static_cast<Crc32Method>(state.range(0));
  if (Crc32SelectMethod(method) != 0) {
    state.SkipWithError("method not available");
    return;
  }
  Measure(state, Key("crc", method), [&] {
    uint32_t crc = FileCrc32(g_path);
    benchmark::DoNotOptimize(crc);
    return crc != 0xFFFFFFFFu;
  });
}

const Crc32Method kMethods[] = {kCrc32Clmul512, kCrc32ClmulWide, kCrc32Clmul, kCrc32Slicing,
                                kCrc32Bytewise};

const char* MethodName(Crc32Method method) {
  switch (method) {
    case kCrc32Clmul512:
      return "carry-less, 512-bit";
    case kCrc32ClmulWide:
      return "carry-less, 256-bit";
    case kCrc32Clmul:
      return "carry-less, 128-bit";
    case kCrc32Slicing:
      return "slicing-by-16";
    case kCrc32Bytewise:
      break;
  }
  return "byte-wise table";
}

// Every method must give the same value over the benchmark's file.
bool MethodsAgree() {
  uint32_t expected = 0;
  bool first = true;
  for (Crc32Method m : kMethods) {
    if (m == kCrc32Bytewise || Crc32SelectMethod(m) != 0) continue;
    uint32_t crc = FileCrc32(g_path);
    if (!first && crc != expected) return false;
    expected = crc;
    first = false;
  }
  return true;
}

void PrintSummary() {
  auto gbps = [](const std::string& key) { return g_rate.count(key) ? g_rate[key] / 1e9 : 0.0; };
  double reference = gbps(Key("read", kReferenceRead));
  double unit = gbps(Key("read", int(kFileCrcReadUnit)));
  std::printf("\nFileCrc32 over %zu MiB (page cache, rates over CPU time), read unit %zu KiB\n",
              kFileSize >> 20, kFileCrcReadUnit >> 10);
  std::printf("reference: read() in 64 KiB pieces %.2f GB/s; in the read unit %.2f GB/s\n",
              reference, unit);
  std::printf("%-22s %8s %22s\n", "FileCrc32 method", "GB/s", "time / 64 KiB read()");
  for (Crc32Method m : kMethods) {
    double rate = gbps(Key("crc", m));
    if (rate <= 0) continue;
    std::printf("%-22s %8.2f %12.2f%s\n", MethodName(m), rate, reference / rate,
                m == Crc32BestMethod() ? "  (best; goal <= 1.10)" : "");
  }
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
    for (int size : {kReferenceRead, int(kFileCrcReadUnit)}) {
      benchmark::RegisterBenchmark("read_loop", ReadLoop)->Arg(size)->Unit(benchmark::kMillisecond);
    }
    for (Crc32Method m : kMethods) {
      if (!Crc32MethodSupported(m)) continue;
      auto* b = benchmark::RegisterBenchmark("FileCrc32", FileCrc)->Arg(m);
      b->Unit(benchmark::kMillisecond);
      if (m == kCrc32Bytewise) b->Iterations(2);
    }
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
  }
  benchmark::Shutdown();
  unlink(g_path);
  return status;
}
