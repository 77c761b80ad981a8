// The read request as it goes on the wire, and the reply parser against
// every way a reply can fail to answer the request.
#include "modbus_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mb = ostrel::bridge;
using Bytes = std::vector<std::uint8_t>;

namespace {

mb::ReadRequest Request(std::uint16_t quantity = 2) {
  mb::ReadRequest request;
  request.TransactionId = 0x1234;
  request.UnitId = 7;
  request.FirstRegister = 100;
  request.Quantity = quantity;
  return request;
}

// The right answer to Request(quantity): registers 0xAB00 + i.
Bytes Answer(std::uint16_t quantity = 2) {
  const std::uint16_t length = static_cast<std::uint16_t>(3 + 2 * quantity);
  Bytes frame = {0x12, 0x34, 0, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF),
                 7,    0x03, static_cast<std::uint8_t>(2 * quantity)};
  for (std::uint16_t i = 0; i < quantity; ++i) {
    frame.push_back(0xAB);
    frame.push_back(static_cast<std::uint8_t>(i));
  }
  return frame;
}

mb::ReplyVerdict Parse(const Bytes& frame, std::uint16_t quantity = 2) {
  return mb::ParseReadReply(Request(quantity), frame.data(), frame.size());
}

TEST(EncodeReadRequest, PutsEveryFieldHighByteFirst) {
  mb::ReadRequest request = Request(125);
  request.FirstRegister = 0x0102;
  std::uint8_t frame[mb::kReadRequestSize];
  mb::EncodeReadRequest(request, frame);
  const Bytes expected = {0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0x07, 0x03, 0x01, 0x02, 0x00, 0x7D};
  EXPECT_EQ(Bytes(frame, frame + sizeof frame), expected);
}

TEST(ParseReadReply, AcceptsTheRightAnswerAndPointsAtItsRegisters) {
  const Bytes frame = Answer(2);
  const mb::ReplyVerdict verdict = Parse(frame);
  ASSERT_EQ(verdict.Status, mb::ReplyStatus::Registers);
  EXPECT_EQ(verdict.FrameSize, frame.size());
  ASSERT_EQ(verdict.RegisterBytes, frame.data() + 9);
  EXPECT_EQ(Bytes(verdict.RegisterBytes, verdict.RegisterBytes + 4), (Bytes{0xAB, 0x00, 0xAB, 0x01}));
}

TEST(ParseReadReply, AcceptsTheLargestRead) {
  const Bytes frame = Answer(mb::kMaxRegistersPerRead);
  EXPECT_EQ(frame.size(), 259u);
  EXPECT_EQ(Parse(frame, mb::kMaxRegistersPerRead).Status, mb::ReplyStatus::Registers);
}

TEST(ParseReadReply, EveryPrefixAsksForTheRestAndNothingBeyondIt) {
  const Bytes frame = Answer(3);
  for (std::size_t size = 0; size < frame.size(); ++size) {
    const mb::ReplyVerdict verdict = mb::ParseReadReply(Request(3), frame.data(), size);
    ASSERT_EQ(verdict.Status, mb::ReplyStatus::Incomplete) << size;
    EXPECT_EQ(verdict.FrameSize, size < mb::kHeaderSize ? mb::kHeaderSize : frame.size()) << size;
  }
}

TEST(ParseReadReply, LooksAtNoByteBeyondTheFrame) {
  Bytes frame = Answer(2);
  frame.push_back(0xEE);
  const mb::ReplyVerdict verdict = Parse(frame);
  EXPECT_EQ(verdict.Status, mb::ReplyStatus::Registers);
  EXPECT_EQ(verdict.FrameSize, frame.size() - 1);
}

TEST(ParseReadReply, TakesAnExceptionWithItsCode) {
  const Bytes frame = {0x12, 0x34, 0, 0, 0, 3, 7, 0x83, 0x02};
  const mb::ReplyVerdict verdict = Parse(frame);
  EXPECT_EQ(verdict.Status, mb::ReplyStatus::Exception);
  EXPECT_EQ(verdict.ExceptionCode, 0x02);
  EXPECT_EQ(verdict.FrameSize, 9u);
}

struct MalformedCase {
  std::string name;
  Bytes frame;
  mb::ReplyFault fault;
  bool headerTells;  // the 7 header bytes alone already show the fault
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

Bytes Changed(Bytes frame, std::size_t at, std::uint8_t value) {
  frame[at] = value;
  return frame;
}

// Two registers fewer or more, with the length to match.
Bytes WithRegisterBytes(std::uint8_t count) {
  Bytes frame = {0x12, 0x34, 0, 0, 0, static_cast<std::uint8_t>(3 + count), 7, 0x03, count};
  frame.resize(9 + count, 0x55);
  return frame;
}

class MalformedReplies : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedReplies, AreRejectedWithTheirFault) {
  const MalformedCase& c = GetParam();
  const mb::ReplyVerdict verdict = Parse(c.frame);
  EXPECT_EQ(verdict.Status, mb::ReplyStatus::Malformed);
  EXPECT_EQ(verdict.Fault, c.fault);
  EXPECT_EQ(verdict.RegisterBytes, nullptr);
}

