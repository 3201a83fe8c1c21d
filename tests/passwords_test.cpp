// Every way a run of the real program can fail, with a recognisable password
// in each place one lives: the configuration's callback password, the
// inventory connection's password that the point-of-sale server hands out, and
// the point-of-sale account's password. None of them may show on the console
// or in any file the run writes, in any of the encodings the program writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "closedPort.h"
#include "platform/codePage.h"
#include "testSupport.h"
#include "tovra7Sandbox.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Three distinct passwords with Cyrillic letters and digits, so their code-page and UTF-16LE forms
// differ from UTF-8 and each can be searched for on its own. kConfigPassword goes into the
// configuration file. kInventoryPassword goes to both sandboxes. kPosPassword goes to the
// point-of-sale sandbox and to the program's environment.
const std::string kConfigPassword = "Конфиг-Пароль-7341";
const std::string kInventoryPassword = "Склад-Пароль-5529";
const std::string kPosPassword = "Касса-Пароль-8832";

// Cube and plugin type GUIDs. ConfigText picks the detail or the info pair according to
// RunInputs::report.
const char* kDetailCube = "{2B88AFD4-47A7-414A-AEB8-5CB5BE098DEC}";
const char* kInfoCube = "{741E68B9-0017-4C67-A6E6-9C272AAB5502}";
const char* kDetailType = "{5E0B1A52-7C3D-4D7B-9B1F-2B6E7D1C4A10}";
const char* kInfoType = "{DDED9FE5-7B7D-414F-880A-361671AD25F9}";
// Connection GUIDs: kWarehouse is the one the info runs link to, and kOldWarehouse is the one the
// cases use as an inactive connection.
const char* kWarehouse = "{C4CC4C43-CF74-47AB-8B14-9CE8580D93F8}";
const char* kOldWarehouse = "{F235903E-F9CA-4272-BE34-EE18FA182568}";
// Order GUIDs. kUnknown is used both as an order and as a connection GUID that the cases expect
// not to be found.
const char* kTable5 = "{1A1F9E06-C929-47F7-B2FD-BA5BC8412621}";
const char* kDelivery = "{CE46C4D1-4D5A-4781-ADAC-662F19CABCD6}";
const char* kTakeAway = "{02325BFE-251D-4C7E-AECE-A2D81A1BD2F1}";
const char* kUnknown = "{00000000-0000-0000-0000-000000000001}";

// Read only by ConfigText and by the info wrapper that sets it.
enum class Report { kDetail, kInfo };

// The inputs of one run. The program runs in `work`, which therefore holds
// exactly what the run wrote; everything the test prepares lives in `in`.
struct RunInputs {
  // Declared before in and work so it is built first, because both paths below are taken from it.
  TempDir root;
  std::string in = root.File("in");
  std::string work = root.File("work");
  Report report = Report::kDetail;
  std::vector<std::string> args;  // empty: configFile=<the configuration>
  // When false, no sandbox is started at all, and the address stays the value of address or empty.
  // This is for cases that fail before any request.
  bool servers = true;
  // posArgs go after the fixed switches of the point-of-sale sandbox, and merkoArgs after those of
  // the inventory sandbox. Each entry of posVars becomes one --var pair.
  std::vector<std::string> posArgs, posVars, merkoArgs;
  std::function<void(const std::string&)> editPos;  // on a copy of the point-of-sale fixture
  std::optional<std::string> params;                // the paramsList content; none: no element
  // Receives the whole configuration text from ConfigText and returns the text written in its
  // place.
  std::function<std::string(std::string)> editConfig;
  // Entries override the default environment, for example a wrong TOVRA7_PLUGIN_PASSWORD or a CA
  // file.
  std::map<std::string, std::string> env;
  // "https", together with the TLS switches in posArgs, makes the sandbox address a secure one.
  std::string scheme = "http";
  bool posDown = false;                // the address names a port where nothing listens
  bool inventoryDown = false;          // the same for the inventory connection
  std::optional<std::string> address;  // secureHTTPat instead of the sandbox's

  // Both folders are created empty up front; work must exist because the program is run there.
  RunInputs() {
    fs::create_directory(in);
    fs::create_directory(work);
  }
};

// Builds the orderguids parameter with one paramsLstValue per GUID: {"A","B"} gives
// ...<paramValue><paramsLstValue>A</paramsLstValue><paramsLstValue>B</paramsLstValue></paramValue></param>.
// An empty list gives an empty paramValue.
std::string OrderParams(const std::vector<std::string>& guids) {
  std::string text = "<param><fieldName>orderguids</fieldName><paramValue>";
  for (const auto& g : guids) text += "<paramsLstValue>" + g + "</paramsLstValue>";
  return text + "</paramValue></param>";
}

