#include "table_output.h"

namespace blockhost {

TableOutput::TableOutput(const std::string& path)
    : stream_(path.empty() ? stdout : std::fopen(path.c_str(), "wb")), ownsStream_(!path.empty()) {}

TableOutput::~TableOutput() { Close(); }

bool TableOutput::Write(std::string_view text) {
  return stream_ != nullptr && std::fwrite(text.data(), 1, text.size(), stream_) == text.size();
}

bool TableOutput::Close() {
  if (stream_ == nullptr) return true;
  std::FILE* stream = stream_;
  stream_ = nullptr;
  const bool failed = std::ferror(stream) != 0;
  const bool closed = ownsStream_ ? std::fclose(stream) == 0 : std::fflush(stream) == 0;
  return !failed && closed;
}

}  // namespace blockhost
