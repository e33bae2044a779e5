/*
 * Answers HTTP requests on loopback: an accept loop on its own strand hands each new connection to
 * a session, which stays alive through the callbacks it has pending. A session reads a header,
 * screens it, reads the body, passes the request to the handlers and writes the answer, then
 * starts over or closes. bind() comes first, then start() supplies the handlers; stop() ends only
 * the accepting. Session steps run on the connection's strand and so need no lock, while the
 * answered flag is atomic because an answer may come from another thread.
 */
#include "platform/http/server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>

namespace orvendix::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// One span covers a request's header and body together, as on_header() does not renew it; writing
// the answer gets a span of its own.
constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr std::size_t kLingerBytes = 16 * 1024 * 1024;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<const Handlers> handlers)
      : stream_(std::move(socket)), handlers_(std::move(handlers)) {}

  // Separate from the constructor because shared_from_this() needs a shared_ptr that already owns
  // the session.
  void run() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

 private:
  void read_header() {
    // A Beast parser takes a single message, so each request gets a fresh one. buffer_ is kept, as
    // it may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(boost::none);  // checked once the header passed the screen
    parser_->header_limit(16 * 1024);
    stream_.expires_after(kReadTimeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec) return close();
    if (auto refused = handlers_->screen(parser_->get().base())) return send(std::move(*refused), true);
    // A declared length is judged before the body is awaited: with the default limit, 2097152
    // bytes pass and 2097153 do not. A chunked body declares no length, so the parser's limit set
    // below catches it during the read.
    if (parser_->content_length() && *parser_->content_length() > handlers_->body_limit)
      return send(handlers_->body_failed(true, "length limit exceeded"), true);
    parser_->body_limit(handlers_->body_limit);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) return send(handlers_->body_failed(true, ec.message()), true);
    if (ec) return send(handlers_->body_failed(false, ec.message()), true);
    // The handler may take any time to answer, so the read deadline must not run on.
    stream_.expires_never();
    keep_alive_ = parser_->get().keep_alive();
    // Token and flag are new for each request: callbacks left from an earlier one hold the old
    // flag, which is already set, and so do nothing.
    gone_ = runtime::CancellationToken();
    answered_ = std::make_shared<std::atomic<bool>>(false);
    watch_peer();
    // exchange() lets only the first call through, whichever threads the calls come from. The
    // answer is posted because send() works on the stream and belongs on the strand.
    auto respond = [self = shared_from_this(), answered = answered_](Response r) {
      if (answered->exchange(true)) return;
      asio::post(self->stream_.get_executor(),
                 [self, r = std::move(r)]() mutable { self->send(std::move(r), !self->keep_alive_); });
    };
    handlers_->handle(parser_->release(), std::move(respond), gone_);
  }

  // While a request is being answered, notices the client closing its end (a read of 0 bytes);
  // bytes of a further request are left where they are.
  void watch_peer() {
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), answered = answered_](
                                                             beast::error_code ec) {
      if (answered->load() || ec == asio::error::operation_aborted) return;
      if (!ec) {
        char c;
        ssize_t n = ::recv(self->stream_.socket().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
        // Peeking leaves the byte for the next read_header(). The watch ends here, since another
        // wait would return at once for the same byte.
        if (n > 0) return;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->watch_peer();
      }
      // Reached when the peer has closed (n is 0) or when the wait or the read failed for another
      // reason.
      self->gone_.cancel();
    });
  }

  void send(Response r, bool close_after) {
    beast::error_code ignored;
    stream_.socket().cancel(ignored);  // the peer watch
    // Shared with the completion handler because the message has to outlive the asynchronous
    // write.
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(r.status), 11);
    if (!r.content_type.empty()) res->set(bhttp::field::content_type, r.content_type);
    res->body() = std::move(r.body);
    res->keep_alive(!close_after);
    res->prepare_payload();
    stream_.expires_after(kReadTimeout);
    bhttp::async_write(stream_, *res, [self = shared_from_this(), res, close_after](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      if (close_after) return self->linger();
      self->read_header();
    });
  }

  // After an answer given before the body was read: stop sending and drop what the client still
  // sends for a while, so that closing does not reset the connection before it reads the answer.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Set once for the whole drain and not renewed by each read, so a client that trickles bytes
    // cannot prolong it.
    stream_.expires_after(std::chrono::seconds(5));
    drain(0);
  }
  // Reads until the client closes, the deadline passes or the count exceeds the limit. With full
  // 16 KiB reads, 1024 of them make exactly 16 MiB, which still allows one more.
  void drain(std::size_t dropped) {
    if (dropped > kLingerBytes) return close();
    stream_.async_read_some(asio::buffer(discard_), [self = shared_from_this(), dropped](beast::error_code ec, std::size_t n) {
      if (ec) return self->close();
      self->drain(dropped + n);
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<const Handlers> handlers_;
  runtime::CancellationToken gone_;
  std::shared_ptr<std::atomic<bool>> answered_;
  bool keep_alive_ = false;
  std::array<char, 16 * 1024> discard_;
};

}  // namespace

struct LoopbackServer::Impl {
  asio::thread_pool& pool;
  tcp::acceptor acceptor;
  std::shared_ptr<const Handlers> handlers;
  std::function<void(std::string)> on_error;
  bool stopped = false;  // on the acceptor's strand

  // The pending callback holds `keep`, and the server owns this Impl, so the raw `this` stays
  // valid. Once no further accept is started, that reference is dropped.
  void accept(std::shared_ptr<LoopbackServer> keep) {
    acceptor.async_accept(asio::make_strand(pool), [this, keep](beast::error_code ec, tcp::socket socket) {
      // An accept may have succeeded just before stop() closed the listener; the flag keeps that
      // late callback from serving the socket and accepting again.
      if (stopped || ec == asio::error::operation_aborted) return;
      if (ec) {
        stopped = true;
        beast::error_code ignored;
        acceptor.close(ignored);
        if (on_error) on_error(ec.message());
        return;
      }
      std::make_shared<Session>(std::move(socket), handlers)->run();
      accept(keep);
    });
  }
};

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl, std::uint16_t port) : impl_(std::move(impl)), port_(port) {}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
LoopbackServer::~LoopbackServer() = default;

