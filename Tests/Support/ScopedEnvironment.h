#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace pelk::test {

// Sets an environment variable for a scope and puts the old value back (or unsets it again).
//
// Thread-safety: the environment is process-wide; construct and destroy on the test thread while
// no other thread reads the environment.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace pelk::test
