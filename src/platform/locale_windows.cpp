#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/locale.h"
#include "platform/systemServices.h"

namespace platform {
namespace {

// One text of the user's regional settings in UTF-8; empty when missing.
std::string LocaleText(LCTYPE what) {
  wchar_t buf[128];
  int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, what, buf, sizeof buf / sizeof buf[0]);
  if (n <= 1) return "";
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n - 1));
}

}  // namespace

LocaleSettings SystemLocaleSettings() {
  return MakeLocaleSettings(LocaleText(LOCALE_SDECIMAL), LocaleText(LOCALE_STHOUSAND),
                            PictureToStrftime(LocaleText(LOCALE_SSHORTDATE)),
                            PictureToStrftime(LocaleText(LOCALE_STIMEFORMAT)));
}

}  // namespace platform
