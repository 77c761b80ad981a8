#pragma once
// The Win32 side of the block record: the UserData and HostWindow fields as
// the pointer and the handle they hold on this 32-bit platform.
#include <windows.h>

#include "block_record.h"
#include "user_data.h"

namespace ostrel {

static_assert(sizeof(void*) == block_record::kFieldSize, "the host's record holds 32-bit pointers");

inline TUserData* InstanceOf(const void* block) noexcept {
  if (block == nullptr) return nullptr;
  return reinterpret_cast<TUserData*>(static_cast<std::uintptr_t>(ReadRecordField(block, block_record::kUserDataOffset)));
}

inline void StoreInstance(void* block, TUserData* user) noexcept {
  WriteRecordField(block, block_record::kUserDataOffset,
                   static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(user)));
}

inline HWND HostWindowOf(const void* block) noexcept {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(ReadRecordField(block, block_record::kHostWindowOffset)));
}

}  // namespace ostrel