// Builds the MerkoConf parameter naming one connection GUID. Its element is param1, not param.
std::string ConnectionParam(const std::string& guid) {
  return "<param1><fieldName>MerkoConf</fieldName><paramValue><paramsLstValue>" + guid +
         "</paramsLstValue></paramValue></param1>";
}

// Builds the configuration file. The cube and pluginGUID follow the report, posBase becomes
// secureHTTPat, and the callback carries kConfigPassword. A paramsList element appears only when
// params is set. logsFile and dataFile are bare names, so run.log and cube.xml land in the folder
// the program runs in.
std::string ConfigText(const RunInputs& s, const std::string& posBase) {
  const bool detail = s.report == Report::kDetail;
  std::string params;
  if (s.params) params = "<paramsList>" + *s.params + "</paramsList>";
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pluginConfig>\n  <cube>") +
         (detail ? kDetailCube : kInfoCube) +
         "</cube>\n  <internal><logsFile>run.log</logsFile><logsLevel>2</logsLevel></internal>\n"
         "  <callback><secureHTTPat>" +
         posBase + "</secureHTTPat><HTTPUserName>admin</HTTPUserName><HTTPPassword>" +
         kConfigPassword +
         "</HTTPPassword></callback>\n"
         "  <runParam><dataFile>cube.xml</dataFile><dataMode>loadData</dataMode>" +
         params + "</runParam>\n  <configInfo><pluginGUID>" + (detail ? kDetailType : kInfoType) +
         "</pluginGUID></configInfo>\n</pluginConfig>\n";
}

// The text without the first element `name` (its start tag to its end tag).
std::string Without(std::string text, const std::string& name) {
  size_t from = text.find("<" + name + ">");
  size_t to = text.find("</" + name + ">");
  // A missing tag fails the test, but the text comes back unchanged so the case still runs.
  EXPECT_TRUE(from != std::string::npos && to != std::string::npos) << name;
  if (from != std::string::npos && to != std::string::npos) {
    // Erases from the start tag to the end of the end tag. The end tag is name.size() + 3
    // characters ("</" and ">"), so for cube that is 4 + 3 = 7, the length of </cube>.
    text.erase(from, to + name.size() + 3 - from);
  }
  return text;
}

// Only the first occurrence of from is replaced. A missing one fails the test and leaves the text
// as it was.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Rewrites a file in place with its first occurrence of from replaced.
void EditFile(const std::string& path, const std::string& from, const std::string& to) {
  WriteFile(path, Replace(ReadFile(path), from, to));
}

// The point-of-sale sandbox answers requests that name `on` with the file's text.
void AnswerWith(RunInputs& s, const std::string& on, const std::string& text) {
  // Written into in, so the answer file is never among what the run wrote in work.
  const std::string file = s.in + "/answer-" + on + ".xml";
  WriteFile(file, text);
  // Assigns posArgs outright, dropping any earlier fault of the case.
  s.posArgs = {"--fault", "body-file:" + file, "--fault-on", on};
}

// Also replaces posArgs outright. With no on, no --fault-on switch is passed.
void PosFault(RunInputs& s, const std::string& fault, const std::string& on = "") {
  s.posArgs = {"--fault", fault};
  if (!on.empty()) s.posArgs.insert(s.posArgs.end(), {"--fault-on", on});
}

// Inventory connection answers that carry the inventory password where the
// connection reader cannot use them: cut off, without the Item element, and
// without Tovra7QueryResult.
const std::string kConnectionItem = std::string("<Item GUIDString=\"") + kWarehouse +
                                    "\" MerkoHost=\"127.0.0.1\" MerkoHttpPort=\"1\" "
                                    "MerkoUser=\"plugin\" MerkoPass=\"" +
                                    kInventoryPassword + "\" MerkoServ=\"127.0.0.1:1\"/>";
// Nothing follows the Item element, so Items, Tovra7Reference and Tovra7QueryResult are all left
// open.
const std::string kConnectionAnswerCut =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><Tovra7QueryResult Status=\"Ok\" "
    "CMD=\"GetRefData\"><Tovra7Reference RefName=\"MERKOCONFIGS\"><Items>" +
    kConnectionItem;
// Only the tag name changes, from <Item to <item. The attributes, the inventory password among
// them, stay.
const std::string kConnectionAnswerWithoutItem =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><Tovra7QueryResult Status=\"Ok\" "
    "CMD=\"GetRefData\"><Tovra7Reference RefName=\"MERKOCONFIGS\"><Items>" +
    Replace(kConnectionItem, "<Item ", "<item ") + "</Items></Tovra7Reference></Tovra7QueryResult>";
