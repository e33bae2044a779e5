/*
 * Builds an error value from a code, named parameters and an optional detail, and renders it as
 * one line of text or as JSON. The setters work on an rvalue and return it moved, so calls chain
 * on a temporary; numbers and characters become text first and end in the string_view overload,
 * which caps their length. Caught exceptions are turned into the same value, their nested causes
 * folded into the detail.
 */
#include "error.h"

#include "platform/utf8.h"

#include <boost/json/object.hpp>

namespace orvendix {

namespace {

// Details and parameters often quote what was given (a server quotes a name, the parser an
// identifier): a 10 MB input must not come back whole in every error about it.
constexpr std::size_t kQuoteLimit = 4096;

std::string capped(std::string_view text) {
  if (text.size() <= kQuoteLimit) return std::string(text);
  // text[cut] is in range, as the text is longer than the limit. A three-byte character starting
  // at 4095 moves cut back to 4095; with the three-byte ellipsis the result has 4098 bytes.
  std::size_t cut = kQuoteLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace

AppError AppError::with(std::string_view name, std::string_view value) && {
  // A name given twice keeps the later value.
  params_[std::string(name)] = capped(value);
  return std::move(*this);
}

AppError AppError::with(std::string_view name, std::uint64_t value) && {
  return std::move(*this).with(name, std::string_view(std::to_string(value)));
}

AppError AppError::with(std::string_view name, std::int32_t value) && {
  return std::move(*this).with(name, std::string_view(std::to_string(value)));
}

AppError AppError::detail(std::string_view text) && {
  detail_ = capped(text);
  return std::move(*this);
}

namespace {

// Appends ": " and the message of each nested cause, outermost first.
void append_causes(const std::exception& error, std::string& text) {
  auto* nested = dynamic_cast<const std::nested_exception*>(&error);
  // rethrow_nested() ends the program when no exception is held, hence the test of nested_ptr().
  if (!nested || !nested->nested_ptr()) return;
  try {
    nested->rethrow_nested();
  } catch (const AppErrorException& cause) {
    // The chain ends here: causes nested below an AppErrorException are not added.
    text += ": " + cause.error.to_string();
  } catch (const std::exception& cause) {
    text += ": ";
    text += cause.what();
    append_causes(cause, text);
  } catch (...) {
  }
}

}  // namespace

AppError AppError::from(const std::exception& error) {
  // A carried AppError keeps its code and parameters; anything else becomes "other" with the
  // joined messages as detail.
  if (auto* carried = dynamic_cast<const AppErrorException*>(&error)) return carried->error;
  std::string text = error.what();
  append_causes(error, text);
  return AppError("other").detail(text);
}

std::string AppError::to_string() const {
  std::string out = code_;
  if (!params_.empty()) {
    out += " (";
    bool first = true;
    for (const auto& [k, v] : params_) {
      if (!first) out += ", ";
      first = false;
      out += k;
      out += '=';
      out += v;
    }
    out += ')';
  }
  if (detail_) {
    out += ": ";
    out += *detail_;
  }
  return out;
}

boost::json::value AppError::to_value() const {
  boost::json::object params;
  for (const auto& [k, v] : params_) params.emplace(k, v);
  boost::json::object out;
  out.emplace("code", code_);
  out.emplace("params", std::move(params));
  // The "detail" key is present either way, null when none was set.
  if (detail_)
    out.emplace("detail", *detail_);
  else
    out.emplace("detail", nullptr);
  return out;
}

}  // namespace orvendix

namespace orvendix {

AppError AppError::with(std::string_view name, char32_t c) && {
  // Encodes c as UTF-8: U+20AC takes the three-byte branch and gives E2 82 AC.
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // a lone surrogate is no character
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    // Past U+10FFFF there is no character, so these bytes are U+FFFD, as for a surrogate.
    s = "\xEF\xBF\xBD";
  }
  return std::move(*this).with(name, std::string_view(s));
}

std::string AppError::lossy_utf8(std::string_view bytes) { return utf8::lossy(bytes); }

}  // namespace orvendix
