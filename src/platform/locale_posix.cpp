#include <langinfo.h>
#include <locale.h>  // NOLINT(modernize-deprecated-headers): newlocale is POSIX, declared here

#include <cstdlib>

#include "platform/locale.h"
#include "platform/systemServices.h"

namespace platform {

// Reads the settings of the locale named by the environment, without
// changing the locale of the process.
LocaleSettings SystemLocaleSettings() {
  // The plain C locale gives no regional settings: keep "." and ISO-like formats.
  std::string name;
  for (const char* n : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* v = std::getenv(n);
    if (v && *v) {
      name = v;
      break;
    }
  }
  if (name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return {};
  // locale_t{} is the "no locale" value whether locale_t is a pointer or not.
  locale_t loc = newlocale(LC_ALL_MASK, "", locale_t{});
  if (loc == locale_t{}) return {};
  auto item = [loc](nl_item what) -> std::string {
    const char* s = nl_langinfo_l(what, loc);
    return s ? s : "";
  };
  LocaleSettings settings =
      MakeLocaleSettings(item(RADIXCHAR), item(THOUSEP), item(D_FMT), item(T_FMT));
  freelocale(loc);
  return settings;
}

}  // namespace platform
