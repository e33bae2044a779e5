/*
 * Runs blocking HTTP GETs through libcurl, with a new easy handle for each request, and sorts the
 * result into an Outcome. Per-request state sits in a Transfer on the stack of get, which libcurl
 * hands back to the callbacks. As bytes arrive, the response head is announced first, then the
 * bytes go to the caller's stream or are gathered in the body. When the transfer ends, get fills
 * in the status, declared length and redirect target, also after a failure, and only then picks
 * the kind of error.
 */
#include "platform/http/client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace orvendix::http {

namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;

// Borrows the stream and body from the running get call and owns nothing.
struct Transfer {
  const Stream* stream;
  std::string* body;
  // 0 means no limit; it applies only to a gathered body, not to data passed to on_data.
  std::size_t max_body;
  CURL* curl = nullptr;
  bool head_sent = false;
};

std::optional<std::uint64_t> declared_length(CURL* c) {
  // libcurl reports -1 for an unknown length, so a declared length of 0 stays distinct from none.
  curl_off_t length = -1;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
    return std::nullopt;
  return std::uint64_t(length);
}

// Tells the caller about the response once, before its first piece.
bool send_head(Transfer& t) {
  if (t.head_sent) return true;
  // Set before the hook runs, so on_head is called at most once, even when it refuses the
  // response.
  t.head_sent = true;
  if (!t.stream->on_head) return true;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  return t.stream->on_head(status, declared_length(t.curl));
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A non-zero result makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK, which get
  // reports as Failure::stopped.
  return t->stream->stop && t->stream->stop() ? 1 : 0;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (!send_head(*t)) return 0;
  if (t->stream->on_data) {
    if (!t->stream->on_data(std::string_view(data, len))) return 0;  // stops the transfer
  } else {
    // Checked before appending, so the body never passes the limit but may reach it: with a limit
    // of 10 and 6 bytes held, a piece of 4 fits and a piece of 5 ends the transfer.
    if (t->max_body && t->body->size() + len > t->max_body) return 0;  // stops the transfer
    t->body->append(data, len);
  }
  return len;
}

}  // namespace

// Built from the kind and the URL alone; the libcurl detail stored by get is not part of the text.
std::string Error::message() const {
  switch (kind) {
    case Failure::builder:
      return "builder error";
    case Failure::send:
      return "error sending request for url (" + url + ")";
    case Failure::redirect:
      return "error following redirect for url (" + url + ")";
    case Failure::body:
      return "request or response body error for url (" + url + ")";
    case Failure::stopped:
      return "request stopped for url (" + url + ")";
  }
  return {};
}

Client::Client(Options options) : options_(std::move(options)) {
  static std::once_flag once;
  // Global set-up must happen once for the process, before the first handle; call_once also covers
  // clients constructed on several threads at once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An empty on_data leaves the stream without a receiver, so the response is gathered in the body.
Outcome Client::get(const std::string& url, const std::function<bool(std::string_view)>& on_data) const {
  Stream stream;
  stream.on_data = on_data;
  return get(url, stream);
}

Outcome Client::get(const std::string& url, const Stream& stream) const {
  Outcome out;
  // Declared before the handle: libcurl may use both until the handle is cleaned up.
  Transfer transfer{&stream, &out.response.body, options_.max_body};
  // Must outlive the handle too; the leading zero later tells whether libcurl wrote a detail.
  char errbuf[CURL_ERROR_SIZE] = {0};
  Curl curl(curl_easy_init());
  if (!curl) {
    out.error = Error{Failure::builder, url, "curl_easy_init failed"};
    return out;
  }
  CURL* c = curl.get();
  transfer.curl = c;
  // The same list governs redirects, so an https_only request cannot be led on to plain http.
  const char* protocols = options_.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for timeouts, which would not suit a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(options_.connect_timeout.count()));
  // libcurl takes 0 here as no limit, while 0 for the connect timeout means its built-in default.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(options_.total_timeout.count()));
  if (options_.stall_timeout.count() > 0) {
    // Under one byte a second for that long: nothing is arriving.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl counts whole seconds, so this rounds up: 1500 ms becomes 2. Rounded down, 500 ms
    // would become 0, which turns the check off.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long((options_.stall_timeout.count() + 999) / 1000));
  }
  if (stream.stop) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // The progress callback is off by default; without this line stop would never be asked.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to name the host being contacted.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  const CURLcode rc = curl_easy_perform(c);
  // Stays 0 when no response arrived, which the sorting of failures below relies on.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  out.response.status = status;
  out.response.declared_length = declared_length(c);
  // Set when a redirect was answered but not followed. The text belongs to the handle and goes
  // with it.
  if (char* location = nullptr; curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    out.response.redirect_url = location;
  if (rc == CURLE_OK) {
    // If on_write already announced the head this returns true at once; otherwise on_head first
    // hears of the response here, and may still turn it down.
    if (!send_head(transfer)) out.error = Error{Failure::body, url, "stopped by the caller"};  // an empty body
    return out;
  }

  // The order of the tests matters. A stop in the middle of a 200 is stopped, not body; a 302 to a
  // forbidden protocol is redirect, while the same curl code for the first URL is builder. A
  // connection lost during a 200 is body; with status 0, or a 3xx whose next request fails to
  // connect, it stays send.
  Failure kind = Failure::send;
  const bool redirected = status >= 300 && status < 400;
  if (rc == CURLE_ABORTED_BY_CALLBACK)
    kind = Failure::stopped;
  else if (rc == CURLE_TOO_MANY_REDIRECTS || (redirected && rc == CURLE_UNSUPPORTED_PROTOCOL))
    kind = Failure::redirect;
  else if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)
    kind = Failure::builder;
  else if (status != 0 && !redirected)
    kind = Failure::body;  // the response had begun
  // Prefers the specific text libcurl wrote for this transfer over the generic one for the code.
  out.error = Error{kind, url, errbuf[0] ? errbuf : curl_easy_strerror(rc)};
  return out;
}

// Views string literals, so the result stays valid for the whole run. Codes not listed, such as
// 299 or the 0 of a request without a response, give the placeholder.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace orvendix::http
