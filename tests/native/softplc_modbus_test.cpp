// The soft PLC's own Modbus/TCP answers: every read and write of its four
// tables as the protocol has them, the exceptions where it wants them, and
// where a request ends in a connection's stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "softplc_modbus.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A request with transaction id 0x1234 and unit 7: header, then pdu.
Bytes Request(const Bytes& pdu) {
  Bytes frame{0x12, 0x34, 0, 0, 0, static_cast<std::uint8_t>(pdu.size() + 1), 7};
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

Bytes Answer(softplc::Tables& tables, const Bytes& pdu) {
  const Bytes request = Request(pdu);
  return softplc::Reply(request.data(), request.size(), tables);
}

softplc::Tables Filled() {
  softplc::Tables tables(20);
  for (std::size_t i = 0; i < 20; ++i) {
    tables.Holding[i] = static_cast<std::uint16_t>(0x100 + i);
    tables.Input[i] = static_cast<std::uint16_t>(0x8000 + i);
    tables.Coils[i] = i % 3 == 0 ? 1 : 0;
    tables.Discrete[i] = i % 2;
  }
  return tables;
}

TEST(SoftPlcModbus, AnswersEveryReadAndWrite) {
  const struct {
    const char* what;
    Bytes pdu;
    Bytes answer;  // the PDU of the answer
  } kCases[] = {
      {"holding 2..3", {3, 0, 2, 0, 2}, {3, 4, 0x01, 0x02, 0x01, 0x03}},
      {"input 19", {4, 0, 19, 0, 1}, {4, 2, 0x80, 0x13}},
      {"coils 0..9: 0, 3, 6, 9 on, low bit first", {1, 0, 0, 0, 10}, {1, 2, 0x49, 0x02}},
      {"discrete 1..8", {2, 0, 1, 0, 8}, {2, 1, 0x55}},
      {"write coil 1 on: the request echoed", {5, 0, 1, 0xFF, 0}, {5, 0, 1, 0xFF, 0}},
      {"write register 4", {6, 0, 4, 0xAB, 0xCD}, {6, 0, 4, 0xAB, 0xCD}},
      {"write coils 10..12", {15, 0, 10, 0, 3, 1, 0x05}, {15, 0, 10, 0, 3}},
      {"write registers 5..6", {16, 0, 5, 0, 2, 4, 0, 9, 0xFF, 0xFE}, {16, 0, 5, 0, 2}},
      {"past the table: illegal data address", {3, 0, 19, 0, 2}, {0x83, 2}},
      {"126 registers: illegal data value", {3, 0, 0, 0, 126}, {0x83, 3}},
      {"no bits: illegal data value", {1, 0, 0, 0, 0}, {0x81, 3}},
      {"a coil value neither on nor off", {5, 0, 1, 0x12, 0}, {0x85, 3}},
      {"a byte count that does not match", {16, 0, 5, 0, 2, 3, 0, 9, 0xFF}, {0x90, 3}},
      {"an unknown function", {8, 0, 0, 0, 0}, {0x88, 1}},
      {"a read one byte short", {3, 0, 0, 0}, {0x83, 3}},
  };
  for (const auto& c : kCases) {
    softplc::Tables tables = Filled();
    const Bytes answer = Answer(tables, c.pdu);
    EXPECT_EQ(answer, Request(c.answer)) << c.what;
  }
}

TEST(SoftPlcModbus, WritesLandInTheTables) {
  softplc::Tables tables = Filled();
  Answer(tables, {5, 0, 1, 0xFF, 0});
  Answer(tables, {15, 0, 10, 0, 3, 1, 0x05});
  Answer(tables, {16, 0, 5, 0, 2, 4, 0, 9, 0xFF, 0xFE});
  EXPECT_EQ(tables.Coils[1], 1);
  EXPECT_EQ((Bytes{tables.Coils[10], tables.Coils[11], tables.Coils[12]}), (Bytes{1, 0, 1}));
  EXPECT_EQ(tables.Holding[5], 9);
  EXPECT_EQ(tables.Holding[6], 0xFFFE);
  Answer(tables, {16, 0, 19, 0, 2, 4, 0, 1, 0, 2});
  EXPECT_EQ(tables.Holding[19], 0x113) << "a refused write changes nothing";
}

TEST(SoftPlcModbus, FindsWhereEachRequestEnds) {
  const Bytes two = [] {
    Bytes both = Request({3, 0, 0, 0, 1});
    const Bytes second = Request({4, 0, 1, 0, 2});
    both.insert(both.end(), second.begin(), second.end());
    return both;
  }();
  EXPECT_EQ(softplc::RequestLength(two.data(), 5), 0u) << "the header is not whole yet";
  EXPECT_EQ(softplc::RequestLength(two.data(), 11), 0u) << "one byte of the first missing";
  EXPECT_EQ(softplc::RequestLength(two.data(), two.size()), 12u) << "the first of two";
  Bytes protocol = Request({3, 0, 0, 0, 1});
  protocol[3] = 1;
  EXPECT_EQ(softplc::RequestLength(protocol.data(), protocol.size()), softplc::kBrokenStream);
  Bytes tooLong = Request({3, 0, 0, 0, 1});
  tooLong[4] = 1;  // 256 + 6 bytes: longer than any request
  EXPECT_EQ(softplc::RequestLength(tooLong.data(), tooLong.size()), softplc::kBrokenStream);
}

}  // namespace
