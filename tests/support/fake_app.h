// An application handle without a window, for tests of code that answers calls, sends events or
// streams on channels. Stands in for the desktop shell, which needs a display; the real shell is
// covered by the end-to-end suite. Its "main thread" is a queue drained by a thread of its own.
#pragma once

#include "platform/desktop/app.h"

#include <boost/json/value.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvendix::test_support {

class FakeApp : public desktop::App {
 public:
  FakeApp();
  ~FakeApp() override;

  const desktop::Identity& identity() const override { return identity_; }
  void emit(std::string_view event, boost::json::value payload) override;
  std::shared_ptr<desktop::ChannelSender> channel(const boost::json::value& reference) override;
  std::optional<std::filesystem::path> data_dir(std::string* why) const override;
  void run_on_main(std::function<void()> f) override;

  std::thread::id main_thread() const { return main_.get_id(); }
  std::vector<std::pair<std::string, boost::json::value>> events() const;
  // Messages sent on the channel with this id; "end" marks its close.
  std::vector<boost::json::value> channel_messages(const std::string& id) const;

  std::filesystem::path data_folder;

 private:
  desktop::Identity identity_{"Orvendix", "0.2.2", "com.quendrax.app"};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::vector<std::pair<std::string, boost::json::value>> events_;
  std::vector<std::pair<std::string, boost::json::value>> channel_log_;
  std::thread main_;
};

// A responder that records its first answer and ignores later ones, as the page's does.
class RecordingResponder : public desktop::Responder {
 public:
  void resolve(boost::json::value v) override { settle(true, std::move(v)); }
  void reject(boost::json::value v) override { settle(false, std::move(v)); }
  // Waits for the answer: (ok, value).
  std::pair<bool, boost::json::value> get() { return future_.get(); }
  // Whether the answer comes within `limit`.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> limit) const {
    return future_.wait_for(limit) == std::future_status::ready;
  }
  std::thread::id answered_on() const { return thread_; }

 private:
  void settle(bool ok, boost::json::value v) {
    if (answered_.exchange(true)) return;
    thread_ = std::this_thread::get_id();
    promise_.set_value({ok, std::move(v)});
  }
  std::atomic<bool> answered_{false};
  std::promise<std::pair<bool, boost::json::value>> promise_;
  std::shared_future<std::pair<bool, boost::json::value>> future_ = promise_.get_future().share();
  std::thread::id thread_;
};

}  // namespace orvendix::test_support
