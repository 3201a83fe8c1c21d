#include "plugins/pluginMerkoInfoMainCode.h"

#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/smplLogs.h"
#include "frame/textUtil.h"
#include "inventory/dlMerko5WebAPI.h"
#include "inventory/dlMerko5WebAPIJSONToClass.h"
#include "platform/process.h"
#include "pos/dlTovra7Probe.h"
#include "xml/dlXMLAux.h"

namespace {

const char* kClassName = "TTovraPluginMerkoInfo";

// The connection GUID of the first "MerkoConf" run parameter (name in any
// letter case) that has a value; empty when there is none. A value element
// with empty text still ends the search.
std::string MerkoConfGUID(const TXMLDocument& params) {
  if (!params) return "";
  for (pugi::xml_node param = params->document_element().first_child(); param;
       param = param.next_sibling()) {
    if (param.type() != pugi::node_element) continue;
    pugi::xml_node name = TXMLAux::CheckNodeDir(param, {"fieldName"}, false, "");
    if (!name || !SameTextAscii(TXMLAux::NodeText(name), "MerkoConf")) continue;
    pugi::xml_node value =
        TXMLAux::CheckNodeDir(param, {"paramValue", "paramsLstValue"}, false, "");
    if (value) return TXMLAux::NodeText(value);
  }
  return "";
}

// Releases the plugin's cube data set when RunPlugin leaves, also by an error.
class TCubeRelease {
 public:
  explicit TCubeRelease(std::unique_ptr<TCubeDataSet>& ACubeData) : FCubeData(ACubeData) {}
  ~TCubeRelease() { FCubeData.reset(); }
  TCubeRelease(const TCubeRelease&) = delete;
  TCubeRelease& operator=(const TCubeRelease&) = delete;

 private:
  std::unique_ptr<TCubeDataSet>& FCubeData;
};

}  // namespace

const std::vector<TDBFieldRec>& InfoFields() {
  static const std::vector<TDBFieldRec> fields = {{"dir", ftString},
                                                  {"id", ftInteger},
                                                  {"fieldname", ftString},
                                                  {"fieldtype", ftString},
                                                  {"value", ftString}};
  return fields;
}

TTovraPluginMerkoInfo::TTovraPluginMerkoInfo(bool /*ADebugEnable*/)
    : FDir(platform::ProgramDir() + "/"), FCubeData(std::make_unique<TCubeDataSet>()) {}

std::int32_t TTovraPluginMerkoInfo::RunPlugin(const std::string& AConfigFile) {
  LogsLevel() = 2;
  ReadXMLConfig(AConfigFile, FConfig);
  if (!FConfig->DemoData) ProbeOwnerApp(FHTTP, *FConfig);
  FHTTP.SetAuthData(TConnectParam::GetDefUser(), TConnectParam::GetDefPwd());
  ReadConfigParameters();
  TCubeRelease release(FCubeData);
  createCubeDataDB(*FCubeData, InfoFields());
  std::int32_t rows = FillCubeLoadData();
  saveCubeDataBase(*FCubeData, FConfig->FileOut);
  return rows;
}

void TTovraPluginMerkoInfo::ReadConfigParameters() {
  TPluginFunc::RunStep(Format("%s.ReadConfigParameters", {kClassName}), [&] {
    const std::string url = FConfig->GetTovra7HttpHostInterfacev0();
    std::string answer = FHTTP.GetLinkedSystemsTypes(url, FConfig->PluginGUID);
    TXMLDocument doc = TXMLAux::RaiseIfErrorResponseToXML(answer, "LinkedSystemsTypes");
    pugi::xml_node item = TXMLAux::CheckNodeDir(
        *doc, {"Tovra7QueryResult", "Tovra7Reference", "Items", "Item"}, true, answer);
    std::int32_t ident = TXMLAux::GetXMLAttrInt(item, "Ident", true);
    TPluginFunc::ConsoleOut("Config scheme Ident = " + std::to_string(ident));
    std::string connection = MerkoConfGUID(FConfig->XMLParamList);
    std::string merko = FHTTP.GetMerkoConfig(FConfig->GetTovra7HttpHostInterfacev0(), connection);
    ReadMerkoConfig(merko, FConfig->MerkoConfig);
  });
}

std::int32_t TTovraPluginMerkoInfo::FillCubeLoadData() {
  std::int32_t rows = 0;
  TPluginFunc::RunStep(Format("%s.fillCubeDataBase", {kClassName}), [&] {
    TMerko5JSONConverter converter(DebugEnable());
    const TConnectParam& merko = FConfig->MerkoConfig;
    TMerko5WebAPI webAPI(merko.host(), merko.user(), merko.pass(), kPluginLogName);
    TPluginFunc::ConsoleOut(
        Format("TTovraPluginMerkoInfo.FillCubeLoadData: %s", {merko.ToStr(DebugEnable())}));
    std::unique_ptr<TMerko5GroupList> groups = converter.JSONToGroupList(webAPI.GGroupsAnswer());
    TMerko5Group_struct root = groups->GetRootObject();
    // The groups the report shows: the children of the root.
    std::vector<std::int32_t> shown;
    for (std::int32_t i = groups->LowNum(); i <= groups->Count(); ++i) {
      const TMerko5Group_struct& group = groups->Item[i];
      if (group.RID != root.RID && group.RID_Parent == root.RID) shown.push_back(i);
    }
    // All rows go in first, and the data file is written on a thread of its
    // own while the console lines follow. No row can fail (texts into text
    // columns, the group's number into the integer one), so the lines are the
    // same as when each came right after its group's rows.
    // One row of values for all rows, each value put in over the last one.
    std::vector<TCubeValue> values = {std::string("GGroups"), std::int64_t{0}, std::string(),
                                      std::string(), std::string()};
    for (std::int32_t i : shown) {
      const TMerko5Group_struct& group = groups->Item[i];
      const std::string rid = std::to_string(group.RID);
      const std::string parent = std::to_string(group.RID_Parent);
      const std::pair<const char*, const std::string*> rows[] = {
          {"RID", &rid}, {"GUID", &group.GUID}, {"Name", &group.Name}, {"RID_Parent", &parent}};
      for (const auto& [field, value] : rows) {
        const char* type = std::string_view(field) == "RID" ? "ftInteger" : "ftString";
        values[1] = std::int64_t{i};
        std::get<std::string>(values[2]).assign(field);
        std::get<std::string>(values[3]).assign(type);
        std::get<std::string>(values[4]).assign(*value);
        appendDataSetROW(*FCubeData, values);
      }
    }
    if (!FConfig->FileOut.empty()) FCubeData->StartSave(FConfig->FileOut);
    TConsoleBatch console;
    for (std::int32_t i : shown) {
      const TMerko5Group_struct& group = groups->Item[i];
      console.Out(Format(
          "RID[%s], GUID[%s], Name[%s], RID_Parent[%s]",
          {std::to_string(group.RID), group.GUID, group.Name, std::to_string(group.RID_Parent)}));
    }
    rows = static_cast<std::int32_t>(FCubeData->RecordCount());
  });
  return rows;
}
