// Throughput of ScreenArchive over a page-cached ZIP of 1 GiB of stored,
// incompressible data, beside a plain read() loop over the same file doing
// no work. Two layouts of the same data are screened:
// - "streamed": every local header leaves its sizes to a data descriptor
//   behind the data (as a zipper writing to a pipe does), so the screening
//   has to scan every byte of the data for signatures: the worst case;
// - "sized": every local header carries its compressed size, so the data is
//   skipped and only the headers and the central directory are read.
// A summary with the ratios to the read() loop is printed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "foundation/config.h"
#include "foundation/crc32.h"
#include "tester/screen.h"

// The configuration the harness hands to the code under test.
static Config g_benchConfig;

namespace {

constexpr size_t kEntrySize = size_t{64} << 20;
constexpr int kEntries = 16;  // 1 GiB of data
constexpr size_t kReadBuffer = size_t{1} << 18;

char g_streamed[] = "/tmp/kav_screen_bench_streamed_XXXXXX";
char g_sized[] = "/tmp/kav_screen_bench_sized_XXXXXX";
std::map<std::string, double> g_rate;  // bytes per CPU second, by name
std::map<std::string, size_t> g_size;  // file sizes, by path

void Put16(std::string* out, uint16_t v) {
  out->push_back(char(v & 0xFF));
  out->push_back(char(v >> 8));
}
void Put32(std::string* out, uint32_t v) {
  Put16(out, uint16_t(v));
  Put16(out, uint16_t(v >> 16));
}

std::string LocalHeader(const std::string& name, uint32_t crc, uint32_t size, bool streamed) {
  std::string h("PK\x03\x04", 4);
  Put16(&h, 20);
  Put16(&h, streamed ? 8 : 0);  // bit 3: sizes in the data descriptor
  Put16(&h, 0);                 // stored
  Put16(&h, 0);
  Put16(&h, 0x5821);
  Put32(&h, streamed ? 0 : crc);
  Put32(&h, streamed ? 0 : size);
  Put32(&h, streamed ? 0 : size);
  Put16(&h, uint16_t(name.size()));
  Put16(&h, 0);
  return h + name;
}

std::string CentralEntry(const std::string& name, uint32_t crc, uint32_t size, uint32_t offset,
                         bool streamed) {
  std::string h("PK\x01\x02", 4);
  Put16(&h, 0x031E);
  Put16(&h, 20);
  Put16(&h, streamed ? 8 : 0);
  Put16(&h, 0);
  Put16(&h, 0);
  Put16(&h, 0x5821);
  Put32(&h, crc);
  Put32(&h, size);
  Put32(&h, size);
  Put16(&h, uint16_t(name.size()));
  for (int i = 0; i < 4; ++i) Put16(&h, 0);
  Put32(&h, 0);
  Put32(&h, offset);
  return h + name;
}

bool WriteAll(int fd, const void* data, size_t n) {
  return write(fd, data, n) == static_cast<ssize_t>(n);
}

// Writes the archive (the same pseudo-random data in both layouts) and reads
// it once, so that every benchmark reads it from the page cache.
bool MakeZip(char* path, bool streamed) {
  int fd = mkstemp(path);
  if (fd < 0) return false;
  std::mt19937_64 random(42);
  std::vector<uint64_t> data(kEntrySize / sizeof(uint64_t));
  std::string central;
  uint32_t offset = 0;
  bool ok = true;
  for (int i = 0; ok && i < kEntries; ++i) {
    for (auto& word : data) word = random();
    uint32_t crc = Crc32Update(0, data.data(), kEntrySize);
    std::string name = "DATA" + std::to_string(i) + ".BIN";
    std::string header = LocalHeader(name, crc, uint32_t(kEntrySize), streamed);
    std::string descriptor;
    if (streamed) {
      descriptor.assign("PK\x07\x08", 4);
      Put32(&descriptor, crc);
      Put32(&descriptor, uint32_t(kEntrySize));
      Put32(&descriptor, uint32_t(kEntrySize));
    }
    ok = WriteAll(fd, header.data(), header.size()) && WriteAll(fd, data.data(), kEntrySize) &&
         WriteAll(fd, descriptor.data(), descriptor.size());
    central += CentralEntry(name, crc, uint32_t(kEntrySize), offset, streamed);
    offset += uint32_t(header.size() + kEntrySize + descriptor.size());
  }
  std::string end("PK\x05\x06", 4);
  Put32(&end, 0);
  Put16(&end, kEntries);
  Put16(&end, kEntries);
  Put32(&end, uint32_t(central.size()));
  Put32(&end, offset);
  Put16(&end, 0);
  ok = ok && WriteAll(fd, central.data(), central.size()) && WriteAll(fd, end.data(), end.size());
  g_size[path] = offset + central.size() + end.size();
  if (ok) benchutil::WarmPageCache(fd);
  close(fd);
  return ok;
}

template <typename Pass>
void Measure(benchmark::State& state, const char* key, size_t bytes, Pass pass) {
  double rate =
      benchutil::MeasureCpuRate(state, bytes, "the archive could not be read or screened", pass);
  if (rate > 0) g_rate[key] = rate;
}

// The reference: read() of the whole file in pieces of 256 KiB.
void ReadLoop(benchmark::State& state) {
  std::vector<char> buffer(kReadBuffer);
  size_t size = g_size[g_streamed];
  Measure(state, "read", size, [&] {
    return benchutil::ReadWholeFile(g_streamed, buffer) == static_cast<ssize_t>(size);
  });
}

void Screen(benchmark::State& state, const char* key, const char* path) {
  Measure(state, key, g_size[path], [&] { return ScreenArchive(g_benchConfig, path, 1) == 0; });
}

void ScreenStreamed(benchmark::State& state) {
  Screen(state, "streamed", g_streamed);
}
void ScreenSized(benchmark::State& state) {
  Screen(state, "sized", g_sized);
}

void PrintSummary() {
  double read = g_rate["read"] / 1e9;
  auto ratio = [read](double rate) { return read > 0 ? rate / 1e9 / read : 0.0; };
  std::printf("\nScreenArchive over a ZIP of %zu MiB (page cache, rates over CPU time)\n",
              g_size[g_streamed] >> 20);
  std::printf("%-34s %8s %7s\n", "", "GB/s", "ratio");
  std::printf("%-34s %8.2f %7.2f\n", "read() loop, 256 KiB pieces", read, 1.0);
  std::printf("%-34s %8.2f %7.2f\n", "screening, every byte scanned", g_rate["streamed"] / 1e9,
              ratio(g_rate["streamed"]));
  std::printf("%-34s %8.2f %7.2f\n", "screening, data skipped", g_rate["sized"] / 1e9,
              ratio(g_rate["sized"]));
  std::printf("aim: every byte scanned >= 0.6 of read()\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_benchConfig = Config();
  strcpy(g_benchConfig.ARCHIVER[0].ARC_EXT, "ZIP");
  g_benchConfig.archiverCount = 1;
  int status = 0;
  if (!MakeZip(g_streamed, true) || !MakeZip(g_sized, false)) {
    std::fprintf(stderr, "cannot make the archives\n");
    status = 1;
  } else {
    benchmark::RegisterBenchmark("read_loop", ReadLoop)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ScreenArchive_streamed", ScreenStreamed)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ScreenArchive_sized", ScreenSized)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
  }
  unlink(g_streamed);
  unlink(g_sized);
  benchmark::Shutdown();
  return status;
}
