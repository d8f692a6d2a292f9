#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "Tests/Fakes/ChildProcess.h"

namespace pelk::bench {

// pelk-fake-channel-server started for a benchmark run on a free port, in a process of its own
// (a real service is another machine, so its work must not count as the client's); stopped with
// SIGTERM when this goes. The program's path is built in (PELK_FAKE_CHANNEL_SERVER_PATH).
class ChannelServerProgram {
 public:
  ChannelServerProgram();
  ~ChannelServerProgram();
  ChannelServerProgram(const ChannelServerProgram&) = delete;
  ChannelServerProgram& operator=(const ChannelServerProgram&) = delete;

  std::uint16_t port() const { return port_; }
  std::string httpURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // POSTs `body` to one of its "/__fake/..." control routes; throws unless it answers 200.
  void control(const std::string& target, const nlohmann::json& body) const;

 private:
  fakes::ChildProcess program_;
  std::uint16_t port_ = 0;
};

}  // namespace pelk::bench
