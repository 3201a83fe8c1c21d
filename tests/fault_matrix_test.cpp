// Both reports of the real program against sandboxes that fail one request of
// the report's chain in one way. Every such run must end orderly: exit code 0,
// the failure shown as an [ERRX] line and a "LOG ERROR:" line, the previous
// cube file untouched, no temporary file left beside it and the plugin log
// still made of whole CR LF lines after its earlier content.
//
// The table is the cross product of the chain's requests and the server
// faults; what a row must show follows from the request (which step reports
// it, with which user text) and the kind of fault (a failed exchange or an
// answer that reports an error).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "closedPort.h"
#include "testSupport.h"
#include "tovra7Sandbox.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const char* kDetailCube = "{2B88AFD4-47A7-414A-AEB8-5CB5BE098DEC}";
const char* kDetailPluginType = "{5E0B1A52-7C3D-4D7B-9B1F-2B6E7D1C4A10}";
const char* kInfoCube = "{741E68B9-0017-4C67-A6E6-9C272AAB5502}";
const char* kInfoPluginType = "{DDED9FE5-7B7D-414F-880A-361671AD25F9}";
const char* kWarehouse = "{C4CC4C43-CF74-47AB-8B14-9CE8580D93F8}";
const char* kMerkoPassword = "Пароль-5";
// The example restaurant's three orders; the second and third go to the
// inventory server after the first.
const char* kOrders[] = {"{1A1F9E06-C929-47F7-B2FD-BA5BC8412621}",
                         "{CE46C4D1-4D5A-4781-ADAC-662F19CABCD6}",
                         "{02325BFE-251D-4C7E-AECE-A2D81A1BD2F1}"};

// What a cube file held before the run; a failed run must leave it as it is.
const char* kPreviousCube = "<?xml version=\"1.0\"?><DATAPACKET>previous run</DATAPACKET>\r\n";
// Lines an earlier run left in the plugin log.
const char* kEarlierPluginLog =
    "[01.02.2024/10:00:00]: earlier run\r\n[01.02.2024/10:00:01]: ERROR: earlier failure\r\n";

const char* kNoMerko = "Нет связи с сервером Merko http://127.0.0.1:";
const char* kMerkoReportsError =
    "В результате выполнения запроса к Merko есть признак наличия ошибки. Для просмотра "
    "подробностей в конфигурации плагинов включите логирование (файл лога: .\\pluginLog.txt).";

enum class Report { kDetail, kInfo };
enum class Server { kPos, kInventory };

// How a fault shows: the exchange fails, an answer arrives that reports an
// error, or (inventory server only) an empty answer arrives.
enum class FaultClass { kExchange, kAnswer, kEmpty };

struct Fault {
  const char* name;
  FaultClass pos;        // how the point-of-sale client takes it
  FaultClass inventory;  // how the inventory client takes it
  // Sandbox switches, blank-separated; "refused" has none: the server's
  // port is closed.
  const char* posSwitches;
  const char* inventorySwitches;
  // A part of the LOG ERROR line that shows this fault was the one hit.
  const char* posShows;
  const char* inventoryShows;
};

// A 204 fails the point-of-sale exchange; the inventory client takes it as an
// empty answer, which the table reader then rejects. "huge" announces more
// than the client takes; "endless" streams a chunked answer without end.
const std::vector<Fault>& Faults() {
  using enum FaultClass;
  // clang-format off
  static const std::vector<Fault> faults = {
      {"refused",     kExchange, kExchange, "",                      "",                 ": Couldn't connect to server", ": Couldn't connect to server"},
      {"cut",         kExchange, kExchange, "--fault cut",           "--drop",           "error: transfer closed",  "= transfer closed"},
      {"huge",        kExchange, kExchange, "--fault huge",          "--huge",           "error: Maximum file size exceeded", "= the answer is larger than"},
      {"endless",     kExchange, kExchange, "--fault endless",       "--endless",        "error: the answer is larger than",  "= the answer is larger than"},
      {"status500",   kExchange, kExchange, "--fault status:500",    "--status 500",     "error: HTTP/1.1 500",     "= HTTP/1.1 500"},
      {"status302",   kExchange, kExchange, "--fault redirect",      "--status 302",     "error: HTTP/1.1 302",     "= HTTP/1.1 302"},
      {"status401",   kExchange, kExchange, "--fault status:401",    "--status 401",     "error: HTTP/1.1 401",     "= HTTP/1.1 401"},
      {"status204",   kExchange, kEmpty,    "--fault status:204",    "--status 204",     "error: HTTP/1.1 204",     ""},
      {"errorAnswer", kAnswer,   kAnswer,   "--fault error-status",  "--error-code 12",  "error: Sandbox fault: the server reports an error", "\"errorCode\": 12"},
  };
  // clang-format on
  return faults;
}

