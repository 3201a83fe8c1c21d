#include <langinfo.h>
#include <locale.h>  // NOLINT(modernize-deprecated-headers): newlocale is POSIX, declared here

#include <cstdlib>
#include <mutex>

#include "platform/locale.h"

namespace platform {
namespace {

// Reads the settings of the locale named by the environment, without
// changing the locale of the process.
class PosixLocale : public ILocale {
 public:
  PosixLocale() {
    // The plain C locale gives no regional settings: keep "." and ISO-like formats.
    const char* names[] = {"LC_ALL", "LC_TIME", "LANG"};
    std::string name;
    for (const char* n : names) {
      const char* v = std::getenv(n);
      if (v && *v) {
        name = v;
        break;
      }
    }
    if (name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return;
    // locale_t{} is the "no locale" value whether locale_t is a pointer or not.
    locale_t loc = newlocale(LC_ALL_MASK, "", locale_t{});
    if (loc == locale_t{}) return;
    auto item = [loc](nl_item what) -> std::string {
      const char* s = nl_langinfo_l(what, loc);
      return s ? s : "";
    };
    std::string dec = item(RADIXCHAR);
    if (dec.size() == 1) settings_.decimalSeparator = dec[0];
    std::string thou = item(THOUSEP);
    if (thou.size() == 1) settings_.thousandSeparator = thou[0];
    std::string date = item(D_FMT);
    if (!date.empty()) settings_.shortDateFormat = date;
    std::string time = item(T_FMT);
    if (!time.empty()) settings_.longTimeFormat = time;
    // The time separator is the first punctuation in the time format.
    for (size_t i = 0; i + 1 < time.size(); ++i) {
      if (time[i] == '%') {
        ++i;
        continue;
      }
      if (time[i] != ' ') {
        settings_.timeSeparator = time[i];
        break;
      }
    }
    freelocale(loc);
  }
  LocaleSettings Settings() const override { return settings_; }

 private:
  LocaleSettings settings_;
};

std::unique_ptr<ILocale>& Override() {
  static std::unique_ptr<ILocale> instance;
  return instance;
}

}  // namespace

const ILocale& Locale() {
  if (Override()) return *Override();
  static const PosixLocale real;
  return real;
}

void SetLocaleForTesting(std::unique_ptr<ILocale> locale) { Override() = std::move(locale); }

}  // namespace platform
