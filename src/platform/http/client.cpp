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

struct Transfer {
  const std::function<bool(std::string_view)>* on_data;
  std::string* body;
  std::size_t max_body;
};

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->on_data && *t->on_data) {
    if (!(*t->on_data)(std::string_view(data, len))) return 0;  // stops the transfer
  } else {
    if (t->max_body && t->body->size() + len > t->max_body) return 0;  // stops the transfer
    t->body->append(data, len);
  }
  return len;
}

}  // namespace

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
  }
  return {};
}

Client::Client(Options options) : options_(std::move(options)) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Outcome Client::get(const std::string& url, const std::function<bool(std::string_view)>& on_data) const {
  Outcome out;
  // Declared before the handle: libcurl may use both until the handle is cleaned up.
  Transfer transfer{&on_data, &out.response.body, options_.max_body};
  char errbuf[CURL_ERROR_SIZE] = {0};
  Curl curl(curl_easy_init());
  if (!curl) {
    out.error = Error{Failure::builder, url, "curl_easy_init failed"};
    return out;
  }
  CURL* c = curl.get();
  const char* protocols = options_.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(options_.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(options_.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  out.response.status = status;
  if (rc == CURLE_OK) return out;

  Failure kind = Failure::send;
  const bool redirected = status >= 300 && status < 400;
  if (rc == CURLE_TOO_MANY_REDIRECTS || (redirected && rc == CURLE_UNSUPPORTED_PROTOCOL))
    kind = Failure::redirect;
  else if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)
    kind = Failure::builder;
  else if (status != 0 && !redirected)
    kind = Failure::body;  // the response had begun
  out.error = Error{kind, url, errbuf[0] ? errbuf : curl_easy_strerror(rc)};
  return out;
}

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
