#include "config/pluginHTTPAuth.h"

#include <cstdlib>

#include "frame/textUtil.h"

namespace {
// The password configured for the default account on the point-of-sale
// server, used when the setting TOVRA7_PLUGIN_PASSWORD is not given.
constexpr const char* kDefaultPluginPassword = "Tx7pLg$2024a";
}  // namespace

std::string TConnectParam::GetDefUser() { return "Plugin External"; }

std::string TConnectParam::GetDefPwd() {
  const char* fromSetting = std::getenv("TOVRA7_PLUGIN_PASSWORD");
  return fromSetting && *fromSetting ? fromSetting : kDefaultPluginPassword;
}

std::string TConnectParam::ToStr(bool /*ADebug*/) const {
  return Format("host: %s, user: %s, pass: %s", {FHost, FUser, "*****"});
}
