#include <sys/time.h>
#include <time.h>  // NOLINT(modernize-deprecated-headers): localtime_r is POSIX, declared here

#include <chrono>

#include "platform/clock.h"

namespace platform {
namespace {

class PosixClock : public IClock {
 public:
  LocalTime Now() const override {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = static_cast<int>(tv.tv_usec / 1000);
    return t;
  }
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
  static const PosixClock real;
  return real;
}

std::string FormatTime(const std::string& format, const LocalTime& t) {
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  char buf[256];
  size_t n = strftime(buf, sizeof buf, format.c_str(), &tm);
  return std::string(buf, n);
}

void SetClockForTesting(std::unique_ptr<IClock> clock) { Override() = std::move(clock); }

}  // namespace platform
