/*
 * Runs one block through the entry points of a BlockModule, handing each call the same zero-filled
 * record. The constructor fills in the host window and lets InitUserDLL set the block up; the
 * other methods need that to have happened, and the destructor ends it with DisposeUserDLL. The
 * session keeps only a reference to the module, so the module must outlive it.
 */
#include "block_session.h"

#include <cstring>

#include "block_record.h"
#include "call_log.h"
#include "io_description.h"

namespace blockhost {
namespace {

namespace record = ostrel::block_record;
namespace io = ostrel::io_description;

static_assert(kBlockRecordSize > record::kKnownSize, "the record must hold both fields the block knows");

// OutputCount before the dialog: no block with at most 50 outputs writes it,
// so an unchanged value means the dialog was not closed with OK.
constexpr unsigned char kOutputCountUnwritten = 0xFF;

// Slot k starts kNameSlotSize * k bytes into the name table. The search for the terminator stops
// at the slot's end, so a name filling its slot is taken whole and never runs into the next one.
std::string NameInSlot(const unsigned char* ioRecord, int k) {
  const char* slot = reinterpret_cast<const char*>(ioRecord + io::kOutputNamesOffset + io::kNameSlotSize * k);
  const void* end = std::memchr(slot, 0, io::kNameSlotSize);
  return std::string(slot, end ? static_cast<const char*>(end) - slot : io::kNameSlotSize);
}

}  // namespace

BlockSession::BlockSession(const BlockModule& module, HWND hostWindow) : module_(module), record_(kBlockRecordSize, 0) {
  // Checked before any call: a throw here leaves no block to dispose of, since the destructor does
  // not run for a half-built session.
  module_.Require({Entry::kIsUserDLL32, Entry::kInitUserDLL, Entry::kDisposeUserDLL}, "to create a block");
  module_.IsUserDLL32();
  if (module_.Has(Entry::kGetDLLName)) {
    const char* name = module_.GetDLLName();
    if (name != nullptr) blockTypeName_ = name;
  }
  // Written before InitUserDLL, so that the block already finds its host window there.
  ostrel::WriteRecordField(Record(), record::kHostWindowOffset,
                           static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hostWindow)));
  module_.InitUserDLL(Record());
}

BlockSession::~BlockSession() { module_.DisposeUserDLL(Record()); }

void* BlockSession::UserData() const {
  return reinterpret_cast<void*>(
      static_cast<std::uintptr_t>(ostrel::ReadRecordField(record_.data(), record::kUserDataOffset)));
}

void BlockSession::ReadSection(HostFile& file) {
  file.Rewind();
  module_.ReadFromFile(file.Slot(), Record());
  call_log::Note("ReadFromFile read " + std::to_string(file.Position()) + " of " + std::to_string(file.Size()) +
                 " bytes");
}

void BlockSession::WriteModel(const std::string& path) {
  const std::string replacement = ReplacementPathFor(path);
  {
    // The inner scope ends the HostFile's life before ReplaceWith touches the same path.
    HostFile file = HostFile::Create(replacement);
    module_.WriteToFile(file.Slot(), Record());
    call_log::Note("WriteToFile wrote " + std::to_string(file.Position()) + " bytes");
    try {
      file.Close();
    } catch (...) {
      DeleteFileA(replacement.c_str());
      throw;
    }
  }
  ReplaceWith(replacement, path);
}

OutputDescription BlockSession::Describe() {
  std::vector<unsigned char> ioRecord(io::kSize, 0);
  module_.GetNumberOfInputsOutputs2(ioRecord.data(), UserData());
  OutputDescription description;
  description.inputCount = ioRecord[io::kInputCountOffset];
  description.outputCount = ioRecord[io::kOutputCountOffset];
  // The count is one byte and may exceed the slots: a reported 60 stays 60 in outputCount, but
  // only 50 names are read.
  const int named = description.outputCount < io::kMaxOutputs ? description.outputCount : io::kMaxOutputs;
  for (int k = 0; k < named; ++k) description.outputNames.push_back(NameInSlot(ioRecord.data(), k));
  return description;
}

bool BlockSession::EditParameters() {
  std::vector<unsigned char> ioRecord(io::kSize, 0);
  ioRecord[io::kOutputCountOffset] = kOutputCountUnwritten;
  module_.CallParameterDialogDLL(Record(), ioRecord.data());
  const bool confirmed = ioRecord[io::kOutputCountOffset] != kOutputCountUnwritten;
  call_log::Note(confirmed ? "the dialog rewrote the IoDescription: OK" : "the IoDescription is untouched: not OK");
  return confirmed;
}

}  // namespace blockhost
