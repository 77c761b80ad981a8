// Recording's cost in entry 36 and its size on disk, natively: one image
// recorded (compared against the one before within the filled ranges, the
// change queued) for the example model's ranges with one register changing
// every cycle, for 1000 registers all changing, and for an image that did not
// change; and one replay step of the Calls clock. The status record changes
// as the bridge's does from cycle to cycle (its cycle count, its data age).
// The counter bytes_per_hour is the file's growth at one record per 10 ms
// cycle (CycleMs=10, a host stepping at least as often).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "image_recorder.h"
#include "plc_image.h"
#include "record_queue.h"
#include "recording_reader.h"
#include "recording_source.h"
#include "recording_writer.h"
#include "replay_cursor.h"

namespace mb = ostrel::bridge;

namespace {

constexpr std::size_t kQueueBytes = 16u << 20;
constexpr double kRecordsPerHour = 3600.0 * 100;  // CycleMs=10
constexpr std::uint32_t kStatusOffset = 1000;
constexpr std::size_t kStatusBytes = 16;

class CountingFile : public mb::RecordingFile {
 public:
  std::uint64_t bytes = 0;
  bool Write(const std::uint8_t*, std::size_t size) override {
    bytes += size;
    return true;
  }
};

// registers: the area's size; changing: how many of them change every call.
void RecordImages(benchmark::State& state, std::uint32_t registers, std::uint32_t changing) {
  const std::vector<mb::ByteRange> ranges =
      mb::NormalizeRanges({{0, 2 * registers}, {2 * registers + kStatusOffset, kStatusBytes}}, ostrel::kPlcImageSize);
  auto queue = std::make_unique<mb::RecordQueue>(kQueueBytes);
  mb::ImageRecorder recorder(*queue, ranges, ostrel::kPlcImageSize);
  CountingFile file;
  mb::RecordingWriter writer(*queue, file, UINT64_MAX);
  std::vector<std::string> notes;
  mb::RecordingHeader header;  // with the ranges, so that key images are written as the bridge writes them
  header.ImageSize = ostrel::kPlcImageSize;
  header.Ranges = ranges;
  writer.Begin(header, notes);
  std::vector<std::uint8_t> image(ostrel::kPlcImageSize, 0);
  std::uint64_t call = 0;
  const std::uint64_t headerBytes = writer.Totals().FileBytes;
  for (auto _ : state) {
    ++call;
    for (std::uint32_t r = 0; r < changing; ++r) image[2 * r + 1] = static_cast<std::uint8_t>(call + r);
    if (changing > 0) {
      std::uint8_t* status = image.data() + 2 * registers + kStatusOffset;
      status[3] = static_cast<std::uint8_t>(call % 7);  // data age, ms
      status[4] = static_cast<std::uint8_t>((call >> 8) & 0x7F);  // cycles, high-byte-first word
      status[5] = static_cast<std::uint8_t>(call);
    }
    recorder.Record(call, call * 10000, image.data());
    if ((call & 1023) == 0) {
      state.PauseTiming();
      writer.Pump(notes);
      state.ResumeTiming();
    }
  }
  writer.Pump(notes);
  const std::uint64_t recordBytes = writer.Totals().FileBytes - headerBytes;
  const double perRecord = static_cast<double>(recordBytes) / static_cast<double>(call);
  state.counters["bytes_per_record"] = perRecord;
  state.counters["bytes_per_hour"] = perRecord * kRecordsPerHour;
  state.counters["dropped"] = static_cast<double>(recorder.DroppedImages());
  state.counters["key_images"] = static_cast<double>(writer.Totals().KeyImages);
}

void BM_RecordOneRegisterChanging(benchmark::State& state) { RecordImages(state, 100, 1); }
void BM_Record1000RegistersChanging(benchmark::State& state) { RecordImages(state, 1000, 1000); }
void BM_RecordUnchanged(benchmark::State& state) { RecordImages(state, 100, 0); }
BENCHMARK(BM_RecordOneRegisterChanging);
BENCHMARK(BM_Record1000RegistersChanging);
BENCHMARK(BM_RecordUnchanged);

// One replay step: the image for the next call, one register changed per call.
void BM_ReplayCallsStep(benchmark::State& state) {
  constexpr std::uint64_t kCalls = 100000;
  auto queue = std::make_unique<mb::RecordQueue>(kQueueBytes);
  const std::vector<mb::ByteRange> ranges = {{0, 200}};
  mb::ImageRecorder recorder(*queue, ranges, ostrel::kPlcImageSize);
  struct : mb::RecordingFile {
    std::vector<std::uint8_t> bytes;
    bool Write(const std::uint8_t* data, std::size_t size) override {
      bytes.insert(bytes.end(), data, data + size);
      return true;
    }
  } file;
  mb::RecordingWriter writer(*queue, file, UINT64_MAX);
  std::vector<std::string> notes;
  mb::RecordingHeader header;
  header.ImageSize = ostrel::kPlcImageSize;
  header.Ranges = ranges;
  writer.Begin(header, notes);
  std::vector<std::uint8_t> image(ostrel::kPlcImageSize, 0);
  for (std::uint64_t call = 1; call <= kCalls; ++call) {
    image[1] = static_cast<std::uint8_t>(call);
    recorder.Record(call, call * 10000, image.data());
    if ((call & 1023) == 0) writer.Pump(notes);
  }
  writer.Finish(mb::EndReason::RunEnded, kCalls, kCalls * 10000, notes);
  mb::MemorySource source(file.bytes);
  mb::ReplayCursor cursor(source);
  std::uint64_t call = 0;
  for (auto _ : state) {
    call = call == kCalls ? 1 : call + 1;
    benchmark::DoNotOptimize(cursor.AtCall(call));
  }
}
BENCHMARK(BM_ReplayCallsStep);

}  // namespace

BENCHMARK_MAIN();
