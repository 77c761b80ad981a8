# BearSSL (MIT), the bridge's cryptography, as the static library `bearssl`
# with its public headers (inc/) on the include path of whatever links it.
# Its sources come from Debian's source package, fetched by
# scripts/fetch-bearssl.sh into downloads/ (make's deps step runs it; a
# configure of a tree without them runs it too, so a clean copy of the
# sources builds). Included from every build that compiles the bridge's
# portable sources (bridge_sources.cmake); defines the target once.
# ostrel_add_bearssl(NAME) makes another copy with the flags of the folder
# that asks (the benchmarks' copy is built without the sanitizers).
if(TARGET bearssl)
  return()
endif()
# Some of the builds that include this are C++ only.
enable_language(C)
get_filename_component(OSTREL_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(OSTREL_BEARSSL_DIR ${OSTREL_SOURCE_ROOT}/downloads/bearssl/bearssl-0.6+dfsg.1)
if(NOT EXISTS ${OSTREL_BEARSSL_DIR}/.fetched)
  execute_process(COMMAND sh ${OSTREL_SOURCE_ROOT}/scripts/fetch-bearssl.sh ${OSTREL_SOURCE_ROOT}
                  RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0)
    message(FATAL_ERROR "BearSSL could not be fetched (scripts/fetch-bearssl.sh)")
  endif()
endif()

function(ostrel_add_bearssl name)
  # Found from here, whichever folder asks.
  get_filename_component(OSTREL_BEARSSL_DIR ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../downloads/bearssl/bearssl-0.6+dfsg.1 ABSOLUTE)
  file(GLOB sources ${OSTREL_BEARSSL_DIR}/src/settings.c ${OSTREL_BEARSSL_DIR}/src/*/*.c)
  # One order whatever the file system's: the archive, and so the binaries, stay the same.
  list(SORT sources)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} SYSTEM PUBLIC ${OSTREL_BEARSSL_DIR}/inc)
  target_include_directories(${name} PRIVATE ${OSTREL_BEARSSL_DIR}/src)
  set_target_properties(${name} PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  # Others' code: its warnings are not ours to fix.
  target_compile_options(${name} PRIVATE -w)
  if(WIN32)
    # Small, as its authors build it, and for Windows XP whatever the build
    # around it declares.
    target_compile_options(${name} PRIVATE -Os)
    target_compile_definitions(${name} PRIVATE _WIN32_WINNT=0x0501)
    # No build or download path in what ships.
    target_compile_options(${name} PRIVATE -ffile-prefix-map=${OSTREL_BEARSSL_DIR}/=)
  endif()
endfunction()
ostrel_add_bearssl(bearssl)
