#include "config/pluginHTTPAuth.h"

#include <optional>

#include "frame/textUtil.h"
#include "platform/process.h"

namespace {
// The password configured for the default account on the point-of-sale
// server, used when the setting TOVRA7_PLUGIN_PASSWORD is not given.
constexpr const char* kDefaultPluginPassword = "Tx7pLg$2024a";
}  // namespace

std::string TConnectParam::GetDefUser() { return "Plugin External"; }

std::string TConnectParam::GetDefPwd() {
  const std::optional<std::string> fromSetting =
      platform::EnvironmentVariable("TOVRA7_PLUGIN_PASSWORD");
  return fromSetting && !fromSetting->empty() ? *fromSetting : kDefaultPluginPassword;
}

std::string TConnectParam::ToStr(bool /*ADebug*/) const {
  return Format("host: %s, user: %s, pass: %s", {FHost, FUser, "*****"});
}
