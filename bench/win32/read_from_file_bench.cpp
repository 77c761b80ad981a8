// Times ReadFromFile through the real OstrelIn.dll on a disk file: one
// block's section of fifty typical lines, read back from the file's start,
// against one _lread of the same bytes, round for round in turn, measured
// with the performance counter.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "block_entries.h"
#include "block_record.h"
#include "typical_lines.h"
#include "user_data.h"

namespace {

using namespace bench;
using FileFn = void(__stdcall*)(std::uint32_t, void*);

constexpr int kReadsPerRound = 2000;
constexpr int kRounds = 7;

int Fail(const char* what) {
  std::fprintf(stderr, "read_from_file_bench: %s\n", what);
  return 1;
}

std::string TemporaryPath() {
  char folder[MAX_PATH];
  char name[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  GetTempFileNameA(folder, "rff", 0, name);
  return name;
}

int Measure(HMODULE block, const std::string& path) {
  const auto init = Entry<BlockFn>(block, "InitUserDLL");
  const auto dispose = Entry<BlockFn>(block, "DisposeUserDLL");
  const auto write = Entry<FileFn>(block, "WriteToFile");
  const auto read = Entry<FileFn>(block, "ReadFromFile");
  if (!init || !dispose || !write || !read) return Fail("an entry point is missing");

  std::vector<unsigned char> record(kHostRecordSize, 0);
  init(record.data());
  auto* user = reinterpret_cast<ostrel::TUserData*>(
      static_cast<std::uintptr_t>(ostrel::ReadRecordField(record.data(), ostrel::block_record::kUserDataOffset)));
  if (user == nullptr) return Fail("no instance");
  // Set in place, as in simulate_dll_bench: one toolchain, one heap.
  const std::vector<std::string> lines = ostrel_bench::TypicalLines();
  for (std::size_t k = 0; k < lines.size(); ++k) user->Addresses[k] = lines[k];
  user->Count = static_cast<std::int32_t>(lines.size());

  // The section, and the next block's behind it, as a saved model has them.
  const HFILE file = _lcreat(path.c_str(), 0);
  if (file == HFILE_ERROR) return Fail("no temporary file");
  write(static_cast<std::uint32_t>(file), record.data());
  const LONG sectionSize = _llseek(file, 0, FILE_CURRENT);
  _lwrite(file, "1\r\nNEXT\r\n", 9);

  std::vector<char> buffer(static_cast<std::size_t>(sectionSize));
  const auto readSection = [&] {
    _llseek(file, 0, FILE_BEGIN);
    read(static_cast<std::uint32_t>(file), record.data());
  };
  const auto readOnce = [&] {
    _llseek(file, 0, FILE_BEGIN);
    _lread(file, buffer.data(), static_cast<UINT>(buffer.size()));
  };
  readSection();
  if (_llseek(file, 0, FILE_CURRENT) != sectionSize || user->Count != static_cast<std::int32_t>(lines.size()))
    return Fail("ReadFromFile did not read the section back");

  std::vector<double> sectionUs, onceUs;
  for (int round = 0; round < kRounds; ++round) {
    sectionUs.push_back(SecondsPerCall(kReadsPerRound, readSection) * 1e6);
    onceUs.push_back(SecondsPerCall(kReadsPerRound, readOnce) * 1e6);
  }
  _lclose(file);
  dispose(record.data());

  std::sort(sectionUs.begin(), sectionUs.end());
  std::sort(onceUs.begin(), onceUs.end());
  const double medianSection = sectionUs[kRounds / 2], medianOnce = onceUs[kRounds / 2];
  std::printf("ReadFromFile under Wine, %d lines (%ld bytes), %d rounds of %d: median %.2f us, best %.2f us\n",
              static_cast<int>(lines.size()), static_cast<long>(sectionSize), kRounds, kReadsPerRound, medianSection,
              sectionUs[0]);
  std::printf("one _lread of the same bytes: median %.2f us, best %.2f us\n", medianOnce, onceUs[0]);
  std::printf("ReadFromFile / one read: %.1f (medians), %.1f (bests)\n", medianSection / medianOnce,
              sectionUs[0] / onceUs[0]);
  return 0;
}

}  // namespace

int main() {
  const HMODULE block = LoadLibraryA(BesideThisProgram("OstrelIn.dll").c_str());
  if (block == nullptr) return Fail("OstrelIn.dll does not load");
  const std::string path = TemporaryPath();
  const int rc = Measure(block, path);
  DeleteFileA(path.c_str());
  FreeLibrary(block);
  return rc;
}
