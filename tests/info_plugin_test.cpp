// The goods-group report of the real program, run against the point-of-sale
// sandbox and the inventory sandbox, both on free ports of 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "closedPort.h"
#include "platform/codePage.h"
#include "testSupport.h"
#include "tovra7Sandbox.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const char* kInfoCube = "{741E68B9-0017-4C67-A6E6-9C272AAB5502}";
// This plugin's linked-system type in the example restaurant (Ident 102).
const char* kPluginType = "{DDED9FE5-7B7D-414F-880A-361671AD25F9}";
// The active inventory connection of the example restaurant, and an inactive one.
const char* kWarehouse = "{C4CC4C43-CF74-47AB-8B14-9CE8580D93F8}";
const char* kOldWarehouse = "{F235903E-F9CA-4272-BE34-EE18FA182568}";

const char* kItemPath = "CheckNodeDir [Tovra7QueryResult][Tovra7Reference][Items][Item] not found";

// The data file up to the first row: the five columns of the report.
const std::string kCubeHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  <DATAPACKET "
    "Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"dir\" fieldtype=\"string\" "
    "WIDTH=\"100\"/><FIELD attrname=\"id\" fieldtype=\"i4\"/><FIELD attrname=\"fieldname\" "
    "fieldtype=\"string\" WIDTH=\"100\"/><FIELD attrname=\"fieldtype\" fieldtype=\"string\" "
    "WIDTH=\"100\"/><FIELD attrname=\"value\" fieldtype=\"string\" "
    "WIDTH=\"100\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
const std::string kCubeTail = "</ROWDATA></DATAPACKET>";

std::string InventoryExampleDir() { return SourceDir() + "/examples/restaurant/merko5"; }

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::istringstream in(line);
  std::string part;
  while (std::getline(in, part, '\t')) parts.push_back(part);
  return parts;
}

// The account of the example inventory fixture: user and password of the
// first data line of account.tsv.
std::pair<std::string, std::string> ExampleAccount() {
  std::istringstream in(ReadFile(InventoryExampleDir() + "/account.tsv"));
  std::string line;
  std::vector<std::string> header;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> parts = SplitTabs(line);
    if (header.empty()) {
      header = parts;
      continue;
    }
    std::pair<std::string, std::string> account;
    for (size_t i = 0; i < header.size() && i < parts.size(); ++i) {
      if (header[i] == "user") account.first = parts[i];
      if (header[i] == "password") account.second = parts[i];
    }
    return account;
  }
  throw std::runtime_error("no account in account.tsv");
}

// Writes an inventory fixture folder of its own: the example's account, the
// given goods groups ("rid guid name parent_rid" lines) and no goods.
std::string WriteInventoryFixture(const TempDir& dir, const std::string& groupLines) {
  std::string folder = dir.File("merko5");
  fs::create_directory(folder);
  fs::copy_file(InventoryExampleDir() + "/account.tsv", folder + "/account.tsv");
  WriteFile(folder + "/groups.tsv", "rid\tguid\tname\tparent_rid\n" + groupLines);
  WriteFile(folder + "/units.tsv", "rid\tguid\tname\tgroup_rid\n");
  WriteFile(folder + "/goods.tsv", "rid\tguid\tname\n");
  WriteFile(folder + "/departments.tsv", "rid\tguid\tname\n");
  return folder;
}

// A copy of the example point-of-sale fixture with one reference replaced.
std::string WritePosFixture(const TempDir& dir, const std::string& reference,
                            const std::string& items) {
  std::string folder = dir.File("tovra7");
  fs::copy(RestaurantFixtureDir(), folder, fs::copy_options::recursive);
  WriteFile(folder + "/references/" + reference + ".xml",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + items);
  return folder;
}

// One run parameter; without a value it has no paramValue element.
std::string Param(const std::string& element, const std::string& name,
                  const std::optional<std::string>& value) {
  std::string text = "<" + element + "><fieldName>" + name + "</fieldName>";
  if (value) text += "<paramValue><paramsLstValue>" + *value + "</paramsLstValue></paramValue>";
  return text + "</" + element + ">";
}

