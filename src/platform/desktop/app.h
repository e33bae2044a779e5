// The application handle of the desktop shell: what command bodies may use of the shell while
// they run (events to the page, message channels, managed state, the data folder, identity).
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace orvendix::desktop {

// Answers one call from the page, from any thread: the first answer counts and later ones are
// ignored, so a call is answered exactly once; the answer reaches the page through the GTK
// thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(boost::json::value value) = 0;
  virtual void reject(boost::json::value value) = 0;
  // Resolves with a JSON text the command wrote itself (documents written straight from BSON).
  // The page's responder passes it on as it is; any other reads it back into a value.
  virtual void resolve_json_text(std::string text);
};

// The native end of a message channel that the page passed as an argument. Messages reach the
// page's handler in the order they were sent. Thread-safe.
class ChannelSender {
 public:
  virtual ~ChannelSender() = default;
  // False when the message could not be handed on (the channel is closed or its window gone).
  virtual bool send(boost::json::value message) = 0;
  // No message follows; the page forgets the channel once everything is delivered.
  virtual void close() = 0;
};

struct Identity {
  std::string product_name;  // window title, the name reported to the page
  std::string version;
  std::string identifier;    // names the data folder and the web view's storage
};

class App {
 public:
  virtual ~App() = default;

  virtual const Identity& identity() const = 0;
  // Sends an application-wide event to the page (thread-safe).
  virtual void emit(std::string_view event, boost::json::value payload) = 0;
  // The sender for a channel reference found in a call's arguments; nullptr when the value is no
  // channel reference.
  virtual std::shared_ptr<ChannelSender> channel(const boost::json::value& reference) = 0;
  // The per-user data folder of the identifier, or the reason there is none.
  virtual std::optional<std::filesystem::path> data_dir(std::string* why = nullptr) const = 0;
  // Runs f on the GTK thread, after the calls already queued there.
  virtual void run_on_main(std::function<void()> f) = 0;

  // Managed state: at most one value of each type; a second registration keeps the first.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(states_mutex_);
    states_.try_emplace(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// Data home: XDG_DATA_HOME when set to an absolute path, else $HOME/.local/share.
std::optional<std::filesystem::path> data_home(const char* xdg_data_home, const char* home);

}  // namespace orvendix::desktop
