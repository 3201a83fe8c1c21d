#include <filesystem>

#include "config/pluginGlobalFunc.h"
#include "frame/pluginException.h"
#include "frame/smplLogs.h"
#include "frame/textUtil.h"
#include "pos/dlMerko5Http.h"
#include "pos/dlXMLAux.h"

namespace {

// Probes the point-of-sale server with GetFunctions: a server that offers
// GetOrderList is the middle server, any other the reference server.
TOwnerApp ProbeOwnerApp(THTTPExplorer& explorer, const std::string& url) {
  std::string answer = explorer.GetFunctions(url);
  TXMLDocument doc = TXMLAux::RaiseIfErrorResponseToXML(answer, "");
  pugi::xml_node result = TXMLAux::ChildByName(*doc, "Tovra7QueryResult");
  if (!result) {
    throw Exception("HTTP GetFunctions, returned an empty result when requesting functions.");
  }
  for (pugi::xml_node fn = result.first_child(); fn; fn = fn.next_sibling()) {
    if (fn.type() != pugi::node_element) continue;
    if (SameTextAscii(TXMLAux::GetXMLAttr(fn, "name"), "GetOrderList")) return appMidServer;
  }
  return appRefServer;
}

}  // namespace

void TPluginFunc::ReadXMLConfig(const std::string& pFileConfig,
                                std::unique_ptr<TPluginConfig>& PluginConfig) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(pFileConfig, ec)) {
    throw Exception(Format("not file exists \"%s\"", {pFileConfig}));
  }
  std::string failure;
  bool failed = false;
  try {
    PluginConfig = std::make_unique<TPluginConfig>();
    TPluginConfig& config = *PluginConfig;
    THTTPExplorer explorer;

    TXMLDocument doc = TXMLAux::LoadXMLFile(pFileConfig);
    ConsoleOut("Log version: 1");

    // Required paths carry the whole configuration in their error message.
    const std::string stack = TXMLAux::NodeXML(doc->document_element());
    pugi::xml_node logsFile =
        TXMLAux::CheckNodeDir(*doc, {"pluginConfig", "internal", "logsFile"}, true, stack);
    config.FileLog = TXMLAux::NodeText(logsFile);
    TSimpleLogger::makeLogsFileData(config.FileLog, true);

    pugi::xml_node logsLevel =
        TXMLAux::CheckNodeDir(*doc, {"pluginConfig", "internal", "logsLevel"}, false, "");
    if (logsLevel) {
      std::string text = Trim(TXMLAux::NodeText(logsLevel));
      if (!text.empty()) {
        std::int32_t level = 0;
        if (!TryStrToInt32(text, level)) level = 0;
        LogsLevel() = static_cast<std::uint8_t>(level & 0xFF);
      }
    }

    pugi::xml_node callback =
        TXMLAux::CheckNodeDir(*doc, {"pluginConfig", "callback"}, true, stack);
    explorer.SetAuthData(TConnectParam::GetDefUser(), TConnectParam::GetDefPwd());
    config.Tovra7Config.setHost(TXMLAux::GetXMLText(callback, "secureHTTPat", false));
    config.Tovra7Config.setUser(TXMLAux::GetXMLText(callback, "HTTPUserName", false));
    config.Tovra7Config.setPass(TXMLAux::GetXMLText(callback, "HTTPPassword", false));

    pugi::xml_node runParam =
        TXMLAux::CheckNodeDir(*doc, {"pluginConfig", "runParam"}, true, stack);
    config.FileOut = TXMLAux::GetXMLText(runParam, "dataFile", false);
    config.DemoData = SameTextAscii(TXMLAux::GetXMLText(runParam, "dataMode", false), "loadDemo");

    pugi::xml_node pluginGUID =
        TXMLAux::CheckNodeDir(*doc, {"pluginConfig", "configInfo", "pluginGUID"}, true, stack);
    config.PluginGUID = TXMLAux::NodeText(pluginGUID);

    pugi::xml_node paramsList =
        TXMLAux::CheckNodeDir(*doc, {"pluginConfig", "runParam", "paramsList"}, false, "");
    if (paramsList) {
      auto params = std::make_shared<pugi::xml_document>();
      params->append_copy(paramsList);
      config.XMLParamList = params;
    }

    if (!config.DemoData) {
      config.OwnerApp = ProbeOwnerApp(explorer, config.GetTovra7HttpHostInterfacev0());
    }
  } catch (const Exception& e) {
    failure = e.Message();
    failed = true;
  } catch (const std::exception& e) {
    failure = e.what();
    failed = true;
  }
  if (failed) HaltApp(Format("%s.ReadXMLConfig, %s", {"TPluginFunc", failure}));
}

void TPluginFunc::ReadMerkoConfig(const std::string& FResponse, TConnectParam& AConnectParam) {
  std::string failure;
  bool failed = false;
  try {
    TXMLDocument doc = TXMLAux::RaiseIfErrorResponseToXML(FResponse, "MERKOCONFIGS");
    pugi::xml_node item = TXMLAux::CheckNodeDir(
        *doc, {"Tovra7QueryResult", "Tovra7Reference", "Items", "Item"}, true, FResponse);
    AConnectParam.setHost(TXMLAux::GetXMLAttr(item, "MerkoHost"));
    AConnectParam.setUser(TXMLAux::GetXMLAttr(item, "MerkoUser"));
    AConnectParam.setPass(TXMLAux::GetXMLAttr(item, "MerkoPass"));
    AConnectParam.setPort(TXMLAux::GetXMLAttr(item, "MerkoHttpPort"));
    if (!AConnectParam.host().empty() && !AConnectParam.port().empty()) {
      AConnectParam.setHost(AConnectParam.host() + ":" + AConnectParam.port());
    } else {
      AConnectParam.setHost(TXMLAux::GetXMLAttr(item, "MerkoServ"));
    }
  } catch (const Exception& e) {
    failure = e.Message();
    failed = true;
  } catch (const std::exception& e) {
    failure = e.what();
    failed = true;
  }
  if (failed) HaltApp(Format("%s.ReadMerkoConfig, %s", {"TPluginFunc", failure}));
}