// What a failure of one request shows, by the kind of fault.
struct Shows {
  const char* userText;  // the [ERRX] line begins with it; empty: the LOG ERROR text
  const char* logError;  // the LOG ERROR text begins with it; null: the run completes
};

// One request of a report's chain.
struct ChainRequest {
  const char* name;
  Report report;
  Server server;
  const char* select;  // --fault-on (point of sale) or --fault-proc (inventory)
  int call;            // the Nth request that select names; 0: every one
  Shows exchange;
  Shows answer;
  // A refused connection can only be the first request to a server: the
  // server's port is closed for the whole run.
  bool firstToServer;
  Shows empty = {};  // inventory requests only
  // When an empty answer lets the run complete: the order that then has no rows.
  const char* skippedOrder = nullptr;
};

const std::vector<ChainRequest>& Chain() {
  static const std::vector<ChainRequest> chain = {
      {"Detail_GetFunctions",
       Report::kDetail,
       Server::kPos,
       "GetFunctions",
       0,
       {"", "TPluginFunc.ReadXMLConfig, THTTPExplorer.Query, url: "},
       {"", "TPluginFunc.ReadXMLConfig, "},
       true},
      {"Detail_LinkedSystemsTypes",
       Report::kDetail,
       Server::kPos,
       "LinkedSystemsTypes",
       0,
       {"Ошибка чтения XML конфигурации ",
        "TTovraPluginMerkoDetail.ReadConfigParameters, THTTPExplorer.Query, url: "},
       {"Ошибка чтения XML конфигурации ",
        "TTovraPluginMerkoDetail.ReadConfigParameters, cmd: GetRefData, ref: LinkedSystemsTypes"},
       false},
      {"Detail_GetUsageValue",
       Report::kDetail,
       Server::kPos,
       "GetUsageValue",
       0,
       {"Ошибка чтения XML конфигурации ",
        "TTovraPluginMerkoDetail.ReadConfigParameters, THTTPExplorer.Query, url: "},
       {"Ошибка чтения XML конфигурации ",
        "TTovraPluginMerkoDetail.ReadConfigParameters, cmd: GetUsageValue, ref: ,"},
       false},
      {"Detail_LinkedSystemsConfs",
       Report::kDetail,
       Server::kPos,
       "LinkedSystemsConfs",
       0,
       {"Ошибка чтения XML конфигурации ",
        "TTovraPluginMerkoDetail.ReadConfigParameters, THTTPExplorer.Query, url: "},
       {"Ошибка чтения XML конфигурации ",
        "TTovraPluginMerkoDetail.ReadConfigParameters, cmd: GetRefData, ref: GetLinkedSystemConf"},
       false},
      {"Detail_MerkoConfigs",
       Report::kDetail,
       Server::kPos,
       "MERKOCONFIGS",
       0,
       {"Ошибка чтения XML конфигурации ",
        "TTovraPluginMerkoDetail.ReadConfigParameters, THTTPExplorer.Query, url: "},
       {"", "TPluginFunc.ReadMerkoConfig, cmd: GetRefData, ref: MERKOCONFIGS"},
       false},
      {"Detail_GetOrder",
       Report::kDetail,
       Server::kPos,
       "GetOrder",
       0,
       {"", "TTovraPluginMerkoDetail.GetDishListFromOrderbyXML (GetOrderList), THTTPExplorer"},
       {"При запросе заказов вернулся пустой список. Заказ не найден в системе.",
        "TTovraPluginMerkoDetail.GetDishListFromOrderbyXML (GetOrderList), cmd: GetOrder, ref: ,"},
       false},
      {"Detail_OrderTypes",
       Report::kDetail,
       Server::kPos,
       "UNCHANGEABLEORDERTYPES",
       0,
       {"При определении GUID категории по идентификатору заказа произошла ошибка",
        "TTovraPluginMerkoDetail.GetGUIDByOrderCategoryID (GetOrderTypes(OrderID = "},
       {"При определении GUID категории по идентификатору заказа произошла ошибка",
        "TTovraPluginMerkoDetail.GetGUIDByOrderCategoryID (GetOrderTypes(OrderID = "},
       false},
      {"Detail_Modifiers",
       Report::kDetail,
       Server::kPos,
       "Modifiers",
       0,
       {"Не удалось получить список модификаторов от сервера.",
        "TTovraPluginMerkoDetail.FilterModiWeight, THTTPExplorer.Query, url: "},
       {"Не удалось получить список модификаторов от сервера.",
        "TTovraPluginMerkoDetail.FilterModiWeight, cmd: GetRefData, ref: Modifiers,"},
       false},
      // A failed exchange of the menu-item request leaves the report
      // unwrapped and reaches the program's last catch.
      {"Detail_MenuItems",
       Report::kDetail,
       Server::kPos,
       "MenuItems",
       0,
       {"", "Exception: THTTPExplorer.Query, url: "},
       {"При вызове функции \"Определение категории меню по GUID блюда\" произошла ошибка.",
        "TTovraPluginMerkoDetail.FillMenuIdentByObject (GetMenuItems), cmd: GetRefData, ref: ,"},
       false},
      {"Detail_CategList",
       Report::kDetail,
       Server::kPos,
       "CategList",
       0,
       {"При вызове функции \"Заполнение информации о группе меню по идентификатору\" произошла "
        "ошибка.",
        "TTovraPluginMerkoDetail.FillMenuByItemMenuIdent (GetCategList), THTTPExplorer.Query, "
        "url: "},
       {"При вызове функции \"Заполнение информации о группе меню по идентификатору\" произошла "
        "ошибка.",
        "TTovraPluginMerkoDetail.FillMenuByItemMenuIdent (GetCategList), cmd: GetRefData, ref: "
        "CategList,"},
       false},
      {"Detail_GGroups",
       Report::kDetail,
       Server::kInventory,
       "GGroups",
       0,
       {kNoMerko, "EMerko5WebAPI: > idHttpClient = "},
       {kMerkoReportsError, "EMerko5WebAPI: {"},
       true,
       // The converter's own failure ends the run without a step prefix.
       {"", "function TMerko5JSONConverter.JSONToGroupList, error:: "}},
      {"Detail_ReplODocsPrepare_First",
       Report::kDetail,
       Server::kInventory,
       "ReplODocsPrepare",
       1,
       {"При составлении списка ингредиентов произошла критическая ошибка. ",
        "ReplODocsPrepare, > idHttpClient = "},
       {"При составлении списка ингредиентов произошла критическая ошибка. ",
        "ReplODocsPrepare, {"},
       false,
       // An order whose answer cannot be read is passed over; the others
       // are written.
       {"", nullptr},
       kOrders[0]},
      // The first order has been decomposed when the second fails: its rows
      // must not reach the file either.
      {"Detail_ReplODocsPrepare_Second",
       Report::kDetail,
       Server::kInventory,
       "ReplODocsPrepare",
       2,
       {"При составлении списка ингредиентов произошла критическая ошибка. ",
        "ReplODocsPrepare, > idHttpClient = "},
       {"При составлении списка ингредиентов произошла критическая ошибка. ",
        "ReplODocsPrepare, {"},
       false,
       {"", nullptr},
       kOrders[1]},
      {"Info_GetFunctions",
       Report::kInfo,
       Server::kPos,
       "GetFunctions",
       0,
       {"", "TPluginFunc.ReadXMLConfig, THTTPExplorer.Query, url: "},
       {"", "TPluginFunc.ReadXMLConfig, "},
       true},
      {"Info_LinkedSystemsTypes",
       Report::kInfo,
       Server::kPos,
       "LinkedSystemsTypes",
       0,
       {"", "TTovraPluginMerkoInfo.ReadConfigParameters, THTTPExplorer.Query, url: "},
       {"", "TTovraPluginMerkoInfo.ReadConfigParameters, cmd: GetRefData, ref: LinkedSystemsTypes"},
       false},
      {"Info_MerkoConfigs",
       Report::kInfo,
       Server::kPos,
       "MERKOCONFIGS",
       0,
       {"", "TTovraPluginMerkoInfo.ReadConfigParameters, THTTPExplorer.Query, url: "},
       {"", "TPluginFunc.ReadMerkoConfig, cmd: GetRefData, ref: MERKOCONFIGS"},
       false},
      {"Info_GGroups",
       Report::kInfo,
       Server::kInventory,
       "GGroups",
       0,
       {kNoMerko, "TTovraPluginMerkoInfo.fillCubeDataBase, > idHttpClient = "},
       {kMerkoReportsError, "TTovraPluginMerkoInfo.fillCubeDataBase, {"},
       true,
       {"", "TTovraPluginMerkoInfo.fillCubeDataBase, function TMerko5JSONConverter."}},
  };
  return chain;
}