std::variant<std::shared_ptr<LoopbackServer>, std::string> LoopbackServer::bind(asio::thread_pool& pool,
                                                                                 std::uint16_t port) {
  tcp::acceptor acceptor(asio::make_strand(pool));
  beast::error_code ec;
  tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec.message();
  // Asked of the system because `port` may be 0. Clients can connect from listen() on, but they
  // wait in the backlog until start().
  std::uint16_t bound = acceptor.local_endpoint(ec).port();
  if (ec) return ec.message();
  auto impl = std::unique_ptr<Impl>(new Impl{pool, std::move(acceptor), nullptr, nullptr});
  return std::make_shared<LoopbackServer>(std::move(impl), bound);
}

void LoopbackServer::start(Handlers handlers, std::function<void(std::string)> on_error) {
  // Set before the accept loop is dispatched, because each session takes its copy of this pointer
  // from the Impl.
  impl_->handlers = std::make_shared<const Handlers>(std::move(handlers));
  impl_->on_error = std::move(on_error);
  asio::dispatch(impl_->acceptor.get_executor(), [this, self = shared_from_this()] { impl_->accept(self); });
}

void LoopbackServer::stop() {
  // Shared with the task because the wait below may give up first, and the task must still have a
  // promise to fulfil.
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  asio::post(impl_->acceptor.get_executor(), [self = shared_from_this(), closed] {
    self->impl_->stopped = true;
    beast::error_code ignored;
    self->impl_->acceptor.close(ignored);
    closed->set_value();
  });
  done.wait_for(std::chrono::seconds(2));
}

}  // namespace orvendix::http
