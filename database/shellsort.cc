#include "database/shellsort.h"

void ShellSortRecords(CrcRecord* records, uint32_t n) {
  uint32_t gap = 1;
  while (gap < n) gap = 2 * gap + 1;
  for (gap /= 2; gap != 0; gap /= 2) {
    for (uint32_t j = gap; j < n; ++j) {
      uint32_t i = j - gap;
      // ">=": equal values are exchanged too; the survivor of a run of equal
      // values depends on it.
      while (records[i].crc >= records[i + gap].crc) {
        CrcRecord held = records[i];
        records[i] = records[i + gap];
        records[i + gap] = held;
        if (i < gap) break;
        i -= gap;
      }
    }
  }
}