std::string GroupGuid(int rid) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{6D6B0209-0000-4000-8000-%012d}", rid);
  return buf;
}

// One run of the report: both sandboxes, the configuration and the program.
struct Scenario {
  TempDir dir;
  std::string inventoryFixture = InventoryExampleDir();
  std::vector<std::string> inventoryArgs;
  bool inventoryDown = false;  // the connection names a port where nothing listens
  std::string posFixture = RestaurantFixtureDir();
  std::vector<std::string> posArgs;
  std::string params = Param("param1", "MerkoConf", kWarehouse);
  std::optional<std::string> logsLevel;
  std::string dataFile = dir.File("out.xml");
  // A configuration text of its own, with ${TOVRA7_PORT} for the point-of-sale
  // sandbox's port, instead of the one built from the fields above.
  std::optional<std::string> configTemplate;

  // Filled by Run.
  std::string posBase;        // http://127.0.0.1:<port>
  std::string inventoryAddr;  // 127.0.0.1:<port>
  ProcessResult result;
  std::vector<std::string> lines;

  std::string Config() const {
    if (configTemplate) {
      std::string text = *configTemplate;
      const std::string port = posBase.substr(posBase.rfind(':') + 1);
      for (size_t at; (at = text.find("${TOVRA7_PORT}")) != std::string::npos;) {
        text.replace(at, 14, port);
      }
      return text;
    }
    std::string internal = "<logsFile>" + dir.File("run.log") + "</logsFile>";
    if (logsLevel) internal += "<logsLevel>" + *logsLevel + "</logsLevel>";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pluginConfig>\n  <cube>" +
           std::string(kInfoCube) + "</cube>\n  <internal>" + internal +
           "</internal>\n  <callback><secureHTTPat>" + posBase +
           "</secureHTTPat><HTTPUserName>admin</HTTPUserName><HTTPPassword>admin</HTTPPassword>"
           "</callback>\n  <runParam><dataFile>" +
           dataFile + "</dataFile><dataMode>loadData</dataMode><paramsList>" + params +
           "</paramsList></runParam>\n  <configInfo><pluginGUID>" + kPluginType +
           "</pluginGUID></configInfo>\n</pluginConfig>\n";
  }

  void Run() {
    std::unique_ptr<BackgroundServer> inventory;
    std::vector<std::string> args = {"--port", "0", "--fixture", inventoryFixture};
    args.insert(args.end(), inventoryArgs.begin(), inventoryArgs.end());
    inventory = std::make_unique<BackgroundServer>(BinaryDir() + "/merko5_sandbox", args);
    const ClosedPort closed;
    const int inventoryPort = inventoryDown ? closed.port() : inventory->port();
    inventoryAddr = "127.0.0.1:" + std::to_string(inventoryPort);

    const auto [user, password] = ExampleAccount();
    std::vector<std::string> pos = {"--port",    "0",
                                    "--fixture", posFixture,
                                    "--record",  dir.File("pos-requests.txt"),
                                    "--var",     "MERKO5_PORT=" + std::to_string(inventoryPort),
                                    "--var",     "MERKO5_USER=" + user,
                                    "--var",     "MERKO5_PASSWORD=" + password};
    pos.insert(pos.end(), posArgs.begin(), posArgs.end());
    BackgroundServer posServer(Tovra7SandboxPath(), pos);
    posBase = "http://127.0.0.1:" + std::to_string(posServer.port());

    WriteFile(dir.File("config.xml"), Config());
    result = RunPlugin({"configFile=" + dir.File("config.xml")}, dir.path());
    lines = ConsoleLines(result.out);
  }

  // The body of the recorded point-of-sale request that names text.
  std::string PosRequestWith(const std::string& text) const {
    for (const auto& r : ReadRecordedRequests(dir.File("pos-requests.txt"))) {
      if (r.body.find(text) != std::string::npos) return r.body;
    }
    return "";
  }

