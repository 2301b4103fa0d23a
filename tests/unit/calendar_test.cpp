// The calendar behind the time columns: the texts made from file times, and the sort keys read
// back from such texts, around leap days, 1970 and dates far from now.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/file_times.h"
#include "results/sort_keys.h"

namespace quelvane {
namespace {

struct Instant {
  int64_t seconds;  // since 1970-01-01 00:00:00 UTC
  const char* text;
};

// Leap days of ordinary, century and 400-year leap years, days next to century years without
// one, both sides of 1970, and the ends of the four-digit years.
const Instant kDates[] = {
    {-62135596800, "0001-01-01 00:00:00"}, {-11670955200, "1600-02-29 12:00:00"},
    {-2208988801, "1899-12-31 23:59:59"},  {-2203891200, "1900-03-01 00:00:00"},
    {-1, "1969-12-31 23:59:59"},           {0, "1970-01-01 00:00:00"},
    {68169600, "1972-02-29 00:00:00"},     {951782400, "2000-02-29 00:00:00"},
    {951868800, "2000-03-01 00:00:00"},    {1709251199, "2024-02-29 23:59:59"},
    {4107542399, "2100-02-28 23:59:59"},   {4107542400, "2100-03-01 00:00:00"},
    {13574563200, "2400-02-29 00:00:00"},  {253402300799, "9999-12-31 23:59:59"},
};

TEST(Calendar, TimeTextsInUtc) {
  const char* old_zone = std::getenv("TZ");
  const std::string saved = old_zone ? old_zone : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  // Far dates on either side of the formatter's own arithmetic's limit (2^39 s), where the C
  // library takes over, and years of more than four digits.
  const Instant far[] = {
      {253402300800, "10000-01-01 00:00:00"},
      {(int64_t{1} << 39) - 1, "19391-01-25 12:18:07"},
      {(int64_t{1} << 39) + 1, "19391-01-25 12:18:09"},
      {-(int64_t{1} << 39), "-15452-12-06 11:41:52"},
      {int64_t{1} << 40, "36812-02-20 00:36:16"},
      {-(int64_t{1} << 40), "-32873-11-12 23:23:44"},
  };
  LocalTimeFormatter formatter;
  for (const Instant& d : kDates)
    EXPECT_EQ(formatter.Format(d.seconds), d.text) << d.seconds;
  for (const Instant& d : far)
    EXPECT_EQ(formatter.Format(d.seconds), d.text) << d.seconds;
  if (old_zone) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Calendar, SortKeysCountSecondsFromYearOne) {
  const std::optional<int64_t> epoch = ParseDateTimeKey("1970-01-01 00:00:00");
  ASSERT_EQ(epoch, int64_t{62135596800});
  EXPECT_EQ(ParseDateTimeKey("0001-01-01"), 0);
  for (const Instant& d : kDates) {
    const std::optional<int64_t> key = ParseDateTimeKey(d.text);
    ASSERT_TRUE(key.has_value()) << d.text;
    EXPECT_EQ(*key - *epoch, d.seconds) << d.text;
  }
  EXPECT_EQ(ParseDateTimeKey("2400/02/29"), ParseDateTimeKey("2400-02-29 00:00"));
  // Days that do not exist: no leap day in century years but every fourth, none in 2023,
  // no year 0, month 13, April 31.
  for (const char* text : {"1900-02-29", "2100-02-29", "2023-02-29", "0000-01-01", "2024-13-01",
                           "2024-00-10", "2024-04-31", "2024-01-00"}) {
    EXPECT_EQ(ParseDateTimeKey(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace quelvane
