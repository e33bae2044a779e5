// A small HTTPS client over libcurl. Server certificates are always verified. Each request runs
// on the calling thread and blocks until it ends or a time-out passes: call it off the GTK thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvendix::http {

struct Options {
  std::chrono::milliseconds connect_timeout{15000};
  // Covers connecting, waiting for the response and reading the whole body; 0: no limit.
  std::chrono::milliseconds total_timeout{15000};
  // Fails a request when no data arrives for this long; 0: not watched.
  std::chrono::milliseconds stall_timeout{0};
  // Whether redirections are followed (https only unless `https_only` is off).
  bool follow_redirects = true;
  // Trust the roots in this PEM file instead of the system's (tests with their own CA).
  std::string ca_file;
  // Refuse plain http, also when a redirection points there.
  bool https_only = true;
  // A body larger than this fails (a body failure) instead of filling memory; 0: no limit.
  std::size_t max_body = 0;
};

// Where a request failed before a complete response was in hand.
enum class Failure {
  builder,   // the address cannot be used
  send,      // no connection, name resolution, TLS, or a time-out before the response
  redirect,  // a redirection that cannot be followed
  body,      // the body could not be read (also the total time-out while reading)
  stopped,   // the caller's `stop` asked for it
};

struct Error {
  Failure kind;
  std::string url;     // the request's address
  std::string reason;  // libcurl's own text, for diagnosis
  // The failed step, then " for url (<address>)" where the address is known.
  std::string message() const;
};

struct Response {
  long status = 0;
  std::string body;  // empty when the body went to a streaming callback
  // The length the response declared (Content-Length), when it did.
  std::optional<std::uint64_t> declared_length;
  // Where a redirection that was not followed points.
  std::string redirect_url;
};

// A streamed GET: the body goes to `on_data` piece by piece.
struct Stream {
  // Once, before the first piece: the status and the declared length. False stops the transfer.
  std::function<bool(long status, std::optional<std::uint64_t> length)> on_head;
  // Each piece as it arrives; false stops the transfer (a body failure).
  std::function<bool(std::string_view)> on_data;
  // Asked while the transfer runs, at least once a second; true stops it (Failure::stopped).
  std::function<bool()> stop;
};

struct Outcome {
  std::optional<Error> error;
  Response response;
  bool ok() const { return !error; }
};

class Client {
 public:
  explicit Client(Options options = {});

  // GET without a body and without headers of its own. Any status counts as a response; the
  // caller judges it. With `on_data`, body bytes go to it as they arrive instead of into the
  // response; returning false stops the transfer (a body failure).
  Outcome get(const std::string& url,
              const std::function<bool(std::string_view)>& on_data = nullptr) const;
  Outcome get(const std::string& url, const Stream& stream) const;

  const Options& options() const { return options_; }

 private:
  Options options_;
};

// The standard reason phrase of a status code ("Not Found"), or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace orvendix::http
