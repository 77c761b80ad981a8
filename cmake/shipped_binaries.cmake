# The binaries that ship (OstrelIn.dll, the stand-ins, blockhost.exe and the
# Modbus bridge) are built once, by the ship build with the XP toolchain
# (cmake/mingw-i686-xp.cmake). The Wine test build is pointed at that build
# with OSTREL_SHIPPED_DIR and then compiles none of them: it copies each into
# the place its own copy would have had and offers it under the same target
# name, so the tests run what ships. Without OSTREL_SHIPPED_DIR a build
# compiles them itself, as the ship build does.
set(OSTREL_SHIPPED_DIR "" CACHE PATH
    "A ship build whose binaries this build tests instead of compiling its own")

# ostrel_shipped_binary(TARGET SHARED|EXECUTABLE FILE DIR): true in RESULT when
# TARGET comes from the ship build. FILE is the binary's path below the build
# root, DIR the folder it goes to here.
function(ostrel_shipped_binary result target kind file dir)
  if(NOT OSTREL_SHIPPED_DIR)
    set(${result} FALSE PARENT_SCOPE)
    return()
  endif()
  if(kind STREQUAL "EXECUTABLE")
    add_executable(${target} IMPORTED GLOBAL)
  else()
    add_library(${target} SHARED IMPORTED GLOBAL)
  endif()
  get_filename_component(name ${file} NAME)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${dir}/${name})
  add_custom_target(${target}_from_ship ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OSTREL_SHIPPED_DIR}/${file} ${dir}/
    COMMENT "${file} from the ship build"
    VERBATIM)
  add_dependencies(${target} ${target}_from_ship)
  set(${result} TRUE PARENT_SCOPE)
endfunction()
