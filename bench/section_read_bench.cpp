// Reading one block's section of the system file (fifty typical lines, about
// 900 bytes) from a real file, against one read of the same bytes:
//   - BM_ReadSectionReadAhead: ReadSection through ReadAheadSource, in
//     blocks, moved back behind the section, as ReadFromFile does on a disk
//     file;
//   - BM_ReadSectionByteByByte: ReadSection with one read per byte, as on a
//     pipe;
//   - BM_OneRead: one read of the section's bytes.
// Each starts by setting the file's position to the section's start.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "read_ahead.h"
#include "system_file.h"
#include "typical_lines.h"
#include "user_data.h"

namespace {

class StringSink final : public ostrel::ByteSink {
 public:
  void Write(const char* bytes, std::size_t count) override { text.append(bytes, count); }
  std::string text;
};

class FdDiskFile final : public ostrel::SeekableFile {
 public:
  explicit FdDiskFile(int fd) : fd_(fd) {}
  std::size_t Read(unsigned char* bytes, std::size_t count) override {
    const ssize_t got = ::read(fd_, bytes, count);
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  }
  void MoveBack(std::size_t count) noexcept override { ::lseek(fd_, -static_cast<off_t>(count), SEEK_CUR); }

 private:
  int fd_;
};

class FdByteFile final : public ostrel::ByteSource {
 public:
  explicit FdByteFile(int fd) : fd_(fd) {}
  bool ReadByte(unsigned char& byte) override { return ::read(fd_, &byte, 1) == 1; }

 private:
  int fd_;
};

// A temporary file holding one section and the start of the next, open for
// reading.
struct SectionFile {
  std::string section;
  int fd = -1;
  char path[64] = "/tmp/section_read_benchXXXXXX";

  SectionFile() {
    ostrel::TUserData user;
    const std::vector<std::string> lines = ostrel_bench::TypicalLines();
    for (std::size_t k = 0; k < lines.size(); ++k) user.Addresses[k] = lines[k];
    user.Count = static_cast<std::int32_t>(lines.size());
    StringSink sink;
    ostrel::WriteSection(user, sink);
    section = sink.text;
    const std::string bytes = section + "1\r\nNEXT\r\n";
    fd = mkstemp(path);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::perror("section_read_bench: temporary file");
      std::exit(2);
    }
  }
  ~SectionFile() {
    ::close(fd);
    ::unlink(path);
  }
};

void CheckEndsBehindTheSection(const SectionFile& file) {
  const off_t end = ::lseek(file.fd, 0, SEEK_CUR);
  if (end != static_cast<off_t>(file.section.size())) {
    std::fprintf(stderr, "section_read_bench: the read ended at %lld, not %zu\n", static_cast<long long>(end),
                 file.section.size());
    std::exit(2);
  }
}

void BM_ReadSectionReadAhead(benchmark::State& state) {
  SectionFile file;
  ostrel::TUserData user;
  for (auto _ : state) {
    ::lseek(file.fd, 0, SEEK_SET);
    FdDiskFile disk(file.fd);
    ostrel::ReadAheadSource source(disk);
    ostrel::ReadSection(source, user);
    benchmark::DoNotOptimize(user.Count);
  }
  CheckEndsBehindTheSection(file);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.section.size()));
}
BENCHMARK(BM_ReadSectionReadAhead);

void BM_ReadSectionByteByByte(benchmark::State& state) {
  SectionFile file;
  ostrel::TUserData user;
  for (auto _ : state) {
    ::lseek(file.fd, 0, SEEK_SET);
    FdByteFile source(file.fd);
    ostrel::ReadSection(source, user);
    benchmark::DoNotOptimize(user.Count);
  }
  CheckEndsBehindTheSection(file);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.section.size()));
}
BENCHMARK(BM_ReadSectionByteByByte);

void BM_OneRead(benchmark::State& state) {
  SectionFile file;
  std::vector<char> buffer(file.section.size());
  for (auto _ : state) {
    ::lseek(file.fd, 0, SEEK_SET);
    benchmark::DoNotOptimize(::read(file.fd, buffer.data(), buffer.size()));
    benchmark::ClobberMemory();
  }
  CheckEndsBehindTheSection(file);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.section.size()));
}
BENCHMARK(BM_OneRead);

}  // namespace

BENCHMARK_MAIN();
