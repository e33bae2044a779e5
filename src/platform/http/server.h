// A small HTTP/1.1 server on the IPv4 loopback address (Boost.Beast), for the local endpoints.
// Everything runs on the pool it is given, each connection on a strand of its own: a slow or
// hostile client holds no thread while it dawdles (30 s to send a request, then the connection
// is closed) and never touches the GTK thread or the page's call intake.
#pragma once

#include "platform/runtime/cancellation.h"

#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace orvendix::http {

using RequestHeader = boost::beast::http::request_header<>;
using Request = boost::beast::http::request<boost::beast::http::string_body>;

struct Response {
  unsigned status = 200;
  std::string content_type;  // no Content-Type header when empty
  std::string body;
};

struct Handlers {
  // Sees each request's header before its body is read; a response given here ends the request
  // (the body is never read and the connection is closed).
  std::function<std::optional<Response>(const RequestHeader&)> screen;
  // The answer when the body cannot be read: `too_large` when it passes `body_limit`.
  std::function<Response(bool too_large, const std::string& reason)> body_failed;
  // Answers a request read whole. `respond` may be called later, from any thread; only its first
  // call counts. `gone` is cancelled when the client closes the connection before the answer.
  std::function<void(Request, std::function<void(Response)> respond, runtime::CancellationToken gone)> handle;
  std::size_t body_limit = 2 * 1024 * 1024;
};

class LoopbackServer : public std::enable_shared_from_this<LoopbackServer> {
 public:
  // Binds 127.0.0.1:`port` (0: a free port the system picks); the system's error text on failure.
  static std::variant<std::shared_ptr<LoopbackServer>, std::string> bind(boost::asio::thread_pool& pool,
                                                                          std::uint16_t port);
  ~LoopbackServer();

  // The port bound.
  std::uint16_t port() const { return port_; }
  // Accepts connections until stop(). When accepting fails, `on_error` gets the system's text
  // once and the server stops accepting.
  void start(Handlers handlers, std::function<void(std::string)> on_error);
  // Stops accepting and closes the listener, and returns once it is closed (at most 2 s; do not
  // call it from a task of the server's own pool that the listener could be waiting for).
  // Requests already being served run to their end.
  void stop();

  struct Impl;
  explicit LoopbackServer(std::unique_ptr<Impl> impl, std::uint16_t port);

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_;
};

}  // namespace orvendix::http
