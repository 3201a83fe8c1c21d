#include "config/pluginGlobalFunc.h"
#include "frame/pluginException.h"

// Placeholders until the configuration readers are built.
void TPluginFunc::ReadXMLConfig(const std::string& pFileConfig,
                                std::unique_ptr<TPluginConfig>& PluginConfig) {
  (void)pFileConfig;
  PluginConfig = std::make_unique<TPluginConfig>();
}

void TPluginFunc::ReadMerkoConfig(const std::string& FResponse, TConnectParam& AConnectParam) {
  (void)FResponse;
  (void)AConnectParam;
}
