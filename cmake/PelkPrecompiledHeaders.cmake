# Precompiled headers for the heavy third-party headers (Boost.Asio, nlohmann/json, gtkmm,
# GoogleTest/GoogleMock, and the standard headers nearly every file uses). Each distinct set is
# compiled once per build directory, in a small carrier target, and reused by the targets that
# ask for it and whose compile flags match.
#
# Only an optimisation: every file still includes what it uses, which the builds made without
# precompiled headers prove.
#
# Off by default: on this tree, with -O2 -g, code generation for the coroutine-heavy files
# dominates, and a clean build with these sets took about 8% more processor time than without
# (g++ 12, -j8: 980 s against 900 s, wall time unchanged), the objects coming out 5% larger. Turn
# it on where measurements on another machine or a later tree say otherwise; scripts/test builds
# the ThreadSanitizer configuration with it, so it stays correct.
#
# A precompiled header is not free for a file that would not include it: g++ loads it (hundreds
# of megabytes with -g) and emits what its headers define for every file. A group pays off in a
# target when more than about a quarter of its files include it anyway (json: about 40%), so each
# target names its groups below; tools/pch-report shows, from a finished build, which files
# include which group. Targets not named compile without precompiled headers.
#
# A precompiled header serves only compilations with the same options as its own: targets whose
# flags differ (GTK/WebKit's pkg-config options, GoogleTest's definitions) get carriers of their
# own. GCC checks the match and warns (-Winvalid-pch, an error under PELK_WERROR) instead of
# using a header built for other options.

option(PELK_PCH "Precompile the heavy third-party headers" OFF)

include(PelkTargetWalk)

set(PELK_PCH_GROUP_std
  <algorithm> <atomic> <functional> <map> <memory> <mutex> <optional> <sstream> <stdexcept>
  <string> <string_view> <system_error> <unordered_map> <utility> <variant> <vector>)
# What Platform/Core's Asio.h, Task.h and their neighbours include.
set(PELK_PCH_GROUP_asio
  <boost/asio/any_io_executor.hpp> <boost/asio/associated_executor.hpp>
  <boost/asio/async_result.hpp> <boost/asio/awaitable.hpp> <boost/asio/bind_executor.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/dispatch.hpp>
  <boost/asio/execution.hpp> <boost/asio/post.hpp> <boost/asio/query.hpp>
  <boost/asio/require.hpp> <boost/asio/system_executor.hpp> <boost/asio/this_coro.hpp>
  <boost/asio/use_awaitable.hpp>)
set(PELK_PCH_GROUP_json <nlohmann/json.hpp>)
set(PELK_PCH_GROUP_glib <glib.h> <gio/gio.h> <sigc++/signal.h> <sigc++/trackable.h>)
set(PELK_PCH_GROUP_gtkmm
  <gtkmm/application.h> <gtkmm/applicationwindow.h> <gtkmm/box.h> <gtkmm/button.h>
  <gtkmm/label.h> <gtkmm/messagedialog.h> <gtkmm/settings.h> <gtkmm/window.h>
  <giomm/menu.h> <giomm/simpleaction.h>)
set(PELK_PCH_GROUP_gtest <gtest/gtest.h> <gmock/gmock.h>)

# The libraries whose usage requirements each group's headers need.
set(PELK_PCH_LIBS_std)
set(PELK_PCH_LIBS_asio Boost::headers Threads::Threads)
set(PELK_PCH_LIBS_json nlohmann_json::nlohmann_json)
set(PELK_PCH_LIBS_glib PkgConfig::GLIB2 PkgConfig::SIGCPP)
set(PELK_PCH_LIBS_gtkmm PkgConfig::GTKMM PkgConfig::WEBKIT PkgConfig::LIBSECRET)
set(PELK_PCH_LIBS_gtest GTest::gmock)

# Groups per target (the order in which the groups are listed is the order of inclusion).
set(PELK_PCH_TARGETS
  "PlatformCore:std,asio,glib"
  "ConcurrencyExtras:std,asio,glib"
  "PelkFakes:std,asio,json,glib"
  "PlatformDesktop:std,asio,json,glib,gtkmm"
  "PelkApp:std,asio,json,glib,gtkmm"
  "PelkMenuBar:std,asio,json,glib,gtkmm"
  "PelkAccount:std,asio,json,glib,gtkmm"
  "PelkWorkspace:std,asio,json,glib,gtkmm"
  "PlatformCoreTests:std,asio,glib,gtest"
  "ConcurrencyExtrasTests:std,asio,glib,gtest"
  "PelkFakesTests:std,asio,json,glib,gtest"
  "PlatformDesktopTests:std,asio,json,glib,gtest"
  "PelkAccountTests:std,asio,json,glib,gtest"
  "PelkAppTests:std,asio,json,glib,gtest"
  "PelkWorkspaceTests:std,asio,json,glib,gtest"
)

# pelk_add_pch_carrier(NAME GROUPS ... LIBS ...): a target that only builds a precompiled header.
function(pelk_add_pch_carrier name)
  cmake_parse_arguments(ARG "" "" "GROUPS;LIBS" ${ARGN})
  set(headers)
  set(libs ${ARG_LIBS})
  foreach(group IN LISTS ARG_GROUPS)
    list(APPEND headers ${PELK_PCH_GROUP_${group}})
    list(APPEND libs ${PELK_PCH_LIBS_${group}})
  endforeach()
  list(REMOVE_DUPLICATES libs)
  set(source ${PROJECT_BINARY_DIR}/pch/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Builds the precompiled header that targets reuse.\n")
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE ${libs})
  target_compile_options(${name} PRIVATE ${PELK_WARNINGS})
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# Called once every folder is added: gives each target named above its set, through a carrier
# shared by the targets with the same groups and flags.
function(pelk_use_precompiled_headers)
  if(NOT PELK_PCH)
    return()
  endif()
  set(carriers)
  foreach(entry IN LISTS PELK_PCH_TARGETS)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 target)
    list(GET entry 1 groups)
    string(REPLACE "," ";" groups "${groups}")
    if(NOT TARGET ${target})
      continue()  # not part of this configuration (PELK_GUI=OFF, PELK_TESTS=OFF)
    endif()
    # What reaches the target's compile flags decides which carriers can serve it: GTK/WebKit
    # bring their pkg-config options, GoogleTest its definitions. The carrier links the same.
    pelk_usage_closure(closure ${target})
    set(flags)
    set(flag_libs)
    foreach(item IN ITEMS PkgConfig::GTKMM PkgConfig::WEBKIT PkgConfig::LIBSECRET GTest::gtest)
      if(item IN_LIST closure)
        string(REGEX REPLACE ".*::" "" short ${item})
        string(TOLOWER ${short} short)
        list(APPEND flags ${short})
        list(APPEND flag_libs ${item})
      endif()
    endforeach()
    # PelkPch-GROUPS, then .FLAGS when something adds to the flags.
    string(REPLACE ";" "-" carrier "PelkPch;${groups}")
    if(flags)
      string(REPLACE ";" "-" flags "${flags}")
      string(APPEND carrier ".${flags}")
    endif()
    if(NOT carrier IN_LIST carriers)
      list(APPEND carriers ${carrier})
      pelk_add_pch_carrier(${carrier} GROUPS ${groups} LIBS ${flag_libs})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${carrier})
    # g++ 12's flow-based warnings misfire on libstdc++'s inlined string code (its known false
    # positives on std::string("a") + b) once the same headers come precompiled, which changes
    # what gets inlined. The PELK_PCH=OFF build keeps these warnings.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE
        -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
    endif()
  endforeach()
endfunction()
