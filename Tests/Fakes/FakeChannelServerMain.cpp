// pelk-fake-channel-server [--port N] [--tls]: runs the fake channel server on 127.0.0.1 until
// killed, so the realtime client can be tried against it by hand. Scripted over the "/__fake/..."
// routes listed in FakeChannelControlRoutes.h. With --tls it speaks wss and https with a
// certificate signed by an authority made for this run, and first prints
// "authority file PATH": point SSL_CERT_FILE at that file to trust it (removed at exit).
#include <openssl/ssl.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Fakes/FakeServerMain.h"

namespace {

using pelk::fakes::ChannelServerTransport;
using pelk::fakes::FakeChannelServer;

class TLSChannelServer : public FakeChannelServer {
 public:
  explicit TLSChannelServer(std::uint16_t port) : FakeChannelServer(port, ChannelServerTransport::tls) {
    std::printf("authority file %s\n", caFilePath().c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* program = "pelk-fake-channel-server";
  bool tls = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string_view(argv[i]) == "--tls") {
      tls = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  const int count = static_cast<int>(rest.size());
  // The I/O thread may still be tearing a TLS connection down when main returns; OpenSSL's exit
  // handler would free the locks it is using.
  if (tls) OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  if (tls) return pelk::fakes::runFakeServerProgram<TLSChannelServer>(count, rest.data(), program);
  return pelk::fakes::runFakeServerProgram<FakeChannelServer>(count, rest.data(), program);
}
