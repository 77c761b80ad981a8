// Several PLCs' pollers on threads of their own, each publishing as fast as
// it can, against the host's thread composing entry 36's image of them all
// (the ThreadSanitizer build runs this too): every PLC's areas in a composed
// image come from one and the same of its cycles, and no PLC's image is
// mixed with another's.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge_settings.h"
#include "image_compose.h"
#include "plc_poller.h"
#include "scripted_plc_server.h"

namespace mb = ostrel::bridge;
using scripted::Bytes;
using scripted::RightAnswer;
using scripted::ScriptedServer;

namespace {

constexpr int kPlcs = 3;
constexpr int kCycles = 2000;
constexpr int kRequestsPerCycle = 4;
// Each PLC: a holding area of 300 registers (three requests) and one of 50
// input registers, at bytes 4000p.. and 4000p+1000.., all in flight at once.
std::string Ini() {
  std::string ini;
  for (int p = 1; p <= kPlcs; ++p) {
    const int at = 4000 * (p - 1);
    ini += "[PLC" + std::to_string(p) + "]\nMaxInFlight=4\n";
    ini += "[Area" + std::to_string(2 * p - 1) + "]\nPLC=" + std::to_string(p) +
           "\nTable=Holding\nFirst=0\nCount=300\nImageOffset=" + std::to_string(at) + "\n";
    ini += "[Area" + std::to_string(2 * p) + "]\nPLC=" + std::to_string(p) +
           "\nTable=Input\nFirst=0\nCount=50\nImageOffset=" + std::to_string(at + 1000) + "\n";
  }
  return ini;
}

std::uint16_t WordAt(const std::uint8_t* image, std::size_t offset) {
  return static_cast<std::uint16_t>(image[offset] << 8 | image[offset + 1]);
}

// A PLC whose server answers every read of a cycle with the cycle's number
// plus the PLC's mark, in reversed order. A cycle is four requests, and the
// poller numbers its requests one after the other.
struct Plc {
  explicit Plc(mb::PlcSettings& settings, int index) : poller(server, *handoff) {
    server.order = ScriptedServer::Order::Reversed;
    const std::uint16_t mark = static_cast<std::uint16_t>(index << 12);
    server.answer = [mark](const mb::ReadRequest& r) {
      Bytes frame = RightAnswer(r, 0);
      const int cycle = (r.TransactionId - 1) / kRequestsPerCycle + 1;
      const std::uint16_t value = static_cast<std::uint16_t>(mark | (cycle & 0x0FFF));
      for (std::size_t k = 9; k + 1 < frame.size(); k += 2) {
        frame[k] = static_cast<std::uint8_t>(value >> 8);
        frame[k + 1] = static_cast<std::uint8_t>(value);
      }
      return frame;
    };
    poller.Configure(settings);
    poller.BeginRun();
  }
  ScriptedServer server;
  std::unique_ptr<mb::ImageHandoff> handoff = std::make_unique<mb::ImageHandoff>();
  mb::PlcPoller poller;
};

TEST(PlcHandoffThreads, EveryPlcsAreasInAComposedImageComeFromOneOfItsCycles) {
  mb::BridgeSettings settings = mb::ReadBridgeSettings(mb::IniText(Ini()), "threads.ini");
  ASSERT_EQ(settings.Plcs.size(), static_cast<std::size_t>(kPlcs));
  std::vector<std::unique_ptr<Plc>> plcs;
  for (int p = 0; p < kPlcs; ++p) plcs.push_back(std::make_unique<Plc>(settings.Plcs[p], p + 1));
  std::atomic<int> running{kPlcs};
  std::vector<std::thread> threads;
  for (auto& plc : plcs) {
    threads.emplace_back([&running, &plc] {
      for (int i = 0; i < kCycles; ++i) plc->poller.RunCycle();
      running.fetch_sub(1);
    });
  }
  auto image = std::make_unique<std::uint8_t[]>(ostrel::kPlcImageSize);
  std::uint64_t mixed = 0;
  std::uint64_t composed = 0;
  while (running.load() > 0) {
    for (int p = 0; p < kPlcs; ++p)
      mb::ComposePlc(image.get(), settings.Plcs[p], plcs[p]->handoff->Latest(), mb::StatusBase{}, 0);
    ++composed;
    for (int p = 0; p < kPlcs; ++p) {
      const std::size_t at = 4000u * p;
      const std::uint16_t first = WordAt(image.get(), at);
      if (first == 0) continue;  // no cycle of this PLC yet
      EXPECT_EQ(first >> 12, p + 1) << "another PLC's data";
      for (std::size_t reg = 0; reg < 300; ++reg) mixed += WordAt(image.get(), at + 2 * reg) != first;
      for (std::size_t reg = 0; reg < 50; ++reg) mixed += WordAt(image.get(), at + 1000 + 2 * reg) != first;
    }
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mixed, 0u) << "over " << composed << " composed images";
  for (int p = 0; p < kPlcs; ++p) EXPECT_EQ(plcs[p]->handoff->Latest().Status.Cycles, static_cast<std::uint32_t>(kCycles));
}

}  // namespace
