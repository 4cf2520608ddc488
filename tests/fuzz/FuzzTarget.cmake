# zorvo_add_fuzz_target(): one fuzz entry point as a replay test that runs in
# every test build, and, with ZORVO_BUILD_FUZZ and clang, as a libFuzzer
# program. Included by tests/fuzz and tests/fuzz_listreader.

include_guard(GLOBAL)

# zorvo_add_fuzz_target(<name> ENTRY <file> SEEDS <tsv> TEST <ctest name>)
# builds <name>_replay (the entry point with the replay driver, run by ctest
# over the seeds) and, when fuzzing, <name>_fuzz.
function(zorvo_add_fuzz_target name)
  cmake_parse_arguments(FT "" "ENTRY;SEEDS;TEST" "" ${ARGN})
  add_executable(${name}_replay ${FT_ENTRY} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/listitems_replay.cpp)
  target_link_libraries(${name}_replay PRIVATE zorvocore_static)
  # The targets' shared check and the test fixtures' byte loading.
  set(support ${CMAKE_CURRENT_FUNCTION_LIST_DIR} ${ZORVO_TEST_SUPPORT_DIR})
  target_include_directories(${name}_replay PRIVATE ${support})
  add_test(NAME ${FT_TEST} COMMAND ${name}_replay ${FT_SEEDS})
  set_tests_properties(${FT_TEST} PROPERTIES TIMEOUT 120)

  if(ZORVO_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "ZORVO_BUILD_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
    endif()
    # Coverage feedback needs the library itself instrumented, not only the
    # entry point.
    target_compile_options(zorvocore_objects PRIVATE -fsanitize=fuzzer-no-link)
    target_compile_options(tavoconnect_objects PRIVATE -fsanitize=fuzzer-no-link)
    add_executable(${name}_fuzz ${FT_ENTRY})
    target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}_fuzz PRIVATE zorvocore_static)
    target_include_directories(${name}_fuzz PRIVATE ${support})
  endif()
endfunction()