  // The texts of the plugin log's lines, without their date and time.
  std::vector<std::string> PluginLog() const {
    std::vector<std::string> texts;
    if (!FileExists(dir.File("pluginLog.txt"))) return texts;
    std::istringstream in(platform::CodePage().FromAnsi(ReadFile(dir.File("pluginLog.txt"))));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t at = line.find("]: ");
      texts.push_back(at == std::string::npos ? line : line.substr(at + 3));
    }
    return texts;
  }
};

// The report ran to its end: the last line is the save, no error line.
void ExpectSaved(const Scenario& s) {
  EXPECT_EQ(s.result.exitCode, 0) << s.result.err;
  ASSERT_FALSE(s.lines.empty());
  EXPECT_EQ(s.lines.back(), "[LOGX] Saving data file to \"" + s.dataFile + "\"") << s.result.out;
  EXPECT_EQ(s.result.out.find("[ERRX]"), std::string::npos) << s.result.out;
}

TEST(InfoPlugin, ReportsTheGroupsDirectlyUnderTheRoot) {
  Scenario s;
  // Root 10 is not first; A1 (21) lies between A (20) and B (30) and is a
  // grandchild, so the report holds A at position 0 and B at position 3.
  s.inventoryFixture = WriteInventoryFixture(
      s.dir, "20\t" + GroupGuid(20) + "\tНапитки\t10\n" + "10\t" + GroupGuid(10) +
                 "\tВсе товары\t0\n" + "21\t" + GroupGuid(21) + "\tСоки\t20\n" + "30\t" +
                 GroupGuid(30) + "\tBakery\t10\n");
  s.Run();
  ExpectSaved(s);

  auto row = [](int id, const std::string& field, const std::string& type,
                const std::string& value) {
    return "<ROW dir=\"GGroups\" id=\"" + std::to_string(id) + "\" fieldname=\"" + field +
           "\" fieldtype=\"" + type + "\" value=\"" + value + "\"/>";
  };
  const std::string expected =
      kCubeHead + row(0, "RID", "ftInteger", "20") + row(0, "GUID", "ftString", GroupGuid(20)) +
      row(0, "Name", "ftString", "Напитки") + row(0, "RID_Parent", "ftString", "10") +
      row(3, "RID", "ftInteger", "30") + row(3, "GUID", "ftString", GroupGuid(30)) +
      row(3, "Name", "ftString", "Bakery") + row(3, "RID_Parent", "ftString", "10") + kCubeTail;
  EXPECT_EQ(ReadFile(s.dataFile), expected);

  // The frame's and the configuration reader's lines, then the report's.
  const std::vector<std::string> report = {
      "[LOGX] Config scheme Ident = 102",
      "[LOGX] Creating data structure",
      "[LOGX] Data structure ready (5 fields)",
      "[LOGX] TTovraPluginMerkoInfo.FillCubeLoadData: host: " + s.inventoryAddr +
          ", user: " + ExampleAccount().first + ", pass: *****",
      "[LOGX] RID[20], GUID[" + GroupGuid(20) + "], Name[Напитки], RID_Parent[10]",
      "[LOGX] RID[30], GUID[" + GroupGuid(30) + "], Name[Bakery], RID_Parent[10]",
      "[LOGX] Saving data file to \"" + s.dataFile + "\"",
  };
  ASSERT_EQ(s.lines.size(), 3 + report.size()) << s.result.out;
  EXPECT_EQ(s.lines[0], "[LOGX] commandLine = '" + ProgramPathAsShown() +
                            " configFile=" + s.dir.File("config.xml") + "'");
  EXPECT_EQ(s.lines[1], "[LOGX] Log version: 1");
  EXPECT_EQ(s.lines[2], "[PRGX] Log file '" + s.dir.File("run.log") + "' opened...");
  EXPECT_EQ(std::vector<std::string>(s.lines.begin() + 3, s.lines.end()), report);

  // The log file holds the same lines from its "opened" line on.
  EXPECT_EQ(ConsoleLines(Utf16LEFileToUtf8(ReadFile(s.dir.File("run.log")))),
            std::vector<std::string>(s.lines.begin() + 2, s.lines.end()));

  // Requests to the point-of-sale server: the probe, this plugin's type, the
  // connection named by the run parameter.
  EXPECT_NE(s.PosRequestWith("RefName=\"LinkedSystemsTypes\" RefItemGUID=\"" +
                             std::string(kPluginType) + "\""),
            "");
  EXPECT_NE(s.PosRequestWith("RefName=\"MERKOCONFIGS\" RefItemGUID=\"" + std::string(kWarehouse) +
                             "\" OnlyActive=\"1\""),
            "");
}

