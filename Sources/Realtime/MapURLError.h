#pragma once

#include <boost/system/error_code.hpp>

#include <optional>
#include <string>

namespace pelk::realtime {

struct CloseFrame {
  int code = 0;
  std::string reason;
  friend bool operator==(const CloseFrame&, const CloseFrame&) = default;
};

// The close code and reason a broken connection reports; nothing for "not connected", which
// only says that the socket is gone already.
std::optional<CloseFrame> mapURLError(const boost::system::error_code& error);

}  // namespace pelk::realtime