TEST_P(MalformedReplies, AreRejectedOnceTheHeaderShowsIt) {
  const MalformedCase& c = GetParam();
  const mb::ReplyVerdict verdict = mb::ParseReadReply(Request(), c.frame.data(), mb::kHeaderSize);
  EXPECT_EQ(verdict.Status, c.headerTells ? mb::ReplyStatus::Malformed : mb::ReplyStatus::Incomplete);
}

INSTANTIATE_TEST_SUITE_P(
    ParseReadReply, MalformedReplies,
    ::testing::Values(
        MalformedCase{"StaleTransactionId", Changed(Answer(), 1, 0x33), mb::ReplyFault::TransactionId, true},
        MalformedCase{"OtherProtocol", Changed(Answer(), 3, 0x01), mb::ReplyFault::ProtocolId, true},
        MalformedCase{"OtherUnit", Changed(Answer(), 6, 8), mb::ReplyFault::UnitId, true},
        MalformedCase{"OtherFunction", Changed(Answer(), 7, 0x04), mb::ReplyFault::Function, false},
        MalformedCase{"OtherException", Bytes{0x12, 0x34, 0, 0, 0, 3, 7, 0x84, 0x02}, mb::ReplyFault::Function, false},
        MalformedCase{"ByteCountShort", Changed(Answer(), 8, 2), mb::ReplyFault::ByteCount, false},
        MalformedCase{"ByteCountLong", Changed(Answer(), 8, 6), mb::ReplyFault::ByteCount, false},
        MalformedCase{"TwoRegisterBytesFewer", WithRegisterBytes(2), mb::ReplyFault::Length, true},
        MalformedCase{"TwoRegisterBytesMore", WithRegisterBytes(6), mb::ReplyFault::Length, true},
        MalformedCase{"LengthBeyondAnyFrame", Changed(Changed(Answer(), 4, 0xFF), 5, 0xFF), mb::ReplyFault::Length, true},
        MalformedCase{"LengthZero", Changed(Answer(), 5, 0), mb::ReplyFault::Length, true},
        MalformedCase{"ExceptionWithRegisterLength", Changed(Answer(), 7, 0x83), mb::ReplyFault::Length, false},
        MalformedCase{"RegistersWithExceptionLength", Bytes{0x12, 0x34, 0, 0, 0, 3, 7, 0x03, 0x04},
                      mb::ReplyFault::Length, false}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

}  // namespace

namespace {

// Each read function: its code in the request, and the byte count of its
// answer (two bytes a register, one byte for up to eight bits).
struct FunctionCase {
  std::uint8_t function;
  std::uint16_t quantity;
  std::uint8_t byteCount;
};

class ReadFunctions : public ::testing::TestWithParam<FunctionCase> {};

TEST_P(ReadFunctions, SendTheirCodeAndExpectTheirByteCount) {
  const FunctionCase& c = GetParam();
  mb::ReadRequest request = Request(c.quantity);
  request.Function = c.function;
  std::uint8_t frame[mb::kReadRequestSize];
  mb::EncodeReadRequest(request, frame);
  EXPECT_EQ(frame[7], c.function);

  const std::uint16_t length = static_cast<std::uint16_t>(3 + c.byteCount);
  Bytes answer = {0x12, 0x34, 0, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 7,
                  c.function, c.byteCount};
  answer.resize(answer.size() + c.byteCount, 0x5A);
  EXPECT_EQ(mb::ParseReadReply(request, answer.data(), answer.size()).Status, mb::ReplyStatus::Registers);

  // The same frame with one data byte more or less, and under another function.
  Bytes longer = answer;
  longer[5] = static_cast<std::uint8_t>(length + 1);
  longer[8] = static_cast<std::uint8_t>(c.byteCount + 1);
  longer.push_back(0);
  EXPECT_EQ(mb::ParseReadReply(request, longer.data(), longer.size()).Status, mb::ReplyStatus::Malformed);
  Bytes other = answer;
  other[7] = c.function == 3 ? 4 : 3;
  EXPECT_EQ(mb::ParseReadReply(request, other.data(), other.size()).Fault, mb::ReplyFault::Function);
  Bytes exception = {0x12, 0x34, 0, 0, 0, 3, 7, static_cast<std::uint8_t>(c.function | 0x80), 0x02};
  const mb::ReplyVerdict refused = mb::ParseReadReply(request, exception.data(), exception.size());
  EXPECT_EQ(refused.Status, mb::ReplyStatus::Exception);
  EXPECT_EQ(refused.ExceptionCode, 2);
}

const FunctionCase kFunctionCases[] = {
    {mb::kReadCoils, 1, 1},           {mb::kReadCoils, 8, 1},           {mb::kReadCoils, 9, 2},
    {mb::kReadCoils, 2000, 250},      {mb::kReadDiscreteInputs, 17, 3}, {mb::kReadHoldingRegisters, 3, 6},
    {mb::kReadInputRegisters, 125, 250},
};

INSTANTIATE_TEST_SUITE_P(ModbusFrame, ReadFunctions, ::testing::ValuesIn(kFunctionCases));

}  // namespace
