# Compile options shared by every target of the project.
set(DK_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

if(DK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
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
