// The configuration reader over any file: the input is the configuration
// file itself. It is read twice, once as it stands and once with a read of
// the platform layer failing part-way, and each time the record must come
// out whole: counts within their capacities, every text terminated inside
// its field, and a success only with a primary archiver and a DISK_BUFFER
// that the programs can allocate.
#include <cstring>

#include "foundation/config.h"
#include "fuzz/fuzzutil.h"

// The configuration the harness hands to the code under test.
static Config g_harnessConfig;

namespace {

bool Terminated(const char* field, size_t size) {
  return strnlen(field, size) < size;
}

void CheckCommand(const CommandTemplate& c) {
  fuzz::Check(c.argCount >= 0 && c.argCount <= kMaxArgWords, "command word count");
  fuzz::Check(Terminated(c.text, sizeof c.text), "command text terminated");
  fuzz::Check(Terminated(c.program, sizeof c.program), "program word terminated");
  for (const char* arg : c.args) fuzz::Check(Terminated(arg, sizeof c.args[0]), "argument word");
}

void CheckExtension(const char* ext) {
  fuzz::Check(Terminated(ext, 4), "extension terminated");
  for (const char* p = ext; *p != '\0'; ++p) {
    fuzz::Check(!(*p >= 'a' && *p <= 'z'), "extension in upper case");
  }
}

void CheckRecord(int16_t result) {
  const Config& c = g_harnessConfig;
  fuzz::Check(result == 0 || (result >= 200 && result <= 206), "result code");
  fuzz::Check(c.archiverCount >= 0 && c.archiverCount <= kMaxArchivers, "archiver count");
  fuzz::Check(c.uploadDirCount >= 0 && c.uploadDirCount <= kMaxUploadDirs, "UL_DIR count");
  fuzz::Check(c.fileCheckerCount >= 0 && c.fileCheckerCount <= kMaxCheckers, "checker count");
  fuzz::Check(c.gifCheckerCount >= 0 && c.gifCheckerCount <= kMaxCheckers, "GIF checker count");
  fuzz::Check(c.procExtCount >= 0 && c.procExtCount <= kMaxProcExt, "PROC_EXT count");
  fuzz::Check(c.infoPieceCount >= 0 && c.infoPieceCount <= kMaxInfoPieces, "INFO piece count");
  fuzz::Check(c.primaryArchiver >= 0 && c.primaryArchiver <= c.archiverCount, "primary archiver");
  for (const char* text : {c.LOG_FILE, c.WORK_DIR, c.ADS_DB, c.DUPE_DB, c.DUPE_IDX}) {
    fuzz::Check(Terminated(text, kTextLen + 1), "text value terminated");
  }
  fuzz::Check(Terminated(c.INFO_FORMAT, sizeof c.INFO_FORMAT), "INFO_FORMAT terminated");
  for (const char* piece : c.infoPieces) {
    fuzz::Check(Terminated(piece, sizeof c.infoPieces[0]), "INFO piece terminated");
  }
  for (const UploadDirEntry& u : c.UL_DIR) {
    for (const char* text : {u.SOURCE_PATH, u.SOURCE_LIST, u.DEST_PATH, u.DEST_LIST}) {
      fuzz::Check(Terminated(text, kTextLen + 1), "UL_DIR text terminated");
    }
  }
  for (const CheckerEntry& e : c.FILE_CHECKER) CheckCommand(e.CHK_CMD);
  for (const CheckerEntry& e : c.GIF_CHECKER) CheckCommand(e.CHK_CMD);
  for (const ArchiverEntry& a : c.ARCHIVER) {
    CheckExtension(a.ARC_EXT);
    CheckCommand(a.ARC_PACK);
    CheckCommand(a.ARC_UNPACK);
    CheckCommand(a.ARC_TEST);
    fuzz::Check(a.knownSignature == 0 || a.knownSignature == 1, "knownSignature flag");
  }
  for (const char* ext : c.PROC_EXT) CheckExtension(ext);
  if (result == 0) {
    fuzz::Check(c.primaryArchiver >= 1, "success without a primary archiver");
    fuzz::Check(c.DISK_BUFFER >= 2048 && c.DISK_BUFFER <= 16384, "success with a bad DISK_BUFFER");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::ScratchPath("KAV.CFG");
  fuzz::WriteFile(path, data, size);

  int16_t result = ReadConfig(path.c_str(), &g_harnessConfig);
  CheckRecord(result);
  fuzz::Check(!fuzz::StillOpen(path), "configuration file left open");

  // The file is read in blocks of 512 bytes; one of the first three reads
  // fails.
  fuzz::FailNthRead(1 + unsigned(size % 3));
  result = ReadConfig(path.c_str(), &g_harnessConfig);
  fuzz::StopReadFailures();
  CheckRecord(result);
  fuzz::Check(!fuzz::StillOpen(path), "configuration file left open after a read error");
  return 0;
}
