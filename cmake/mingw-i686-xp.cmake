# Cross toolchain for what ships: 32-bit Windows with MinGW-w64's win32 thread
# model. Its static runtime imports nothing newer than Windows XP SP3; the
# posix model's runtime (winpthreads) imports GetTickCount64, which XP lacks.
# GoogleTest needs the posix model, so the test programs use mingw-i686.cmake,
# whose settings this file shares but for the compilers.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
# Its DLLs give back what the runtime keeps when they are freed (shared/win32/runtime_release.cpp).
set(OSTREL_WIN32_THREAD_MODEL ON)
