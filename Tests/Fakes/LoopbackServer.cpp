#include "Tests/Fakes/LoopbackServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <string>

#include "Platform/Core/GlobalExecutor.h"

namespace pelk::fakes {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

std::uint16_t listenOnLoopback(tcp::acceptor& acceptor, std::uint16_t port) {
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol());
  // Lets a fixed port be bound again while connections of an earlier listener on it linger in
  // TIME_WAIT.
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  // Reading the port back is how a request for port 0 learns the port the system chose.
  return acceptor.local_endpoint().port();
}

bool onIOThread() {
  auto io = core::ioExecutor();
  // The target is null when the executor does not wrap an io_context's executor, and then this
  // reports false.
  auto* executor = io.target<asio::io_context::executor_type>();
  return executor && executor->running_in_this_thread();
}

void runOnIOThreadAndWait(const std::function<void()>& job) {
  // Runs inline, because posting to this same thread and then blocking on the future would wait
  // for a job that can never start.
  if (onIOThread()) {
    job();
    return;
  }
  std::promise<void> done;
  asio::post(core::ioExecutor(), [&] {
    job();
    done.set_value();
  });
  // The posted lambda holds job and done by reference, so this wait also keeps both alive until
  // the job has run.
  done.get_future().wait();
}

RecordedRequest recordRequest(const http::request<http::string_body>& request) {
  RecordedRequest recorded;
  recorded.method = std::string(request.method_string());
  recorded.target = std::string(request.target());
  for (const auto& field : request) {
    recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  recorded.body = request.body();
  return recorded;
}

http::response<http::string_body> scriptedResponse(const ScriptedReply& reply, unsigned version, bool keepAlive,
                                                   std::string_view server) {
  http::response<http::string_body> answer;
  answer.version(version);
  answer.result(reply.status);
  answer.set(http::field::server, server);
  for (const auto& [name, value] : reply.headers) answer.insert(name, value);
  answer.body() = reply.body;
  answer.keep_alive(keepAlive);
  // Must come after the body is set, because it derives the payload's length fields from that
  // body.
  answer.prepare_payload();
  return answer;
}

}  // namespace pelk::fakes
