// The soft PLC's command language, and its faulty answers as the bridge's
// parser judges them: each kind must break the one field it names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus_frame.h"
#include "softplc_commands.h"
#include "softplc_replies.h"

namespace mb = ostrel::bridge;

namespace {

TEST(SoftPlcCommands, ReadsEveryCommand) {
  softplc::Command command;
  std::string reason;
  ASSERT_TRUE(softplc::ParseCommand("set 10 4660 -2 0x8001", command, reason));
  EXPECT_EQ(command.Kind, softplc::CommandKind::Set);
  EXPECT_EQ(command.Register, 10);
  EXPECT_EQ(command.Values, (std::vector<std::uint16_t>{0x1234, 0xFFFE, 0x8001}));
  ASSERT_TRUE(softplc::ParseCommand("fault split 3", command, reason));
  EXPECT_EQ(command.Fault, softplc::FaultKind::Split);
  EXPECT_EQ(command.Count, 3);
  ASSERT_TRUE(softplc::ParseCommand("  stall 250\r", command, reason));
  EXPECT_EQ(command.Kind, softplc::CommandKind::Stall);
  EXPECT_EQ(command.Milliseconds, 250);
  ASSERT_TRUE(softplc::ParseCommand("pattern off", command, reason));
  EXPECT_FALSE(command.On);
}

TEST(SoftPlcCommands, ReadsTheOtherTablesTheDelayAndRefusals) {
  softplc::Command command;
  std::string reason;
  ASSERT_TRUE(softplc::ParseCommand("input 3 -1 7", command, reason));
  EXPECT_EQ(command.Into, softplc::Table::Input);
  EXPECT_EQ(command.Register, 3);
  EXPECT_EQ(command.Values, (std::vector<std::uint16_t>{0xFFFF, 7}));
  ASSERT_TRUE(softplc::ParseCommand("coil 9 1 0 1", command, reason));
  EXPECT_EQ(command.Into, softplc::Table::Coils);
  EXPECT_EQ(command.Values, (std::vector<std::uint16_t>{1, 0, 1}));
  ASSERT_TRUE(softplc::ParseCommand("discrete 0 1", command, reason));
  EXPECT_EQ(command.Into, softplc::Table::Discrete);
  ASSERT_TRUE(softplc::ParseCommand("delay 50", command, reason));
  EXPECT_EQ(command.Kind, softplc::CommandKind::Delay);
  EXPECT_EQ(command.Milliseconds, 50);
  ASSERT_TRUE(softplc::ParseCommand("refuse input on", command, reason));
  EXPECT_EQ(command.Kind, softplc::CommandKind::Refuse);
  EXPECT_EQ(command.Into, softplc::Table::Input);
  EXPECT_TRUE(command.On);
  for (const char* bad : {"coil 1 2", "discrete 1 -1", "delay", "delay -5", "refuse input", "refuse nothing on",
                          "refuse coils maybe"}) {
    EXPECT_FALSE(softplc::ParseCommand(bad, command, reason)) << bad;
    EXPECT_FALSE(reason.empty()) << bad;
  }
}

TEST(SoftPlcReplies, AnExceptionAnswersTheRequestOfAnyReadFunction) {
  for (std::uint8_t function = 1; function <= 4; ++function) {
    mb::ReadRequest request;
    request.TransactionId = 0x1234;
    request.UnitId = 5;
    request.Function = function;
    request.FirstRegister = 10;
    request.Quantity = 3;
    std::uint8_t frame[mb::kReadRequestSize];
    mb::EncodeReadRequest(request, frame);
    EXPECT_EQ(softplc::ReadFunctionOf(frame, sizeof frame), function);
    const std::vector<std::uint8_t> answer = softplc::ExceptionAnswer(frame, 2);
    const mb::ReplyVerdict verdict = mb::ParseReadReply(request, answer.data(), answer.size());
    EXPECT_EQ(verdict.Status, mb::ReplyStatus::Exception) << int{function};
    EXPECT_EQ(verdict.ExceptionCode, 2);
  }
}

TEST(SoftPlcCommands, RejectsWhatItCannotCarryOut) {
  const char* const bad[] = {"set 10", "set x 1", "set 1 65536", "set 1 -32769", "stall", "stall -1",
                             "fault", "fault nosuch", "fault txid 0", "pattern maybe", "drop now", "jump"};
  for (const char* line : bad) {
    softplc::Command command;
    std::string reason;
    EXPECT_FALSE(softplc::ParseCommand(line, command, reason)) << line;
    EXPECT_FALSE(reason.empty()) << line;
  }
  softplc::Command command;
  std::string reason;
  EXPECT_FALSE(softplc::ParseCommand("# a note", command, reason));
  EXPECT_TRUE(reason.empty());
}

struct FaultCase {
  softplc::FaultKind kind;
  mb::ReplyStatus status;
  mb::ReplyFault fault;
};

class SoftPlcFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SoftPlcFaults, BreakExactlyTheFieldTheyName) {
  const FaultCase& c = GetParam();
  softplc::ReadQuery query;
  query.TransactionId = 0x0102;
  query.UnitId = 5;
  query.First = 2;
  query.Quantity = 3;
  const std::uint16_t table[] = {10, 11, 12, 13, 14, 15};
  const std::vector<std::uint8_t> frame = softplc::FaultyAnswer(c.kind, query, table, 6);

  mb::ReadRequest request;
  request.TransactionId = query.TransactionId;
  request.UnitId = query.UnitId;
  request.FirstRegister = query.First;
  request.Quantity = query.Quantity;
  const mb::ReplyVerdict verdict = mb::ParseReadReply(request, frame.data(), frame.size());
  EXPECT_EQ(verdict.Status, c.status);
  EXPECT_EQ(verdict.Fault, c.fault);
  if (c.status == mb::ReplyStatus::Registers) {
    EXPECT_EQ(std::vector<std::uint8_t>(verdict.RegisterBytes, verdict.RegisterBytes + 6),
              (std::vector<std::uint8_t>{0, 12, 0, 13, 0, 14}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    SoftPlc, SoftPlcFaults,
    ::testing::Values(
        FaultCase{softplc::FaultKind::Txid, mb::ReplyStatus::Malformed, mb::ReplyFault::TransactionId},
        FaultCase{softplc::FaultKind::Protocol, mb::ReplyStatus::Malformed, mb::ReplyFault::ProtocolId},
        FaultCase{softplc::FaultKind::Unit, mb::ReplyStatus::Malformed, mb::ReplyFault::UnitId},
        FaultCase{softplc::FaultKind::Function, mb::ReplyStatus::Malformed, mb::ReplyFault::Function},
        FaultCase{softplc::FaultKind::Exception, mb::ReplyStatus::Exception, mb::ReplyFault::None},
        FaultCase{softplc::FaultKind::Short, mb::ReplyStatus::Malformed, mb::ReplyFault::Length},
        FaultCase{softplc::FaultKind::Long, mb::ReplyStatus::Malformed, mb::ReplyFault::Length},
        FaultCase{softplc::FaultKind::BadCount, mb::ReplyStatus::Malformed, mb::ReplyFault::ByteCount},
        // Sent whole here; the server cuts them when it sends them.
        FaultCase{softplc::FaultKind::Truncated, mb::ReplyStatus::Registers, mb::ReplyFault::None},
        FaultCase{softplc::FaultKind::Split, mb::ReplyStatus::Registers, mb::ReplyFault::None}));

}  // namespace