TEST(InfoPlugin, NoGroupUnderTheRootGivesTheColumnsAndNoRows) {
  const struct {
    const char* name;
    std::string groups;
  } cases[] = {
      {"only the root", "1\t" + GroupGuid(1) + "\tТовары\t0\n"},
      // Without a group whose parent is 0 the root's RID is -1: nothing qualifies.
      {"no root", "1\t" + GroupGuid(1) + "\tПервая\t2\n2\t" + GroupGuid(2) + "\tВторая\t1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.inventoryFixture = WriteInventoryFixture(s.dir, c.groups);
    s.Run();
    ExpectSaved(s);
    EXPECT_EQ(ReadFile(s.dataFile), kCubeHead + kCubeTail);
    for (const auto& line : s.lines) EXPECT_EQ(line.find("] RID["), std::string::npos) << line;
  }
}

TEST(InfoPlugin, FindsTheConnectionAmongTheRunParameters) {
  const struct {
    const char* name;
    std::string params;
  } cases[] = {
      {"lower-case name", Param("p", "merkoconf", kWarehouse)},
      {"a parameter without a value does not stop the search",
       Param("p1", "MerkoConf", std::nullopt) + Param("p2", "orderguids", kOldWarehouse) +
           Param("p3", "MERKOCONF", kWarehouse) + Param("p4", "MerkoConf", kOldWarehouse)},
      {"paramValue without paramsLstValue",
       "<p1><fieldName>MerkoConf</fieldName><paramValue/></p1>" +
           Param("p2", "MerkoConf", kWarehouse)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.params = c.params;
    s.Run();
    ExpectSaved(s);
    EXPECT_NE(s.PosRequestWith("RefItemGUID=\"" + std::string(kWarehouse) + "\""), "");
    EXPECT_EQ(s.PosRequestWith(kOldWarehouse), "");
  }
}

TEST(InfoPlugin, PluginLogTakesEveryMessageUnlessTheConfigurationSetsALevel) {
  {
    SCOPED_TRACE("no logsLevel");
    Scenario s;
    s.Run();
    ExpectSaved(s);
    std::vector<std::string> messages;
    for (const auto& line : s.lines) {
      if (line.rfind("[LOGX] ", 0) == 0 && line.rfind("[LOGX] commandLine", 0) != 0) {
        messages.push_back(line.substr(7));
      }
    }
    ASSERT_GE(messages.size(), 6u);
    EXPECT_EQ(s.PluginLog(), messages);
  }
  {
    // The level is read after "Log version: 1" has been written at level 2.
    SCOPED_TRACE("logsLevel 1");
    Scenario s;
    s.logsLevel = "1";
    s.Run();
    ExpectSaved(s);
    EXPECT_EQ(s.PluginLog(), std::vector<std::string>{"Log version: 1"});
  }
}

TEST(InfoPlugin, BundledExampleConfigurationRunsAgainstTheExampleRestaurant) {
  Scenario s;
  s.configTemplate = ReadFile(SourceDir() + "/examples/config/goods-groups.xml");
  s.dataFile = "goods-groups-cube.xml";  // as the example names it, in the run's folder
  s.Run();
  ExpectSaved(s);
  std::vector<std::string> names;
  for (const auto& line : s.lines) {
    size_t at = line.find(", Name[");
    if (line.rfind("[LOGX] RID[", 0) == 0 && at != std::string::npos) {
      names.push_back(line.substr(at + 7, line.find("], RID_Parent[") - at - 7));
    }
  }
  for (const char* name : {"Продукты", "Полуфабрикаты", "Меню ресторана"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  }
  const std::string cube = ReadFile(s.dir.File(s.dataFile));
  EXPECT_EQ(cube.rfind(kCubeHead, 0), 0u) << cube;
  EXPECT_NE(cube.find("fieldname=\"Name\" fieldtype=\"ftString\" value=\"Меню ресторана\""),
            std::string::npos)
      << cube;
  EXPECT_TRUE(FileExists(s.dir.File("goods-groups.log")));
}

// The end of the run through the final report: the [ERRX] line with the user
// text (the technical text when there is none) and the "LOG ERROR: " line.
// In the expected texts {POS} stands for the point-of-sale base URL and {INV}
// for the inventory address.
struct Failure {
  const char* name = "";
  std::function<void(Scenario&)> setup = {};
  std::string log = {};  // the LOG ERROR text, or its start with `partial`
  bool partial = false;
  std::string user = {};        // the [ERRX] text; empty: the same as the LOG ERROR text
  std::string logTail = {};     // the end of the LOG ERROR text, when checked apart
  std::string posRequest = {};  // a text that one point-of-sale request must hold
};

std::string Fill(std::string text, const Scenario& s) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"{POS}", s.posBase}, {"{INV}", s.inventoryAddr}}) {
    for (size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  }
  return text;
}

