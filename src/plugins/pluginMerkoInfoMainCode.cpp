#include "plugins/pluginMerkoInfoMainCode.h"

#include "platform/process.h"

TTovraPluginMerkoInfo::TTovraPluginMerkoInfo(bool /*ADebugEnable*/)
    : FDir(platform::ProgramDir() + "/") {}

std::int32_t TTovraPluginMerkoInfo::RunPlugin(const std::string& AConfigFile) {
  TPluginFunc::ReadXMLConfig(AConfigFile, FConfig);
  FHTTP.SetAuthData(TConnectParam::GetDefUser(), TConnectParam::GetDefPwd());
  TPluginFunc::HaltApp("TTovraPluginMerkoInfo.RunPlugin, the goods-group report is not available yet");
}
