// The compile of databases of 65,536 records (memory sort) and 1,000,000
// records (segment sort), beside its references: the exact Shell sort alone
// (as the compile applies it: once, or once per segment), std::sort of the
// same records, and reading and writing the same bytes. Everything the
// compile does around its sort (reading, the backup and the 16 passes over
// it, writing, indexing, the check values) should cost no more than the sort
// itself. A summary table is printed at the end. Times are wall-clock times,
// since the compile makes its files durable.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crcdb/crcdb.h"
#include "database/compile.h"
#include "database/shellsort.h"
#include "foundation/config.h"
#include "foundation/diskbuffer.h"

// The configuration the harness hands to the code under test.
static Config g_benchConfig;

namespace {

constexpr int64_t kSizes[] = {65536, 1000000};

char g_dir[] = "/tmp/kav_compile_bench_XXXXXX";
std::string g_dbPath;

// The database of each size: records with random CRC-32 values, one in
// sixteen provisional and one in eight a repeat of an earlier value.
std::map<int64_t, std::vector<CrcRecord>> g_records;
std::map<int64_t, std::string> g_dbBytes;
// Seconds per run of each benchmark, keyed by "what/size", for the summary.
std::map<std::string, double> g_seconds;
// The same over the process's CPU time, which other work on a shared machine
// distorts less (it leaves out waits for the disk).
std::map<std::string, double> g_cpuSeconds;

std::string Key(const char* what, int64_t n) {
  return std::string(what) + "/" + std::to_string(n);
}

void MakeDatabase(int64_t n) {
  std::mt19937 random(static_cast<uint32_t>(n));
  std::vector<CrcRecord>& records = g_records[n];
  records.resize(static_cast<size_t>(n));
  for (size_t i = 0; i < records.size(); ++i) {
    uint32_t crc = random();
    if (i > 0 && random() % 8 == 0) crc = records[random() % i].crc;
    records[i] = {crc, uint8_t(i), uint8_t(random() % 16 == 0 ? kCrcProvisional : 0)};
  }
  std::string& bytes = g_dbBytes[n];
  bytes.assign(kDbMagic, sizeof kDbMagic);
  bytes.resize(4 + records.size() * kCrcRecordSize);
  for (size_t i = 0; i < records.size(); ++i) {
    EncodeCrcRecord(records[i], reinterpret_cast<uint8_t*>(&bytes[4 + i * kCrcRecordSize]));
  }
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

// Runs `body` with standard output sent to /dev/null (the compile's screen).
template <typename Body>
int Quietly(Body body) {
  std::fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null, 1);
  close(null);
  int result = body();
  dup2(saved, 1);
  close(saved);
  return result;
}

// Times `run` once per iteration after `prepare` (not timed).
template <typename Prepare, typename Run>
void Measure(benchmark::State& state, const std::string& key, Prepare prepare, Run run) {
  double seconds = 0;
  double cpuSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    prepare();
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpuStart = std::clock();
    if (!run()) {
      state.SkipWithError("the run failed");
      return;
    }
    cpuSeconds += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    seconds += took.count();
  }
  g_seconds[key] = seconds / static_cast<double>(state.iterations());
  g_cpuSeconds[key] = cpuSeconds / static_cast<double>(state.iterations());
}

void CompileDatabase(benchmark::State& state) {
  int64_t n = state.range(0);
  Measure(
      state, Key("compile", n), [&] { WriteWhole(g_dbPath, g_dbBytes[n]); },
      [] { return Quietly([] { return Compile(g_benchConfig); }) == 0; });
}

// The exact Shell sort as the compile applies it: once for the memory sort,
// once per segment of the top four bits for the segment sort.
void ShellSortAlone(benchmark::State& state) {
  int64_t n = state.range(0);
  std::vector<std::vector<CrcRecord>> parts;
  std::vector<std::vector<CrcRecord>> work;
  std::vector<CrcRecord> kept;
  for (const CrcRecord& r : g_records[n]) {
    if ((r.flags & kCrcProvisional) == 0) kept.push_back(r);
  }
  if (n <= kSortSpaceRecords) {
    parts.push_back(kept);
  } else {
    parts.resize(16);
    for (const CrcRecord& r : kept) parts[r.crc >> 28].push_back(r);
  }
  Measure(
      state, Key("shell", n), [&] { work = parts; },
      [&] {
        for (auto& part : work) ShellSortRecords(part.data(), static_cast<uint32_t>(part.size()));
        return true;
      });
}