// The line equals expected, or only starts with it when `start` is set.
void ExpectLine(const std::string& line, const std::string& expected, bool start) {
  if (start) {
    EXPECT_EQ(line.substr(0, expected.size()), expected) << line;
  } else {
    EXPECT_EQ(line, expected);
  }
}

TEST(InfoPlugin, FailuresEndTheRunWithTheirMessage) {
  const std::string answerWithoutItem =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Tovra7QueryResult Status=\"Ok\" "
      "CMD=\"GetRefData\"><Tovra7Reference RefName=\"LinkedSystemsTypes\"><Items/>"
      "</Tovra7Reference></Tovra7QueryResult>";
  auto typeItems = [](const std::string& item) { return "<Items>" + item + "</Items>"; };
  const std::string onlyInactive =
      "<Items><Item GUIDString=\"" + std::string(kOldWarehouse) +
      "\" Name=\"Old warehouse\" Active=\"0\" MerkoHost=\"127.0.0.1\" MerkoHttpPort=\"8084\" "
      "MerkoUser=\"old\" MerkoPass=\"old\" MerkoServ=\"127.0.0.1:8084\"/></Items>";
  const std::string serverError = "Sandbox fault: the server reports an error";
  const std::string infoConfig = "TTovraPluginMerkoInfo.ReadConfigParameters, ";
  const std::string infoFill = "TTovraPluginMerkoInfo.fillCubeDataBase, ";
  const std::string merkoConfig = "TPluginFunc.ReadMerkoConfig, ";
  const std::string emptyConnection = "RefName=\"MERKOCONFIGS\" RefItemGUID=\"\" OnlyActive";

  const Failure failures[] = {
      {.name = "point-of-sale probe fails",
       .setup =
           [](Scenario& s) {
             s.posArgs = {"--fault", "status:500", "--fault-on", "GetFunctions"};
           },
       .log = "TPluginFunc.ReadXMLConfig, THTTPExplorer.Query, url: {POS}/tovra7api/v0/"
              "xmlinterface.xml, error: HTTP/1.1 500",
       .partial = true},
      {.name = "linked-system type request fails",
       .setup =
           [](Scenario& s) {
             s.posArgs = {"--fault", "error-status", "--fault-on", "LinkedSystemsTypes"};
           },
       .log = infoConfig + "cmd: GetRefData, ref: LinkedSystemsTypes, error: " + serverError},
      {.name = "connection request fails",
       .setup =
           [](Scenario& s) {
             s.posArgs = {"--fault", "status:500", "--fault-on", "MERKOCONFIGS"};
           },
       .log = infoConfig + "THTTPExplorer.Query, url: {POS}/tovra7api/v0/xmlinterface.xml, error: "
                           "HTTP/1.1 500",
       .partial = true},
      {.name = "connection answer is an error",
       .setup =
           [](Scenario& s) {
             s.posArgs = {"--fault", "error-status", "--fault-on", "MERKOCONFIGS"};
           },
       .log = merkoConfig + "cmd: GetRefData, ref: MERKOCONFIGS, error: " + serverError},
      {.name = "linked-system type without Item",
       .setup =
           [&](Scenario& s) {
             WriteFile(s.dir.File("answer.xml"), answerWithoutItem);
             s.posArgs = {"--fault", "body-file:" + s.dir.File("answer.xml"), "--fault-on",
                          "LinkedSystemsTypes"};
           },
       .log = infoConfig + kItemPath + ", stack: " + answerWithoutItem},
      {.name = "linked-system type without Ident",
       .setup =
           [&](Scenario& s) {
             s.posFixture = WritePosFixture(
                 s.dir, "LinkedSystemsTypes",
                 typeItems("<Item GUIDString=\"" + std::string(kPluginType) + "\" Name=\"x\"/>"));
           },
       .log = infoConfig + "GetXMLAttrInt, attribute[Ident] not found."},
      {.name = "linked-system type with an Ident that is not an integer",
       .setup =
           [&](Scenario& s) {
             s.posFixture = WritePosFixture(s.dir, "LinkedSystemsTypes",
                                            typeItems("<Item Ident=\"1O2\" GUIDString=\"" +
                                                      std::string(kPluginType) + "\"/>"));
           },
       .log =
           infoConfig + "GetXMLAttrInt, convert attribute[Ident] = 1O2 error. Val.ErrorCode = 2"},
      // The sandbox answers an empty RefItemGUID with every active item, so
      // these runs use a server whose only connection is inactive; the
      // recorded request shows that the empty GUID was asked for.
      {.name = "no MerkoConf parameter",
       .setup =
           [&](Scenario& s) {
             s.posFixture = WritePosFixture(s.dir, "MERKOCONFIGS", onlyInactive);
             s.params = Param("p1", "orderguids", kWarehouse);
           },
       .log = merkoConfig + kItemPath + ", stack: ",
       .partial = true,
       .posRequest = emptyConnection},
      {.name = "MerkoConf parameter with an empty value",
       .setup =
           [&](Scenario& s) {
             s.posFixture = WritePosFixture(s.dir, "MERKOCONFIGS", onlyInactive);
             s.params = Param("p1", "MerkoConf", "") + Param("p2", "MerkoConf", kOldWarehouse);
           },
       .log = merkoConfig + kItemPath + ", stack: ",
       .partial = true,
       .posRequest = emptyConnection},
      {.name = "connection GUID that names no item",
       .setup =
           [](Scenario& s) {
             s.params = Param("p1", "MerkoConf", "{00000000-0000-0000-0000-000000000001}");
           },
       .log = merkoConfig + kItemPath + ", stack: ",
       .partial = true},
      {.name = "inactive connection",
       .setup = [](Scenario& s) { s.params = Param("p1", "MerkoConf", kOldWarehouse); },
       .log = merkoConfig + kItemPath + ", stack: ",
       .partial = true},
      {.name = "inventory server down",
       .setup = [](Scenario& s) { s.inventoryDown = true; },
       .log = infoFill + "> idHttpClient = ",
       .partial = true,
       .user = "Нет связи с сервером Merko http://{INV}/api/merko5exec",
       .logTail = " Host: http://{INV}/api/merko5exec"},
      {.name = "inventory server answers with an error code",
       .setup =
           [](Scenario& s) {
             s.inventoryArgs = {"--error-code", "12", "--error-message", "Нет доступа"};
           },
       .log = infoFill + "{\"errorCode\": 12, \"errMessage\": \"Нет доступа\"",
       .partial = true,
       .user = "В результате выполнения запроса к Merko есть признак наличия ошибки. Для "
               "просмотра подробностей в конфигурации плагинов включите логирование (файл "
               "лога: .\\pluginLog.txt)."},
      {.name = "group answer without table 209",
       .setup =
           [](Scenario& s) {
             s.inventoryArgs = {"--omit-table", "209"};
           },
       .log = infoFill +
              "function TMerko5JSONConverter.JSONToGroupList, error:: TMerko5JSONConverter."
              "InitJSONTable e.msg: Search Table value \"head\", Unknown index JTableIndex <-1> "
              "stack pJSONData:  {\"errorCode\": 0",
       .partial = true},
      {.name = "data file in a folder that does not exist",
       .setup = [](Scenario& s) { s.dataFile = s.dir.File("missing/out.xml"); },
       .log = "TPluginFunc.saveCubeDataBase, aFileOut = \"{DATA}\""},
      {.name = "data file path that is a folder",
       .setup = [](Scenario& s) { fs::create_directory(s.dataFile); },
       .log = "TPluginFunc.saveCubeDataBase, aFileOut = \"{DATA}\""},
  };

  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    Scenario s;
    f.setup(s);
    s.Run();
    EXPECT_EQ(s.result.exitCode, 0) << s.result.err;
    ASSERT_GE(s.lines.size(), 2u) << s.result.out;
    std::string log = Fill(f.log, s);
    for (size_t at; (at = log.find("{DATA}")) != std::string::npos;) {
      log.replace(at, 6, s.dataFile);
    }
    // Without a user text of its own the [ERRX] line repeats the technical text.
    const std::string user = f.user.empty() ? log : Fill(f.user, s);
    const std::string& userLine = s.lines[s.lines.size() - 2];
    const std::string& logLine = s.lines.back();
    ExpectLine(logLine, "[LOGX] LOG ERROR: " + log, f.partial);
    ExpectLine(userLine, "[ERRX] " + user, f.partial && f.user.empty());
    if (!f.logTail.empty()) {
      const std::string tail = Fill(f.logTail, s);
      ASSERT_GE(logLine.size(), tail.size());
      EXPECT_EQ(logLine.substr(logLine.size() - tail.size()), tail) << logLine;
    }
    if (!f.posRequest.empty()) {
      EXPECT_NE(s.PosRequestWith(f.posRequest), "");
    }

    // No data file, and no half-written file beside it.
    EXPECT_FALSE(fs::is_regular_file(s.dataFile));
    const fs::path folder = fs::path(s.dataFile).parent_path();
    const std::string name = fs::path(s.dataFile).filename().string();
    if (fs::exists(folder)) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_NE(entry.path().filename().string().rfind(name + ".", 0), 0u) << entry.path();
      }
    }
  }
}

