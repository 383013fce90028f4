# Compile options shared by every target of the project.
set(DK_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

if(DK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # clang 14 cannot emit the function-type check's prologue data for the split parts of a coroutine ("Cannot
  # represent a difference across sections"); that one check (calls through a mistyped function pointer) stays off.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
    add_compile_options(-fno-sanitize=function)
  endif()
endif()

function(dk_defaults target)
  target_compile_options(${target} PRIVATE ${DK_WARNINGS})
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()

# dk_test(name SOURCES ... LIBS ...): one GoogleTest binary registered with CTest; its tests carry the binary's
# name as a label, so a run can pick binaries (the sanitizer stage of CI does).
function(dk_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  dk_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS ${name})
endfunction()

# dk_fuzzer(name SOURCES ... LIBS ... [SEEDS dir] [DICT file]): a libFuzzer target (clang; the "fuzz" preset). It
# joins the `fuzzers` target, which is what the preset builds, and the list in <build>/fuzzers.txt that CI runs:
# one line per target with its binary, seed folder and dictionary.
function(dk_fuzzer name)
  cmake_parse_arguments(F "" "SEEDS;DICT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  dk_defaults(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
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
