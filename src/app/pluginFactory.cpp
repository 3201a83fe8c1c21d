/*
 * Builds the plugin named by the cube GUID of a configuration file, either the detail or the info
 * plugin, each given the debug flag that was just reset to false.
 */
#include "app/pluginFactory.h"

#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/smplLogs.h"
#include "frame/textUtil.h"
#include "plugins/pluginMerkoDetailMainCode.h"
#include "plugins/pluginMerkoInfoMainCode.h"
#include "xml/dlXMLAux.h"

std::unique_ptr<IPluginMerko> CreatePluginMerko(const std::string& ACfgFileName) {
  // Both values are reset before the configuration is read, so every plugin starts at log level 1
  // with debugging off.
  LogsLevel() = 1;
  DebugEnable() = false;
  std::unique_ptr<IPluginMerko> plugin;
  TPluginFunc::RunStep("TPluginFunc.CreatePluginMerko", [&] {
    TXMLDocument doc = TXMLAux::LoadXMLFile(ACfgFileName);
    pugi::xml_node cube = TXMLAux::ChildByName(doc->document_element(), "cube");
    if (!cube) throw Exception(Format("%s, not found Node [cube]", {ACfgFileName}));
    std::string guid = cube.text().get();
    // GUIDs are compared ignoring ASCII case; any other value raises inside RunStep, which ends
    // the run under this step's name.
    if (SameTextAscii(guid, kDetailPluginGUID)) {
      plugin = std::make_unique<TTovraPluginMerkoDetail>(DebugEnable());
    } else if (SameTextAscii(guid, kInfoPluginGUID)) {
      plugin = std::make_unique<TTovraPluginMerkoInfo>(DebugEnable());
    } else {
      throw Exception(Format("Unknown plugin GUID=\"%s\"", {guid}));
    }
  });
  return plugin;
}
