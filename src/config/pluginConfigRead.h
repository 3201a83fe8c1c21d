#pragma once

#include <memory>
#include <string>

#include "config/pluginHTTPAuth.h"
#include "xml/dlXMLAux.h"

// Kind of point-of-sale server that answered the probe.
enum TOwnerApp { appUnknown = 0, appRefServer = 1, appMidServer = 2 };

// The parsed configuration file of one run.
class TPluginConfig {
 public:
  std::string PluginGUID;
  std::string FileLog;
  std::string FileOut;
  bool DemoData = false;
  TOwnerApp OwnerApp = appUnknown;
  TConnectParam Tovra7Config;
  TConnectParam MerkoConfig;
  // The run parameters: a document whose element is a copy of
  // runParam/paramsList; null when the configuration has none.
  TXMLDocument XMLParamList;

  // The point-of-sale interface URL: the configured host followed by
  // "/tovra7api/v0/xmlinterface.xml".
  std::string GetTovra7HttpHostInterfacev0() const;
};

// Reads the configuration file into a new TPluginConfig, opens the log file
// and sets LogsLevel. Raises Exception "not file exists \"<path>\"" when there
// is no such file; every other failure ends the run through HaltApp with
// "TPluginFunc.ReadXMLConfig, <message>". OwnerApp stays appUnknown: the
// point-of-sale server is probed by the caller, right after this returns,
// unless the configuration asks for demo data.
void ReadXMLConfig(const std::string& pFileConfig, std::unique_ptr<TPluginConfig>& PluginConfig);

// Fills AConnectParam from the answer to the "MERKOCONFIGS" request; every
// failure ends the run through HaltApp with "TPluginFunc.ReadMerkoConfig, ...".
void ReadMerkoConfig(const std::string& FResponse, TConnectParam& AConnectParam);
