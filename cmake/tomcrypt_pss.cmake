# libtomcrypt's RSA-PSS padding (EMSA-PSS, public domain / WTFPL), which
# BearSSL 0.6 lacks, as the static library `tomcrypt_pss`: only the files the
# padding needs, with their SHA-256 and MGF1 and the descriptor tables they
# look the hash and the salt's source up in, and no big-number math (the RSA
# operation under the padding is BearSSL's). Its sources come from Debian's
# source package, fetched by scripts/fetch-tomcrypt.sh into downloads/ like
# BearSSL's (cmake/bearssl.cmake). Included from every build that compiles
# the bridge's portable sources (bridge_sources.cmake); defines the target
# once. ostrel_add_tomcrypt_pss(NAME) makes another copy with the flags of
# the folder that asks (the benchmarks' copy is built without the sanitizers).
if(TARGET tomcrypt_pss)
  return()
endif()
enable_language(C)
get_filename_component(OSTREL_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(OSTREL_TOMCRYPT_DIR ${OSTREL_SOURCE_ROOT}/downloads/tomcrypt/libtomcrypt-1.18.2)
if(NOT EXISTS ${OSTREL_TOMCRYPT_DIR}/.fetched)
  execute_process(COMMAND sh ${OSTREL_SOURCE_ROOT}/scripts/fetch-tomcrypt.sh ${OSTREL_SOURCE_ROOT}
                  RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0)
    message(FATAL_ERROR "libtomcrypt could not be fetched (scripts/fetch-tomcrypt.sh)")
  endif()
endif()

function(ostrel_add_tomcrypt_pss name)
  # Found from here, whichever folder asks.
  get_filename_component(OSTREL_TOMCRYPT_DIR ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../downloads/tomcrypt/libtomcrypt-1.18.2 ABSOLUTE)
  set(src ${OSTREL_TOMCRYPT_DIR}/src)
  # In this order always: the archive, and so the binaries, stay the same.
  add_library(${name} STATIC
    ${src}/pk/pkcs1/pkcs_1_pss_encode.c
    ${src}/pk/pkcs1/pkcs_1_pss_decode.c
    ${src}/pk/pkcs1/pkcs_1_mgf1.c
    ${src}/hashes/sha2/sha256.c
    ${src}/misc/crypt/crypt_hash_descriptor.c
    ${src}/misc/crypt/crypt_hash_is_valid.c
    ${src}/misc/crypt/crypt_register_hash.c
    ${src}/misc/crypt/crypt_prng_descriptor.c
    ${src}/misc/crypt/crypt_prng_is_valid.c
    ${src}/misc/crypt/crypt_register_prng.c
    ${src}/misc/mem_neq.c
    ${src}/misc/zeromem.c)
  target_include_directories(${name} SYSTEM PUBLIC ${src}/headers)
  # Whoever includes tomcrypt.h must see the same configuration, or the
  # hash and PRNG states differ in layout: public. Nothing but SHA-256 and
  # PKCS #1's paddings; no self-tests, no files; a bad argument returns
  # CRYPT_INVALID_ARG instead of printing and aborting the process.
  target_compile_definitions(${name} PUBLIC
    LTC_NOTHING LTC_SHA256 LTC_PKCS_1 LTC_NO_TEST LTC_NO_FILE LTC_SMALL_CODE ARGTYPE=4)
  set_target_properties(${name} PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  # Others' code: its warnings are not ours to fix.
  target_compile_options(${name} PRIVATE -w)
  if(WIN32)
    # Small, and for Windows XP whatever the build around it declares.
    target_compile_options(${name} PRIVATE -Os)
    target_compile_definitions(${name} PRIVATE _WIN32_WINNT=0x0501)
    # No build or download path in what ships.
    target_compile_options(${name} PRIVATE -ffile-prefix-map=${OSTREL_TOMCRYPT_DIR}/=)
  endif()
endfunction()
ostrel_add_tomcrypt_pss(tomcrypt_pss)
