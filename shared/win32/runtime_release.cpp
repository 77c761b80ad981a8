// What the statically linked runtime of the win32 thread model takes from the
// system and never gives back, given back when the DLL is freed.
//
// libstdc++'s emergency pool for exceptions thrown when memory is short
// (18944 bytes of the process's heap) is allocated at every load and never
// freed; __gnu_cxx::__freeres frees it.
//
// libgcc's unwinder (the lock of its list of registered frames), its emulated
// thread-local storage (a lock and a TLS index) and libstdc++'s locks (the
// guard of function-local statics, the locale's, the exception pool's) each
// create a semaphore, and emulated TLS a TLS index, the first time they are
// needed, and none of them is ever closed: a host that loads and frees a
// DLL a thousand times kept one to three semaphores per life, and the TLS
// indexes (1088 per process) run out.
//
// The runtime reaches the system through the import slots of
// CreateSemaphoreW, TlsAlloc and TlsFree. This DLL defines those slots
// itself, so the linker takes no import for them, and points them at
// functions that note each semaphore and index the runtime makes. The
// runtime's own ways to close one (its mutex destroy functions, wrapped
// with --wrap, and TlsFree) drop it from the list. The DLL's entry point
// wraps the C runtime's: after the runtime has run its exit code (the static
// destructors, the unwinder's frames deregistered), what is still listed is
// closed and the pool freed. Only on FreeLibrary: at process exit the system takes everything
// back, and nothing may be closed under a thread that still runs.
//
// Built only with the win32 thread model's compiler (OSTREL_WIN32_THREAD_MODEL,
// set by cmake/mingw-i686-xp.cmake): the posix model's runtime closes its own.
#include <windows.h>

namespace __gnu_cxx {
void __freeres() noexcept;  // libstdc++'s, declared by no header
}

namespace {

// libgcc's win32 gthreads mutexes (bits/gthr-default.h of that model, whose
// inline functions do not compile as strict C++) are words: a mutex
// {long counter; void* sema;}, a recursive one {long counter; long depth;
// unsigned long owner; void* sema;}. Their semaphore's word:
constexpr int kMutexSemaphoreWord = 1;
constexpr int kRecursiveMutexSemaphoreWord = 3;
static_assert(sizeof(long) == sizeof(void*), "the mutexes' words are all of one size");

HANDLE SemaphoreOf(const void* mutex, int word) noexcept { return static_cast<void* const*>(mutex)[word]; }

// Far more than the runtime makes (a few semaphores, one TLS index); one
// that finds the list full is left as before.
constexpr int kListed = 32;

// Open semaphores and TLS indexes plus one (an index may be 0), 0 for a free place.
volatile LONG gSemaphores[kListed];
volatile LONG gTlsIndexesPlusOne[kListed];

void List(volatile LONG* list, LONG value) noexcept {
  for (int i = 0; i < kListed; ++i) {
    if (InterlockedCompareExchange(&list[i], value, 0) == 0) return;
  }
}

void Unlist(volatile LONG* list, LONG value) noexcept {
  for (int i = 0; i < kListed; ++i) {
    if (InterlockedCompareExchange(&list[i], 0, value) == value) return;
  }
}

LONG Listed(HANDLE handle) noexcept { return static_cast<LONG>(reinterpret_cast<INT_PTR>(handle)); }

// The real TlsAlloc and TlsFree, which this DLL no longer imports.
template <class Function>
Function Kernel32Function(const char* name) noexcept {
  // Through void (*)(), the one function type any other may be cast from.
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

// The runtime asks only for unnamed semaphores: CreateSemaphoreA makes the same.
HANDLE WINAPI ListedCreateSemaphoreW(LPSECURITY_ATTRIBUTES security, LONG initial, LONG maximum,
                                     LPCWSTR name) noexcept {
  if (name != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const HANDLE semaphore = CreateSemaphoreA(security, initial, maximum, nullptr);
  if (semaphore != nullptr) List(gSemaphores, Listed(semaphore));
  return semaphore;
}

DWORD WINAPI ListedTlsAlloc() noexcept {
  const auto tlsAlloc = Kernel32Function<DWORD(WINAPI*)()>("TlsAlloc");
  const DWORD index = tlsAlloc != nullptr ? tlsAlloc() : TLS_OUT_OF_INDEXES;
  if (index != TLS_OUT_OF_INDEXES) List(gTlsIndexesPlusOne, static_cast<LONG>(index + 1));
  return index;
}

BOOL WINAPI ListedTlsFree(DWORD index) noexcept {
  Unlist(gTlsIndexesPlusOne, static_cast<LONG>(index + 1));
  const auto tlsFree = Kernel32Function<BOOL(WINAPI*)(DWORD)>("TlsFree");
  return tlsFree != nullptr && tlsFree(index);
}

void ReleaseRuntime() noexcept {
  __gnu_cxx::__freeres();
  for (int i = 0; i < kListed; ++i) {
    const LONG semaphore = InterlockedExchange(&gSemaphores[i], 0);
    if (semaphore != 0) CloseHandle(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(semaphore)));
    const LONG indexPlusOne = InterlockedExchange(&gTlsIndexesPlusOne[i], 0);
    if (indexPlusOne != 0) ListedTlsFree(static_cast<DWORD>(indexPlusOne - 1));
  }
}

}  // namespace

extern "C" {

// The import slots, under the names the runtime's calls go through.
void* gCreateSemaphoreWSlot __asm__("__imp__CreateSemaphoreW@16") = reinterpret_cast<void*>(&ListedCreateSemaphoreW);
void* gTlsAllocSlot __asm__("__imp__TlsAlloc@0") = reinterpret_cast<void*>(&ListedTlsAlloc);
void* gTlsFreeSlot __asm__("__imp__TlsFree@4") = reinterpret_cast<void*>(&ListedTlsFree);

// libgcc's gthreads, as --wrap names them: a mutex that the runtime destroys
// closes its semaphore itself.
int __real___gthr_win32_mutex_destroy(void* mutex);
void __real___gthr_win32_recursive_mutex_destroy(void* mutex);

int __wrap___gthr_win32_mutex_destroy(void* mutex) {
  Unlist(gSemaphores, Listed(SemaphoreOf(mutex, kMutexSemaphoreWord)));
  return __real___gthr_win32_mutex_destroy(mutex);
}

void __wrap___gthr_win32_recursive_mutex_destroy(void* mutex) {
  Unlist(gSemaphores, Listed(SemaphoreOf(mutex, kRecursiveMutexSemaphoreWord)));
  __real___gthr_win32_recursive_mutex_destroy(mutex);
}

BOOL WINAPI DllMainCRTStartup(HANDLE module, DWORD reason, LPVOID reserved);

// The DLL's entry point (-e): the C runtime's, then the release on FreeLibrary
// and after a failed load (the runtime has then undone its start already, and
// no detach follows).
BOOL WINAPI ReleasingDllEntry(HANDLE module, DWORD reason, LPVOID reserved) {
  const BOOL result = DllMainCRTStartup(module, reason, reserved);
  const bool freed = reason == DLL_PROCESS_DETACH && reserved == nullptr;
  const bool failedLoad = reason == DLL_PROCESS_ATTACH && !result;
  if (freed || failedLoad) ReleaseRuntime();
  return result;
}

}  // extern "C"
