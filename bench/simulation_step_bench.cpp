// One simulation step of fifty typical lines, against two others:
//   - the floor: the same fifty reads from addresses parsed in advance and
//     the 80-bit stores, nothing else; what no step that reads the image and
//     hands out extended values can undercut;
//   - a baseline that does what the obvious code does: copies, trims and
//     upper-cases each line as a std::string and converts it with
//     std::stoll, catching the exception that a line without a number throws.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "floor_step.h"
#include "output_vector.h"
#include "plc_image.h"
#include "simulation_step.h"
#include "typical_lines.h"
#include "user_data.h"

namespace {

namespace baseline {

std::string Trimmed(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
  return text.substr(first, last - first);
}

std::string UpperCased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::int32_t ConvertOrThrow(const std::string& text) {
  const std::string upper = UpperCased(text);
  std::size_t prefix = 0;
  int base = 10;
  if (upper.rfind("$", 0) == 0 || upper.rfind("X", 0) == 0) prefix = 1, base = 16;
  else if (upper.rfind("0X", 0) == 0) prefix = 2, base = 16;
  const std::string digits = upper.substr(prefix);
  std::size_t used = 0;
  const long long value = std::stoll(digits, &used, base);
  if (used != digits.size()) throw std::invalid_argument("text after the number");
  if (base == 16 ? (value < 0 || value > 0xFFFFFFFFLL) : (value < INT32_MIN || value > INT32_MAX))
    throw std::out_of_range("not a 32-bit number");
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

ostrel::ParsedAddress Parse(const std::string& stored) {
  ostrel::ParsedAddress result;
  std::string line = stored;
  const std::size_t comment = line.find("//");
  if (comment != std::string::npos) line.erase(comment, 100);
  if (UpperCased(line).rfind("W", 0) == 0) {
    result.IsWord = true;
    line.erase(0, 1);
  }
  try {
    result.Offset = ConvertOrThrow(Trimmed(line));
  } catch (const std::exception&) {
    result.Offset = 0;
  }
  return result;
}

void Step(const ostrel::TUserData& user, const std::uint8_t* image, unsigned char* outputs) {
  for (int i = 0; i < user.Count; ++i) {
    const ostrel::ParsedAddress address = Parse(user.Addresses[i]);
    std::int32_t value = 0;
    if (address.Offset >= 0 && address.Offset + (address.IsWord ? 2 : 1) <= int(ostrel::kPlcImageSize))
      value = address.IsWord ? std::int16_t(image[address.Offset] << 8 | image[address.Offset + 1])
                             : image[address.Offset];
    const long double extended = value;
    std::memcpy(outputs + ostrel::output_vector::kExtendedSize * i, &extended, ostrel::output_vector::kExtendedSize);
  }
}

}  // namespace baseline


struct Setup {
  ostrel::TUserData user;
  std::vector<std::uint8_t> image = std::vector<std::uint8_t>(ostrel::kPlcImageSize);
  unsigned char outputs[ostrel::kMaxAddressLines * ostrel::output_vector::kExtendedSize] = {};

  Setup() {
    const std::vector<std::string> lines = ostrel_bench::TypicalLines();
    for (std::size_t k = 0; k < lines.size(); ++k) user.Addresses[k] = lines[k];
    user.Count = static_cast<std::int32_t>(lines.size());
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
  }
};

// All three steps must produce the same bytes, or the comparison means nothing.
void CheckOthersAgree() {
  Setup fast, slow, floor, tight;
  ostrel::SimulateStep(fast.user, fast.image.data(), fast.outputs);
  baseline::Step(slow.user, slow.image.data(), slow.outputs);
  floor_step::Step(floor_step::ParsedInAdvance(floor.user), floor.image.data(), floor.outputs);
  floor_step::TightStep(floor_step::ParsedInAdvance(tight.user), tight.image.data(), tight.outputs);
  if (std::memcmp(fast.outputs, slow.outputs, sizeof fast.outputs) != 0) {
    std::fprintf(stderr, "the baseline step disagrees with SimulateStep\n");
    std::exit(2);
  }
  if (std::memcmp(fast.outputs, floor.outputs, sizeof fast.outputs) != 0 ||
      std::memcmp(fast.outputs, tight.outputs, sizeof fast.outputs) != 0) {
    std::fprintf(stderr, "a floor step disagrees with SimulateStep\n");
    std::exit(2);
  }
}

void BM_SimulationStep(benchmark::State& state) {
  Setup setup;
  for (auto _ : state) {
    ostrel::SimulateStep(setup.user, setup.image.data(), setup.outputs);
    benchmark::DoNotOptimize(setup.outputs);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * setup.user.Count);
}
BENCHMARK(BM_SimulationStep);

void BM_BaselineStep(benchmark::State& state) {
  Setup setup;
  for (auto _ : state) {
    baseline::Step(setup.user, setup.image.data(), setup.outputs);
    benchmark::DoNotOptimize(setup.outputs);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * setup.user.Count);
}
BENCHMARK(BM_BaselineStep);

// A floor step over addresses parsed once before timing.
template <void (*FloorStep)(const floor_step::Parsed&, const std::uint8_t*, unsigned char*)>
void TimeFloor(benchmark::State& state) {
  Setup setup;
  const floor_step::Parsed parsed = floor_step::ParsedInAdvance(setup.user);
  for (auto _ : state) {
    FloorStep(parsed, setup.image.data(), setup.outputs);
    benchmark::DoNotOptimize(setup.outputs);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * parsed.count);
}

void BM_FloorStep(benchmark::State& state) { TimeFloor<floor_step::Step>(state); }
BENCHMARK(BM_FloorStep);

void BM_TightFloorStep(benchmark::State& state) { TimeFloor<floor_step::TightStep>(state); }
BENCHMARK(BM_TightFloorStep);

}  // namespace

int main(int argc, char** argv) {
  CheckOthersAgree();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
