// A recording of any size up to RecordMaxMiB, made and replayed in the
// 32-bit process a host is, to show that the replay's memory does not grow
// with the file. The file is generated here, never committed:
//
//   large_recording_bench.exe --make MIB FILE   writes FILE: one register
//       changing every call, 10 ms apart, the example model's ranges and
//       status record, with the bridge's own recorder and writer (key
//       images included), until the file holds MIB MiB
//   large_recording_bench.exe --replay FILE CLOCK   the bridge beside this
//       program replays FILE (ReplayClock=CLOCK, Calls or Time): entry 21,
//       then entry 36 once per recorded call and 10 past the end (Calls),
//       or for one second (Time), checking the register's value each call
//
// Each prints one line of key=value figures: seconds taken, the calls, the
// calls whose image was wrong (Calls), and the process's peak private
// bytes and peak working set.
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "block_entries.h"
#include "image_recorder.h"
#include "plc_image.h"
#include "record_queue.h"
#include "recording_reader.h"
#include "recording_source.h"
#include "recording_writer.h"

namespace {

namespace mb = ostrel::bridge;
using BeginRunFn = std::uint16_t(__stdcall*)();
using ImageFn = const std::uint8_t*(__stdcall*)();

constexpr std::uint64_t kBytesPerMiB = 1u << 20;
constexpr std::uint64_t kMicrosPerCall = 10000;  // CycleMs=10
constexpr std::size_t kQueueBytes = 16u << 20;
constexpr std::uint64_t kCallsPerPump = 1024;
constexpr std::uint32_t kStatusOffset = 1000;
constexpr double kMiB = 1048576.0;
// The example model's ini (bench/win32/recording_cost_bench.cpp's), as the header keeps it.
constexpr const char* kPlcSections =
    "[PLC1]\r\nHost=127.0.0.1\r\nPort=1502\r\nCycleMs=10\r\nStatusOffset=1000\r\n"
    "[Area1]\r\nTable=Holding\r\nFirst=0\r\nCount=16\r\nImageOffset=0\r\n"
    "[Area2]\r\nTable=Input\r\nFirst=0\r\nCount=10\r\nImageOffset=186\r\n"
    "[Area3]\r\nTable=Coils\r\nFirst=0\r\nCount=8\r\nImageOffset=300\r\n";

int Fail(const char* what) {
  std::fprintf(stderr, "large_recording_bench: %s\n", what);
  return 1;
}

double Seconds(LONGLONG from, LONGLONG to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to - from) / static_cast<double>(frequency.QuadPart);
}

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

std::string PeakMemory() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  char text[96];
  std::snprintf(text, sizeof text, "peak_private_mib=%.1f peak_working_set_mib=%.1f",
                static_cast<double>(counters.PeakPagefileUsage) / kMiB,
                static_cast<double>(counters.PeakWorkingSetSize) / kMiB);
  return text;
}

// The register of call k: its low 16 bits, high byte first, as Modbus has it.
void PutRegister(std::uint8_t* image, std::uint64_t call) {
  image[0] = static_cast<std::uint8_t>(call >> 8);
  image[1] = static_cast<std::uint8_t>(call);
}

bool RegisterIs(const std::uint8_t* image, std::uint64_t call) {
  return image[0] == static_cast<std::uint8_t>(call >> 8) && image[1] == static_cast<std::uint8_t>(call);
}

class StdioFile final : public mb::RecordingFile {
 public:
  explicit StdioFile(std::FILE* file) : file_(file) {}
  bool Write(const std::uint8_t* bytes, std::size_t size) override {
    return std::fwrite(bytes, 1, size, file_) == size;
  }

 private:
  std::FILE* file_;
};

