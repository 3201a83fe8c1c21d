#include "pos/dlTovra7Probe.h"

#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/textUtil.h"
#include "xml/dlXMLAux.h"

TOwnerApp GetOwnerApp(THTTPExplorer& AHTTP, const std::string& AURL) {
  std::string answer = AHTTP.GetFunctions(AURL);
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

void ProbeOwnerApp(THTTPExplorer& AHTTP, TPluginConfig& AConfig) {
  TPluginFunc::RunStep("TPluginFunc.ReadXMLConfig", [&] {
    AHTTP.SetAuthData(TConnectParam::GetDefUser(), TConnectParam::GetDefPwd());
    AConfig.OwnerApp = GetOwnerApp(AHTTP, AConfig.GetTovra7HttpHostInterfacev0());
  });
}
