#include "Platform/Desktop/LaunchAddresses.h"

namespace pelk::desktop {

namespace {

// What runs at process start may run before the sanitizers' runtimes and the C library are
// ready: plain loops over plain memory, neither instrumented nor calling anything. Volatile
// accesses keep the compiler from turning the loops into calls of memcpy or memset.
#define PELK_AT_PROCESS_START __attribute__((no_sanitize("address", "undefined")))

// Written once, before main; the program's argv points into it from then on.
char storage[LaunchAddresses::capacity];

PELK_AT_PROCESS_START bool isAlpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

PELK_AT_PROCESS_START bool isSchemeCharacter(char c) noexcept {
  return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Whether `argument` begins with a URI scheme and its colon: what g_uri_peek_scheme, which the
// program's argument filter asks later, accepts, without calling GLib.
PELK_AT_PROCESS_START bool hasScheme(const char* argument) noexcept {
  if (!argument || !isAlpha(argument[0])) return false;
  const char* at = argument + 1;
  while (isSchemeCharacter(*at)) ++at;
  return *at == ':';
}

}  // namespace

PELK_AT_PROCESS_START void LaunchAddresses::takeOffCommandLine(int argc, char** argv) noexcept {
  if (!argv) return;
  volatile char* const kept = storage;
  std::size_t used = 0;
  for (int i = 1; i < argc && argv[i]; ++i) {
    volatile char* const argument = argv[i];
    if (!hasScheme(argv[i])) continue;
    std::size_t length = 0;
    while (argument[length] != '\0') ++length;
    const bool fits = length < capacity - used;
    if (fits) {
      for (std::size_t at = 0; at <= length; ++at) kept[used + at] = argument[at];
      argv[i] = storage + used;
      used += length + 1;
    }
    for (std::size_t at = 0; at < length; ++at) argument[at] = '\0';
  }
}

}  // namespace pelk::desktop
