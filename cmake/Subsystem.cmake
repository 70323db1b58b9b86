# Helpers shared by the subsystem folders.
#
# Source naming: files ending in _win.cpp build only for Windows, files ending
# in _posix.cpp only elsewhere; everything else builds everywhere.

function(morbane_filter_sources out)
  set(result)
  foreach(f ${ARGN})
    if(f MATCHES "_win\\.cpp$" AND NOT MORBANE_WINDOWS)
      continue()
    endif()
    if(f MATCHES "_posix\\.cpp$" AND MORBANE_WINDOWS)
      continue()
    endif()
    list(APPEND result ${f})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# morbane_missing_input(<message>): an input of some tests (a library, a
# tool) is missing. In CI the configuration fails; elsewhere the tests that
# need it are left out with a warning.
function(morbane_missing_input message)
  if(MORBANE_CI)
    message(FATAL_ERROR "${message}; required when CI=true")
  else()
    message(WARNING "${message}")
  endif()
endfunction()

# Include roots: a folder of the portable core (src/core) sees only the core;
# a folder of the Windows shell (src/shell) sees the core and the shell.
function(morbane_include_roots out)
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/src/shell/")
    set(${out} ${PROJECT_SOURCE_DIR}/src/core ${PROJECT_SOURCE_DIR}/src/shell PARENT_SCOPE)
  else()
    set(${out} ${PROJECT_SOURCE_DIR}/src/core PARENT_SCOPE)
  endif()
endfunction()

# morbane_library(<name> [DEPS libs...] [WINLIBS libs...])
# Builds morbane_<name> from the .cpp files of the calling folder.
function(morbane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;WINLIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  morbane_filter_sources(srcs ${srcs})
  if(srcs)
    add_library(morbane_${name} STATIC ${srcs})
    set(scope PUBLIC)
  else()
    add_library(morbane_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  morbane_include_roots(roots)
  target_include_directories(morbane_${name} ${scope} ${roots})
  if(ARG_DEPS)
    target_link_libraries(morbane_${name} ${scope} ${ARG_DEPS})
  endif()
  if(MORBANE_WINDOWS AND ARG_WINLIBS)
    target_link_libraries(morbane_${name} ${scope} ${ARG_WINLIBS})
  endif()
endfunction()

# morbane_tests(<name> [DEPS libs...] [TIMEOUT seconds])
# Builds <name>_tests from the calling folder's tests/*.cpp and registers it
# with CTest. Under the win64 preset CTest runs it through the Wine wrapper
# (CMAKE_CROSSCOMPILING_EMULATOR), which gives each run its own prefix, a
# copy of the template of cmake/WineTemplate.cmake.
function(morbane_tests name)
  if(NOT MORBANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  morbane_filter_sources(srcs ${srcs})
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  morbane_include_roots(roots)
  target_include_directories(${name}_tests PRIVATE ${roots} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE MORBANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name}_tests --gtest_color=no)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(MORBANE_WINDOWS)
    morbane_wine_test(${name})
  endif()
endfunction()
