#include "host_file.h"

#include <algorithm>
#include <utility>

#include "call_log.h"
#include "failure.h"

namespace blockhost {
namespace {
constexpr DWORD kReadChunk = 64 * 1024;
}  // namespace

HostFile HostFile::OpenForReading(const std::string& path) {
  const HFILE handle = _lopen(path.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
  if (handle == HFILE_ERROR)
    throw Failure(ExitCode::kUnreadableFile, "cannot read " + path + " (" + DescribeWin32Error(GetLastError()) + ")");
  call_log::Note("_lopen(\"" + path + "\") -> " + call_log::Hex(static_cast<std::uint32_t>(handle)));
  return HostFile(handle, path);
}

HostFile HostFile::Create(const std::string& path) {
  const HFILE handle = _lcreat(path.c_str(), 0);
  if (handle == HFILE_ERROR)
    throw Failure(ExitCode::kUnwritableFile, "cannot create " + path + " (" + DescribeWin32Error(GetLastError()) + ")");
  call_log::Note("_lcreat(\"" + path + "\") -> " + call_log::Hex(static_cast<std::uint32_t>(handle)));
  return HostFile(handle, path);
}

HostFile::HostFile(HostFile&& other) noexcept : handle_(std::exchange(other.handle_, HFILE_ERROR)), path_(std::move(other.path_)) {}

HostFile::~HostFile() {
  if (handle_ != HFILE_ERROR) _lclose(handle_);
}

long HostFile::Position() const { return _llseek(handle_, 0, FILE_CURRENT); }

long HostFile::Size() const {
  const long position = Position();
  const long size = _llseek(handle_, 0, FILE_END);
  _llseek(handle_, position, FILE_BEGIN);
  return size;
}

void HostFile::Rewind() { _llseek(handle_, 0, FILE_BEGIN); }

void HostFile::Write(std::string_view bytes) {
  const UINT written = _lwrite(handle_, bytes.data(), static_cast<UINT>(bytes.size()));
  if (written != bytes.size())
    throw Failure(ExitCode::kUnwritableFile, "cannot write " + path_ + " (" + DescribeWin32Error(GetLastError()) + ")");
}

void HostFile::Close() {
  const HFILE handle = std::exchange(handle_, HFILE_ERROR);
  if (handle != HFILE_ERROR && _lclose(handle) == HFILE_ERROR)
    throw Failure(ExitCode::kUnwritableFile, "cannot close " + path_ + " (" + DescribeWin32Error(GetLastError()) + ")");
}

std::string ReadInputFile(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw Failure(ExitCode::kUnreadableFile, "cannot read " + path + " (" + DescribeWin32Error(GetLastError()) + ")");
  std::string bytes;
  char buffer[kReadChunk];
  DWORD read = 0;
  BOOL ok = FALSE;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr)) && read > 0) bytes.append(buffer, read);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) throw Failure(ExitCode::kUnreadableFile, "cannot read " + path + " (" + DescribeWin32Error(error) + ")");
  return bytes;
}

bool ReadFilePrefix(const std::string& path, std::size_t most, std::string& bytes, std::string& why) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    why = "cannot be read (" + DescribeWin32Error(GetLastError()) + ")";
    return false;
  }
  bytes.clear();
  char buffer[kReadChunk];
  DWORD read = 0;
  BOOL ok = FALSE;
  while (bytes.size() < most && (ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr)) && read > 0)
    bytes.append(buffer, std::min<std::size_t>(read, most - bytes.size()));
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (bytes.size() < most && !ok) {
    why = "cannot be read (" + DescribeWin32Error(error) + ")";
    return false;
  }
  return true;
}

std::string ReplacementPathFor(const std::string& path) { return path + ".blockhost-new"; }

void ReplaceWith(const std::string& replacement, const std::string& path) {
  if (MoveFileExA(replacement.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
  const DWORD error = GetLastError();
  DeleteFileA(replacement.c_str());
  throw Failure(ExitCode::kUnwritableFile, "cannot replace " + path + " (" + DescribeWin32Error(error) + ")");
}

TemporaryFile::TemporaryFile() {
  char folder[MAX_PATH + 1] = {};
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "bh", 0, path) == 0)
    throw Failure(ExitCode::kUnwritableFile, "cannot create a temporary file (" + DescribeWin32Error(GetLastError()) + ")");
  path_ = path;
}

TemporaryFile::~TemporaryFile() { DeleteFileA(path_.c_str()); }

}  // namespace blockhost
