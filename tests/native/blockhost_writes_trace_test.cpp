// A recorded PLC trace drives a run: what it accepts, what it refuses and where.
#include "writes_trace.h"

#include <gtest/gtest.h>

#include <vector>

namespace blockhost {
// Found by argument-dependent lookup from the comparisons below.
bool operator==(const ImageWrite& a, const ImageWrite& b) {
  return a.step == b.step && a.offset == b.offset && a.value == b.value;
}
}  // namespace blockhost

namespace {

using blockhost::ImageWrite;
using blockhost::ParseWritesTrace;
using blockhost::WritesTrace;

TEST(WritesTrace, RowsByStepKeepingFileOrderWithinAStep) {
  const WritesTrace trace = ParseWritesTrace(
      "step,offset,value\r\n"
      "# the valve opens\n"
      "3, 10, 255\n"
      "\n"
      "1,$10,0x7F\r\n"
      "3,10,1\n"
      "2 ,65535, 0\n"
      "1,0,18");
  ASSERT_EQ(trace.error, "");
  const std::vector<ImageWrite> expected = {{1, 16, 127}, {1, 0, 18}, {2, 65535, 0}, {3, 10, 255}, {3, 10, 1}};
  EXPECT_EQ(trace.writes, expected);
}

TEST(WritesTrace, EmptyTextIsAnEmptyTrace) {
  EXPECT_EQ(ParseWritesTrace("").error, "");
  EXPECT_TRUE(ParseWritesTrace("step,offset,value\n# nothing\n").writes.empty());
}

struct BadTrace {
  const char* text;
  int line;
  const char* error;
};

const BadTrace kBadTraces[] = {
    {"1,2\n", 1, "expected 3 fields: step,offset,value"},
    {"1,2,3,4\n", 1, "expected 3 fields: step,offset,value"},
    {"1,2,3\nstep,offset,value\n", 2, "step is not an integer"},
    {"x,2,3\n", 1, "step is not an integer"},
    {"1,,3\n", 1, "offset is not an integer"},
    {"1,2,3 4\n", 1, "value is not an integer"},
    {"0,2,3\n", 1, "step must be 1 or more"},
    {"-1,2,3\n", 1, "step must be 1 or more"},
    {"1,65536,3\n", 1, "offset lies outside the image (0..65535)"},
    {"1,-1,3\n", 1, "offset lies outside the image (0..65535)"},
    {"\n\n1,2,256\n", 3, "value is not a byte (0..255)"},
    {"1,2,-1\n", 1, "value is not a byte (0..255)"},
};

TEST(WritesTrace, FirstBadRowIsNamedAndNothingIsKept) {
  for (const BadTrace& bad : kBadTraces) {
    const WritesTrace trace = ParseWritesTrace(bad.text);
    EXPECT_EQ(trace.error, bad.error) << bad.text;
    EXPECT_EQ(trace.errorLine, bad.line) << bad.text;
    EXPECT_TRUE(trace.writes.empty()) << bad.text;
  }
}

}  // namespace
