/*
 * Tests the default account's user and password settings, and checks that ToStr masks the password
 * whatever ADebug says.
 */
#include "config/pluginHTTPAuth.h"

#include <gtest/gtest.h>

#include "testSupport.h"

namespace {

using testing_support::SetEnv;
using testing_support::UnsetEnv;

TEST(TConnectParam, DefaultAccount) {
  // With the setting unset, GetDefPwd returns the built-in default.
  UnsetEnv("TOVRA7_PLUGIN_PASSWORD");
  EXPECT_EQ(TConnectParam::GetDefUser(), "Plugin External");
  const std::string builtIn = TConnectParam::GetDefPwd();
  // Only the length and repeatability of the built-in password are checked.
  EXPECT_EQ(builtIn.size(), 12u);
  EXPECT_EQ(TConnectParam::GetDefPwd(), builtIn) << "the default is fixed";

  SetEnv("TOVRA7_PLUGIN_PASSWORD", "from-the-setting");
  EXPECT_EQ(TConnectParam::GetDefPwd(), "from-the-setting");
  // An empty value falls back to the built-in default.
  SetEnv("TOVRA7_PLUGIN_PASSWORD", "");
  EXPECT_EQ(TConnectParam::GetDefPwd(), builtIn) << "an empty setting counts as not set";
  UnsetEnv("TOVRA7_PLUGIN_PASSWORD");
}

TEST(TConnectParam, StartsEmptyAndNeverShowsThePassword) {
  TConnectParam empty;
  EXPECT_EQ(empty.host(), "");
  EXPECT_EQ(empty.user(), "");
  EXPECT_EQ(empty.pass(), "");
  EXPECT_EQ(empty.port(), "");
  EXPECT_EQ(empty.ToStr(false), "host: , user: , pass: *****");

  TConnectParam merko;
  merko.setHost("127.0.0.1:8085");
  merko.setUser("plugin");
  // A password holding "%s" still never shows up in ToStr, and pass() returns it unchanged.
  merko.setPass("%s secret");
  merko.setPort("8085");
  for (bool debug : {false, true}) {
    EXPECT_EQ(merko.ToStr(debug), "host: 127.0.0.1:8085, user: plugin, pass: *****") << debug;
  }
  EXPECT_EQ(merko.pass(), "%s secret");
}

}  // namespace