int Make(std::uint64_t mib, const char* path) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return Fail("cannot create the file");
  StdioFile file(out);
  const std::vector<mb::ByteRange> ranges =
      mb::NormalizeRanges({{0, 32}, {186, 20}, {300, 1}, {kStatusOffset, 16}}, ostrel::kPlcImageSize);
  auto queue = std::make_unique<mb::RecordQueue>(kQueueBytes);
  mb::ImageRecorder recorder(*queue, ranges, ostrel::kPlcImageSize);
  const std::uint64_t limit = mib * kBytesPerMiB;
  mb::RecordingWriter writer(*queue, file, limit);
  mb::RecordingHeader header;
  header.ImageSize = ostrel::kPlcImageSize;
  header.Began = "2026-12-25 00:00:00 UTC";
  header.Ranges = ranges;
  header.IniText = std::string("[Bridge]\r\nRecord=large.rec\r\n") + kPlcSections;
  std::vector<std::string> notes;
  if (!writer.Begin(header, notes)) return Fail("cannot write the header");
  std::vector<std::uint8_t> image(ostrel::kPlcImageSize, 0);
  const LONGLONG start = Now();
  std::uint64_t call = 0;
  while (!writer.Ended()) {
    ++call;
    PutRegister(image.data(), call);
    std::uint8_t* status = image.data() + kStatusOffset;
    status[3] = static_cast<std::uint8_t>(call % 7);  // data age, ms
    status[4] = static_cast<std::uint8_t>((call >> 8) & 0x7F);  // cycles
    status[5] = static_cast<std::uint8_t>(call);
    recorder.Record(call, (call - 1) * kMicrosPerCall, image.data());
    if (call % kCallsPerPump == 0) writer.Pump(notes);
  }
  std::fclose(out);
  const mb::RecordingTotals& totals = writer.Totals();
  // The calls the file holds (those queued after the limit was reached are not in it).
  mb::FileSource source;
  if (!source.Open(path)) return Fail("cannot read the file back");
  const mb::Recording recording = mb::ReadRecording(source);
  std::printf("made=%s mib=%llu seconds=%.1f calls=%llu images=%llu key_images=%llu dropped=%llu bytes=%llu "
              "hours_recorded=%.1f\n",
              path, static_cast<unsigned long long>(mib), Seconds(start, Now()),
              static_cast<unsigned long long>(recording.LastCall()), static_cast<unsigned long long>(totals.Images),
              static_cast<unsigned long long>(totals.KeyImages), static_cast<unsigned long long>(totals.DroppedImages),
              static_cast<unsigned long long>(totals.FileBytes),
              static_cast<double>(recording.LastMicros()) / 3.6e9);
  return 0;
}

void WriteSettings(const char* path, const std::string& clock) {
  const std::string file = bench::BesideThisProgram("OSL_S7AG.ini");
  const std::string text = std::string("[Bridge]\r\nLogFile=large.log\r\nMode=Replay\r\nReplayFile=") + path +
                           "\r\nReplayClock=" + clock + "\r\n" + kPlcSections;
  const HANDLE out = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(out);
}

int Replay(const char* path, const std::string& clock, std::uint64_t calls) {
  WriteSettings(path, clock);
  const HMODULE plc = LoadLibraryA(bench::BesideThisProgram("OSL_S7AG.DLL").c_str());
  if (plc == nullptr) return Fail("the bridge does not load");
  const auto beginRun = reinterpret_cast<BeginRunFn>(reinterpret_cast<void*>(GetProcAddress(plc, MAKEINTRESOURCEA(21))));
  const auto image = reinterpret_cast<ImageFn>(reinterpret_cast<void*>(GetProcAddress(plc, MAKEINTRESOURCEA(36))));
  if (beginRun == nullptr || image == nullptr) {
    FreeLibrary(plc);
    return Fail("the bridge lacks entry 21 or 36");
  }
  const LONGLONG begin = Now();
  if (beginRun() != 1) {
    FreeLibrary(plc);
    return Fail("entry 21 refused the recording (see large.log)");
  }
  const LONGLONG replay = Now();
  std::uint64_t wrong = 0, call = 0;
  if (clock == "Calls") {
    for (call = 1; call <= calls + 10; ++call) {
      const std::uint8_t* handed = image();
      if (!RegisterIs(handed, call <= calls ? call : calls)) ++wrong;
    }
    --call;
  } else {
    // A second of the Time clock: the image of the moment, so the register
    // counts about 100 calls a second.
    while (Seconds(replay, Now()) < 1.0) {
      image();
      ++call;
    }
  }
  const LONGLONG end = Now();
  const std::uint8_t* last = image();
  std::printf("replay=%s clock=%s entry21_seconds=%.2f entry36_seconds=%.2f calls=%llu wrong=%llu "
              "last_register=%u %s\n",
              path, clock.c_str(), Seconds(begin, replay), Seconds(replay, end), static_cast<unsigned long long>(call),
              static_cast<unsigned long long>(wrong), static_cast<unsigned>(last[0] << 8 | last[1]),
              PeakMemory().c_str());
  FreeLibrary(plc);
  return wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--make" && argc == 4) return Make(std::strtoull(argv[2], nullptr, 10), argv[3]);
  if (mode == "--replay" && argc >= 4)
    return Replay(argv[2], argv[3], argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0);
  return Fail("usage: --make MIB FILE | --replay FILE Calls|Time [CALLS]");
}