// The Items sit under a Tovra7Answer root behind the XML declaration; the expected "<?xml" text
// shows the answer being quoted in the error.
const std::string kConnectionAnswerWithoutResult =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><Tovra7Answer><Items>" + kConnectionItem +
    "</Items></Tovra7Answer>";

// An empty setup leaves the RunInputs defaults in place: the detail report, no paramsList, and
// both sandboxes running.
struct Case {
  std::string name;
  std::vector<std::string> expect;  // texts the console must show: the failure happened
  std::function<void(RunInputs&)> setup = {};
};

// Every failure of the frame, the configuration reader, the point-of-sale
// probe and the two reports.
std::vector<Case> Cases() {
  // Prefixes of the console error lines; each case's expected texts are built from them.
  const std::string readConfig = "LOG ERROR: TPluginFunc.ReadXMLConfig, ";
  const std::string factory = "LOG ERROR: TPluginFunc.CreatePluginMerko, ";
  const std::string merkoConfig = "LOG ERROR: TPluginFunc.ReadMerkoConfig, ";
  // The path the connection reader looks up in an answer. The error names this path when no usable
  // Item is found.
  const std::string itemPath =
      "CheckNodeDir [Tovra7QueryResult][Tovra7Reference][Items][Item] not found, stack: ";
  const std::string infoConfig = "LOG ERROR: TTovraPluginMerkoInfo.ReadConfigParameters, ";
  const std::string infoFill = "LOG ERROR: TTovraPluginMerkoInfo.fillCubeDataBase, ";
  const std::string orders = "LOG ERROR: TTovraPluginMerkoDetail.GetDishListFromOrderbyXML";
  const std::string settings = "LOG ERROR: TTovraPluginMerkoDetail.ReadConfigParameters, ";
  // The inventory password attribute as it must appear in a logged answer: present but masked,
  // which shows the answer itself was logged.
  const std::string masked = "MerkoPass=\"***\"";
  // Wraps a setup for the goods-group report: it sets kInfo and the kWarehouse connection
  // parameter, then applies the case's own changes, which may overwrite params.
  auto info = [](const std::function<void(RunInputs&)>& more = {}) {
    return [more](RunInputs& s) {
      s.report = Report::kInfo;
      s.params = ConnectionParam(kWarehouse);
      if (more) more(s);
    };
  };
  // Wraps a setup for the ingredient-detail report with three orders as run parameters, set before
  // the case's own changes.
  auto detail = [](const std::function<void(RunInputs&)>& more = {}) {
    return [more](RunInputs& s) {
      s.params = OrderParams({kTable5, kDelivery, kTakeAway});
      if (more) more(s);
    };
  };
  // A detail run whose configuration text is passed through edit.
  auto config = [&](const std::function<std::string(std::string)>& edit) {
    return detail([edit](RunInputs& s) { s.editConfig = edit; });
  };
  // A connection list that holds only kOldWarehouse, with Active="0" and the inventory password.
  const std::string onlyInactive =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Items><Item GUIDString=\"" +
      std::string(kOldWarehouse) +
      "\" Name=\"Old\" Active=\"0\" MerkoHost=\"127.0.0.1\" MerkoHttpPort=\"8084\" "
      "MerkoUser=\"old\" MerkoPass=\"" +
      kInventoryPassword + "\" MerkoServ=\"127.0.0.1:8084\"/></Items>";
  // Replaces the MERKOCONFIGS reference of the copied fixture with that list.
  auto onlyInactiveConnection = [onlyInactive](RunInputs& s) {
    s.editPos = [onlyInactive](const std::string& f) {
      WriteFile(f + "/references/MERKOCONFIGS.xml", onlyInactive);
    };
  };
  // Replaces the settings blob file of the copied fixture with xml.
  auto settingsBlob = [](const std::string& xml) {
    return [xml](RunInputs& s) {
      s.editPos = [xml](const std::string& f) { WriteFile(f + "/blobs/detail-settings.xml", xml); };
    };
  };
  // Puts text inline as the CONFIGRAWXML content of the linked-systems reference, in place of the
  // blob file it names.
  auto rawBlob = [](const std::string& text) {
    return [text](RunInputs& s) {
      s.editPos = [text](const std::string& f) {
        EditFile(f + "/references/LinkedSystemsConfs.xml",
                 "<CONFIGRAWXML file=\"blobs/detail-settings.xml\"/>",
                 "<CONFIGRAWXML>" + text + "</CONFIGRAWXML>");
      };
    };
  };
  // The start of a settings document and a LinkConfig naming kWarehouse, combined below so that
  // each settings case leaves one element out.
  const std::string settingsStart = "<xmlConfig><IngredientConfig>";
  const std::string link = std::string("<LinkConfig>") + kWarehouse + "</LinkConfig>";

  return {
      // The start sequence and the plugin factory.
      {"no configFile switch",
       {"LOG ERROR: Exception: Parameter \"configFile\" is missing\""},
       [](RunInputs& s) {
         // No sandboxes are started, and only parentProcID is passed.
         s.servers = false;
         s.args = {"parentProcID=0"};
       }},
      {"configuration file missing",
       {"LOG ERROR: Exception: Not exists config file"},
       [](RunInputs& s) {
         s.servers = false;
         // Points configFile at a path in in that is never written.
         s.args = {"configFile=" + s.in + "/none.xml"};
       }},
      {"configuration without cube", {factory}, config([](const std::string& t) {
         return Without(t, "cube");
       })},
      {"unknown cube", {factory + "Unknown plugin GUID"}, config([](const std::string& t) {
         return Replace(t, kDetailCube, "{unknown}");
       })},
      {"configuration that is not XML", {factory}, config([](const std::string& t) {
         // 15 is the length of "</HTTPPassword>", so the text ends just after the configuration
         // password with every outer element left open.
         return t.substr(0, t.find("</HTTPPassword>") + 15);
       })},
      // The configuration reader.
      {"configuration without logsFile",
       {readConfig + "CheckNodeDir [pluginConfig][internal][logsFile] not found, stack: ",
        "<HTTPPassword>***</HTTPPassword>"},
       config([](const std::string& t) { return Without(t, "logsFile"); })},
      {"configuration root of another name",
       {readConfig + "CheckNodeDir [pluginConfig][internal][logsFile]"},
       config([](const std::string& t) {
         // The root is renamed in both tags. The expected error is the first path looked up under
         // pluginConfig, which is logsFile.
         return Replace(Replace(t, "<pluginConfig>", "<PluginConfig>"), "</pluginConfig>",
                        "</PluginConfig>");
       })},
      {"configuration without callback",
       {readConfig + "CheckNodeDir [pluginConfig][callback] not found, stack: "},
       config([](const std::string& t) {
         // Renaming callback in both tags keeps the XML well-formed while the callback path goes
         // missing.
         return Replace(Replace(t, "<callback>", "<callbacks>"), "</callback>", "</callbacks>");
       })},
      {"configuration without runParam",
       {readConfig + "CheckNodeDir [pluginConfig][runParam] not found, stack: ",
        "<HTTPPassword>***</HTTPPassword>"},
       config([](const std::string& t) { return Without(t, "runParam"); })},
      {"configuration without pluginGUID",
       {readConfig + "CheckNodeDir [pluginConfig][configInfo][pluginGUID] not found, stack: "},
       config([](const std::string& t) { return Without(t, "pluginGUID"); })},
      {"log file that cannot be opened",
       {readConfig + "Cannot open file"},
       config([](const std::string& t) { return Replace(t, "run.log", "none/run.log"); })},
      // The point-of-sale probe.
      {"probe: no Tovra7QueryResult", {readConfig}, detail([](RunInputs& s) {
         // PosFault is called without on here, so no --fault-on switch limits the fault.
         PosFault(s, "no-result");
       })},
      {"probe: error status", {readConfig + "cmd: GetFunctions"}, detail([](RunInputs& s) {
         // The expected text names the GetFunctions command of the probe.
         PosFault(s, "error-status");
       })},
      {"probe: empty answer",
       {readConfig + "Error convert Response to XML"},
       detail([](RunInputs& s) { PosFault(s, "empty"); })},
      {"probe: HTML page", {readConfig + "<html>"}, detail([](RunInputs& s) {
         PosFault(s, "html");
       })},
      {"probe: not XML", {readConfig + "Error convert Response to XML"}, detail([](RunInputs& s) {
         PosFault(s, "not-xml");
       })},
      {"probe: status 500", {readConfig + "THTTPExplorer.Query"}, detail([](RunInputs& s) {
         PosFault(s, "status:500");
       })},
      {"probe: redirect", {"HTTP/1.1 302 Found"}, detail([](RunInputs& s) {
         PosFault(s, "redirect");
       })},
      {"probe: custom status line", {"HTTP/1.1 503 Sandbox Busy"}, detail([](RunInputs& s) {
         PosFault(s, "status-line:503 Sandbox Busy");
       })},
      {"probe: connection dropped", {"Empty reply from server"}, detail([](RunInputs& s) {
         PosFault(s, "drop");
       })},
      {"probe: answer cut off", {"transfer closed with "}, detail([](RunInputs& s) {
         PosFault(s, "cut");
       })},
      {"probe: huge answer", {"Maximum file size exceeded"}, detail([](RunInputs& s) {
         PosFault(s, "huge");
       })},
      {"probe: server not listening", {"Failed to connect to 127.0.0.1"}, detail([](RunInputs& s) {
         // The sandbox still runs; only the address points at the closed port.
         s.posDown = true;
       })},
      {"probe: empty address", {"URL using bad/illegal format"}, detail([](RunInputs& s) {
         // An address that is set, even to empty, keeps the sandbox's own address from being used.
         s.address = "";
       })},
      {"probe: wrong account password", {"HTTP/1.1 401 Unauthorized"}, detail([](RunInputs& s) {
         // Overrides the kPosPassword that the run otherwise gets in its environment.
         s.env["TOVRA7_PLUGIN_PASSWORD"] = "another";
       })},
      {"probe: untrusted certificate", {"SSL certificate problem"}, detail([](RunInputs& s) {
         MakeSelfSignedCertificate(s.in + "/cert.pem", s.in + "/key.pem", "127.0.0.1",
                                   "IP:127.0.0.1");
         s.posArgs = {"--tls-cert", s.in + "/cert.pem", "--tls-key", s.in + "/key.pem"};
         s.scheme = "https";
       })},
      {"probe: certificate for another host name",
       {"no alternative certificate subject name"},
       detail([](RunInputs& s) {
         // The certificate is made for localhost and trusted through TOVRA7_CA_FILE, while the
         // address still uses 127.0.0.1.
         MakeSelfSignedCertificate(s.in + "/cert.pem", s.in + "/key.pem", "localhost",
                                   "DNS:localhost");
         s.posArgs = {"--tls-cert", s.in + "/cert.pem", "--tls-key", s.in + "/key.pem"};
         s.scheme = "https";
         s.env["TOVRA7_CA_FILE"] = s.in + "/cert.pem";
       })},
      {"probe: certificate file missing", {"error setting certificate"}, detail([](RunInputs& s) {
         MakeSelfSignedCertificate(s.in + "/cert.pem", s.in + "/key.pem", "127.0.0.1",
                                   "IP:127.0.0.1");
         s.posArgs = {"--tls-cert", s.in + "/cert.pem", "--tls-key", s.in + "/key.pem"};
         s.scheme = "https";
         // TOVRA7_CA_FILE names a file that is never created.
         s.env["TOVRA7_CA_FILE"] = s.in + "/none.pem";
       })},
      // The goods-group report.
      {"info: linked-system type request fails",
       {infoConfig + "cmd: GetRefData"},
       info([](RunInputs& s) { PosFault(s, "error-status", "LinkedSystemsTypes"); })},
      {"info: connection request fails",
       {infoConfig + "THTTPExplorer.Query"},
       info([](RunInputs& s) { PosFault(s, "status:500", "MERKOCONFIGS"); })},
      {"info: connection answer is an error",
       {merkoConfig + "cmd: GetRefData"},
       info([](RunInputs& s) { PosFault(s, "error-status", "MERKOCONFIGS"); })},
      {"info: linked-system type without Item",
       {infoConfig + "CheckNodeDir"},
       info([](RunInputs& s) {
         // The answer has an empty Items element, so no Item follows it.
         AnswerWith(s, "LinkedSystemsTypes",
                    "<Tovra7QueryResult Status=\"Ok\"><Tovra7Reference><Items/></Tovra7Reference>"
                    "</Tovra7QueryResult>");
       })},
      {"info: linked-system type without Ident",
       {infoConfig + "GetXMLAttrInt"},
       info([](RunInputs& s) {
         s.editPos = [](const std::string& f) {
           // Removes the Ident attribute, with its trailing space, from the copied reference.
           EditFile(f + "/references/LinkedSystemsTypes.xml", "Ident=\"102\" ", "");
         };
       })},
      {"info: linked-system type Ident not an integer",
       {infoConfig + "GetXMLAttrInt"},
       info([](RunInputs& s) {
         s.editPos = [](const std::string& f) {
           // The letter O stands in place of a zero.
           EditFile(f + "/references/LinkedSystemsTypes.xml", "Ident=\"102\"", "Ident=\"1O2\"");
         };
       })},
      {"info: no MerkoConf parameter", {merkoConfig + itemPath}, info([=](RunInputs& s) {
         // The inactive list leaves no usable connection, and the parameter is replaced by
         // orderguids, so no MerkoConf is passed at all.
         onlyInactiveConnection(s);
         s.params = OrderParams({kWarehouse});
       })},
      {"info: MerkoConf with an empty value", {merkoConfig + itemPath}, info([=](RunInputs& s) {
         onlyInactiveConnection(s);
         // MerkoConf is present but carries an empty GUID.
         s.params = ConnectionParam("");
       })},
      {"info: connection GUID that names no item", {merkoConfig + itemPath}, info([](RunInputs& s) {
         s.params = ConnectionParam(kUnknown);
       })},
      {"info: inactive connection", {merkoConfig + itemPath}, info([](RunInputs& s) {
         // Unlike the cases above, the fixture's connection list is left as it is.
         s.params = ConnectionParam(kOldWarehouse);
       })},
      {"info: inventory server down", {infoFill + "> idHttpClient = "}, info([](RunInputs& s) {
         // MERKO5_PORT, which the point-of-sale sandbox gets as a variable, names the closed port.
         s.inventoryDown = true;
       })},
      {"info: inventory error code", {infoFill + "{\"errorCode\": 12"}, info([](RunInputs& s) {
         // Switches for the inventory sandbox, which still starts with its fixture and the
         // inventory password.
         s.merkoArgs = {"--error-code", "12", "--error-message", "Нет доступа"};
       })},
      {"info: groups without their table",
       {infoFill + "function TMerko5JSONConverter"},
       info([](RunInputs& s) {
         s.merkoArgs = {"--omit-table", "209"};
       })},
      {"info: data file in a missing folder",
       {"LOG ERROR: TPluginFunc.saveCubeDataBase"},
       info([](RunInputs& s) {
         // The data file is placed in a folder that does not exist inside work.
         s.editConfig = [](const std::string& t) {
           return Replace(t, "cube.xml", "none/cube.xml");
         };
       })},
      {"info: data file path that is a folder",
       {"LOG ERROR: TPluginFunc.saveCubeDataBase"},
       info([](RunInputs& s) { fs::create_directory(s.work + "/cube.xml"); })},
      {"info: connection answer cut off",
       {merkoConfig + "Error convert Response to XML", masked},
       info([](RunInputs& s) { AnswerWith(s, "MERKOCONFIGS", kConnectionAnswerCut); })},
      {"info: connection answer without Item",
       {merkoConfig + itemPath, masked},
       info([](RunInputs& s) { AnswerWith(s, "MERKOCONFIGS", kConnectionAnswerWithoutItem); })},
      {"info: connection answer without Tovra7QueryResult",
       {merkoConfig + "<?xml", masked},
       info([](RunInputs& s) { AnswerWith(s, "MERKOCONFIGS", kConnectionAnswerWithoutResult); })},
      // The ingredient-detail report.
      {"detail: no run parameters",
       {orders + " (GetOrderList), Order list is empty."},
       detail([](RunInputs& s) { s.params.reset(); })},
      {"detail: blank order GUIDs",
       {orders + " (GetOrderList), Order list is empty."},
       detail([](RunInputs& s) {
         // One blank GUID and one empty GUID.
         s.params = OrderParams({" ", ""});
       })},
      {"detail: unknown order",
       {orders + " (GetOrderList), cmd: GetOrder"},
       detail([](RunInputs& s) { s.params = OrderParams({kUnknown}); })},
      {"detail: no order found",
       {"There are no items to write to the database"},
       detail([](RunInputs& s) {
         // Two GUIDs, and the expected message says there is nothing to write.
         s.params = OrderParams({kUnknown, "{00000000-0000-0000-0000-000000000002}"});
       })},
      {"detail: settings blob not Base64",
       {settings + "Error convert Base64ToBin"},
       detail(rawBlob("bm90IFhNTA==*"))},
      {"detail: settings blob not XML",
       {settings + "Error convert Base64ToBin"},
       detail(rawBlob("0J3QsNGB0YLRgNC+0LnQutC4LCDQvdC1IFhNTA=="))},
      {"detail: settings without RIDGroupMenuMerko",
       {settings + "CheckNodeDir"},
       detail(settingsBlob(settingsStart + link + "</IngredientConfig></xmlConfig>"))},
      {"detail: settings without LinkConfig",
       {settings + "CheckNodeDir"},
       detail(settingsBlob(
           settingsStart +
           "<RIDGroupMenuMerko>5</RIDGroupMenuMerko></IngredientConfig></xmlConfig>"))},
      {"detail: settings naming an inactive connection",
       {merkoConfig + itemPath},
       detail(settingsBlob(settingsStart + "<RIDGroupMenuMerko>5</RIDGroupMenuMerko><LinkConfig>" +
                           kOldWarehouse + "</LinkConfig></IngredientConfig></xmlConfig>"))},
      {"detail: LogLevel not a number",
       {settings + "'two' is not a valid integer value"},
       detail([](RunInputs& s) { s.posVars = {"DETAIL_LOG_LEVEL=two"}; })},
      {"detail: RIDGroupMenuMerko not a number",
       {"LOG ERROR: EConvertError"},
       detail([](RunInputs& s) { s.posVars = {"MENU_GROUP_RID=Кухня"}; })},
      {"detail: modifiers answer is an error",
       {"TTovraPluginMerkoDetail.FilterModiWeight, cmd"},
       detail([](RunInputs& s) { PosFault(s, "error-status", "Modifiers"); })},
      {"detail: menu request fails",
       {"THTTPExplorer.Query", "HTTP/1.1 500"},
       detail([](RunInputs& s) { PosFault(s, "status:500", "MenuItems"); })},
      {"detail: groups without their table",
       {"function TMerko5JSONConverter.JSONToGroupList"},
       detail([](RunInputs& s) {
         // The same table switch as in the info case, here passed together with --fault-proc
         // GGroups.
         s.merkoArgs = {"--fault-proc", "GGroups", "--omit-table", "209"};
       })},
      {"detail: groups refused",
       {"LOG ERROR: EMerko5WebAPI: {\"errorCode\": 12"},
       detail([](RunInputs& s) {
         s.merkoArgs = {"--fault-proc", "GGroups", "--error-code", "12"};
       })},
      {"detail: one decomposition without its error table",
       {"EMerko5JSONConverter: function TMerko5JSONConverter.JSONToIngredientList"},
       detail([](RunInputs& s) {
         // ReplODocsPrepare is also faulted in the two cases that follow: once with a call number
         // of 2, and once with no call number.
         s.merkoArgs = {"--fault-proc", "ReplODocsPrepare", "--fault-call", "1", "--omit-table",
                        "221#1"};
       })},
      {"detail: inventory failing for the second order",
       {"LOG ERROR: ReplODocsPrepare, "},
       detail([](RunInputs& s) {
         s.merkoArgs = {
             "--fault-proc", "ReplODocsPrepare", "--fault-call", "2", "--error-code", "12"};
       })},
      {"detail: inventory failing for every order",
       {"HTTP/1.1 500 Internal Server Error"},
       detail([](RunInputs& s) {
         // No --fault-call here, and an HTTP status instead of an error code.
         s.merkoArgs = {"--fault-proc", "ReplODocsPrepare", "--status", "500"};
       })},
      {"detail: remind time that is not a date",
       {"is not a valid date and time"},
       detail([](RunInputs& s) {
         // An order file added to the copied fixture with a month of 13 in remindTime; it is the
         // only order requested.
         const std::string guid = "{5D1E0B7A-8C52-4B4F-9E0A-3C7D2B6A1F03}";
         s.params = OrderParams({guid});
         s.editPos = [guid](const std::string& f) {
           WriteFile(f + "/orders/order-test-date.xml",
                     "<Orders><Order guid=\"" + guid +
                         "\" orderName=\"Стол 13\"><OrderCategory id=\"1\"/>"
                         "<Session remindTime=\"2024-13-01T10:00:00\"><Dish quantity=\"1000\" "
                         "guid=\"{37340958-871A-459C-BA2A-A8B0F4A3362B}\" name=\"Чай\"/>"
                         "</Session></Order></Orders>");
         };
       })},
      {"detail: data file that cannot be written",
       {"LOG ERROR: TPluginFunc.saveCubeDataBase"},
       detail([](RunInputs& s) {
         // The same path change as in the info case above.
         s.editConfig = [](const std::string& t) {
           return Replace(t, "cube.xml", "none/cube.xml");
         };
       })},
      {"detail: connection answer cut off",
       {merkoConfig + "Error convert Response to XML", masked},
       detail([](RunInputs& s) { AnswerWith(s, "MERKOCONFIGS", kConnectionAnswerCut); })},
      {"detail: connection answer without Item",
       {merkoConfig + itemPath, masked},
       detail([](RunInputs& s) { AnswerWith(s, "MERKOCONFIGS", kConnectionAnswerWithoutItem); })},
      {"detail: connection answer without Tovra7QueryResult",
       {merkoConfig + "<?xml", masked},
       detail([](RunInputs& s) { AnswerWith(s, "MERKOCONFIGS", kConnectionAnswerWithoutResult); })},
  };
}

