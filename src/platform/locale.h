#pragma once

#include <memory>
#include <string>

namespace platform {

// The user's regional settings the program uses.
struct LocaleSettings {
  char decimalSeparator = '.';
  char thousandSeparator = ',';
  char timeSeparator = ':';
  // strftime formats for the short date and the long time.
  std::string shortDateFormat = "%Y-%m-%d";
  std::string longTimeFormat = "%H:%M:%S";
};

// Source of the regional settings; tests install a fixed one.
class ILocale {
 public:
  virtual ~ILocale() = default;
  virtual LocaleSettings Settings() const = 0;
  // Settings().timeSeparator, which every log line asks for, without the
  // copy of the other settings.
  virtual char TimeSeparator() const { return Settings().timeSeparator; }
};

// The process-wide locale, read on first use. Whether the environment's
// locale is read at all is decided by the first of LC_ALL, LC_TIME and LANG
// that is not empty: none, "C", "C.*" or "POSIX" keep the defaults above ("." and
// ISO-like formats); LC_NUMERIC alone does not switch it on. Once read, each
// setting comes from its own category, as the C library resolves it (LC_ALL
// first, then the category's variable, then LANG): the decimal and thousands
// separators from LC_NUMERIC; the date and time formats and the time
// separator from LC_TIME. A separator that is not a single byte, or an empty
// format, keeps its default.
const ILocale& Locale();
// Replaces the process-wide locale (tests); nullptr restores the real one.
void SetLocaleForTesting(std::unique_ptr<ILocale> locale);
// Replaces the process-wide locale with one that always gives settings (tests).
void SetLocaleForTesting(const LocaleSettings& settings);

}  // namespace platform
