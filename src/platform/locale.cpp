/*
 * Chooses the process-wide locale and turns raw regional texts into LocaleSettings. Locale returns
 * a test override when one is installed. Otherwise it returns a function-static SystemLocale,
 * which reads the system settings once, when the first call without an override builds it.
 * MakeLocaleSettings keeps only the values it can use. PictureToStrftime converts Windows date and
 * time pictures into the strftime formats it takes.
 */
#include "platform/locale.h"

#include <utility>

#include "platform/systemServices.h"

namespace platform {
namespace {

class SystemLocale : public ILocale {
 public:
  LocaleSettings Settings() const override { return settings_; }
  char TimeSeparator() const override { return settings_.timeSeparator; }

 private:
  // This is read once, when the static in Locale is built, so later changes to the environment or
  // the system settings are not seen.
  LocaleSettings settings_ = SystemLocaleSettings();
};

// When this is empty, Locale falls back to the system locale; installing nullptr through
// SetLocaleForTesting empties it again.
std::unique_ptr<ILocale>& Override() {
  static std::unique_ptr<ILocale> instance;
  return instance;
}

}  // namespace

const ILocale& Locale() {
  if (Override()) return *Override();
  static const SystemLocale real;
  return real;
}

void SetLocaleForTesting(std::unique_ptr<ILocale> locale) { Override() = std::move(locale); }

void SetLocaleForTesting(const LocaleSettings& settings) {
  // FixedLocale only returns the copy it was given, and its TimeSeparator comes from the base
  // class, which reads it through Settings().
  class FixedLocale : public ILocale {
   public:
    explicit FixedLocale(LocaleSettings s) : FSettings(std::move(s)) {}
    LocaleSettings Settings() const override { return FSettings; }

   private:
    LocaleSettings FSettings;
  };
  SetLocaleForTesting(std::make_unique<FixedLocale>(settings));
}

LocaleSettings MakeLocaleSettings(const std::string& decimal, const std::string& thousands,
                                  const std::string& shortDate, const std::string& longTime) {
  LocaleSettings settings;
  // A separator longer than one byte, such as a two-byte one, keeps the default.
  if (decimal.size() == 1) settings.decimalSeparator = decimal[0];
  if (thousands.size() == 1) settings.thousandSeparator = thousands[0];
  if (!shortDate.empty()) settings.shortDateFormat = shortDate;
  if (!longTime.empty()) settings.longTimeFormat = longTime;
  // The time separator is the first character that is neither a blank nor part of a % conversion,
  // and the last byte is never considered. For example, "%I.%M.%S %p" skips "%I" and picks '.',
  // while "%T" offers nothing, so ':' stays.
  for (size_t i = 0; i + 1 < longTime.size(); ++i) {
    if (longTime[i] == '%') {
      ++i;
      continue;
    }
    if (longTime[i] != ' ') {
      settings.timeSeparator = longTime[i];
      break;
    }
  }
  return settings;
}

// Walks the picture left to right. Quoted text is copied with any percent doubled, and each run of
// one letter becomes a single strftime conversion chosen by the run's length. For example, "dddd"
// gives %A and "MMM" gives %b.
std::string PictureToStrftime(std::string_view picture) {
  std::string out;
  size_t i = 0;
  while (i < picture.size()) {
    const char c = picture[i];
    if (c == '\'') {
      // Quoted text is copied as it is; two quotes stand for one.
      size_t end = ++i;
      while (end < picture.size()) {
        if (picture[end] == '\'') {
          if (end + 1 < picture.size() && picture[end + 1] == '\'') {
            out += '\'';
            end += 2;
            continue;
          }
          break;
        }
        // A literal percent is doubled, or strftime would read it as a conversion.
        if (picture[end] == '%') out += '%';
        out += picture[end++];
      }
      // This skips the closing quote. An unterminated quote leaves end at the size, so i passes it
      // and the outer loop ends.
      i = end + 1;
      continue;
    }
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    switch (c) {
      case 'd':
        out += run == 1 || run == 2 ? "%d" : run == 3 ? "%a" : "%A";
        break;
      case 'M':
        out += run == 1 || run == 2 ? "%m" : run == 3 ? "%b" : "%B";
        break;
      case 'y':
        // Only exactly two y's give the two-digit year; y, yyy and yyyy all give %Y.
        out += run == 2 ? "%y" : "%Y";
        break;
      case 'H':
        out += "%H";
        break;
      case 'h':
        out += "%I";
        break;
      case 'm':
        out += "%M";
        break;
      case 's':
        out += "%S";
        break;
      case 't':
        out += "%p";
        break;
      // Era markers are dropped and their surroundings are kept, so "gg yyyy" becomes " %Y".
      case 'g':
        break;
      // Each unquoted percent becomes two, so strftime prints it literally.
      case '%':
        out.append(run * 2, '%');
        break;
      default:
        out.append(run, c);
        break;
    }
    i += run;
  }
  return out;
}

}  // namespace platform
