/*
 * Functions passed to run_on_main go through a queue to one thread, which runs them in order,
 * while events and channel messages are appended to logs that tests read back as copies. One mutex
 * guards the queue, the stop flag and both logs.
 */
#include "support/fake_app.h"

namespace orvendix::test_support {

FakeApp::FakeApp() {
  main_ = std::thread([this] {
    for (;;) {
      std::function<void()> f;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // Stopping counts only once the queue is empty: with two functions still queued when stop_
        // is set, both run before the thread ends.
        if (queue_.empty()) return;
        f = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs with the mutex released, so the function may itself call emit or run_on_main, which
      // lock it.
      f();
    }
  });
}

FakeApp::~FakeApp() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  main_.join();
}

void FakeApp::run_on_main(std::function<void()> f) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(f));
  }
  cv_.notify_all();
}

void FakeApp::emit(std::string_view event, boost::json::value payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), std::move(payload));
}

std::vector<std::pair<std::string, boost::json::value>> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::shared_ptr<desktop::ChannelSender> FakeApp::channel(const boost::json::value& reference) {
  if (!reference.is_object() || !reference.get_object().contains("__channel")) return nullptr;
  struct Sender : desktop::ChannelSender {
    FakeApp* app;
    std::string id;
    bool send(boost::json::value m) override {
      std::lock_guard lock(app->mutex_);
      app->channel_log_.emplace_back(id, std::move(m));
      return true;
    }
    void close() override {
      std::lock_guard lock(app->mutex_);
      app->channel_log_.emplace_back(id, "end");
    }
  };
  auto s = std::make_shared<Sender>();
  // A plain pointer that keeps nothing alive: the sender must not be used after this app is
  // destroyed.
  s->app = this;
  s->id = std::string(reference.at("__channel").as_string());
  return s;
}

std::vector<boost::json::value> FakeApp::channel_messages(const std::string& id) const {
  std::lock_guard lock(mutex_);
  std::vector<boost::json::value> out;
  for (const auto& [c, m] : channel_log_)
    if (c == id) out.push_back(m);
  return out;
}

std::optional<std::filesystem::path> FakeApp::data_dir(std::string* why) const {
  if (data_folder.empty()) {
    if (why) *why = "no data folder";
    return std::nullopt;
  }
  return data_folder;
}

}  // namespace orvendix::test_support
