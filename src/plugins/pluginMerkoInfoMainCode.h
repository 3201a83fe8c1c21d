#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/pluginConfigRead.h"
#include "cube/cubeDataSet.h"
#include "plugins/pluginMerkoInterface.h"
#include "pos/dlMerko5Http.h"

// The goods-group cube's columns: dir, id, fieldname, fieldtype, value.
const std::vector<TDBFieldRec>& InfoFields();

// The goods-group report: the inventory server's goods groups directly under
// the root, four rows each (RID, GUID, Name, RID_Parent).
class TTovraPluginMerkoInfo : public IPluginMerko {
 public:
  explicit TTovraPluginMerkoInfo(bool ADebugEnable);
  // Runs the whole report and writes the data file; returns the number of
  // cube rows. Every failure ends the run through the final report.
  std::int32_t RunPlugin(const std::string& AConfigFile) override;

 private:
  // Finds the inventory connection through the point-of-sale server.
  void ReadConfigParameters();
  // Reads the goods groups and appends the rows; returns the row count.
  std::int32_t FillCubeLoadData();

  std::string FDir;
  std::unique_ptr<TCubeDataSet> FCubeData;
  std::unique_ptr<TPluginConfig> FConfig;
  THTTPExplorer FHTTP;
};
