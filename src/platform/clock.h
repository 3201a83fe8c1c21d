#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// A local calendar time with milliseconds.
struct LocalTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Source of the current local time; tests install a fixed one.
class IClock {
 public:
  virtual ~IClock() = default;
  virtual LocalTime Now() const = 0;
  // A seed for random numbers that differs between runs.
  virtual std::uint64_t Seed() const = 0;
};

const IClock& Clock();

// A local time written with a strftime format, for example "%d.%m.%Y".
std::string FormatTime(const std::string& format, const LocalTime& time);
// Replaces the process-wide clock (tests); nullptr restores the real one.
void SetClockForTesting(std::unique_ptr<IClock> clock);

}  // namespace platform
