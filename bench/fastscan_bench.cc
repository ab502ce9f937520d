// Throughput of the fast-mode directory scans over page-cached archives of
// 1 GiB (KAV_FASTSCAN_MIB sets another size), beside a plain read() loop
// over the same file with the scans' window size doing no work:
//  - a ZIP of 1 MiB stored members (random data, so a "P" every 256 bytes
//    on average) with its central directory at the end: the whole file is
//    searched for central directory signatures;
//  - an ARJ of 1 MiB members: the walk jumps from header to header;
//  - an ARJ of 4 KiB members: a header in every few pages, so every page is
//    read.
// Each file's entries are counted and dated as fast mode does (no lookups:
// LookupCrc has its own benchmark). A summary with the ratios to the read()
// loop is printed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "crcdb/crcdb.h"
#include "crcdb/headerscan.h"

namespace {

constexpr size_t kWindow = 128 * 1024;  // the header walk's read size

size_t g_size = size_t{1} << 30;
struct Archive {
  const char* what;
  char path[64];
  size_t memberSize;
  bool zip;
  int entries;  // as written
};
Archive g_archives[] = {
    {"ZIP, 1 MiB members", "/tmp/kavscan_zip_XXXXXX", size_t{1} << 20, true, 0},
    {"ARJ, 1 MiB members", "/tmp/kavscan_arj_XXXXXX", size_t{1} << 20, false, 0},
    {"ARJ, 4 KiB members", "/tmp/kavscan_arjs_XXXXXX", size_t{4} << 10, false, 0},
};
std::map<std::string, double> g_rate;  // bytes a second over CPU time

std::string Le16(uint16_t v) {
  return {char(v), char(v >> 8)};
}
std::string Le32(uint32_t v) {
  return Le16(uint16_t(v)) + Le16(uint16_t(v >> 16));
}

// Writes members of random data up to the file size, each behind a header
// carrying a date and a CRC-32 (ZIP: local header, with the central
// directory at the end; ARJ: file header behind a main header of 34 bytes),
// then reads the file once so that every benchmark reads the page cache.
bool MakeArchive(Archive& a) {
  int fd = mkstemp(a.path);
  if (fd < 0) return false;
  std::mt19937_64 random(a.memberSize);
  std::string data(a.memberSize, '\0');
  std::string central;
  std::string out = a.zip ? "" : "\x60\xEA" + Le16(30) + std::string(30, 'm');
  size_t written = 0;
  bool ok = true;
  auto flush = [&] {
    ok = ok && write(fd, out.data(), out.size()) == ssize_t(out.size());
    written += out.size();
    out.clear();
  };
  for (uint32_t n = 0; ok && written + out.size() + a.memberSize < g_size; ++n) {
    for (size_t i = 0; i < data.size(); i += 8) {
      uint64_t word = random();
      memcpy(&data[i], &word, std::min<size_t>(8, data.size() - i));
    }
    uint16_t date = uint16_t(0x1C00 + n % 300);
    uint32_t offset = uint32_t(written + out.size());
    if (a.zip) {
      std::string name = "M" + std::to_string(n);
      out += std::string("PK\x03\x04", 4) + std::string(6, '\0') + Le16(0) + Le16(date) + Le32(n) +
             Le32(uint32_t(data.size())) + Le32(uint32_t(data.size())) +
             Le16(uint16_t(name.size())) + Le16(0) + name;
      central += std::string("PK\x01\x02", 4) + std::string(10, '\0') + Le16(date) + Le32(n) +
                 std::string(8, '\0') + Le16(uint16_t(name.size())) + std::string(12, '\0') +
                 Le32(offset) + name;
    } else {
      std::string basic(30, '\0');
      basic.replace(8, 16,
                    Le16(0) + Le16(date) + Le32(uint32_t(data.size())) +
                        Le32(uint32_t(data.size())) + Le32(n));
      out += "\x60\xEA" + Le16(30) + basic + Le32(0) + Le16(0);
    }
    out += data;
    a.entries++;
    if (out.size() >= (size_t{8} << 20)) flush();
  }
  out += a.zip ? central + "PK\x05\x06" + std::string(18, '\0') : "\x60\xEA" + Le16(0);
  flush();
  if (ok) benchutil::WarmPageCache(fd);
  close(fd);
  return ok;
}

struct Count {
  int files;
  uint16_t newest;
};

int CountEntry(const HeaderEntry& entry, void* context) {
  Count* c = static_cast<Count*>(context);
  c->files++;
  if (int16_t(entry.date) > int16_t(c->newest)) c->newest = entry.date;
  return 0;
}

template <typename Pass>
void Measure(benchmark::State& state, const std::string& key, Pass pass) {
  double rate =
      benchutil::MeasureCpuRate(state, g_size, "the archive could not be read as written", pass);
  if (rate > 0) g_rate[key] = rate;
}

void ReadLoop(benchmark::State& state, Archive* a) {
  std::vector<char> buffer(kWindow);
  Measure(state, std::string("read ") + a->what,
          [&] { return benchutil::ReadWholeFile(a->path, buffer) >= 0; });
}

void Scan(benchmark::State& state, Archive* a) {
  Measure(state, std::string("scan ") + a->what, [&] {
    Count count = {0, 0};
    int r = a->zip ? WalkArchiveHeaders(a->path, ScanZipWindow, kZipScanStart, CountEntry, &count)
                   : WalkArchiveHeaders(a->path, ScanArjWindow, kArjScanStart, CountEntry, &count);
    // A ZIP's stored data holds a stray "PK" 1 2 now and then; an ARJ's
    // walk never looks into the data.
    return r == 0 && (a->zip ? count.files >= a->entries : count.files == a->entries);
  });
}

void PrintSummary() {
  std::printf("\nFast-mode scans over %zu MiB archives (page cache, rates over CPU time)\n",
              g_size >> 20);
  std::printf("%-22s %12s %12s %7s\n", "archive", "read() GB/s", "scan GB/s", "ratio");
  for (const Archive& a : g_archives) {
    double read = g_rate[std::string("read ") + a.what] / 1e9;
    double scan = g_rate[std::string("scan ") + a.what] / 1e9;
    std::printf("%-22s %12.2f %12.2f %7.2f\n", a.what, read, scan, read > 0 ? scan / read : 0.0);
  }
  std::printf("aim: every scan at least 0.6 of read()\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (const char* mib = std::getenv("KAV_FASTSCAN_MIB")) g_size = size_t(std::atol(mib)) << 20;
  int status = 0;
  for (Archive& a : g_archives) {
    if (!MakeArchive(a)) {
      std::fprintf(stderr, "cannot make %s\n", a.path);
      status = 1;
    }
  }
  if (status == 0) {
    for (Archive& a : g_archives) {
      benchmark::RegisterBenchmark((std::string("read_loop/") + a.what).c_str(), ReadLoop, &a)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((std::string("scan/") + a.what).c_str(), Scan, &a)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
  }
  benchmark::Shutdown();
  for (Archive& a : g_archives) unlink(a.path);
  return status;
}
