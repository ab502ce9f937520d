/*
 * Reads files with plain read() in fixed-size pieces: one pass from offset 0 fills the page cache,
 * and the other reads a whole path and returns its byte count.
 */
#include "bench/benchutil.h"

#include <fcntl.h>
#include <unistd.h>

namespace benchutil {

void WarmPageCache(int fd) {
  if (lseek(fd, 0, SEEK_SET) != 0) return;
  std::vector<char> buffer(size_t{1} << 20);
  while (read(fd, buffer.data(), buffer.size()) > 0) {
  }
}

ssize_t ReadWholeFile(const char* path, std::vector<char>& buffer) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t total = 0;
  ssize_t got;
  while ((got = read(fd, buffer.data(), buffer.size())) > 0) total += got;
  close(fd);
  benchmark::DoNotOptimize(buffer.data());
  return total;
}

}  // namespace benchutil
