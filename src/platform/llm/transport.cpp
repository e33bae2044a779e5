/*
 * Sends one blocking HTTP POST through libcurl and hands the body of a 2xx answer to the caller's
 * reader as it arrives. post() sets up an easy handle, drives it in a loop with a multi handle of
 * its own, then sorts the way it ended into a PostOutcome. The callbacks run inside that loop and
 * share its state through a Transfer on post()'s stack. The share handle and the time-outs serve
 * the whole process and are guarded by mutexes. A cancellation from another thread cuts the loop's
 * wait short through Wakeup.
 */
#include "platform/llm/transport.h"

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <atomic>
#include <memory>
#include <mutex>

namespace orvendix::llm {

namespace {

std::mutex timeouts_mutex;
Timeouts current_timeouts;

// The one share handle of the process: connections, DNS answers and TLS sessions, each under
// its own lock as libcurl asks.
class Pool {
 public:
  // The static is built once even when threads race here. post() calls this before it creates its
  // handles, so curl_global_init() has run by then.
  static Pool& get() {
    static Pool pool;
    return pool;
  }
  CURLSH* handle() const { return share_; }

 private:
  Pool() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    // libcurl keeps this address and passes it to lock() and unlock(), so the pool must never
    // move.
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    // One mutex per kind of shared data, so a DNS lookup does not wait for the connection cache.
    // unlock() must compute the same index.
    static_cast<Pool*>(user)->mutexes_[std::size_t(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->mutexes_[std::size_t(data) % kLocks].unlock();
  }
  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  std::array<std::mutex, kLocks> mutexes_;
  CURLSH* share_ = nullptr;  // lives as long as the process
};

// The multi handle of one transfer, reachable by a cancellation that may come after the
// transfer ended (the token keeps its callbacks): the pointer is cleared under the lock first.
struct Wakeup {
  std::mutex mutex;
  CURLM* multi = nullptr;
  void wake() {
    // Held during the wakeup call as well, so post() cannot get past clearing the pointer and free
    // the multi handle while it is in use here.
    std::lock_guard lock(mutex);
    if (multi) curl_multi_wakeup(multi);
  }
};

struct Transfer {
  std::chrono::steady_clock::time_point last_read = std::chrono::steady_clock::now();
  CURL* easy;
  const std::function<bool(std::string_view)>* on_data;
  const runtime::CancellationToken* cancel;
  PostOutcome* out;
  bool stopped_by_reader = false;
};

constexpr std::size_t kMaxErrorBody = 64 * 1024;

// Returning fewer bytes than were given makes libcurl abort the transfer; the zeros below use this
// to stop it.
size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->cancel->is_cancelled()) return 0;
  t->last_read = std::chrono::steady_clock::now();
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  // The body of any other status is kept for the error report and never reaches the reader.
  if (status < 200 || status >= 300) {
    std::string& body = t->out->error_body;
    // Keeps only what still fits: with 65000 bytes stored, a chunk of 1000 adds 536. The inner min
    // keeps the unsigned subtraction from wrapping. The full length is still returned, so the
    // transfer runs to its end.
    body.append(data, std::min(len, kMaxErrorBody - std::min(kMaxErrorBody, body.size())));
    return len;
  }
  t->out->body_started = true;
  if (*t->on_data && !(*t->on_data)(std::string_view(data, len))) {
    t->stopped_by_reader = true;
    return 0;
  }
  return len;
}

// Headers count as reads, so they push back the read time-out too.
size_t on_header(char*, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->last_read = std::chrono::steady_clock::now();
  return size * n;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Timeouts timeouts() {
  std::lock_guard lock(timeouts_mutex);
  return current_timeouts;
}

void set_timeouts(Timeouts t) {
  std::lock_guard lock(timeouts_mutex);
  current_timeouts = t;
}

PostOutcome post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                 const std::function<bool(std::string_view)>& on_data, const runtime::CancellationToken& cancel) {
  PostOutcome out;
  Pool& pool = Pool::get();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    out.failure = PostOutcome::Failure::transport;
    out.message = "could not set up the HTTP transfer";
    return out;
  }
  std::unique_ptr<curl_slist, ListDeleter> list;
  // Appending returns the head of the list, so ownership is released for the call and taken back
  // from its result.
  for (const auto& h : headers) list.reset(curl_slist_append(list.release(), h.c_str()));

