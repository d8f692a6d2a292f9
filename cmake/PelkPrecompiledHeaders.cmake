# Precompiled headers for the heavy third-party headers (Boost.Asio, nlohmann/json, gtkmm,
# WebKit, GoogleTest/GoogleMock). Each set is compiled once per build directory, in a small
# carrier target, and every target of ours whose compile flags match reuses it.
#
# Only an optimisation: every file still includes what it uses. A build with PELK_PCH=OFF
# (scripts/test makes one) proves that nothing leans on the precompiled set.
#
# A precompiled header serves only compilations with the same options as its own, so targets
# are sorted by what reaches their compile flags: GTK/WebKit bring their pkg-config options,
# GoogleTest its definitions. A target that fits no set compiles without one. GCC checks the
# match and warns (-Winvalid-pch, an error under PELK_WERROR) instead of using a stale header.

option(PELK_PCH "Precompile the heavy third-party headers" ON)

include(PelkTargetWalk)

# Everything our runtime (Platform/Core) exposes, and the standard headers nearly every file uses.
set(PELK_PCH_CORE_HEADERS
  <algorithm> <atomic> <chrono> <exception> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <stdexcept> <string> <string_view> <system_error> <thread> <utility>
  <variant> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/associated_executor.hpp>
  <boost/asio/async_result.hpp> <boost/asio/awaitable.hpp> <boost/asio/bind_executor.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/dispatch.hpp>
  <boost/asio/execution.hpp> <boost/asio/executor_work_guard.hpp> <boost/asio/io_context.hpp>
  <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp> <boost/asio/query.hpp>
  <boost/asio/require.hpp> <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp>
  <boost/asio/system_executor.hpp> <boost/asio/this_coro.hpp> <boost/asio/thread_pool.hpp>
  <boost/asio/use_awaitable.hpp>
  <nlohmann/json.hpp>
  <glib.h> <gio/gio.h>
  <sigc++/signal.h> <sigc++/trackable.h>
)
set(PELK_PCH_CORE_LIBS
  Boost::headers PkgConfig::GLIB2 PkgConfig::SIGCPP Threads::Threads nlohmann_json::nlohmann_json)

set(PELK_PCH_DESKTOP_HEADERS
  <gtkmm/application.h> <gtkmm/applicationwindow.h> <gtkmm/box.h> <gtkmm/button.h>
  <gtkmm/headerbar.h> <gtkmm/image.h> <gtkmm/label.h> <gtkmm/messagedialog.h>
  <gtkmm/notebook.h> <gtkmm/settings.h> <gtkmm/window.h>
  <giomm/menu.h> <giomm/simpleaction.h>
  <webkit/webkit.h> <libsecret/secret.h>
)
set(PELK_PCH_DESKTOP_LIBS PkgConfig::GTKMM PkgConfig::WEBKIT PkgConfig::LIBSECRET)

set(PELK_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)
set(PELK_PCH_TEST_LIBS GTest::gmock)

# pelk_add_pch_carrier(NAME HEADERS ... LIBS ...): a target that only builds a precompiled header.
function(pelk_add_pch_carrier name)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS" ${ARGN})
  set(source ${PROJECT_BINARY_DIR}/pch/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Builds the precompiled header that targets reuse.\n")
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_options(${name} PRIVATE ${PELK_WARNINGS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# Called once every folder is added: gives each of our targets the set its flags fit.
function(pelk_use_precompiled_headers)
  if(NOT PELK_PCH)
    return()
  endif()
  pelk_all_targets(targets)
  set(carriers)
  foreach(target IN LISTS targets)
    get_target_property(own ${target} PELK_OWN_TARGET)
    if(NOT own)
      continue()
    endif()
    pelk_usage_closure(closure ${target})
    # Our runtime's users only: small programs over plain GLib gain nothing from the set.
    if(NOT "PlatformCore" IN_LIST closure)
      continue()
    endif()
    set(desktop_items 0)
    foreach(item IN LISTS PELK_PCH_DESKTOP_LIBS)
      if(item IN_LIST closure)
        math(EXPR desktop_items "${desktop_items} + 1")
      endif()
    endforeach()
    list(LENGTH PELK_PCH_DESKTOP_LIBS desktop_all)
    if(desktop_items EQUAL desktop_all)
      set(set_name Desktop)
    elseif(desktop_items EQUAL 0)
      set(set_name Core)
    else()
      continue()
    endif()
    if("GTest::gtest" IN_LIST closure)
      string(APPEND set_name Test)
    endif()
    set(carrier PelkPch${set_name})
    if(NOT carrier IN_LIST carriers)
      list(APPEND carriers ${carrier})
      set(headers ${PELK_PCH_CORE_HEADERS})
      set(libs ${PELK_PCH_CORE_LIBS})
      if(set_name MATCHES "^Desktop")
        list(APPEND headers ${PELK_PCH_DESKTOP_HEADERS})
        list(APPEND libs ${PELK_PCH_DESKTOP_LIBS})
      endif()
      if(set_name MATCHES "Test$")
        list(APPEND headers ${PELK_PCH_TEST_HEADERS})
        list(APPEND libs ${PELK_PCH_TEST_LIBS})
      endif()
      pelk_add_pch_carrier(${carrier} HEADERS ${headers} LIBS ${libs})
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
