#include "plugins/pluginMerkoDetailMainCode.h"

#include "platform/process.h"

TTovraPluginMerkoDetail::TTovraPluginMerkoDetail(bool /*ADebugEnable*/)
    : FDir(platform::ProgramDir() + "/") {}

std::int32_t TTovraPluginMerkoDetail::RunPlugin(const std::string& AConfigFile) {
  TPluginFunc::ReadXMLConfig(AConfigFile, FConfig);
  FHTTP.SetAuthData(TConnectParam::GetDefUser(), TConnectParam::GetDefPwd());
  TPluginFunc::HaltApp("TTovraPluginMerkoDetail.RunPlugin, the ingredient-detail report is not available yet");
}
