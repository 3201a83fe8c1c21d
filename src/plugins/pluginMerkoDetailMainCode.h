#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/cubeDataSet.h"
#include "config/pluginGlobalFunc.h"
#include "pos/dlMerko5Http.h"

// The ingredient-detail report: one cube row per ingredient line of the
// orders named in the run parameters, or random rows in demo mode.
class TTovraPluginMerkoDetail : public IPluginMerko {
 public:
  explicit TTovraPluginMerkoDetail(bool ADebugEnable);
  // Runs the whole report; returns the number of cube records.
  std::int32_t RunPlugin(const std::string& AConfigFile) override;

 private:
  std::string FDir;
  TCubeDataSet FCubeData;
  std::unique_ptr<TPluginConfig> FConfig;
  std::string FRIDGroupMerko;
  std::vector<std::string> FOrderList;
  THTTPExplorer FHTTP;
};
