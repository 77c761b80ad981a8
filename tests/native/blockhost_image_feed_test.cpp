// What the image holds before each step of a run, from a trace, an initial
// image or the built-in pattern.
#include "image_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_pattern.h"
#include "section_text.h"

namespace {

using blockhost::ImageFeed;
using blockhost::ImageWrite;

struct RecordedWrite {
  std::uint32_t offset;
  std::vector<unsigned char> bytes;
  bool operator==(const RecordedWrite& other) const { return offset == other.offset && bytes == other.bytes; }
};

class ImageFeedTest : public ::testing::Test {
 protected:
  blockhost::ImageWriter Recorder() {
    return [this](std::uint32_t offset, const unsigned char* bytes, std::size_t count) {
      recorded.push_back({offset, std::vector<unsigned char>(bytes, bytes + count)});
    };
  }
  std::vector<RecordedWrite> recorded;
};

TEST_F(ImageFeedTest, InitialImageFromOffsetZeroThenEachRowBeforeItsStep) {
  ImageFeed feed(std::string("\x01\x02\x03", 3), {{1, 5, 50}, {1, 6, 60}, {3, 7, 70}, {9, 8, 80}});
  feed.Start(Recorder());
  EXPECT_EQ(recorded, (std::vector<RecordedWrite>{{0, {1, 2, 3}}}));
  recorded.clear();
  feed.BeforeStep(1, Recorder());
  EXPECT_EQ(recorded, (std::vector<RecordedWrite>{{5, {50}}, {6, {60}}}));
  recorded.clear();
  feed.BeforeStep(2, Recorder());
  EXPECT_TRUE(recorded.empty());
  feed.BeforeStep(3, Recorder());
  EXPECT_EQ(recorded, (std::vector<RecordedWrite>{{7, {70}}}));
}

TEST_F(ImageFeedTest, WithoutImageOrTraceThePatternCountsEveryByteAtItsOwnPace) {
  ImageFeed feed;
  feed.Start(Recorder());
  EXPECT_TRUE(recorded.empty());
  feed.BeforeStep(3, Recorder());
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].offset, blockhost::kPatternOffset);
  ASSERT_EQ(recorded[0].bytes.size(), blockhost::kPatternSize);
  EXPECT_EQ(recorded[0].bytes[0], 3);
  EXPECT_EQ(recorded[0].bytes[1], 6);
  EXPECT_EQ(recorded[0].bytes[99], 300 % 256);
  EXPECT_EQ(recorded[0].bytes[255], 768 % 256);
}

TEST(SectionText, CountThenLinesEachEndedByCrLf) {
  EXPECT_EQ(blockhost::FormatSectionText({}), "0\r\n");
  EXPECT_EQ(blockhost::FormatSectionText({"0", "W2 // speed", ""}), "3\r\n0\r\nW2 // speed\r\n\r\n");
  EXPECT_TRUE(blockhost::FitsOnOneSectionLine(" W $10 // \t tab"));
  for (const char* broken : {"a\rb", "a\nb", "\r"}) EXPECT_FALSE(blockhost::FitsOnOneSectionLine(broken)) << broken;
  EXPECT_FALSE(blockhost::FitsOnOneSectionLine(std::string("a\0b", 3)));
}

}  // namespace
