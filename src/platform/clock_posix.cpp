#include <sys/time.h>
#include <time.h>  // NOLINT(modernize-deprecated-headers): localtime_r is POSIX, declared here

#include "platform/clock.h"
#include "platform/systemServices.h"

namespace platform {

LocalTime SystemLocalTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Most calls fall in the second of the call before (a log line each):
  // that second's calendar fields are kept, and only the milliseconds are new.
  thread_local time_t lastSecond = -1;
  thread_local struct tm lastTm {};
  if (tv.tv_sec != lastSecond) {
    localtime_r(&tv.tv_sec, &lastTm);
    lastSecond = tv.tv_sec;
  }
  const struct tm& tm = lastTm;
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

}  // namespace platform
