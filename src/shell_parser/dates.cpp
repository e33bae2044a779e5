// Date texts: RFC 3339 with an offset, or the ISO-like forms taken as UTC.
#include "shell_parser.h"
#include "shell_parser/reader.h"

#include <limits>

namespace orvendix::shell_parser {
namespace {

// Read position over borrowed text. A failed digits or date_part call may already have moved i, so
// each new attempt at a form starts with a fresh Cursor.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;

  bool done() const { return i == s.size(); }
  bool lit(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // min..max ASCII digits.
  bool digits(int min, int max, int& out) {
    // Stops at max digits and leaves a longer run for the caller's next check to reject. Callers
    // ask for at most 4 digits, so v cannot overflow.
    int n = 0, v = 0;
    while (n < max && i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      ++i;
      ++n;
    }
    out = v;
    return n >= min;
  }
  // An optional "." and fraction digits; milliseconds, digits below dropped.
  bool fraction(int& ms, bool required_digits_after_dot = true) {
    ms = 0;
    if (!lit('.')) return true;
    int n = 0;
    // Every digit is consumed but only three count: ".5" reads 5 and is padded twice to 500,
    // ".123456" stays 123.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (n < 3) ms = ms * 10 + (s[i] - '0');
      ++i;
      ++n;
    }
    if (n == 0) return !required_digits_after_dot;
    for (int k = n; k < 3; ++k) ms *= 10;
    return true;
  }
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12 because it indexes the table; valid() tests the month first.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year. For 1970-01-01, y is 1969, era 4, yoe 369 and doy (153 * 10 + 2)
  // / 5 = 306; doe is then 135080, and 4 * 146097 + 135080 - 719468 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  int offset_minutes = 0;
};

bool valid(const Fields& f) {
  // Only upper limits are needed for the time, as digits() cannot give a negative. Second 60 is
  // let through, and to_ms turns it into the first second of the next minute.
  return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= days_in_month(f.year, f.month) && f.hour <= 23 &&
         f.minute <= 59 && f.second <= 60;
}

std::int64_t to_ms(const Fields& f) {
  std::int64_t days = days_from_civil(f.year, unsigned(f.month), unsigned(f.day));
  // The offset is subtracted to reach UTC: 12:00 at +02:00 has offset 120 and becomes 10:00.
  std::int64_t secs = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second - std::int64_t(f.offset_minutes) * 60;
  return secs * 1000 + f.ms;
}

bool date_part(Cursor& c, Fields& f, int min_width) {
  return c.digits(4, 4, f.year) && c.lit('-') && c.digits(min_width, 2, f.month) && c.lit('-') &&
         c.digits(min_width, 2, f.day);
}

// YYYY-MM-DD(T|t| )HH:MM:SS[.f](Z|z|+HH:MM|-HH:MM)
bool rfc3339(std::string_view s, Fields& f) {
  Cursor c{s};
  if (!date_part(c, f, 2)) return false;
  if (!(c.lit('T') || c.lit('t') || c.lit(' '))) return false;
  if (!(c.digits(2, 2, f.hour) && c.lit(':') && c.digits(2, 2, f.minute) && c.lit(':') && c.digits(2, 2, f.second)))
    return false;
  if (!c.fraction(f.ms)) return false;
  if (c.lit('Z') || c.lit('z')) {
    f.offset_minutes = 0;
  } else {
    // The sign has to be looked at before lit() consumes it.
    bool neg = c.i < s.size() && s[c.i] == '-';
    if (!(c.lit('+') || c.lit('-'))) return false;
    int oh = 0, om = 0;
    if (!(c.digits(2, 2, oh) && c.lit(':') && c.digits(2, 2, om)) || oh > 23 || om > 59) return false;
    f.offset_minutes = (neg ? -1 : 1) * (oh * 60 + om);
  }
  // Text left after the zone fails the whole form.
  return c.done() && valid(f);
}

// The strftime-style forms, taken as UTC: sep is 'T' or ' '; seconds optional only when !with_seconds.
bool pattern(std::string_view s, Fields& f, char sep, bool with_seconds) {
  Cursor c{s};
  if (!date_part(c, f, 1) || !c.lit(sep)) return false;
  if (!(c.digits(1, 2, f.hour) && c.lit(':') && c.digits(1, 2, f.minute))) return false;
  if (with_seconds && !(c.lit(':') && c.digits(1, 2, f.second) && c.fraction(f.ms))) return false;
  return c.done() && valid(f);
}

bool date_only(std::string_view s, Fields& f) {
  Cursor c{s};
  return date_part(c, f, 1) && c.done() && valid(f);
}

}  // namespace

Result<std::int64_t> parse_date(std::string_view text) {
  std::string_view t = detail::trim_ws(text);
  Fields f;
  // A failed attempt leaves its fields filled in, so f is cleared before the next one.
  // "2024-01-05T10:20:30" fails rfc3339 for want of a zone and is then taken by the 'T' pattern. A
  // form with a blank as separator needs its seconds.
  if (rfc3339(t, f) || (f = {}, pattern(t, f, 'T', true)) || (f = {}, pattern(t, f, ' ', true)) ||
      (f = {}, pattern(t, f, 'T', false)) || (f = {}, date_only(t, f)))
    return to_ms(f);
  return AppError("parse.badDate").with("value", t);
}

}  // namespace orvendix::shell_parser
