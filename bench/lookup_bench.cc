// LookupCrc against a database of 1,000,000 sorted records and an unsorted
// tail of 100,000, with 10,000 lookups of which half are hits (a quarter in
// the sorted part, a quarter in the tail). Measured: the record-by-record
// scan that the lookup rule describes; a run of one lookup (start-up's
// opening plus the lookup) with the scan and with LookupCrc; a whole run of
// 10,000 lookups including everything LookupCrc builds on the way; the same
// with every miss noted in the temporary CRC file; and lookups once
// everything is built. Every answer is checked against the stored values
// first. A summary with the reference figures is printed at the end.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crcdb/crcdb.h"
#include "crcdb/crcsearch.h"
#include "foundation/config.h"
#include "foundation/dos.h"
#include "foundation/frame.h"
#include "tester/lookup.h"
#include "tester/tester.h"

// The configuration the harness hands to the code under test.
static Config g_benchConfig;
static Session g_benchSession;

namespace {

constexpr size_t kSorted = 1000000;
constexpr size_t kTail = 100000;
constexpr size_t kLookups = 10000;

char g_dir[] = "/tmp/kavlookup.XXXXXX";
std::vector<uint32_t> g_queries;
std::vector<int> g_expected;
std::map<std::string, double> g_perSecond;  // lookups (or runs) a second, by name

bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  int h = DosOpen(path.c_str(), kDosCreate, kDenyNone);
  if (h < 0) return false;
  bool ok = DosWrite(h, bytes.data(), bytes.size()) == long(bytes.size());
  return DosClose(h) == 0 && ok;
}

// Writes the database and chooses the queries.
bool MakeDatabase() {
  if (mkdtemp(g_dir) == nullptr) return false;
  std::mt19937 random(1992);
  std::vector<uint32_t> sorted;
  while (sorted.size() < kSorted) {
    for (size_t i = sorted.size(); i < kSorted + kSorted / 50; ++i) sorted.push_back(random());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  }
  sorted.resize(kSorted);
  std::vector<uint32_t> tail(kTail);
  for (uint32_t& c : tail) c = random();

  std::vector<uint8_t> db(kDbMagic, kDbMagic + 4);
  CrcIndex index;
  for (uint32_t& e : index.entry) e = 0;
  uint8_t record[kCrcRecordSize];
  for (size_t i = 0; i < kSorted; ++i) {
    if (index.entry[sorted[i] >> 24] == 0) index.entry[sorted[i] >> 24] = uint32_t(db.size());
    EncodeCrcRecord({sorted[i], 10, 0}, record);
    db.insert(db.end(), record, record + kCrcRecordSize);
  }
  for (int b = 0; b < kIndexEntries; ++b) {
    if (index.entry[b] == 0) index.entry[b] = b == 0 ? 4 : index.entry[b - 1];
  }
  index.tailOffset = uint32_t(db.size());
  for (uint32_t c : tail) {
    EncodeCrcRecord({c, 11, kCrcProvisional}, record);
    db.insert(db.end(), record, record + kCrcRecordSize);
  }
  std::vector<uint8_t> idx(kIndexFileSize);
  EncodeIndexFile(index, 0, idx.data());
  std::string dir = g_dir;
  if (!WriteAll(dir + "/CRC.DB", db) || !WriteAll(dir + "/CRC.IDX", idx)) return false;

  std::vector<uint32_t> all = sorted;
  all.insert(all.end(), tail.begin(), tail.end());
  std::sort(all.begin(), all.end());
  for (size_t i = 0; i < kLookups; ++i) {
    uint32_t q;
    int found = 1;
    if (i % 4 == 0) {
      q = sorted[random() % kSorted];
    } else if (i % 4 == 1) {
      q = tail[random() % kTail];
    } else {
      do q = random();
      while (std::binary_search(all.begin(), all.end(), q));
      found = 0;
    }
    g_queries.push_back(q);
    g_expected.push_back(found);
  }

  g_benchConfig = Config();
  g_benchConfig.DUPE_CHK = 1;
  snprintf(g_benchConfig.DUPE_DB, sizeof g_benchConfig.DUPE_DB, "%s/CRC.DB", g_dir);
  snprintf(g_benchConfig.DUPE_IDX, sizeof g_benchConfig.DUPE_IDX, "%s/CRC.IDX", g_dir);
  g_benchSession.StartDirectory = std::string(g_dir) + "/";
  g_benchConfig.lockingAvailable = 1;
  return true;
}

// LookupCrc gives every expected answer, and so does the scan for a sample.
bool AnswersAgree() {
  if (OpenCrcDatabase(g_benchConfig, g_benchSession) != 0) return false;
  for (size_t i = 0; i < kLookups; ++i) {
    if (LookupCrc(g_queries[i]) != g_expected[i]) return false;
  }
  for (size_t i = 0; i < 200; ++i) {
    if (CrcSearchScan(g_queries[i]) != g_expected[i]) return false;
  }
  CloseCrcDatabase();
  return true;
}

