#include "platform/clock.h"

#include <chrono>
#include <ctime>

#include "platform/systemServices.h"

namespace platform {
namespace {

class SystemClock : public IClock {
 public:
  LocalTime Now() const override { return SystemLocalTime(); }
  std::uint64_t Seed() const override {
    return static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
  }
};

std::unique_ptr<IClock>& Override() {
  static std::unique_ptr<IClock> instance;
  return instance;
}

}  // namespace

const IClock& Clock() {
  if (Override()) return *Override();
  static const SystemClock real;
  return real;
}

std::string FormatTime(const std::string& format, const LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  // Day of the week and of the year, for formats that name them.
  static const int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  if (t.month >= 1 && t.month <= 12) {
    bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    tm.tm_yday = kDaysBefore[t.month - 1] + t.day - 1 + (leap && t.month > 2 ? 1 : 0);
    // Sakamoto's rule: 0 is Sunday.
    static const int kMonthShift[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int y = t.month < 3 ? t.year - 1 : t.year;
    tm.tm_wday = ((y + y / 4 - y / 100 + y / 400 + kMonthShift[t.month - 1] + t.day) % 7 + 7) % 7;
  }
  char buf[256];
  size_t n = std::strftime(buf, sizeof buf, format.c_str(), &tm);
  return std::string(buf, n);
}

void SetClockForTesting(std::unique_ptr<IClock> clock) { Override() = std::move(clock); }

}  // namespace platform
