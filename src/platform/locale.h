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
};

// The process-wide locale: read from the process environment (LC_ALL,
// LC_NUMERIC, LANG) on first use, with "." and ISO-like formats where the
// locale gives none.
const ILocale& Locale();
// Replaces the process-wide locale (tests); nullptr restores the real one.
void SetLocaleForTesting(std::unique_ptr<ILocale> locale);

}  // namespace platform
