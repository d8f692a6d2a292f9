# Shared compile settings and the helpers each folder uses to declare its library and tests.
# Sanitizer flags come from PelkSanitizers.cmake and apply to every target of the tree.

set(PELK_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers ${PELK_SANITIZER_WARNINGS})
if(PELK_WERROR)
  list(APPEND PELK_WARNINGS -Werror)
endif()

# Every target declared through these helpers is one of ours: the precompiled headers and the
# library-graph check look for this mark.
function(pelk_apply_settings target)
  target_compile_options(${target} PRIVATE ${PELK_WARNINGS})
  set_property(TARGET ${target} PROPERTY PELK_OWN_TARGET TRUE)
endfunction()

# pelk_add_library(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# The include root is the project root, so headers are included as "Platform/Core/Task.h".
function(pelk_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  pelk_apply_settings(${name})
endfunction()

# pelk_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [OUTSIDE_TEST_RUN])
# A GoogleTest binary; LABELS "headless" marks tests that need the display/bus/keyring wrapper.
# Its process is a test run of the issue-reporting library (Tests/Support/TestMain.cpp), so a
# misuse report that no test expects fails the running test: the IssueReportingTestHooks objects
# linked here take it to GoogleTest. OUTSIDE_TEST_RUN leaves the process outside a test run, for
# the library's own tests of what it does there.
function(pelk_add_test name)
  cmake_parse_arguments(ARG "OUTSIDE_TEST_RUN" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_OUTSIDE_TEST_RUN)
    set(main GTest::gmock_main)
  else()
    set(main PelkTestMain)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} PelkTestSupport GTest::gmock ${main} IssueReportingTestHooks)
  # The issue-reporting library finds the hooks' entry points in the program's global scope,
  # though nothing of the binary calls them.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  target_link_options(${name} PRIVATE LINKER:--no-as-needed)
  pelk_apply_settings(${name})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# For a test that runs a GoogleTest binary with a filter, as FAIL_REGULAR_EXPRESSION: what the
# binary prints when the filter matched no test or a test skipped itself. Either ends with status
# 0, so the exit status alone would pass a run that checked nothing.
set(PELK_GTEST_NOTHING_RAN "\\[  PASSED  \\] 0 tests\\.;\\[  SKIPPED \\]")

# pelk_add_own_keyring_test(NAME TARGET FILTER [PROPERTY VALUE ...]): runs the tests of TARGET
# that match the GoogleTest FILTER once more, by themselves, inside a headless wrapper of their own
# (a bus and a keyring no other test uses, PELK_OWN_KEYRING=1; they skip themselves anywhere
# else), failing when none ran or one skipped there. For tests that lock the keyring or stop its
# process, which would fail the keyring tests running beside them. Further test properties may
# follow.
function(pelk_add_own_keyring_test name target filter)
  add_test(NAME ${name}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/headless $<TARGET_FILE:${target}> --gtest_filter=${filter} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS headless ENVIRONMENT PELK_OWN_KEYRING=1 TIMEOUT 600
    FAIL_REGULAR_EXPRESSION "${PELK_GTEST_NOTHING_RAN}" ${ARGN})
endfunction()

# pelk_add_wayland_test(NAME TARGET FILTER [PROPERTY VALUE ...]): runs the tests of TARGET that match
# FILTER inside a headless wrapper of their own whose display is a Wayland compositor
# (scripts/headless --wayland; they skip themselves anywhere else), failing when none ran or one
# skipped there.
function(pelk_add_wayland_test name target filter)
  add_test(NAME ${name}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/headless --wayland $<TARGET_FILE:${target}> --gtest_filter=${filter}
      --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS headless TIMEOUT 600
    FAIL_REGULAR_EXPRESSION "${PELK_GTEST_NOTHING_RAN}" ${ARGN})
endfunction()

# pelk_add_keepassxc_test(NAME TARGET FILTER [PROPERTY VALUE ...]): pelk_add_own_keyring_test for
# tests that put KeePassXC on the bus in the keyring's place. Declared only where KeePassXC and
# xdotool are installed (scripts/setup installs them): elsewhere the tests could only skip.
find_program(PELK_KEEPASSXC keepassxc)
find_program(PELK_XDOTOOL xdotool)
function(pelk_add_keepassxc_test name target filter)
  if(PELK_KEEPASSXC AND PELK_XDOTOOL)
    pelk_add_own_keyring_test(${name} ${target} ${filter} ${ARGN})
  endif()
endfunction()

# pelk_build_tree_paths(TARGET NAME PATH [NAME PATH ...]): defines each NAME, for TARGET's own
# sources, as the string of PATH (a file of the build or source tree, generator expressions
# allowed) relative to the build folder; the code resolves it with pelk::test::buildTreePath.
# Absolute paths in a definition would differ between checkouts and defeat the compiler cache.
function(pelk_build_tree_paths target)
  set(definitions)
  set(rest ${ARGN})
  while(rest)
    list(POP_FRONT rest name path)
    list(APPEND definitions "${name}=\"$<PATH:RELATIVE_PATH,${path},${CMAKE_BINARY_DIR}>\"")
  endwhile()
  target_compile_definitions(${target} PRIVATE ${definitions})
  target_link_libraries(${target} PRIVATE PelkBuildTree)
endfunction()