void StdSort(benchmark::State& state) {
  int64_t n = state.range(0);
  std::vector<CrcRecord> work;
  Measure(
      state, Key("std", n), [&] { work = g_records[n]; },
      [&] {
        std::sort(work.begin(), work.end(),
                  [](const CrcRecord& a, const CrcRecord& b) { return a.crc < b.crc; });
        return true;
      });
}

// Reading the database file and writing the same bytes to another file.
void ReadAndWrite(benchmark::State& state) {
  int64_t n = state.range(0);
  std::vector<char> buffer(g_dbBytes[n].size());
  std::string copy = std::string(g_dir) + "/copy";
  Measure(
      state, Key("io", n), [&] { WriteWhole(g_dbPath, g_dbBytes[n]); },
      [&] {
        int in = open(g_dbPath.c_str(), O_RDONLY | O_CLOEXEC);
        int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool ok = in >= 0 && out >= 0 &&
                  read(in, buffer.data(), buffer.size()) == static_cast<ssize_t>(buffer.size()) &&
                  write(out, buffer.data(), buffer.size()) == static_cast<ssize_t>(buffer.size());
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        return ok;
      });
}

void PrintTable(const char* title, std::map<std::string, double>& times) {
  auto ms = [&times](const char* what, int64_t n) {
    std::string key = Key(what, n);
    return times.count(key) ? times[key] * 1000 : 0.0;
  };
  std::printf("\nCompile (%s, ms per run)\n", title);
  std::printf("%9s %9s %11s %13s %10s %7s %12s\n", "records", "compile", "shell sort",
              "around sort", "std::sort", "ratio", "read+write");
  for (int64_t n : kSizes) {
    double compile = ms("compile", n), shell = ms("shell", n), sorted = ms("std", n);
    std::printf("%9lld %9.1f %11.1f %13.1f %10.1f %7.2f %12.1f\n", static_cast<long long>(n),
                compile, shell, compile - shell, sorted, sorted > 0 ? shell / sorted : 0.0,
                ms("io", n));
  }
}

void PrintSummary() {
  PrintTable("wall clock", g_seconds);
  PrintTable("CPU time", g_cpuSeconds);
  std::printf(
      "ratio: the exact Shell sort over std::sort (about 2.5 expected); aim: the time around the "
      "sort no more than the sort itself\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (mkdtemp(g_dir) == nullptr || chdir(g_dir) != 0) {
    std::fprintf(stderr, "cannot make the directory %s\n", g_dir);
    return 1;
  }
  g_dbPath = std::string(g_dir) + "/CRC.DB";
  snprintf(g_benchConfig.DUPE_DB, sizeof g_benchConfig.DUPE_DB, "CRC.DB");
  snprintf(g_benchConfig.DUPE_IDX, sizeof g_benchConfig.DUPE_IDX, "CRC.IDX");
  g_benchConfig.DISK_BUFFER = 16384;
  AllocateDiskBuffer(g_benchConfig.DISK_BUFFER);
  for (int64_t n : kSizes) {
    MakeDatabase(n);
    benchmark::RegisterBenchmark("compile", CompileDatabase)
        ->Arg(n)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("shell_sort_alone", ShellSortAlone)
        ->Arg(n)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("reference_std_sort", StdSort)
        ->Arg(n)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("reference_read_write", ReadAndWrite)
        ->Arg(n)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  benchmark::Shutdown();
  for (const char* name : {"CRC.DB", "CRC.IDX", "KAVSORT.BAK", "copy"}) unlink(name);
  if (chdir("/") == 0) rmdir(g_dir);
  return 0;
}
