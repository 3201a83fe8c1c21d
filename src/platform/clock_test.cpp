#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <tuple>

namespace {

using Stamp = std::tuple<int, int, int, int, int, int>;

Stamp StampOf(std::time_t when) {
  std::tm tm = *std::localtime(&when);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

TEST(Clock, NowIsTheLocalTimeOfTheCRuntime) {
  const Stamp before = StampOf(std::time(nullptr));
  const platform::LocalTime now = platform::Clock().Now();
  // time() may read a coarse clock that trails the precise one by a tick,
  // so the second after it is allowed too.
  const Stamp after = StampOf(std::time(nullptr) + 1);
  const Stamp got{now.year, now.month, now.day, now.hour, now.minute, now.second};
  EXPECT_LE(before, got);
  EXPECT_LE(got, after);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
}

TEST(FormatTime, ConversionsOfTheFormats) {
  struct Case {
    int year, month, day, hour;
    const char* format;
    const char* text;
  };
  const Case cases[] = {
      {2024, 3, 5, 13, "%d.%m.%Y %H:%M:%S", "05.03.2024 13:07:09"},
      {2024, 3, 5, 13, "%y|%I %p|%%", "24|01 PM|%"},
      {2024, 3, 5, 0, "%A %a %B %b", "Tuesday Tue March Mar"},
      {2000, 3, 1, 0, "%a %j", "Wed 061"},
      {2023, 3, 1, 0, "%a %j", "Wed 060"},
      {2024, 12, 31, 0, "%a %j", "Tue 366"},
      {2021, 1, 3, 0, "%a %j", "Sun 003"},
      {1899, 12, 30, 0, "%Y-%m-%d %a", "1899-12-30 Sat"},
  };
  for (const auto& c : cases) {
    platform::LocalTime t;
    t.year = c.year;
    t.month = c.month;
    t.day = c.day;
    t.hour = c.hour;
    t.minute = 7;
    t.second = 9;
    EXPECT_EQ(platform::FormatTime(c.format, t), c.text) << c.format;
  }
}

}  // namespace
