# PELK_SANITIZE picks one sanitizer build for the whole tree:
#   address  AddressSanitizer with UndefinedBehaviorSanitizer (any undefined behaviour aborts)
#   thread   ThreadSanitizer
#   OFF      none
# The flags go on every target of the tree alike, so the libraries, tests, fakes and precompiled
# headers of one build directory agree (a precompiled header only serves identical flags).

set(PELK_SANITIZE OFF CACHE STRING "Sanitizer build: address (with undefined), thread or OFF")
set_property(CACHE PELK_SANITIZE PROPERTY STRINGS OFF address thread)

# Build directories configured when this was an on/off switch said ON for the address build.
if(PELK_SANITIZE STREQUAL "ON")
  message(NOTICE "PELK_SANITIZE=ON is read as PELK_SANITIZE=address")
  set(PELK_SANITIZE address CACHE STRING "Sanitizer build: address (with undefined), thread or OFF" FORCE)
endif()

if(PELK_SANITIZE STREQUAL "address")
  set(PELK_SANITIZER_FLAGS
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang 14's function-type check cannot lay out coroutine frames ("Cannot represent a
    # difference across sections").
    list(APPEND PELK_SANITIZER_FLAGS -fno-sanitize=function)
  endif()
elseif(PELK_SANITIZE STREQUAL "thread")
  set(PELK_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT PELK_SANITIZE)
  set(PELK_SANITIZE OFF)
  set(PELK_SANITIZER_FLAGS)
else()
  message(FATAL_ERROR "PELK_SANITIZE is address, thread or OFF, not '${PELK_SANITIZE}'")
endif()

# g++ 12's -Wmaybe-uninitialized misfires on instrumented code (libstdc++'s std::regex states
# under AddressSanitizer), and at -O1 -Wmismatched-new-delete takes Boost.Asio's coroutine frames,
# which have their own operator new and delete, for mismatched pairs (AddressSanitizer checks real
# ones at run time); the uninstrumented build keeps both warnings. -Wtsan only says that
# ThreadSanitizer cannot see the fences Boost.Asio places around handlers (tsan.supp covers what
# that hides).
set(PELK_SANITIZER_WARNINGS)
if(PELK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(PELK_SANITIZER_WARNINGS -Wno-maybe-uninitialized -Wno-mismatched-new-delete)
  if(PELK_SANITIZE STREQUAL "thread")
    list(APPEND PELK_SANITIZER_WARNINGS -Wno-tsan)
  endif()
endif()

add_compile_options(${PELK_SANITIZER_FLAGS})
add_link_options(${PELK_SANITIZER_FLAGS})