std::string Config(Report report, const std::string& posBase) {
  std::string cube = report == Report::kDetail ? kDetailCube : kInfoCube;
  std::string pluginType = report == Report::kDetail ? kDetailPluginType : kInfoPluginType;
  std::string params;
  std::string internal = "<logsFile>run.log</logsFile>";
  if (report == Report::kDetail) {
    internal += "<logsLevel>1</logsLevel>";
    params = "<param><fieldName>orderguids</fieldName><paramValue>";
    for (const char* guid : kOrders)
      params += "<paramsLstValue>" + std::string(guid) + "</paramsLstValue>";
    params += "</paramValue></param>";
  } else {
    params = "<param1><fieldName>MerkoConf</fieldName><paramValue><paramsLstValue>" +
             std::string(kWarehouse) + "</paramsLstValue></paramValue></param1>";
  }
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pluginConfig><cube>" + cube +
         "</cube><internal>" + internal + "</internal><callback><secureHTTPat>" + posBase +
         "</secureHTTPat></callback><runParam><dataFile>cube.xml</dataFile>"
         "<dataMode>loadData</dataMode><paramsList>" +
         params + "</paramsList></runParam><configInfo><pluginGUID>" + pluginType +
         "</pluginGUID></configInfo></pluginConfig>\n";
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

struct Outcome {
  ProcessResult result;
  std::vector<std::string> lines;
};

// Runs the report of request in dir with fault applied to that request only.
Outcome RunWithFault(const TempDir& dir, const ChainRequest& request, const Fault& fault) {
  const bool refused = std::string(fault.name) == "refused";
  const ClosedPort closed;
  std::vector<std::string> inventoryArgs = {"--fixture",
                                            SourceDir() + "/examples/restaurant/merko5"};
  if (request.server == Server::kInventory && !refused) {
    inventoryArgs.insert(inventoryArgs.end(), {"--fault-proc", request.select});
    if (request.call > 0) {
      inventoryArgs.insert(inventoryArgs.end(), {"--fault-call", std::to_string(request.call)});
    }
    for (const std::string& word : Words(fault.inventorySwitches)) inventoryArgs.push_back(word);
  }
  BackgroundServer inventory(BinaryDir() + "/merko5_sandbox", inventoryArgs);
  const int inventoryPort =
      request.server == Server::kInventory && refused ? closed.port() : inventory.port();

  std::vector<std::string> posArgs = {
      "--fixture", RestaurantFixtureDir(),
      "--var",     "MERKO5_PORT=" + std::to_string(inventoryPort),
      "--var",     std::string("MERKO5_PASSWORD=") + kMerkoPassword};
  if (request.server == Server::kPos && !refused) {
    for (const std::string& word : Words(fault.posSwitches)) posArgs.push_back(word);
    posArgs.insert(posArgs.end(), {"--fault-on", request.select});
  }
  BackgroundServer pos(Tovra7SandboxPath(), posArgs);
  const int posPort = request.server == Server::kPos && refused ? closed.port() : pos.port();

  WriteFile(dir.File("config.xml"),
            Config(request.report, "http://127.0.0.1:" + std::to_string(posPort)));
  Outcome outcome;
  outcome.result = RunPlugin({"parentProcID=0", "configFile=config.xml"}, dir.path(), {}, 120);
  outcome.lines = ConsoleLines(outcome.result.out);
  return outcome;
}

// The text after `tag` of the first console line that begins with it.
std::string LineAfter(const std::vector<std::string>& lines, const std::string& tag) {
  for (const std::string& line : lines) {
    if (line.rfind(tag, 0) == 0) return line.substr(tag.size());
  }
  return "<no line " + tag + ">";
}

// The plugin log keeps its earlier lines and every line is whole: a date,
// the text and CR LF. An error text goes in unchanged, so a carriage return
// inside it stays; a line feed never stands alone.
void ExpectPluginLogIntact(const std::string& log, const std::string& errorText) {
  ASSERT_EQ(log.rfind(kEarlierPluginLog, 0), 0u) << log;
  const std::string added = log.substr(std::string(kEarlierPluginLog).size());
  ASSERT_FALSE(added.empty());
  ASSERT_EQ(added.substr(added.size() - 2), "\r\n") << added;
  static const std::regex kLine(R"(\[[^\]/\r\n]+/[^\]\r\n]+\]: [^\n]*)");
  bool errorFound = false;
  size_t start = 0;
  while (start < added.size()) {
    size_t end = added.find("\r\n", start);
    const std::string line = added.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(line, kLine)) << "plugin log line: " << line;
    if (line.find("]: ERROR: " + errorText) != std::string::npos) errorFound = true;
    start = end + 2;
  }
  EXPECT_TRUE(errorFound) << "no ERROR line beginning with " << errorText << " in\n" << added;
}

