/*
 * Turns a date-time text into one integer, so that such texts compare as numbers. ParseDateTimeKey
 * skips leading blanks and reads a year of up to four digits, then a month and a day of up to two
 * digits each, joined by the same '-' or '/'. A time "H:M" or "H:M:S" may follow after at least
 * one blank. Any other shape, or a date or time that cannot exist, gives nothing.
 */
#include "results/sort_keys.h"

#include <chrono>

namespace quelvane {
namespace {

// Reads 1 to max_digits digits at text[pos].
bool ReadNumber(std::string_view text, size_t& pos, int max_digits, int& value) {
  int digits = 0;
  value = 0;
  while (pos < text.size() && digits < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  return digits > 0;
}

// The date when it is one (years from 1 on), in days since 0001-01-01 (proleptic Gregorian).
std::optional<int64_t> DaysSinceYearOne(int y, int m, int d) {
  using namespace std::chrono;
  const year_month_day date{year{y}, month{static_cast<unsigned>(m)},
                            day{static_cast<unsigned>(d)}};
  // A year of 0 can be read from "0" or "0000" and is refused here; date.ok() refuses a month of
  // 13 or a thirtieth day of February.
  if (y < 1 || !date.ok()) return std::nullopt;
  return (sys_days{date} - sys_days{year{1} / January / 1}).count();
}

}  // namespace

std::optional<int64_t> ParseDateTimeKey(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ')
    ++pos;
  int y, mo, d, h = 0, mi = 0, s = 0;
  if (!ReadNumber(text, pos, 4, y)) return std::nullopt;
  if (pos >= text.size() || (text[pos] != '-' && text[pos] != '/')) return std::nullopt;
  // The first separator fixes the second, so mixing '-' and '/' within one date fails.
  char sep = text[pos++];
  if (!ReadNumber(text, pos, 2, mo)) return std::nullopt;
  if (pos >= text.size() || text[pos] != sep) return std::nullopt;
  ++pos;
  if (!ReadNumber(text, pos, 2, d)) return std::nullopt;
  const std::optional<int64_t> days = DaysSinceYearOne(y, mo, d);
  if (!days) return std::nullopt;
  size_t after_date = pos;
  while (pos < text.size() && text[pos] == ' ')
    ++pos;
  if (pos < text.size()) {
    // A time must be parted from the date by a blank; digits straight after the day are refused.
    if (pos == after_date) return std::nullopt;
    if (!ReadNumber(text, pos, 2, h)) return std::nullopt;
    if (pos >= text.size() || text[pos] != ':') return std::nullopt;
    ++pos;
    if (!ReadNumber(text, pos, 2, mi)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!ReadNumber(text, pos, 2, s)) return std::nullopt;
    }
    while (pos < text.size() && text[pos] == ' ')
      ++pos;
    // Trailing blanks are allowed, anything else is refused; seconds left out read as 0.
    if (pos != text.size() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  }
  // Seconds since the start of year 1: day 1 at 00:00:01 gives 1*86400 + 1 = 86401, and a date
  // without a time counts from midnight.
  return *days * 86400 + h * 3600 + mi * 60 + s;
}

}  // namespace quelvane
