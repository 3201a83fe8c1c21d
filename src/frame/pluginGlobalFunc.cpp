#include "config/pluginGlobalFunc.h"

#include <filesystem>

#include "frame/pluginException.h"
#include "frame/smplLogs.h"
#include "frame/textUtil.h"
#include "platform/process.h"
#include "plugins/pluginMerkoDetailMainCode.h"
#include "plugins/pluginMerkoInfoMainCode.h"

namespace {
bool& ThrowOnHalt() {
  static bool enabled = false;
  return enabled;
}
}  // namespace

bool& DebugEnable() {
  static bool enabled = false;
  return enabled;
}

std::string TPluginConfig::GetTovra7HttpHostInterfacev0() const {
  return Tovra7Config.host() + "/tovra7api/v0/xmlinterface.xml";
}

void TPluginFunc::ConsoleOut(const std::string& aMesgText) {
  LogWrite(llLog, aMesgText);
  if (LogsLevel() == 2) WritePluginLog(aMesgText);
}

void TPluginFunc::HaltApp(const std::string& aError, int /*aIndex*/) {
  if (Trim(aError).empty()) {
    LogWrite(llText, "Completed successfully");
  } else {
    if (Trim(ExceptionInfo().GetUserError()).empty()) ExceptionInfo().SetUserError(aError);
    LogWrite(llError, ReplaceAll(ExceptionInfo().GetUserError(), "\r", " "));
    LogWrite(llLog, "LOG ERROR: " + ReplaceAll(aError, "\r", " "));
    if (LogsLevel() != 0) {
      try {
        WritePluginLog("ERROR: " + aError);
      } catch (const std::exception&) {
        // The report has been written to the console and the log file; a
        // plugin log that cannot be written must not keep the process alive.
      }
    }
  }
  if (DebugEnable()) {
    LogWrite(llLog, "Press any key to exit program.");
    platform::WaitForEnter();
  }
  TSimpleLogger::Flush();
  if (ThrowOnHalt()) throw THaltForTesting{aError};
  platform::TerminateProcess(0);
}

void TPluginFunc::ThrowOnHaltForTesting(bool enable) { ThrowOnHalt() = enable; }

std::unique_ptr<IPluginMerko> TPluginFunc::CreatePluginMerko(const std::string& ACfgFileName) {
  LogsLevel() = 1;
  DebugEnable() = false;
  std::unique_ptr<IPluginMerko> plugin;
  std::string failure;
  try {
    TXMLDocument doc = TXMLAux::LoadXMLFile(ACfgFileName);
    pugi::xml_node cube = TXMLAux::ChildByName(doc->document_element(), "cube");
    if (!cube) throw Exception(Format("%s, not found Node [cube]", {ACfgFileName}));
    std::string guid = cube.text().get();
    if (SameTextAscii(guid, kDetailPluginGUID)) {
      plugin = std::make_unique<TTovraPluginMerkoDetail>(DebugEnable());
    } else if (SameTextAscii(guid, kInfoPluginGUID)) {
      plugin = std::make_unique<TTovraPluginMerkoInfo>(DebugEnable());
    } else {
      throw Exception(Format("Unknown plugin GUID=\"%s\"", {guid}));
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!plugin) HaltApp(Format("%s.CreatePluginMerko, %s", {"TPluginFunc", failure}));
  return plugin;
}

const TCubeDataSet::Column& TPluginFunc::createTableField(TCubeDataSet& ACubeData,
                                                          const std::string& AFieldName,
                                                          TFieldType ADataType) {
  return ACubeData.AddColumn(AFieldName, ADataType);
}

std::int32_t TPluginFunc::createCubeDataDB(TCubeDataSet& ACubeData,
                                           const std::vector<TDBFieldRec>& AFieldList) {
  ConsoleOut("Creating data structure");
  for (const TDBFieldRec& field : AFieldList)
    createTableField(ACubeData, field.FieldName, field.FieldType);
  ACubeData.CreateTable();
  auto count = static_cast<std::int32_t>(ACubeData.Columns().size());
  ConsoleOut(Format("Data structure ready (%d fields)", {std::int64_t{count}}));
  return count;
}

std::int32_t TPluginFunc::appendDataSetROW(TCubeDataSet& aCubeData,
                                           const std::vector<TCubeValue>& aValueData) {
  try {
    aCubeData.AppendRow(aValueData);
  } catch (const Exception&) {
    HaltApp(Format("%s.appendDataSetROW", {"TPluginFunc"}));
  }
  return static_cast<std::int32_t>(aValueData.size());
}

void TPluginFunc::saveCubeDataBase(TCubeDataSet& ACubeData, const std::string& AFileOut) {
  ConsoleOut(Format("Saving data file to \"%s\"", {AFileOut}));
  try {
    ACubeData.SaveToFile(AFileOut);
  } catch (const std::exception&) {
    HaltApp(Format("%s.saveCubeDataBase, %s", {"TPluginFunc", "aFileOut = \"" + AFileOut + "\""}));
  }
}
