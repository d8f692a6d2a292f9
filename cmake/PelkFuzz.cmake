# PELK_FUZZ builds the fuzz targets of Tests/Fuzz with libFuzzer. It needs clang (Debian's
# clang-14 with libclang-rt-14-dev): configure a build directory of its own for it, with the
# folders that never link GTK/WebKit and without tests or benchmarks:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DPELK_FUZZ=ON \
#     -DPELK_GUI=OFF -DPELK_TESTS=OFF -DPELK_BENCH=OFF
#   cmake --build build-fuzz --target pelk-fuzzers
# Every library of such a build is instrumented for coverage (fuzzer-no-link) and checked by
# AddressSanitizer and UndefinedBehaviorSanitizer; undefined behaviour stops the run, so the
# fuzzer reports it as a crash. Clang 14's function-type check cannot lay out coroutine frames,
# hence -fno-sanitize=function. <build>/fuzzers.txt lists each target with its seed corpus, for
# scripts/test.

option(PELK_FUZZ "Build the libFuzzer targets of Tests/Fuzz (clang only; its own build directory)" OFF)

if(PELK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PELK_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++-14), not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  if(PELK_SANITIZE)
    message(FATAL_ERROR "PELK_FUZZ brings its own sanitizers: leave PELK_SANITIZE off")
  endif()
  set(PELK_FUZZ_COMMON_FLAGS -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined ${PELK_FUZZ_COMMON_FLAGS})
  add_link_options(-fsanitize=fuzzer-no-link,address,undefined ${PELK_FUZZ_COMMON_FLAGS})
  add_custom_target(pelk-fuzzers)
endif()

# pelk_add_fuzzer(NAME SOURCES ... [LIBS ...] CORPUS DIR)
# One libFuzzer target (SOURCES define LLVMFuzzerTestOneInput) with its seed corpus, a folder of
# the repository relative to the calling CMakeLists.txt; keep the seeds few and small.
function(pelk_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_CORPUS)
    message(FATAL_ERROR "pelk_add_fuzzer(${name}): CORPUS is required")
  endif()
  cmake_path(ABSOLUTE_PATH ARG_CORPUS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE corpus)
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "pelk_add_fuzzer(${name}): no corpus folder ${corpus}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  # "undefined" would turn the function-type check back on for the target's own sources (and fail
  # on any coroutine they hold), so its exclusion follows it, in one group that CMake does not
  # de-duplicate against the directory's copy.
  target_compile_options(${name} PRIVATE "SHELL:-fsanitize=fuzzer,address,undefined -fno-sanitize=function")
  target_link_options(${name} PRIVATE "SHELL:-fsanitize=fuzzer,address,undefined -fno-sanitize=function")
  pelk_apply_settings(${name})
  add_dependencies(pelk-fuzzers ${name})
  set_property(GLOBAL APPEND PROPERTY PELK_FUZZERS "$<TARGET_FILE:${name}>\t${corpus}")
endfunction()

# Writes <build>/fuzzers.txt: one line per target, its binary and its seed corpus, tab-separated.
function(pelk_write_fuzzer_list)
  if(NOT PELK_FUZZ)
    return()
  endif()
  get_property(fuzzers GLOBAL PROPERTY PELK_FUZZERS)
  list(JOIN fuzzers "\n" lines)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzzers.txt CONTENT "${lines}\n")
endfunction()