// An inventory answer that never ends stops at the answer-size limit: the run
// ends the way every failed exchange with the inventory server does, without
// a data file, and the program holds little more than the limit in memory
// (without the limit it would grow until the machine runs out).
TEST(InfoPlugin, EndlessInventoryAnswerStopsAtTheSizeLimit) {
  for (const char* fault : {"--endless", "--huge"}) {
    SCOPED_TRACE(fault);
    Scenario s;
    s.inventoryArgs = {fault};
    s.Run();
    EXPECT_EQ(s.result.exitCode, 0) << s.result.err;
    ASSERT_GE(s.lines.size(), 2u) << s.result.out;
    const std::string url = "http://" + s.inventoryAddr + "/api/merko5exec";
    EXPECT_EQ(s.lines[s.lines.size() - 2], "[ERRX] Нет связи с сервером Merko " + url);
    EXPECT_EQ(s.lines.back(),
              "[LOGX] LOG ERROR: TTovraPluginMerkoInfo.fillCubeDataBase, > idHttpClient = the "
              "answer is larger than 268435456 bytes Host: " +
                  url);
    EXPECT_FALSE(fs::exists(s.dataFile));
    EXPECT_LT(s.result.peakMemoryKb, 1024L * 1024) << "KiB";
  }
}

}  // namespace
