#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/cubeDataSet.h"
#include "config/pluginHTTPAuth.h"
#include "pos/dlXMLAux.h"

// The process-wide debug switch; false in every run.
bool& DebugEnable();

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

// A report plugin: runs the whole report for one configuration file.
class IPluginMerko {
 public:
  virtual ~IPluginMerko() = default;
  virtual std::int32_t RunPlugin(const std::string& AConfigFile) = 0;
};

// The cube GUIDs that select the plugins.
inline constexpr const char* kDetailPluginGUID = "{2B88AFD4-47A7-414A-AEB8-5CB5BE098DEC}";
inline constexpr const char* kInfoPluginGUID = "{741E68B9-0017-4C67-A6E6-9C272AAB5502}";

// The frame's services.
class TPluginFunc {
 public:
  // Writes one llLog line (the text literally); with LogsLevel 2 also appends
  // it to the plugin log.
  static void ConsoleOut(const std::string& aMesgText);

  // Writes the final report for aError (blank: "Completed successfully";
  // otherwise the user error line and "LOG ERROR: " line, and the plugin log
  // copy when LogsLevel is not 0) and ends the process with exit code 0.
  [[noreturn]] static void HaltApp(const std::string& aError, int aIndex = 0);

  // Reads the configuration file into a new TPluginConfig, opens the log
  // file, sets LogsLevel and, unless in demo mode, probes the point-of-sale
  // server. Raises Exception "not file exists \"<path>\"" when there is no
  // such file; every other failure ends the run through HaltApp with
  // "TPluginFunc.ReadXMLConfig, <message>".
  static void ReadXMLConfig(const std::string& pFileConfig,
                            std::unique_ptr<TPluginConfig>& PluginConfig);

  // Fills AConnectParam from the answer to the "MERKOCONFIGS" request; every
  // failure ends the run through HaltApp with "TPluginFunc.ReadMerkoConfig, ...".
  static void ReadMerkoConfig(const std::string& FResponse, TConnectParam& AConnectParam);

  // Reads the cube GUID of the configuration file and creates its plugin; every
  // failure ends the run through HaltApp with "TPluginFunc.CreatePluginMerko, ...".
  static std::unique_ptr<IPluginMerko> CreatePluginMerko(const std::string& ACfgFileName);

  // Defines the columns in order and creates the empty table; returns the
  // number of columns. Writes "Creating data structure" and "Data structure
  // ready (<n> fields)".
  static std::int32_t createCubeDataDB(TCubeDataSet& ACubeData,
                                       const std::vector<TDBFieldRec>& AFieldList);
  static const TCubeDataSet::Column& createTableField(TCubeDataSet& ACubeData,
                                                      const std::string& AFieldName,
                                                      TFieldType ADataType);
  // Appends one row; a value that cannot be stored drops the row and ends the
  // run through HaltApp with "TPluginFunc.appendDataSetROW". Returns the
  // number of values.
  static std::int32_t appendDataSetROW(TCubeDataSet& aCubeData,
                                       const std::vector<TCubeValue>& aValueData);
  // Writes the data file; a failure ends the run through HaltApp with
  // "TPluginFunc.saveCubeDataBase, aFileOut = \"<path>\"".
  static void saveCubeDataBase(TCubeDataSet& ACubeData, const std::string& AFileOut);

  // Tests: HaltApp throws THaltForTesting after its report instead of ending
  // the process.
  static void ThrowOnHaltForTesting(bool enable);
};

// Thrown by HaltApp in tests that asked for it; carries the error text.
struct THaltForTesting {
  std::string error;
};