// The run ended with the request's failure and left the files as they were.
void ExpectFailed(const TempDir& dir, const Outcome& run, const Shows& shows,
                  const std::string& shownFault) {
  const std::string logError = LineAfter(run.lines, "[LOGX] LOG ERROR: ");
  EXPECT_EQ(logError.rfind(shows.logError, 0), 0u) << run.result.out;
  EXPECT_NE(logError.find(shownFault), std::string::npos) << run.result.out;
  const std::string userText = *shows.userText ? shows.userText : logError;
  EXPECT_EQ(LineAfter(run.lines, "[ERRX] ").rfind(userText, 0), 0u) << run.result.out;
  EXPECT_EQ(run.result.out.find("Saving data file"), std::string::npos) << run.result.out;

  EXPECT_EQ(ReadFile(dir.File("cube.xml")), kPreviousCube);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.rfind("cube.xml", 0) == 0 && name != "cube.xml") << "left behind: " << name;
  }
  ExpectPluginLogIntact(ReadFile(dir.File("pluginLog.txt")), shows.logError);
}

// The run went on past an order whose answer could not be read and wrote the
// other orders' rows.
void ExpectCompletedWithout(const TempDir& dir, const Outcome& run, const char* skippedOrder) {
  EXPECT_EQ(run.result.out.find("[ERRX]"), std::string::npos) << run.result.out;
  EXPECT_NE(run.result.out.find("EMerko5JSONConverter: "), std::string::npos) << run.result.out;
  const std::string cube = ReadFile(dir.File("cube.xml"));
  EXPECT_NE(cube.find("<ROW "), std::string::npos) << cube;
  EXPECT_EQ(cube.find(skippedOrder), std::string::npos) << cube;
  // Errors only reach this report's plugin log, and there was none.
  EXPECT_EQ(ReadFile(dir.File("pluginLog.txt")), kEarlierPluginLog);
}