// Runs `body` per iteration; records `perIteration` units a second. Rates
// are taken over the process's CPU time (which includes the kernel's work in
// read() and fstat()), so that other work on a shared machine does not
// distort them.
template <typename Body>
void Measure(benchmark::State& state, const std::string& name, double perIteration, Body body) {
  double seconds = 0;
  for (auto _ : state) {
    std::clock_t start = std::clock();
    body();
    seconds += double(std::clock() - start) / CLOCKS_PER_SEC;
  }
  state.SetItemsProcessed(int64_t(double(state.iterations()) * perIteration));
  if (seconds > 0) g_perSecond[name] = double(state.iterations()) * perIteration / seconds;
}

void Scan(benchmark::State& state) {
  OpenCrcDatabase(g_benchConfig, g_benchSession);
  size_t i = 0;
  Measure(state, "scan", 100, [&] {
    for (int n = 0; n < 100; ++n)
      benchmark::DoNotOptimize(CrcSearchScan(g_queries[i++ % kLookups]));
  });
  CloseCrcDatabase();
}

void OneLookupRunScan(benchmark::State& state) {
  size_t i = 0;
  Measure(state, "one lookup run, scan", 1, [&] {
    OpenCrcDatabase(g_benchConfig, g_benchSession);
    benchmark::DoNotOptimize(CrcSearchScan(g_queries[i++ % kLookups]));
    CloseCrcDatabase();
  });
}

void OneLookupRun(benchmark::State& state) {
  size_t i = 0;
  Measure(state, "one lookup run, LookupCrc", 1, [&] {
    OpenCrcDatabase(g_benchConfig, g_benchSession);
    benchmark::DoNotOptimize(LookupCrc(g_queries[i++ % kLookups]));
    CloseCrcDatabase();
  });
}

void WholeRun(benchmark::State& state) {
  Measure(state, "run of 10,000 lookups", kLookups, [&] {
    OpenCrcDatabase(g_benchConfig, g_benchSession);
    for (uint32_t q : g_queries) benchmark::DoNotOptimize(LookupCrc(q));
    CloseCrcDatabase();
  });
}

void WholeRunNoted(benchmark::State& state) {
  Measure(state, "run of 10,000 lookups, misses noted", kLookups, [&] {
    OpenCrcDatabase(g_benchConfig, g_benchSession);
    CreateTempCrcFile(TesterRun{g_benchConfig, g_benchSession, 1, false});
    for (uint32_t q : g_queries) benchmark::DoNotOptimize(LookupCrc(q));
    UpdateCrcDatabase(g_benchConfig, false);
    CloseCrcDatabase();
  });
}

void Built(benchmark::State& state) {
  OpenCrcDatabase(g_benchConfig, g_benchSession);
  for (uint32_t q : g_queries) LookupCrc(q);
  Measure(state, "lookups once built", kLookups, [&] {
    for (uint32_t q : g_queries) benchmark::DoNotOptimize(LookupCrc(q));
  });
  CloseCrcDatabase();
}

void PrintSummary() {
  auto rate = [](const char* name) { return g_perSecond.count(name) ? g_perSecond[name] : 0.0; };
  std::printf("\nLookupCrc: %zu sorted records, %zu in the tail, %zu lookups (half hits)\n",
              kSorted, kTail, kLookups);
  std::printf("  %-44s %14.0f lookups/s   (reference: under 1,000 reading record by record)\n",
              "scan, reading 2048 records a time", rate("scan"));
  std::printf("  %-44s %14.0f lookups/s   (aim: at least 1,000,000; references: mapped\n",
              "run of 10,000 lookups, all built on the way", rate("run of 10,000 lookups"));
  std::printf("  %-44s %14s              file and bisection about 45,000, tail hash set\n", "", "");
  std::printf("  %-44s %14s              over 5,000,000)\n", "", "");
  std::printf("  %-44s %14.0f lookups/s\n", "the same, every miss noted",
              rate("run of 10,000 lookups, misses noted"));
  std::printf("  %-44s %14.0f lookups/s\n", "lookups once built", rate("lookups once built"));
  double scanRun = rate("one lookup run, scan"), fastRun = rate("one lookup run, LookupCrc");
  std::printf(
      "  run of one lookup: scan %.0f us, LookupCrc %.0f us   (aim: as cheap as the scan)\n",
      scanRun > 0 ? 1e6 / scanRun : 0.0, fastRun > 0 ? 1e6 / fastRun : 0.0);
}

void RemoveDatabase() {
  std::string dir = g_dir;
  DosDeleteFile((dir + "/CRC.DB").c_str());
  DosDeleteFile((dir + "/CRC.IDX").c_str());
  DosRemoveDirectory(g_dir);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int status = 0;
  if (!MakeDatabase()) {
    std::fprintf(stderr, "cannot make the database in %s\n", g_dir);
    status = 1;
  } else if (!AnswersAgree()) {
    std::fprintf(stderr, "LookupCrc does not give the stored values' answers\n");
    status = 1;
  } else {
    benchmark::RegisterBenchmark("scan", Scan)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("one_lookup_run/scan", OneLookupRunScan);
    benchmark::RegisterBenchmark("one_lookup_run/LookupCrc", OneLookupRun);
    benchmark::RegisterBenchmark("run_10000_lookups", WholeRun)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("run_10000_lookups/noted", WholeRunNoted)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("lookups_once_built", Built)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
  }
  benchmark::Shutdown();
  RemoveDatabase();
  return status;
}
