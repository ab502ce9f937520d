// The addition of a directory of large ZIP archives (1 GiB in all, in the
// page cache), whose members' CRC-32 values are read from the archives'
// central directories without unpacking, beside a plain read() of the same
// files with the same window size. Aim: at least 0.6 of read()'s
// throughput. A summary is printed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "crcdb/crcdb.h"
#include "database/addition.h"
#include "foundation/config.h"
#include "foundation/diskbuffer.h"
#include "foundation/frame.h"

// The configuration the harness hands to the code under test.
static Config g_benchConfig;
static Session g_benchSession;

namespace {

constexpr int kArchives = 8;
constexpr size_t kMembers = 64;
constexpr size_t kMemberSize = size_t{2} << 20;  // 8 x 64 x 2 MiB = 1 GiB
constexpr size_t kWindow = 128 * 1024;           // the header walk reads this much at a time

char g_dir[] = "/tmp/kav_addition_bench_XXXXXX";
std::string g_files;
uint64_t g_totalBytes = 0;
double g_readSeconds = 0;
double g_addSeconds = 0;
// The same over the process's CPU time, which other work on a shared machine
// distorts less.
double g_readCpuSeconds = 0;
double g_addCpuSeconds = 0;

void Put16(std::string* s, uint32_t v) {
  s->push_back(char(v));
  s->push_back(char(v >> 8));
}
void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A stored ZIP archive of pseudo-random members: local headers and data,
// then the central directory and its end record.
bool WriteArchive(const std::string& path, uint64_t* seed) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<uint64_t> data(kMemberSize / 8);
  std::string central;
  uint32_t offset = 0;
  bool ok = true;
  for (size_t m = 0; ok && m < kMembers; ++m) {
    std::string name = "member" + std::to_string(m) + ".bin";
    uint32_t crc = uint32_t(*seed);
    std::string local = "PK\x03\x04";
    Put16(&local, 10), Put16(&local, 0), Put16(&local, 0), Put32(&local, 0);
    Put32(&local, crc), Put32(&local, kMemberSize), Put32(&local, kMemberSize);
    Put16(&local, uint16_t(name.size())), Put16(&local, 0);
    local += name;
    for (auto& word : data) {  // xorshift64: fast and without a pattern
      *seed ^= *seed << 13, *seed ^= *seed >> 7, *seed ^= *seed << 17;
      word = *seed;
    }
    ok = write(fd, local.data(), local.size()) == ssize_t(local.size()) &&
         write(fd, data.data(), kMemberSize) == ssize_t(kMemberSize);
    std::string entry = "PK\x01\x02";
    Put16(&entry, 20), Put16(&entry, 10), Put16(&entry, 0), Put16(&entry, 0), Put32(&entry, 0);
    Put32(&entry, crc), Put32(&entry, kMemberSize), Put32(&entry, kMemberSize);
    Put16(&entry, uint16_t(name.size())), Put16(&entry, 0), Put16(&entry, 0);
    Put16(&entry, 0), Put16(&entry, 0), Put32(&entry, 0), Put32(&entry, offset);
    central += entry + name;
    offset += uint32_t(local.size() + kMemberSize);
  }
  std::string end = "PK\x05\x06";
  Put16(&end, 0), Put16(&end, 0), Put16(&end, kMembers), Put16(&end, kMembers);
  Put32(&end, uint32_t(central.size())), Put32(&end, offset), Put16(&end, 0);
  central += end;
  ok = ok && write(fd, central.data(), central.size()) == ssize_t(central.size());
  g_totalBytes += offset + central.size();
  return close(fd) == 0 && ok;
}

std::string ArchivePath(int i) {
  return g_files + "/A" + std::to_string(i) + ".ZIP";
}

// Reads every archive through read() in windows of the walk's size.
bool ReadAll() {
  std::vector<char> buffer(kWindow);
  uint64_t total = 0;
  for (int i = 0; i < kArchives; ++i) {
    int fd = open(ArchivePath(i).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t got;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) total += uint64_t(got);
    close(fd);
  }
  benchmark::DoNotOptimize(buffer.data());
  return total == g_totalBytes;
}

int QuietAddition() {
  std::fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null, 1);
  close(null);
  int result = Addition(g_benchConfig, g_benchSession, g_files.c_str());
  dup2(saved, 1);
  close(saved);
  return result;
}

template <typename Run>
void Measure(benchmark::State& state, double* perRun, double* cpuPerRun, Run run) {
  double seconds = 0;
  double cpuSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpuStart = std::clock();
    if (!run()) {
      state.SkipWithError("the run failed");
      return;
    }
    cpuSeconds += double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    seconds += took.count();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * g_totalBytes));
  *perRun = seconds / double(state.iterations());
  *cpuPerRun = cpuSeconds / double(state.iterations());
}

void ReadLoop(benchmark::State& state) {
  Measure(state, &g_readSeconds, &g_readCpuSeconds, ReadAll);
}

void AddDirectory(benchmark::State& state) {
  Measure(state, &g_addSeconds, &g_addCpuSeconds, [] { return QuietAddition() == 0; });
}

void PrintRow(const char* clock, double readSeconds, double addSeconds) {
  double gib = double(g_totalBytes) / double(1 << 30);
  double read = readSeconds > 0 ? gib / readSeconds : 0;
  double add = addSeconds > 0 ? gib / addSeconds : 0;
  std::printf("%10s %14.2f %14.2f %7.2f\n", clock, read, add, read > 0 ? add / read : 0.0);
}

void PrintSummary() {
  std::printf("\nAddition of %d ZIP archives, %.2f GiB in all (page cache)\n", kArchives,
              double(g_totalBytes) / double(1 << 30));
  std::printf("%10s %14s %14s %7s\n", "clock", "read() GiB/s", "addition GiB/s", "ratio");
  PrintRow("wall", g_readSeconds, g_addSeconds);
  PrintRow("CPU", g_readCpuSeconds, g_addCpuSeconds);
  std::printf("aim: addition >= 0.6 of read()\n");
}

void RemoveAll() {
  for (int i = 0; i < kArchives; ++i) unlink(ArchivePath(i).c_str());
  rmdir(g_files.c_str());
  unlink((std::string(g_dir) + "/CRC.DB").c_str());
  rmdir(g_dir);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (mkdtemp(g_dir) == nullptr) return 1;
  g_files = std::string(g_dir) + "/files";
  mkdir(g_files.c_str(), 0755);
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < kArchives; ++i) {
    if (!WriteArchive(ArchivePath(i), &seed)) {
      std::fprintf(stderr, "cannot write the archives in %s\n", g_dir);
      RemoveAll();
      return 1;
    }
  }
  ReadAll();  // into the page cache
  snprintf(g_benchConfig.DUPE_DB, sizeof g_benchConfig.DUPE_DB, "%s/CRC.DB", g_dir);
  g_benchConfig.DISK_BUFFER = 16384;
  g_benchConfig.archiverCount = 1;
  snprintf(g_benchConfig.ARCHIVER[0].ARC_EXT, sizeof g_benchConfig.ARCHIVER[0].ARC_EXT, "ZIP");
  g_benchConfig.ARCHIVER[0].knownSignature = 1;
  g_benchSession.StartDirectory = std::string(g_dir) + "/";
  AllocateDiskBuffer(g_benchConfig.DISK_BUFFER);
  benchmark::RegisterBenchmark("reference_read_loop", ReadLoop)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("addition_of_zip_archives", AddDirectory)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  benchmark::Shutdown();
  RemoveAll();
  return 0;
}
