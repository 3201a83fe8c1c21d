// The configuration file: the plugin factory (CreatePluginMerko), the
// configuration reader (ReadXMLConfig) and, outside demo mode, the server
// probe that completes it (ProbeOwnerApp) on a file made of the input, then
// the run parameters read from it (the order GUIDs).
//
// The reader opens the log file the configuration names, and the probe sends
// a first request to the configured server. So that neither leaves the work
// folder or the machine, a log file name with a "/" is replaced by "run.log"
// and a non-empty server address is emptied (the request then fails on its
// malformed URL before any connection) before the file is written;
// everything else is the input as it is. The calls run in the work folder,
// where the relative names land.
//
// Input: the configuration file.

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/pluginFactory.h"
#include "config/pluginConfigRead.h"
#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/textUtil.h"
#include "fuzzSupport.h"
#include "plugins/pluginMerkoDetailMainCode.h"
#include "pos/dlMerko5Http.h"
#include "pos/dlTovra7Probe.h"
#include "xml/dlXMLAux.h"

namespace {

void ReplaceText(pugi::xml_node node, const char* text) {
  while (node.first_child()) node.remove_child(node.first_child());
  if (*text) node.append_child(pugi::node_pcdata).set_value(text);
}

// Writes the file the program will read: the input itself, or the input with
// the log file name and the server address made harmless.
void WriteConfig(const std::string& path, const std::string& input) {
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  TXMLDocument doc;
  try {
    doc = TXMLAux::LoadXMLFile(path);
  } catch (const Exception&) {
    return;  // the program fails on it before it opens or sends anything
  }
  bool changed = false;
  pugi::xml_node logs =
      TXMLAux::CheckNodeDir(*doc, {"pluginConfig", "internal", "logsFile"}, false, "");
  if (logs && TXMLAux::NodeText(logs).find('/') != std::string::npos) {
    ReplaceText(logs, "run.log");
    changed = true;
  }
  pugi::xml_node callback = TXMLAux::CheckNodeDir(*doc, {"pluginConfig", "callback"}, false, "");
  pugi::xml_node host = TXMLAux::ChildByName(callback, "secureHTTPat");
  if (host && !TXMLAux::NodeText(host).empty()) {
    ReplaceText(host, "");
    changed = true;
  }
  if (changed) doc->save_file(path.c_str(), "", pugi::format_raw, pugi::encoding_utf8);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FuzzResetProcessState();
  const std::string path = (FuzzWorkDir() / "config.xml").string();
  WriteConfig(path, std::string(reinterpret_cast<const char*>(data), size));
  TInWorkDir inWorkDir;

  try {
    std::unique_ptr<IPluginMerko> plugin = CreatePluginMerko(path);
    FUZZ_CHECK(plugin, "the factory returned no plugin");
  } catch (const THaltForTesting& halt) {
    FUZZ_CHECK(StartsWith(halt.error, "TPluginFunc.CreatePluginMerko, "),
               "unexpected final report: " + Printable(halt.error));
  }

  std::unique_ptr<TPluginConfig> config;
  try {
    ReadXMLConfig(path, config);
  } catch (const THaltForTesting& halt) {
    FUZZ_CHECK(StartsWith(halt.error, "TPluginFunc.ReadXMLConfig, "),
               "unexpected final report: " + Printable(halt.error));
    return 0;
  }
  FUZZ_CHECK(config, "the reader returned no configuration");
  if (!config->DemoData) {
    // Outside demo mode the probe's request fails on the emptied address.
    try {
      THTTPExplorer http;
      ProbeOwnerApp(http, *config);
    } catch (const THaltForTesting& halt) {
      FUZZ_CHECK(StartsWith(halt.error, "TPluginFunc.ReadXMLConfig, "),
                 "unexpected final report: " + Printable(halt.error));
      return 0;
    }
    FuzzFail("the server probe passed without a server");
  }
  TXMLDocument doc = TXMLAux::LoadXMLFile(path);
  pugi::xml_node logs =
      TXMLAux::CheckNodeDir(*doc, {"pluginConfig", "internal", "logsFile"}, false, "");
  FUZZ_CHECK(config->FileLog == TXMLAux::NodeText(logs), "the log file name reads otherwise");
  pugi::xml_node params =
      TXMLAux::CheckNodeDir(*doc, {"pluginConfig", "runParam", "paramsList"}, false, "");
  FUZZ_CHECK(static_cast<bool>(config->XMLParamList) == static_cast<bool>(params),
             "the run parameters are kept without a paramsList or lost");
  if (params) {
    FUZZ_CHECK(std::string(config->XMLParamList->document_element().name()) == params.name(),
               "the run parameters are not a copy of paramsList");
  }
  std::vector<std::string> guids = TTovraPluginMerkoDetail::ReadOrderGUIDs(config->XMLParamList);
  FUZZ_CHECK(params || guids.empty(), "order GUIDs without run parameters");
  return 0;
}
