#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pelk::test {

// An X server of the test's own (Xvfb on a display number it picks itself), for what the headless
// wrapper's server cannot show: a server without an extension, one short of address space, which
// refuses to attach large shared-memory segments, or one whose screen has another depth.
//
// Lifetime: runs from construction until destroyed (ended and waited for). Thread-safety: the
// test thread. Time-outs: the server has 10 s to start; its end is waited for.
class OwnXServer {
 public:
  struct Options {
    // Added to Xvfb's command line ("-extension", "MIT-SHM", say).
    std::vector<std::string> arguments;
    // The server's limit on its address space (ulimit -v), in KiB.
    std::optional<std::size_t> addressSpaceKiB;
    // Its screen's depth, in bits a pixel (16: pixels of 2 bytes; 30 and 24: of 4).
    int depth = 24;
  };

  explicit OwnXServer(const Options& options);
  ~OwnXServer();
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  // Whether it started; error() says why not.
  bool started() const noexcept { return !name_.empty(); }
  const std::string& error() const noexcept { return error_; }
  // Its display's name (":7").
  const std::string& name() const noexcept { return name_; }

 private:
  pid_t pid_ = 0;
  std::string name_;
  std::string error_;
};

}  // namespace pelk::test
