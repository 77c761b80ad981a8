#pragma once
// What the PLC image holds at each step of a run: an initial image, then the
// rows of a writes trace before their step; with neither, the built-in pattern.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "writes_trace.h"

namespace blockhost {

// Writes count bytes into the image at offset.
using ImageWriter = std::function<void(std::uint32_t offset, const unsigned char* bytes, std::size_t count)>;

class ImageFeed {
 public:
  // The built-in pattern: no initial image, no trace.
  ImageFeed() = default;
  // initialImage: at most the image's size, from offset 0. writes: by step, as ParseWritesTrace gives them.
  ImageFeed(std::string initialImage, std::vector<ImageWrite> writes);

  // Before the run.
  void Start(const ImageWriter& write) const;
  // Before step (from 1, increasing by one).
  void BeforeStep(std::int64_t step, const ImageWriter& write);

 private:
  bool usesPattern_ = true;
  std::string initialImage_;
  std::vector<ImageWrite> writes_;
  std::size_t nextWrite_ = 0;
};

}  // namespace blockhost