class FaultMatrix : public ::testing::TestWithParam<ChainRequest> {};

TEST_P(FaultMatrix, EveryFaultEndsTheRunAndKeepsTheFiles) {
  SKIP_ON_WINDOWS(kNeedsLinuxProcesses);
  const ChainRequest& request = GetParam();
  for (const Fault& fault : Faults()) {
    if (std::string(fault.name) == "refused" && !request.firstToServer) continue;
    SCOPED_TRACE(std::string(request.name) + " x " + fault.name);
    TempDir dir;
    WriteFile(dir.File("cube.xml"), kPreviousCube);
    WriteFile(dir.File("pluginLog.txt"), kEarlierPluginLog);

    const Outcome run = RunWithFault(dir, request, fault);
    const FaultClass kind = request.server == Server::kPos ? fault.pos : fault.inventory;
    const Shows& shows = kind == FaultClass::kExchange ? request.exchange
                         : kind == FaultClass::kAnswer ? request.answer
                                                       : request.empty;
    EXPECT_EQ(run.result.exitCode, 0) << run.result.out << run.result.err;
    if (shows.logError == nullptr) {
      ExpectCompletedWithout(dir, run, request.skippedOrder);
    } else {
      const std::string shownFault =
          request.server == Server::kPos ? fault.posShows : fault.inventoryShows;
      ExpectFailed(dir, run, shows, shownFault);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Chain, FaultMatrix, ::testing::ValuesIn(Chain()),
                         [](const ::testing::TestParamInfo<ChainRequest>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