// Fails for every form of every password found in text.
void ExpectNoPassword(const std::string& where, const std::string& text) {
  // Each password is searched for in three byte forms: as written in UTF-8, in the code page of
  // platform::CodePage, and as UTF-16LE.
  for (const std::string& password : {kConfigPassword, kInventoryPassword, kPosPassword}) {
    // ToAnsi and Utf8ToUtf16LE give their bytes in a std::string, so find compares raw bytes.
    const std::pair<const char*, std::string> forms[] = {
        {"UTF-8", password},
        {"code page", platform::CodePage().ToAnsi(password)},
        {"UTF-16LE", platform::Utf8ToUtf16LE(password)},
    };
    for (const auto& [form, bytes] : forms) {
      // A failure names the password, its form and the place it was found.
      EXPECT_EQ(text.find(bytes), std::string::npos)
          << password << " (" << form << ") in " << where;
    }
  }
}

TEST(Passwords, NoFailureShowsOrWritesOne) {
  // Each case gets its own RunInputs, temporary tree and servers; none are shared with the next
  // case.
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    RunInputs s;
    // The setup runs before any server starts, so it can choose switches, fixture edits and
    // whether the servers run at all.
    if (c.setup) c.setup(s);

    std::unique_ptr<BackgroundServer> merko, pos;
    // The port of a server that is down.
    const ClosedPort closed;
    // Empty unless the case set address. It is replaced below only when the servers run and no
    // address was set.
    std::string posBase = s.address.value_or("");
    if (s.servers) {
      // Both sandboxes are given port 0, and the ports they report are read through port().
      std::vector<std::string> merkoArgs = {
          "--port",     "0",
          "--fixture",  SourceDir() + "/examples/restaurant/merko5",
          "--password", kInventoryPassword};
      merkoArgs.insert(merkoArgs.end(), s.merkoArgs.begin(), s.merkoArgs.end());
      // The inventory sandbox starts first because the point-of-sale sandbox is given its port.
      merko = std::make_unique<BackgroundServer>(BinaryDir() + "/merko5_sandbox", merkoArgs);
      std::string fixture = RestaurantFixtureDir();
      // The fixture is copied into in only when the case edits it, so edits never touch the shared
      // fixture.
      if (s.editPos) {
        fixture = s.in + "/tovra7";
        fs::copy(RestaurantFixtureDir(), fixture, fs::copy_options::recursive);
        s.editPos(fixture);
      }
      // The point-of-sale sandbox gets the inventory port and password as variables. The port is
      // the closed one when inventoryDown is set.
      std::vector<std::string> posArgs = {
          "--port",
          "0",
          "--fixture",
          fixture,
          "--password",
          kPosPassword,
          "--var",
          "MERKO5_PORT=" + std::to_string(s.inventoryDown ? closed.port() : merko->port()),
          "--var",
          "MERKO5_PASSWORD=" + kInventoryPassword};
      for (const auto& v : s.posVars) posArgs.insert(posArgs.end(), {"--var", v});
      // The case's own switches go last, after the fixed ones and the posVars.
      posArgs.insert(posArgs.end(), s.posArgs.begin(), s.posArgs.end());
      pos = std::make_unique<BackgroundServer>(Tovra7SandboxPath(), posArgs);
      // When the case set an address, the sandbox still runs but the configuration names that
      // address instead.
      if (!s.address) {
        posBase =
            s.scheme + "://127.0.0.1:" + std::to_string(s.posDown ? closed.port() : pos->port());
      }
    }
    // editConfig sees the whole text already built for this posBase.
    std::string config = ConfigText(s, posBase);
    if (s.editConfig) config = s.editConfig(config);
    WriteFile(s.in + "/config.xml", config);
    // The account password is passed through the environment; the case's entries replace it or add
    // others.
    std::map<std::string, std::string> env = {{"TOVRA7_PLUGIN_PASSWORD", kPosPassword}};
    for (const auto& [k, v] : s.env) env[k] = v;
    std::vector<std::string> args = s.args;
    // The default command line: parentProcID=0 and the configuration file in in.
    if (args.empty()) args = {"parentProcID=0", "configFile=" + s.in + "/config.xml"};
    // The program runs in work, so every file it writes relative to its folder lands there.
    ProcessResult r = RunPlugin(args, s.work, env);

    // Exit code 0 is expected in every case, failures included; the failure is detected only by
    // the console texts below.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Each expected text must appear on standard output, which shows that the failure path was
    // actually reached.
    for (const auto& text : c.expect) EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
    ExpectNoPassword("the console", r.out);
    ExpectNoPassword("standard error", r.err);
    // Every regular file under work is checked, for example run.log and cube.xml when they are
    // written.
    for (const auto& entry : fs::recursive_directory_iterator(s.work)) {
      // The file's path is passed as the place, so a failure names the file that held the
      // password.
      if (entry.is_regular_file()) ExpectNoPassword(entry.path(), ReadFile(entry.path()));
    }
  }
}

}  // namespace
