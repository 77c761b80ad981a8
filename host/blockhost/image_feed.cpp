/*
 * Passes image bytes to the given writer, either from the pattern or from a trace, which is read
 * through a cursor that only moves forward. Steps must therefore not go back.
 */
#include "image_feed.h"

#include <utility>

#include "image_pattern.h"

namespace blockhost {

ImageFeed::ImageFeed(std::string initialImage, std::vector<ImageWrite> writes)
    : usesPattern_(false), initialImage_(std::move(initialImage)), writes_(std::move(writes)) {}

void ImageFeed::Start(const ImageWriter& write) const {
  if (!initialImage_.empty())
    write(0, reinterpret_cast<const unsigned char*>(initialImage_.data()), initialImage_.size());
}

void ImageFeed::BeforeStep(std::int64_t step, const ImageWriter& write) {
  if (usesPattern_) {
    unsigned char pattern[kPatternSize];
    FillPatternBytes(step, pattern);
    write(kPatternOffset, pattern, sizeof pattern);
    return;
  }
  while (nextWrite_ < writes_.size() && writes_[nextWrite_].step < step) ++nextWrite_;
  // Rows for the same step are written in trace order, so the last one to an offset wins.
  for (; nextWrite_ < writes_.size() && writes_[nextWrite_].step == step; ++nextWrite_)
    write(writes_[nextWrite_].offset, &writes_[nextWrite_].value, 1);
}

}  // namespace blockhost
