// The intake of page calls: one thread of its own reads each call the bridge delivers, checks
// where it comes from and routes it: a built-in operation to the shell's table, anything else to
// the command router. Nothing that can block runs on it, so however busy the servers are, every
// call is taken in at once and in the order the page sent it.
#pragma once

#include "platform/desktop/app.h"
#include "platform/desktop/bridge.h"
#include "platform/desktop/builtins.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/object.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace orvendix::desktop {

// Routes an own command: returns false when no command has that name. Called on the intake
// thread; must not block.
using CommandRouter = std::function<bool(const std::string& name, boost::json::object args,
                                         std::shared_ptr<Responder> responder)>;

// Hands one message text to the page, from any thread.
using Deliver = std::function<void(std::string message)>;
// Hands one message text to page number `page`; dropped when another page has replaced it.
using PageDeliver = std::function<void(std::uint64_t page, std::string message)>;

class Intake {
 public:
  Intake(std::shared_ptr<Builtins> builtins, Deliver deliver);
  // Answers reach the page that made the call only; calls of a page other than `current_page`
  // (which must outlive the intake) are not run.
  Intake(std::shared_ptr<Builtins> builtins, PageDeliver deliver, const std::atomic<std::uint64_t>* current_page);
  // Stops and joins the thread; calls not yet read are dropped.
  ~Intake();
  Intake(const Intake&) = delete;
  Intake& operator=(const Intake&) = delete;

  // Set before the first call arrives.
  void set_router(CommandRouter router) { router_ = std::move(router); }

  // Queues one call posted by the bridge; callable from any thread. Its text is wiped once read.
  void receive(PostedCall posted);
  // The page has gone (its web process ended): after the calls already queued, its event
  // subscriptions are dropped; the next page makes its own.
  void page_gone();

  void stop();

 private:
  void handle(PostedCall& posted);

  std::shared_ptr<Builtins> builtins_;
  PageDeliver deliver_;
  const std::atomic<std::uint64_t>* current_page_ = nullptr;
  CommandRouter router_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// The responder of one page call: answers once, through `deliver`; later answers are ignored.
std::shared_ptr<Responder> page_responder(boost::json::value id, Deliver deliver);

}  // namespace orvendix::desktop
