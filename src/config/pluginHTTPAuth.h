#pragma once

#include <string>

// Host, user, password and port of one server connection.
class TConnectParam {
 public:
  TConnectParam() = default;

  // The user of the default point-of-sale account: "Plugin External".
  static std::string GetDefUser();
  // The password of the default point-of-sale account: the setting
  // TOVRA7_PLUGIN_PASSWORD, or the built-in default when it is not set.
  static std::string GetDefPwd();

  const std::string& host() const { return FHost; }
  const std::string& user() const { return FUser; }
  const std::string& pass() const { return FPass; }
  const std::string& port() const { return FPort; }
  void setHost(std::string v) { FHost = std::move(v); }
  void setUser(std::string v) { FUser = std::move(v); }
  void setPass(std::string v) { FPass = std::move(v); }
  void setPort(std::string v) { FPort = std::move(v); }

  // "host: <host>, user: <user>, pass: *****". The password is never shown,
  // whatever ADebug says.
  std::string ToStr(bool ADebug) const;

 private:
  std::string FHost;
  std::string FUser;
  std::string FPass;
  std::string FPort;
};
