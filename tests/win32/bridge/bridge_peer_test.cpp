// The bridge against an independent server: Debian's pymodbus, started by
// run_peer_tests.py on a free loopback port, with all four tables. The block
// must see every register and bit where the areas put them; the driver then
// reads the same items with mbpoll and compares.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "peer_tables.h"

using namespace bridge_test;

namespace {

int PeerPort() {
  const char* port = std::getenv("OSTREL_PEER_PORT");
  return port == nullptr ? 0 : std::atoi(port);
}

struct Layout {
  const char* table;
  int first;
  int count;
  int offset;
};

constexpr Layout kHolding{"Holding", 0, 20, 0};
constexpr Layout kInput{"Input", 10, 20, 100};
constexpr Layout kCoils{"Coils", 0, 38, 200};
constexpr Layout kDiscrete{"Discrete", 5, 21, 300};

int BytesOfBits(int count) { return (count + 7) / 8; }

TEST(PeerServer, AllFourTablesArriveAsTheIndependentServerHoldsThem) {
  const int port = PeerPort();
  if (port <= 0) GTEST_SKIP() << "no peer server: run through run_peer_tests.py";
  BridgeSettings s;
  s.Port = port;
  s.Mode = "Cyclic";
  s.CycleMs = 10;
  s.TimeoutMs = 1000;
  for (const Layout& l : {kHolding, kInput, kCoils, kDiscrete}) s.Areas.push_back({l.table, l.first, l.count, l.offset});
  WriteSettings(s);

  std::vector<std::string> lines;
  for (int i = 0; i < kHolding.count; ++i) lines.push_back("W" + std::to_string(kHolding.offset + 2 * i));
  for (int i = 0; i < kInput.count; ++i) lines.push_back("W" + std::to_string(kInput.offset + 2 * i));
  for (int i = 0; i < BytesOfBits(kCoils.count); ++i) lines.push_back(std::to_string(kCoils.offset + i));
  for (int i = 0; i < BytesOfBits(kDiscrete.count); ++i) lines.push_back(std::to_string(kDiscrete.offset + i));
  ASSERT_LE(lines.size(), 50u);

  BridgeRunner runner;
  ASSERT_TRUE(runner.Start(lines));
  // Entry 21 returns at once: steps until the first cycle is in.
  Values seen = runner.Step();
  const DWORD start = GetTickCount();
  while (seen[0] != static_cast<std::int16_t>(PeerHolding(kHolding.first)) && GetTickCount() - start < kSettleMs) {
    Sleep(5);
    seen = runner.Step();
  }
  ASSERT_EQ(seen.size(), lines.size());

  const char* crossCheck = std::getenv("OSTREL_CROSSCHECK_FILE");
  std::ofstream out(crossCheck != nullptr ? crossCheck : "NUL", std::ios::trunc);
  out << "# table address value, as the block read them\n";
  std::size_t line = 0;
  for (int i = 0; i < kHolding.count; ++i, ++line) {
    const int n = kHolding.first + i;
    EXPECT_EQ(seen[line], static_cast<std::int16_t>(PeerHolding(n))) << "holding register " << n;
    out << "4 " << n << " " << static_cast<std::uint16_t>(seen[line]) << "\n";
  }
  for (int i = 0; i < kInput.count; ++i, ++line) {
    const int n = kInput.first + i;
    EXPECT_EQ(seen[line], static_cast<std::int16_t>(PeerInput(n))) << "input register " << n;
    out << "3 " << n << " " << static_cast<std::uint16_t>(seen[line]) << "\n";
  }
  const auto checkBits = [&](const Layout& l, bool (*value)(int), int mbpollType, const char* what) {
    for (int i = 0; i < l.count; ++i) {
      const int byte = seen[line + static_cast<std::size_t>(i / 8)];
      const bool bit = ((byte >> (i % 8)) & 1) != 0;
      EXPECT_EQ(bit, value(l.first + i)) << what << " " << l.first + i;
      out << mbpollType << " " << l.first + i << " " << (bit ? 1 : 0) << "\n";
    }
    const int lastByte = seen[line + static_cast<std::size_t>(BytesOfBits(l.count) - 1)];
    EXPECT_EQ(lastByte >> ((l.count - 1) % 8 + 1), 0) << what << ": bits past the area stay clear";
    line += static_cast<std::size_t>(BytesOfBits(l.count));
  };
  checkBits(kCoils, PeerCoil, 0, "coil");
  checkBits(kDiscrete, PeerDiscrete, 1, "discrete input");
}

}  // namespace
