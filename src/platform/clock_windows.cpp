/*
 * Reads the local wall-clock time from Windows and copies each SYSTEMTIME field into the
 * platform's LocalTime.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/clock.h"
#include "platform/systemServices.h"

namespace platform {

LocalTime SystemLocalTime() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.millisecond = st.wMilliseconds;
  return t;
}

}  // namespace platform
