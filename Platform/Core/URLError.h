#pragma once

#include <stdexcept>
#include <string>

namespace pelk::core {

// A transport failure of URLSession: no HTTP reply was received (an HTTP error status is a reply,
// not a URLError). `what()` is the transport's own description, for logs and error texts.
class URLError : public std::runtime_error {
 public:
  enum class Code {
    timedOut,
    cannotConnectToHost,
    cannotFindHost,
    networkConnectionLost,
    secureConnectionFailed,
    cancelled,
    badURL,
    other,
    // The server's reply could not be read as an HTTP reply.
    badServerResponse,
    // Named so that callers can list the whole set of retryable transport failures; curl never
    // reports these (background sessions, calls, cellular policy and download decoding have no
    // counterpart here, and it tells neither an absent network nor a failed look-up apart from
    // cannotConnectToHost and cannotFindHost, nor a certificate's dates from other verification
    // failures).
    backgroundSessionInUseByAnotherProcess,
    backgroundSessionWasDisconnected,
    callIsActive,
    cannotLoadFromNetwork,
    dataNotAllowed,
    dnsLookupFailed,
    downloadDecodingFailedMidStream,
    downloadDecodingFailedToComplete,
    internationalRoamingOff,
    notConnectedToInternet,
    serverCertificateHasBadDate,
    serverCertificateNotYetValid,
  };

  URLError(Code code, const std::string& description) : std::runtime_error(description), code_(code) {}

  Code code() const noexcept { return code_; }
  std::string localizedDescription() const { return what(); }

 private:
  Code code_;
};

}  // namespace pelk::core
