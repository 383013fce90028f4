# Compile options shared by every target of the project.
set(DK_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
# Every unit is compiled for threads (the toolkit's flags ask for it anyway), so one precompiled header fits all.
add_compile_options(-pthread)

if(DK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Test programs link at a fixed address: a process then starts without relocating its pointers (a sanitized
  # test binary holds hundreds of thousands), which every one of the test processes would pay.
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
  # clang 14 cannot emit the function-type check's prologue data for the split parts of a coroutine ("Cannot
  # represent a difference across sections"); that one check (calls through a mistyped function pointer) stays off.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
    add_compile_options(-fno-sanitize=function)
  endif()
  # clang 14's runtime leaves stack-use-after-return detection off unless ASAN_OPTIONS asks for it, yet every
  # function carries the code to switch it on: without that code a unit compiles a twentieth faster.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fsanitize-address-use-after-return=never)
  endif()
endif()

# The fuzz build instruments every unit for coverage, so a fuzz target's feedback reaches into the libraries it
# drives, not only its own file; the targets add libFuzzer's main when they link.
if(DK_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# clang links with lld where it is installed: a sanitized test binary links in a fraction of the time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  string(REGEX MATCH "^[0-9]+" dk_clang_major "${CMAKE_CXX_COMPILER_VERSION}")
  find_program(DK_LLD NAMES ld.lld-${dk_clang_major} ld.lld)
  if(DK_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Precompiled headers (clang): the standard library, fmt and Boost.System's result, parsed once per build instead
# of once per unit; tests add GoogleTest. Only outside headers go in, never the project's own (tried for the tests:
# no gain), so every file still has to include what it uses and no layer sees a higher one. The GCC build has no
# precompiled headers, and tools/tidy.sh reads each file without them, so a missing include still shows. The
# holders are made by dk_pch_holder in src/ and tests/, each under its directory's flags.
set(dk_pch_default OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(dk_pch_default ON)
endif()
option(DK_PCH "Precompile the standard and third-party headers (clang)" ${dk_pch_default})
set(DK_PCH_HEADERS
  <algorithm> <array> <atomic> <charconv> <chrono> <cmath> <condition_variable> <coroutine> <cstddef> <cstdint>
  <cstring> <deque> <exception> <filesystem> <fstream> <functional> <future> <limits> <map> <memory> <mutex>
  <numeric> <optional> <queue> <random> <set> <span> <sstream> <stdexcept> <string> <string_view> <system_error>
  <thread> <tuple> <type_traits> <unordered_map> <unordered_set> <utility> <variant> <vector> <fmt/format.h>
  <boost/system/result.hpp>)

# dk_pch_holder(name [TEST]): a target whose only job is to own the precompiled header the others reuse.
function(dk_pch_holder name)
  cmake_parse_arguments(H "TEST" "" "" ${ARGN})
  if(NOT DK_PCH)
    return()
  endif()
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_holder.cpp)
  target_compile_options(${name} PRIVATE ${DK_WARNINGS})
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_link_libraries(${name} PRIVATE Boost::headers fmt::fmt)
  if(H_TEST)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(${name} PRIVATE ${DK_PCH_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)
  else()
    target_precompile_headers(${name} PRIVATE ${DK_PCH_HEADERS})
  endif()
endfunction()

# dk_defaults(target [PCH holder]): warnings, the language level and the precompiled header (the project's one by
# default; tests pass theirs).
function(dk_defaults target)
  target_compile_options(${target} PRIVATE ${DK_WARNINGS})
  target_compile_features(${target} PUBLIC cxx_std_20)
  set(holder dk_pch)
  if(ARGC GREATER 1)
    set(holder ${ARGV1})
  endif()
  if(DK_PCH AND TARGET ${holder})
    target_precompile_headers(${target} REUSE_FROM ${holder})
  endif()
endfunction()

# dk_test(name SOURCES ... LIBS ...): one GoogleTest binary registered with CTest; its tests carry the binary's
# name as a label, so a run can pick binaries (the sanitizer stage of CI does). A parameterised test is named by
# its suite's name generator alone (NO_PRETTY_VALUES), never by a dump of its parameter's bytes.
function(dk_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  dk_defaults(${name} dk_pch_test)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 120 LABELS ${name})
endfunction()

# dk_fuzzer(name SOURCES ... LIBS ... [SEEDS dir] [DICT file]): a libFuzzer target (clang; the "fuzz" preset). It
# joins the `fuzzers` target, which is what the preset builds, and the list in <build>/fuzzers.txt that CI runs:
# one line per target with its binary, seed folder and dictionary.
function(dk_fuzzer name)
  cmake_parse_arguments(F "" "SEEDS;DICT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  dk_defaults(${name})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
  foreach(path SEEDS DICT)
    if(F_${path})
      cmake_path(ABSOLUTE_PATH F_${path} BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY DK_FUZZERS "${name}\t$<TARGET_FILE:${name}>\t${F_SEEDS}\t${F_DICT}")
endfunction()

# Writes <build>/fuzzers.txt once every directory has declared its fuzz targets.
function(dk_write_fuzzer_list)
  get_property(fuzzers GLOBAL PROPERTY DK_FUZZERS)
  list(JOIN fuzzers "\n" lines)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${lines}\n")
endfunction()
if(DK_BUILD_FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL dk_write_fuzzer_list)
endif()