  Transfer transfer{std::chrono::steady_clock::now(), easy.get(), &on_data, &cancel, &out};
  char errbuf[CURL_ERROR_SIZE] = {0};
  // A copy for this transfer; a later set_timeouts() affects only the transfers that start after
  // it.
  const Timeouts t = timeouts();
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_SHARE, pool.handle());
  // Keeps libcurl from using signals for its time-outs, which does not work well with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed: its 3xx status goes back to the caller, with any body in
  // error_body.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(t.connect.count()));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl does not copy these bytes; the body must stay alive until the transfer ends, which
  // holds because post() blocks.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  auto wakeup = std::make_shared<Wakeup>();
  wakeup->multi = multi.get();
  // The callback owns a share of the Wakeup, so it may run after post() has returned.
  cancel.on_cancel([wakeup] { wakeup->wake(); });
  curl_multi_add_handle(multi.get(), c);

  CURLcode result = CURLE_OK;
  bool finished = false, timed_out = false, connected = false;
  while (!finished) {
    if (cancel.is_cancelled()) break;
    // The read time-out: the wait for the response and every pause between two reads (the
    // connect time-out is libcurl's own).
    if (!connected) {
      // Stays zero until the connection, TLS included, is ready. The read clock restarts at that
      // point, so a slow connect is not counted as silence.
      curl_off_t pretransfer = 0;
      curl_easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      if (pretransfer > 0) {
        connected = true;
        transfer.last_read = std::chrono::steady_clock::now();
      }
    } else if (std::chrono::steady_clock::now() - transfer.last_read > t.read) {
      timed_out = true;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi.get(), &queued)) {
      if (m->msg == CURLMSG_DONE) {
        result = m->data.result;
        finished = true;
      }
    }
    if (finished || running == 0) break;
    // Wakes for socket activity, for a cancellation, or after a second at the latest, so a silent
    // provider is noticed up to about a second after the read limit has passed.
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  {
    // Must come before the multi handle is freed on return; a later cancellation then finds null
    // and does nothing.
    std::lock_guard lock(wakeup->mutex);
    wakeup->multi = nullptr;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  curl_multi_remove_handle(multi.get(), c);

  // Tested first, because a stop through on_write() reaches libcurl as a write error and would
  // otherwise be reported as a transport failure. A reader that stops gives the same outcome as a
  // cancelled token.
  if (cancel.is_cancelled() || transfer.stopped_by_reader) {
    out.failure = PostOutcome::Failure::cancelled;
    out.message = "cancelled";
    return out;
  }
  if (timed_out) {
    out.failure = PostOutcome::Failure::timeout;
    out.message = "no data from the provider for " + std::to_string(t.read.count()) + " ms";
    return out;
  }
  if (!finished) {
    out.failure = PostOutcome::Failure::transport;
    out.message = "the HTTP transfer failed";
    return out;
  }
  // This speaks for the transfer only: a 404 or 500 answer also ends here, and the caller tells it
  // by the status.
  if (result == CURLE_OK) return out;
  // The buffer holds the more detailed text, but libcurl may leave it empty.
  out.message = errbuf[0] ? errbuf : curl_easy_strerror(result);
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      out.failure = PostOutcome::Failure::timeout;
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      out.failure = PostOutcome::Failure::address;
      break;
    default:
      out.failure = PostOutcome::Failure::transport;
  }
  return out;
}

}  // namespace orvendix::llm
