// Entry points through which the host keeps the block's address lines in its
// system file: written when a model is saved, read back when it is loaded.
#include <windows.h>

#include <cstdint>

#include "entry_guard.h"
#include "host_file.h"
#include "instance.h"
#include "system_file.h"

using namespace ostrel;

extern "C" {

void __stdcall WriteToFile(std::uint32_t file, void* block) {
  GuardEntry([&] {
    const TUserData* user = InstanceOf(block);
    if (user == nullptr) return;
    HostFileSink sink(file);
    WriteSection(*user, sink);
  });
}

// A disk file is read in blocks and moved back behind the section; any other
// handle byte by byte, which never takes a byte beyond the section.
void __stdcall ReadFromFile(std::uint32_t slot, void* block) {
  GuardEntry([&] {
    TUserData* user = InstanceOf(block);
    if (user == nullptr) return;
    const HFILE file = HostFileOf(slot);
    if (CanReadAhead(file)) {
      HostDiskFile disk(file);
      ReadAheadSource source(disk);
      ReadSection(source, *user);
    } else {
      HostFileSource source(file);
      ReadSection(source, *user);
    }
  });
}

// A section's length depends on its instance's count, and this call names no
// instance: there is no true number to give. Readers take the length from the
// section's first line instead.
std::int32_t __stdcall NumberOfLinesInSystemFile() { return 0; }

}  // extern "C"
