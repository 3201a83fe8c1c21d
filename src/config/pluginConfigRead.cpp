/*
 * Reads the plugin's configuration file into a TPluginConfig, and the point-of-sale answer holding
 * the connection settings into a TConnectParam. Each reader works inside TPluginFunc::RunStep
 * under its own step name, and that name begins every failure message. Only the missing-file check
 * in ReadXMLConfig raises straight to the caller.
 */
#include "config/pluginConfigRead.h"

#include <filesystem>

#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/smplLogs.h"
#include "frame/textUtil.h"
#include "platform/file.h"
#include "xml/dlXMLAux.h"

std::string TPluginConfig::GetTovra7HttpHostInterfacev0() const {
  // The host is joined exactly as written, so a host ending in "/" gives "//tovra7api".
  return Tovra7Config.host() + "/tovra7api/v0/xmlinterface.xml";
}

void ReadXMLConfig(const std::string& pFileConfig, std::unique_ptr<TPluginConfig>& PluginConfig) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(platform::PathFromUtf8(pFileConfig), ec)) {
    throw Exception(Format("not file exists \"%s\"", {pFileConfig}));
  }
  TPluginFunc::RunStep("TPluginFunc.ReadXMLConfig", [&] {
    PluginConfig = std::make_unique<TPluginConfig>();
    TPluginConfig& config = *PluginConfig;

    TXMLDocument doc = TXMLAux::LoadXMLFile(pFileConfig);
    TPluginFunc::ConsoleOut("Log version: 1");

    // Required paths carry the whole configuration in their error message.
    const std::string stack = TXMLAux::NodeXML(doc->document_element());
    pugi::xml_node logsFile =
        TXMLAux::CheckNodeDir(*doc, {"pluginConfig", "internal", "logsFile"}, true, stack);
    config.FileLog = TXMLAux::NodeText(logsFile);
    // The log file is opened as soon as its name is read, before any later element is checked; a
    // path inside a missing folder ends the run with "Cannot open file".
    TSimpleLogger::makeLogsFileData(config.FileLog, true);

    pugi::xml_node logsLevel =
        TXMLAux::CheckNodeDir(*doc, {"pluginConfig", "internal", "logsLevel"}, false, "");
    if (logsLevel) {
      std::string text = Trim(TXMLAux::NodeText(logsLevel));
      if (!text.empty()) {
        std::int32_t level = 0;
        // Text that cannot be parsed gives 0, and only the low eight bits are kept, so "258" gives
        // 2 and "-1" gives 255; a blank or absent element leaves the level unchanged.
        if (!TryStrToInt32(text, level)) level = 0;
        LogsLevel() = static_cast<std::uint8_t>(level & 0xFF);
      }
    }

    pugi::xml_node callback =
        TXMLAux::CheckNodeDir(*doc, {"pluginConfig", "callback"}, true, stack);
    config.Tovra7Config.setHost(TXMLAux::GetXMLText(callback, "secureHTTPat", false));
    config.Tovra7Config.setUser(TXMLAux::GetXMLText(callback, "HTTPUserName", false));
    config.Tovra7Config.setPass(TXMLAux::GetXMLText(callback, "HTTPPassword", false));

    pugi::xml_node runParam =
        TXMLAux::CheckNodeDir(*doc, {"pluginConfig", "runParam"}, true, stack);
    config.FileOut = TXMLAux::GetXMLText(runParam, "dataFile", false);
    // Only the exact word loadDemo, in any ASCII letter case, turns demo data on; "loadDemo " with
    // a trailing blank does not.
    config.DemoData = SameTextAscii(TXMLAux::GetXMLText(runParam, "dataMode", false), "loadDemo");

    pugi::xml_node pluginGUID =
        TXMLAux::CheckNodeDir(*doc, {"pluginConfig", "configInfo", "pluginGUID"}, true, stack);
    config.PluginGUID = TXMLAux::NodeText(pluginGUID);

    pugi::xml_node paramsList =
        TXMLAux::CheckNodeDir(*doc, {"pluginConfig", "runParam", "paramsList"}, false, "");
    if (paramsList) {
      // The copy lives in its own document, so it outlasts the loaded configuration.
      auto params = std::make_shared<pugi::xml_document>();
      params->append_copy(paramsList);
      config.XMLParamList = params;
    }
  });
}

void ReadMerkoConfig(const std::string& FResponse, TConnectParam& AConnectParam) {
  TPluginFunc::RunStep("TPluginFunc.ReadMerkoConfig", [&] {
    TXMLDocument doc = TXMLAux::RaiseIfErrorResponseToXML(FResponse, "MERKOCONFIGS");
    pugi::xml_node item = TXMLAux::CheckNodeDir(
        *doc, {"Tovra7QueryResult", "Tovra7Reference", "Items", "Item"}, true, FResponse);
    AConnectParam.setHost(TXMLAux::GetXMLAttr(item, "MerkoHost"));
    AConnectParam.setUser(TXMLAux::GetXMLAttr(item, "MerkoUser"));
    AConnectParam.setPass(TXMLAux::GetXMLAttr(item, "MerkoPass"));
    AConnectParam.setPort(TXMLAux::GetXMLAttr(item, "MerkoHttpPort"));
    // Host and port become "host:port" only when both are set; otherwise MerkoServ replaces the
    // host, even when it is empty. Only the first Item is read.
    if (!AConnectParam.host().empty() && !AConnectParam.port().empty()) {
      AConnectParam.setHost(AConnectParam.host() + ":" + AConnectParam.port());
    } else {
      AConnectParam.setHost(TXMLAux::GetXMLAttr(item, "MerkoServ"));
    }
  });
}
