/*
 * Drives one block through the module's exported functions, which the constructor looks up by
 * name. The calls share one block record, and the module's user data pointer is read back out of
 * it. Record and outputs start as canary bytes, so that a test can tell what was written. Ready
 * must hold before any call, because the function pointers are used unchecked.
 */
#include "hosted_block.h"

#include <cstring>

#include "block_record.h"
#include "io_description.h"
#include "output_vector.h"
#include "user_data.h"

namespace ostrel_test {

namespace {
namespace io = ostrel::io_description;
constexpr std::size_t kSlot = ostrel::output_vector::kExtendedSize;
constexpr unsigned char kOutputCanary = 0xEE;
}  // namespace

HostedBlock::HostedBlock()
    : block_(CanaryBytes(kHostRecordSize)),
      outputs_(ostrel::kMaxAddressLines * kSlot, kOutputCanary) {
  // No host window: nothing here opens a window.
  ostrel::WriteRecordField(block_.data(), ostrel::block_record::kHostWindowOffset, 0);
  // A name that isn't exported gives a null pointer here, which Ready reports later.
  init_ = module_.Entry<BlockFn>("InitUserDLL");
  dispose_ = module_.Entry<BlockFn>("DisposeUserDLL");
  read_ = module_.Entry<FileFn>("ReadFromFile");
  write_ = module_.Entry<FileFn>("WriteToFile");
  describe_ = module_.Entry<DescribeFn>("GetNumberOfInputsOutputs2");
  canSimulate_ = module_.Entry<CanSimulateFn>("CanSimulateDLL");
  simulate_ = module_.Entry<SimulateFn>("SimulateDLL");
}

bool HostedBlock::Ready() const {
  return module_.Handle() != nullptr && plc.Loaded() && init_ && dispose_ && read_ && write_ && describe_ &&
         canSimulate_ && simulate_;
}

void HostedBlock::Create() {
  init_(block_.data());
  exists_ = true;
}

void HostedBlock::Dispose() {
  dispose_(block_.data());
  exists_ = false;
}

void HostedBlock::Read(std::uint32_t handle) { read_(handle, block_.data()); }
void HostedBlock::Write(std::uint32_t handle) { write_(handle, block_.data()); }
std::int32_t HostedBlock::CanSimulate() { return canSimulate_(block_.data()); }
void HostedBlock::Step() { StepInto(outputs_.data()); }
void HostedBlock::StepInto(void* outputs) { simulate_(0, 0, 0, block_.data(), 0, outputs); }

void* HostedBlock::UserData() const {
  return reinterpret_cast<void*>(
      static_cast<std::uintptr_t>(ostrel::ReadRecordField(block_.data(), ostrel::block_record::kUserDataOffset)));
}

std::vector<std::string> HostedBlock::OutputNames() {
  std::vector<unsigned char> description = CanaryBytes(io::kSize);
  describe_(description.data(), 0, UserData(), 0);
  std::vector<std::string> names;
  // The count is a single byte written by the module. The cap keeps the loop inside the name table
  // even if the canary is still there.
  for (int k = 0; k < description[io::kOutputCountOffset] && k < io::kMaxOutputs; ++k) {
    const char* slot = reinterpret_cast<const char*>(description.data() + io::kOutputNamesOffset + io::kNameSlotSize * k);
    // A name may fill its slot without a NUL, so the slot size bounds the search.
    names.emplace_back(slot, strnlen(slot, io::kNameSlotSize));
  }
  return names;
}

// Compares the encoded bytes, not numbers, so a result that is merely close does not pass.
bool HostedBlock::OutputIs(int k, std::int32_t value) const {
  unsigned char bytes[kSlot];
  ostrel::EncodeExtended(value, bytes);
  return std::memcmp(bytes, outputs_.data() + kSlot * k, kSlot) == 0;
}

// One changed byte is enough to count as written.
bool HostedBlock::OutputUntouched(int k) const {
  for (std::size_t i = kSlot * k; i < kSlot * (k + 1); ++i)
    if (outputs_[i] != kOutputCanary) return false;
  return true;
}

void HostedBlock::ClearOutputs() { outputs_.assign(outputs_.size(), kOutputCanary); }

}  // namespace ostrel_test
