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

# Boost.Asio counts the references of its shared executor targets and handlers with a release
# decrement followed, by the last owner, by a separate acquire fence. ThreadSanitizer does not model
# fences, so every such delete would look unordered with the other owners' last use. Without
# std::atomic, Asio counts with boost::detail::atomic_count, whose decrement is one acquire-release
# read-modify-write that ThreadSanitizer does model: the last owner's delete is then ordered after
# every other owner's release, and a use that is not (a real race) is still reported. A compile
# definition, so every file of the tree, precompiled headers included, agrees on Asio's layout.
if(PELK_SANITIZE STREQUAL "thread")
  add_compile_definitions(BOOST_ASIO_DISABLE_STD_ATOMIC)
endif()

# g++ 12's -Wmaybe-uninitialized misfires on instrumented code (libstdc++'s std::regex states
# under AddressSanitizer), and at -O1 -Wmismatched-new-delete takes Boost.Asio's coroutine frames,
# which have their own operator new and delete, for mismatched pairs (AddressSanitizer checks real
# ones at run time); the uninstrumented build keeps both warnings. -Wtsan only says that
# ThreadSanitizer does not model atomic_thread_fence; what such fences order in Boost.Asio is
# ordered in a way it does model in this tree (above).
set(PELK_SANITIZER_WARNINGS)
if(PELK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(PELK_SANITIZER_WARNINGS -Wno-maybe-uninitialized -Wno-mismatched-new-delete)
  if(PELK_SANITIZE STREQUAL "thread")
    list(APPEND PELK_SANITIZER_WARNINGS -Wno-tsan)
  endif()
endif()

add_compile_options(${PELK_SANITIZER_FLAGS})
add_link_options(${PELK_SANITIZER_FLAGS})

# Our programs export every symbol (GModule's link flags ask for it), so the instrumented copies of
# libstdc++'s shared_ptr control-block members in them would also serve the libraries' calls:
# JavaScriptCore, built without RTTI, would release its own control blocks through them, and the
# dynamic-type check there finds no type information behind those blocks. Those members stay
# private to each binary, so every library keeps its own copy and our shared_ptrs keep the check.
if(PELK_SANITIZE STREQUAL "address")
  add_link_options("LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/asan-private-symbols.map")
endif()

# pelk_gtk_leak_check(TEST ...): the leak check of test binaries that run GTK (and WebKitGTK) in
# their process, see lsan-gtk-webkit.supp. Allocation stacks are unwound in full, through the
# libraries built without frame pointers, so that an entry can name the library that leaked and
# a leak of ours shows our frames. GTK draws with cairo there: its GL renderer has llvmpipe
# compile shaders and register their unwind tables, after which libgcc's unwinder allocates while
# holding its own lock, and unwinding that allocation waits for the lock for good.
function(pelk_gtk_leak_check)
  if(PELK_SANITIZE STREQUAL "address")
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/lsan-gtk-webkit.supp:print_suppressions=0:fast_unwind_on_malloc=0"
      GSK_RENDERER=cairo)
  endif()
endfunction()
