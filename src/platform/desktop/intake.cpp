#include "platform/desktop/intake.h"

#include "platform/desktop/bridge.h"

#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>

#include <atomic>
#include <cstring>
#include <variant>

namespace orvendix::desktop {

namespace json = boost::json;

void Responder::resolve_json_text(std::string text) {
  json::parse_options options;
  options.max_depth = std::size_t(-1);  // the parser keeps its own stack: depth costs no recursion
  boost::system::error_code ec;
  json::value value = json::parse(text, ec, {}, options);
  if (ec)
    reject(json::string("the answer is not JSON: " + ec.message()));
  else
    resolve(std::move(value));
}

namespace {

class PageResponder : public Responder {
 public:
  PageResponder(json::value id, Deliver deliver) : id_(std::move(id)), deliver_(std::move(deliver)) {}
  // A call whose handler let go of it without an answer still settles in the page.
  ~PageResponder() override {
    json::value unanswered = json::string("the call ended without an answer");
    answer(false, unanswered);
  }
  void resolve(json::value value) override { answer(true, value); }
  void reject(json::value value) override { answer(false, value); }
  void resolve_json_text(std::string text) override {
    if (!answered_.exchange(true)) deliver_(reply_text_message(id_, text));
    explicit_bzero(text.data(), text.size());
  }

 private:
  void answer(bool ok, json::value& value) {
    if (!answered_.exchange(true)) deliver_(reply_message(id_, ok, value));
    wipe_strings(value);  // the answer may hold a secret (a revealed password)
  }
  json::value id_;
  Deliver deliver_;
  std::atomic<bool> answered_{false};
};

}  // namespace

std::shared_ptr<Responder> page_responder(json::value id, Deliver deliver) {
  return std::make_shared<PageResponder>(std::move(id), std::move(deliver));
}

Intake::Intake(std::shared_ptr<Builtins> builtins, Deliver deliver)
    : Intake(std::move(builtins), [deliver = std::move(deliver)](std::uint64_t, std::string m) { deliver(std::move(m)); },
             nullptr) {}

Intake::Intake(std::shared_ptr<Builtins> builtins, PageDeliver deliver, const std::atomic<std::uint64_t>* current_page)
    : builtins_(std::move(builtins)),
      deliver_(std::move(deliver)),
      current_page_(current_page),
      work_(boost::asio::make_work_guard(io_)),
      thread_([this] { io_.run(); }) {}

Intake::~Intake() { stop(); }

void Intake::stop() {
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

void Intake::receive(PostedCall posted) {
  boost::asio::post(io_, [this, posted = std::move(posted)]() mutable { handle(posted); });
}

void Intake::page_gone() {
  boost::asio::post(io_, [builtins = builtins_] { builtins->listeners().clear(); });
}

void Intake::handle(PostedCall& posted) {
  // A page that has gone gets no answer: its calls are not run (their text is wiped unread).
  if (current_page_ && posted.page != current_page_->load()) return;
  const std::uint64_t page = posted.page;
  Deliver deliver = [deliver = deliver_, page](std::string m) { deliver(page, std::move(m)); };
  Incoming incoming;
  try {
    incoming = parse_incoming(posted);
  } catch (...) {  // out of memory on a huge call: nothing to answer
  }
  // Released (zero-filled) at once; the arguments read from it are wiped when they go.
  posted.text = {};
  if (auto* unreadable = std::get_if<UnreadableCall>(&incoming)) {
    page_responder(std::move(unreadable->id), deliver)->reject(json::string(unreadable->reason));
    return;
  }
  auto* call = std::get_if<IncomingCall>(&incoming);
  if (!call) return;  // nothing to answer: no id
  auto responder = page_responder(std::move(call->id), std::move(deliver));
  // One bad call must not end the intake, nor the process.
  try {
    switch (route_call(call->origin, call->top_frame, call->cmd)) {
      case Route::refused:
        return responder->reject(json::string(refusal_text(call->cmd)));
      case Route::builtin:
        return builtins_->serve(call->cmd, call->args, responder);
      case Route::command:
        if (!router_ || !router_(call->cmd, std::move(call->args), responder))
          responder->reject(json::string("Command " + call->cmd + " not found"));
        return;
    }
  } catch (const std::exception& e) {
    responder->reject(json::string(call->cmd + " failed: " + e.what()));
  } catch (...) {
    responder->reject(json::string(call->cmd + " failed"));
  }
}

}  // namespace orvendix::desktop
