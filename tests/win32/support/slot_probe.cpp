#include "slot_probe.h"

#include <vector>

// uint32_t CallAndMeasurePop(void* entry, const uint32_t* slots, uint32_t count), cdecl.
// Pushes the slots last to first, calls, and returns ESP after the call minus
// ESP before it; the caller's stack is restored from EBP whatever the callee did.
asm(R"(
  .text
  .globl _CallAndMeasurePop
_CallAndMeasurePop:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 12(%ebp), %esi
  movl 16(%ebp), %ecx
1:
  testl %ecx, %ecx
  jz 2f
  decl %ecx
  pushl (%esi,%ecx,4)
  jmp 1b
2:
  movl %esp, %ebx
  movl 8(%ebp), %eax
  call *%eax
  movl %esp, %eax
  subl %ebx, %eax
  leal -12(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

extern "C" std::uint32_t CallAndMeasurePop(void* entry, const std::uint32_t* slots, std::uint32_t count);

namespace ostrel_test {

std::uint32_t BytesPoppedBy(FARPROC entry, std::initializer_list<std::uint32_t> slots) {
  std::vector<std::uint32_t> values(slots);
  return CallAndMeasurePop(reinterpret_cast<void*>(entry), values.data(), static_cast<std::uint32_t>(values.size()));
}

}  // namespace ostrel_test
