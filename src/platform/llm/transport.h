// The HTTP layer under the model providers: one POST whose response body is streamed to the
// caller as it arrives. Every request of the process shares one pool of connections (and DNS and
// TLS session caches), so the turns of a chat reuse their connection to the provider. Blocking:
// call it off the GTK thread and off the call intake (the blocking pool).
#pragma once

#include "platform/runtime/cancellation.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::llm {

struct Timeouts {
  std::chrono::milliseconds connect{15000};
  // The longest wait for the response to begin and between two reads of its body; a streamed
  // answer may last any time as long as data keeps coming. There is no overall limit.
  std::chrono::milliseconds read{300000};
};
// The process-wide time-outs (tests shorten them). Thread-safe.
Timeouts timeouts();
void set_timeouts(Timeouts t);

struct PostOutcome {
  // The response's status; 0 when none arrived.
  long status = 0;
  // The body of a response whose status is not 2xx (at most 64 KiB); a 2xx body goes to on_data.
  std::string error_body;
  // Set when the exchange failed in the HTTP layer (refused, reset, time-out, bad address).
  enum class Failure { none, transport, timeout, address, cancelled } failure = Failure::none;
  std::string message;  // libcurl's text of the failure
  // Whether any byte of a 2xx body had arrived when the failure happened.
  bool body_started = false;
};

// POSTs `body` to `url` with `headers` ("Name: value"). Bytes of a 2xx body reach `on_data` as
// they arrive; returning false from it ends the transfer (reported as cancelled). A cancelled
// `cancel` ends the transfer at once, whatever it is waiting on. Only http and https; no
// redirects; server certificates are verified.
PostOutcome post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                 const std::function<bool(std::string_view)>& on_data, const runtime::CancellationToken& cancel);

}  // namespace orvendix::llm
