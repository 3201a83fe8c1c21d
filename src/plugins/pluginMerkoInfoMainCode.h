#pragma once

#include <memory>
#include <string>

#include "config/cubeDataSet.h"
#include "config/pluginGlobalFunc.h"
#include "pos/dlMerko5Http.h"

// The goods-group report: the inventory server's goods groups directly under
// the root, four rows each.
class TTovraPluginMerkoInfo : public IPluginMerko {
 public:
  explicit TTovraPluginMerkoInfo(bool ADebugEnable);
  // Runs the whole report; returns the number of cube records.
  std::int32_t RunPlugin(const std::string& AConfigFile) override;

 private:
  std::string FDir;
  TCubeDataSet FCubeData;
  std::unique_ptr<TPluginConfig> FConfig;
  THTTPExplorer FHTTP;
};
