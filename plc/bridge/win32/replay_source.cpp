#include "replay_source.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "plc_image.h"
#include "recording_reader.h"
#include "replay_cursor.h"

namespace ostrel::bridge {

namespace {

constexpr double kMicrosPerSecond = 1e6;

std::unique_ptr<Recording> gRecording;
std::unique_ptr<ReplayCursor> gCursor;
ReplayClock gClock = ReplayClock::Calls;
std::string gPath;
std::uint64_t gCall = 0;
LONGLONG gFirstCount = 0;
double gMicrosPerCount = 0;
// What entry 36 hands out when there is nothing to replay.
std::uint8_t gEmpty[kPlcImageSize] = {};

// The whole file, or false with why.
bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& why) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    why = "cannot open it (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  bool ok = high == 0 && low != INVALID_FILE_SIZE;
  if (!ok) why = "too large to read";
  try {
    if (ok) bytes.resize(low);
  } catch (const std::bad_alloc&) {
    ok = false;
    why = "too large to hold in memory (" + std::to_string(low) + " bytes)";
  }
  DWORD read = 0;
  if (ok && low > 0 && (!ReadFile(file, bytes.data(), low, &read, nullptr) || read != low)) {
    ok = false;
    why = "cannot read it";
  }
  CloseHandle(file);
  return ok;
}

std::string Seconds(std::uint64_t micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(micros) / kMicrosPerSecond);
  return text;
}

}  // namespace

bool Replaying() noexcept { return gCursor != nullptr; }

bool BeginReplay(const std::string& path, ReplayClock clock, LogSink& log) noexcept {
  try {
    gCursor.reset();
    gRecording.reset();
    gPath = path;
    gClock = clock;
    gCall = 0;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    gMicrosPerCount = kMicrosPerSecond / static_cast<double>(frequency.QuadPart);
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (path.empty()) why = "no ReplayFile is set";
    if (why.empty()) ReadWhole(path, bytes, why);
    if (why.empty()) {
      gRecording = std::make_unique<Recording>(ReadRecording(std::move(bytes)));
      why = gRecording->Refusal;
    }
    if (!why.empty()) {
      gRecording.reset();
      log.Write("replay: " + (path.empty() ? std::string("Mode=Replay") : path) + " refused: " + why +
                "; entry 21 returns 0 and the image stays empty");
      return false;
    }
    gCursor = std::make_unique<ReplayCursor>(*gRecording);
    const Recording& recording = *gRecording;
    log.Write("replay: " + path + ", " + std::to_string(recording.LastCall()) + " calls over " +
              Seconds(recording.LastMicros()) + ", recorded " + recording.Header.Began + ", ReplayClock=" +
              (clock == ReplayClock::Time ? "Time" : "Calls") + "; no connection is opened");
    if (!recording.Damage.empty())
      log.Write("replay: " + path + " is damaged: " + recording.Damage + "; it replays up to call " +
                std::to_string(recording.LastCall()));
    return true;
  } catch (...) {
    gCursor.reset();
    gRecording.reset();
    return false;
  }
}

const std::uint8_t* ReplayImage(LogSink& log) noexcept {
  if (gCursor == nullptr) return gEmpty;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  if (gCall == 0) gFirstCount = now.QuadPart;
  ++gCall;
  const auto micros = static_cast<std::uint64_t>(static_cast<double>(now.QuadPart - gFirstCount) * gMicrosPerCount);
  const std::uint8_t* image = gCursor->At(gClock, gCall, micros);
  // Rare, and said once each: the log's line is worth its cost here.
  try {
    while (const DropMark* mark = gCursor->TakeDropPassed())
      log.Write("replay: calls " + std::to_string(mark->FirstCall) + ".." + std::to_string(mark->LastCall) +
                " were not recorded (" + std::to_string(mark->Images) + " images dropped while recording)");
    if (gCursor->TakeEnded())
      log.Write("replay: the recording has ended (call " + std::to_string(gRecording->LastCall()) + ", " +
                Seconds(gRecording->LastMicros()) + "); its last image stays");
  } catch (...) {
  }
  return image;
}

}  // namespace ostrel::bridge
