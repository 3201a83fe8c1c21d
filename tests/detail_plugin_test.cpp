// The ingredient-detail report run live as a real process against both
// sandboxes on 127.0.0.1: the point-of-sale sandbox serving the example
// restaurant, whose inventory connection names the inventory sandbox serving
// the restaurant's goods, menu and recipes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "golden.h"
#include "platform/codePage.h"
#include "pos/dlTovra7Struct.h"
#include "testSupport.h"
#include "tovra7Sandbox.h"
#include "xml/dlXMLAux.h"

namespace {

using namespace testing_support;

const char* kTable5 = "{1A1F9E06-C929-47F7-B2FD-BA5BC8412621}";
const char* kDelivery = "{CE46C4D1-4D5A-4781-ADAC-662F19CABCD6}";
const char* kTakeAway = "{02325BFE-251D-4C7E-AECE-A2D81A1BD2F1}";
const char* kUnknown = "{00000000-0000-0000-0000-000000000001}";
const char* kUnknown2 = "{00000000-0000-0000-0000-000000000002}";

// The password of the inventory sandbox's account (its account.tsv).
const char* kMerkoPassword = "Пароль-5";

// The user text of an order answer that is an error or holds no order.
const std::string kOrdersAnswered =
    "При запросе заказов вернулся пустой список. Заказ не найден в системе.";
const std::string kDecompositionFailed =
    "При составлении списка ингредиентов произошла критическая ошибка.";
const std::string kSettingsUnreadable = "Ошибка чтения XML конфигурации ";
const std::string kBlobUnreadable = "Ошибка конвертирования конфигурации ингредиентов.";
// The user text of an inventory answer that reports an error.
const std::string kMerkoReportsError =
    "В результате выполнения запроса к Merko есть признак наличия ошибки. Для просмотра "
    "подробностей в конфигурации плагинов включите логирование (файл лога: .\\pluginLog.txt).";

std::string MerkoFixtureDir() { return SourceDir() + "/examples/restaurant/merko5"; }

// A copy of the example point-of-sale fixture in dir, to change for one test.
std::string CopyPosFixture(const TempDir& dir) {
  std::string target = dir.File("tovra7");
  std::filesystem::copy(RestaurantFixtureDir(), target, std::filesystem::copy_options::recursive);
  return target;
}

// Replaces the first occurrence of `from` in a file.
void EditFile(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = ReadFile(path);
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << path << ": " << from;
  text.replace(at, from.size(), to);
  WriteFile(path, text);
}

// A configuration for a live run against the point-of-sale sandbox on port;
// without orders it has no run parameters at all.
std::string LiveConfig(int port, const std::optional<std::vector<std::string>>& orders) {
  std::string params;
  if (orders) {
    params = "<paramsList><param><fieldName>orderguids</fieldName><paramValue>";
    for (const auto& guid : *orders) params += "<paramsLstValue>" + guid + "</paramsLstValue>";
    params += "</paramValue></param></paramsList>";
  }
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pluginConfig>"
         "<cube>{2B88AFD4-47A7-414A-AEB8-5CB5BE098DEC}</cube>"
         "<internal><logsFile>run.log</logsFile><logsLevel>1</logsLevel></internal>"
         "<callback><secureHTTPat>http://127.0.0.1:" +
         std::to_string(port) +
         "</secureHTTPat></callback>"
         "<runParam><dataFile>cube.xml</dataFile><dataMode>loadData</dataMode>" +
         params +
         "</runParam>"
         "<configInfo><pluginGUID>{5E0B1A52-7C3D-4D7B-9B1F-2B6E7D1C4A10}</pluginGUID>"
         "</configInfo></pluginConfig>";
}

struct LiveSetup {
  std::optional<std::vector<std::string>> orders =
      std::vector<std::string>{kTable5, kDelivery, kTakeAway};
  std::vector<std::string> merkoArgs;  // extra switches of the inventory sandbox
  std::vector<std::string> posVars;    // NAME=VALUE for the point-of-sale fixture
  std::vector<std::string> posArgs;    // extra switches of the point-of-sale sandbox
  // Changes a copy of the point-of-sale fixture (its folder is the argument).
  std::function<void(const std::string&)> editFixture;
  // The configuration text for the point-of-sale port; LiveConfig when empty.
  std::function<std::string(int)> config;
  std::map<std::string, std::string> env;  // added to the program's environment
};

struct LiveRun {
  ProcessResult result;
  std::vector<std::string> lines;
  std::vector<RecordedRequest> merkoRequests;
  std::vector<RecordedRequest> posRequests;
  std::string cubePath;
  int merkoPort = 0;
};

// Starts both sandboxes, runs the program in dir and gathers what happened.
LiveRun RunLive(const TempDir& dir, const LiveSetup& setup) {
  std::vector<std::string> merkoArgs = {"--fixture", MerkoFixtureDir(), "--record-all",
                                        dir.File("merko5-requests.txt")};
  merkoArgs.insert(merkoArgs.end(), setup.merkoArgs.begin(), setup.merkoArgs.end());
  BackgroundServer merko(BinaryDir() + "/merko5_sandbox", merkoArgs);

  std::string fixture = RestaurantFixtureDir();
  if (setup.editFixture) {
    fixture = CopyPosFixture(dir);
    setup.editFixture(fixture);
  }
  std::vector<std::string> posArgs = {
      "--fixture", fixture,
      "--record",  dir.File("tovra7-requests.txt"),
      "--var",     "MERKO5_PORT=" + std::to_string(merko.port()),
      "--var",     std::string("MERKO5_PASSWORD=") + kMerkoPassword};
  for (const auto& v : setup.posVars) posArgs.insert(posArgs.end(), {"--var", v});
  posArgs.insert(posArgs.end(), setup.posArgs.begin(), setup.posArgs.end());
  BackgroundServer pos(Tovra7SandboxPath(), posArgs);

  WriteFile(dir.File("config.xml"),
            setup.config ? setup.config(pos.port()) : LiveConfig(pos.port(), setup.orders));
  LiveRun run;
  run.result = RunPlugin({"parentProcID=0", "configFile=config.xml"}, dir.path(), setup.env);
  run.lines = ConsoleLines(run.result.out);
  run.merkoRequests = ReadRecordedRequests(dir.File("merko5-requests.txt"));
  run.posRequests = ReadRecordedRequests(dir.File("tovra7-requests.txt"));
  run.cubePath = dir.File("cube.xml");
  run.merkoPort = merko.port();
  return run;
}

// The lines from the first one equal to `first` on, or none.
std::vector<std::string> LinesFrom(const LiveRun& run, const std::string& first) {
  return {std::find(run.lines.begin(), run.lines.end(), first), run.lines.end()};
}

// Every attribute value named `name` in the ROW elements of a cube file.
std::vector<std::string> Column(const std::string& cube, const std::string& name) {
  std::vector<std::string> values;
  std::regex attr(" " + name + "=\"([^\"]*)\"");
  size_t rows = cube.find("<ROWDATA>");
  if (rows == std::string::npos) return values;
  const auto from = cube.begin() + static_cast<std::ptrdiff_t>(rows);
  for (std::sregex_iterator it(from, cube.end(), attr), end; it != end; ++it) {
    values.push_back((*it)[1]);
  }
  return values;
}

// The bodies of the recorded inventory requests of one procedure.
std::vector<std::string> ProcedureBodies(const LiveRun& run, const std::string& procname) {
  std::vector<std::string> bodies;
  for (const auto& r : run.merkoRequests) {
    if (r.body.find("\"procname\": \"" + procname + "\"") != std::string::npos) {
      bodies.push_back(r.body);
    }
  }
  return bodies;
}

const char* kCubeHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\">"
    "<METADATA><FIELDS><FIELD attrname=\"ID\" fieldtype=\"i4\"/>"
    "<FIELD attrname=\"OrderGUID\" fieldtype=\"string\" WIDTH=\"100\"/>"
    "<FIELD attrname=\"OrderName\" fieldtype=\"string\" WIDTH=\"100\"/>"
    "<FIELD attrname=\"DetailID\" fieldtype=\"i4\"/>"
    "<FIELD attrname=\"DetailName\" fieldtype=\"string\" WIDTH=\"100\"/>"
    "<FIELD attrname=\"DetailQnt\" fieldtype=\"r8\"/>"
    "<FIELD attrname=\"MeasureName\" fieldtype=\"string\" WIDTH=\"100\"/>"
    "<FIELD attrname=\"StartService\" fieldtype=\"dateTime\"/>"
    "<FIELD attrname=\"ErrCode\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA>";

struct OrderOfRow {
  const char* guid;
  const char* name;
  const char* startService;
};
const OrderOfRow kTable5Row = {"{1A1F9E06-C929-47F7-B2FD-BA5BC8412621}", "Стол 5",
                               "20240315T12:31:05000"};
const OrderOfRow kDeliveryRow = {"{CE46C4D1-4D5A-4781-ADAC-662F19CABCD6}", "Доставка №17",
                                 "20240315T13:05:00000"};
const OrderOfRow kTakeAwayRow = {"{02325BFE-251D-4C7E-AECE-A2D81A1BD2F1}", "Самовывоз 42",
                                 "20240315T18:25:45000"};

struct ExpectedRow {
  const OrderOfRow* order;
  const char* id;
  const char* detailId;
  const char* name;
  const char* qnt;
  const char* measure;
  const char* errCode;
};

std::string CubeFile(const std::vector<ExpectedRow>& rows) {
  std::string text = std::string(kCubeHeader) + "<ROWDATA>";
  for (const auto& r : rows) {
    text += std::string("<ROW ID=\"") + r.id + "\" OrderGUID=\"" + r.order->guid +
            "\" OrderName=\"" + r.order->name + "\" DetailID=\"" + r.detailId + "\" DetailName=\"" +
            r.name + "\" DetailQnt=\"" + r.qnt + "\" MeasureName=\"" + r.measure +
            "\" StartService=\"" + r.order->startService + "\" ErrCode=\"" + r.errCode + "\"/>";
  }
  return text + "</ROWDATA></DATAPACKET>";
}

TEST(DetailExample, EveryMenuItemAndModifierHasItsInventoryGoods) {
  // The menu group that the detail settings name by default, directly under the root.
  std::smatch m;
  const std::string blob = ReadFile(RestaurantFixtureDir() + "/blobs/detail-settings.xml");
  ASSERT_TRUE(std::regex_search(blob, m, std::regex(R"(\$\{MENU_GROUP_RID:-(\d+)\})")));
  const std::string menuGroup = m[1];
  std::map<std::string, std::pair<std::string, std::string>> groups;  // rid -> guid, parent
  std::set<std::string> goods;
  std::regex row(R"(^(\d+)\t(\{[^\t]*\})\t[^\t]*\t(\d+).*)");
  for (const auto& entry : std::filesystem::directory_iterator(MerkoFixtureDir())) {
    const std::string file = entry.path().filename().string();
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (!std::regex_match(line, m, row)) continue;
      if (file.rfind("groups", 0) == 0) groups[m[1]] = {m[2], m[3]};
      if (file.rfind("goods", 0) == 0) goods.insert(m[2]);
    }
  }
  ASSERT_TRUE(groups.count(menuGroup));
  const std::string root = groups[menuGroup].second;
  ASSERT_TRUE(groups.count(root));
  EXPECT_EQ(groups[root].second, "0");
  const std::string key = groups[menuGroup].first;

  size_t items = 0;
  for (const char* reference : {"MenuItems.xml", "Modifiers.xml"}) {
    TXMLDocument doc = TXMLAux::LoadXMLFile(RestaurantFixtureDir() + "/references/" + reference);
    for (pugi::xml_node item : doc->document_element().children("Item")) {
      const std::string guid = TXMLAux::GetXMLAttr(item, "GUIDString");
      EXPECT_TRUE(goods.count(XorGUIDText(guid, key)))
          << TXMLAux::GetXMLAttr(item, "Name") << " " << guid << " needs goods "
          << XorGUIDText(guid, key);
      ++items;
    }
  }
  EXPECT_EQ(items, 12u);
}

// The bundled example configuration with the port filled in.
std::string BundledConfig(int port) {
  std::string text = ReadFile(SourceDir() + "/examples/config/detail-live.xml");
  const std::string placeholder = "${TOVRA7_PORT}";
  EXPECT_NE(text.find(placeholder), std::string::npos);
  for (size_t at; (at = text.find(placeholder)) != std::string::npos;) {
    text.replace(at, placeholder.size(), std::to_string(port));
  }
  return text;
}

// While the program waits for a slow inventory answer, the log file already
// holds the lines written before the request: it is flushed with the
// console, at the latest about 100 ms after a line, not only at the end.
TEST(DetailLive, LogFileShowsTheLinesWhileAnAnswerIsAwaited) {
  TempDir dir;
  LiveSetup setup;
  setup.merkoArgs = {"--fault-proc", "GGroups", "--delay-ms", "3000"};
  const std::string awaited = "[LOGX] TTovraPluginMerkoDetail.JSONToGroupList";
  std::atomic<bool> ended{false};
  LiveRun run;
  const auto start = std::chrono::steady_clock::now();
  std::thread program([&] {
    run = RunLive(dir, setup);
    ended = true;
  });
  std::optional<double> seenAfter;  // seconds from the start
  while (!ended && !seenAfter) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!FileExists(dir.File("run.log"))) continue;
    if (Utf16LEFileToUtf8(ReadFile(dir.File("run.log"))).find(awaited) != std::string::npos) {
      seenAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  program.join();
  ASSERT_EQ(run.result.exitCode, 0) << run.result.out;
  ASSERT_NE(std::find(run.lines.begin(), run.lines.end(), awaited), run.lines.end());
  // The line went out before the three seconds of waiting, so it must show
  // well before the program's end.
  ASSERT_TRUE(seenAfter.has_value());
  EXPECT_LT(*seenAfter, run.result.seconds - 1.5)
      << "seen after " << *seenAfter << " s of " << run.result.seconds << " s";
}

TEST(DetailLive, ThreeOrdersFromTheBundledConfiguration) {
  TempDir dir;
  LiveSetup setup;
  setup.config = BundledConfig;
  LiveRun run = RunLive(dir, setup);
  ASSERT_EQ(run.result.exitCode, 0) << run.result.out << run.result.err;
  EXPECT_EQ(run.result.out.find("[ERRX]"), std::string::npos) << run.result.out;

  // One request per order, each with all of the order's lines: the date and
  // place of sale of the order, the goods by the menu's GUIDs transformed
  // with the menu group's GUID, modifiers with the goods they belong to.
  const std::string prefix =
      std::string("{\"username\": \"plugin\", \"password\": \"") + kMerkoPassword +
      R"(", "procname": "ReplODocsPrepare", "Input": [{"head": "108", "original": ["6"], )"
      R"("values": [[4]]}, {"head": "222", "original": ["221\\31", "210\\4", "221\\226\\4", )"
      R"("9", "55", "210#1\\4"], "values": )";
  const std::vector<std::string> expectedRequests = {
      // Стол 5: borscht with sour cream (the modifier without weight is
      // gone), dumplings with sour cream, three fruit drinks.
      prefix +
          R"([["2024-03-15", "2024-03-15", "2024-03-15", "2024-03-15", "2024-03-15"], )"
          R"(["{7E3642E9-877A-0F50-3CD8-FAB117CF8CF2}", "{6A263BB0-0A49-0D36-3BC5-9D737CDA6D0F}", )"
          R"("{91907E14-4BB2-0083-1C41-330E96E65243}", "{6A263BB0-0A49-0D36-3BC5-9D737CDA6D0F}", )"
          R"("{AF3BD194-90B4-0E9C-379A-3F420C5C0E23}"], )"
          R"(["{755D5902-8230-4FEC-8855-4E56315A01D4}", "{755D5902-8230-4FEC-8855-4E56315A01D4}", )"
          R"("{755D5902-8230-4FEC-8855-4E56315A01D4}", "{755D5902-8230-4FEC-8855-4E56315A01D4}", )"
          R"("{755D5902-8230-4FEC-8855-4E56315A01D4}"], [2000, 2000, 1000, 1000, 3000], )"
          R"([0, 0, 0, 0, 0], [null, "{7E3642E9-877A-0F50-3CD8-FAB117CF8CF2}", null, )"
          R"("{91907E14-4BB2-0083-1C41-330E96E65243}", null]]}]})",
      // Доставка №17: the combo's components with their modifiers (the lemon
      // without weight is gone); the cutlet of quantity 0 is not sent.
      prefix +
          R"([["2024-03-15", "2024-03-15", "2024-03-15", "2024-03-15", "2024-03-15"], )"
          R"(["{5218E697-75E2-0372-1C1A-842AFB28F22B}", "{B7F581C8-FA06-0245-25E1-BABC58FF9DE4}", )"
          R"("{D7BB2BE7-0C8C-0BBE-3D05-A294A6172634}", "{5A5F0B51-871A-059C-3A2A-A8B0F4A3362E}", )"
          R"("{B35F7D9D-6D79-088C-3D3A-3E8F02FDAC79}"], )"
          R"(["{FEE7A4BE-995A-46EE-B25B-9EDDEF84DB84}", "{FEE7A4BE-995A-46EE-B25B-9EDDEF84DB84}", )"
          R"("{FEE7A4BE-995A-46EE-B25B-9EDDEF84DB84}", "{FEE7A4BE-995A-46EE-B25B-9EDDEF84DB84}", )"
          R"("{FEE7A4BE-995A-46EE-B25B-9EDDEF84DB84}"], [1000, 1000, 1000, 1000, 2000], )"
          R"([0, 0, 0, 0, 0], [null, "{5218E697-75E2-0372-1C1A-842AFB28F22B}", null, null, )"
          R"("{5A5F0B51-871A-059C-3A2A-A8B0F4A3362E}"]]}]})",
      // Самовывоз 42: two sessions, the date of the last one.
      prefix +
          R"([["2024-03-15", "2024-03-15"], ["{91907E14-4BB2-0083-1C41-330E96E65243}", )"
          R"("{5A5F0B51-871A-059C-3A2A-A8B0F4A3362E}"], ["{CECDD24A-03DD-419A-9851-CE9B1D4D7495}", )"
          R"("{CECDD24A-03DD-419A-9851-CE9B1D4D7495}"], [1500, 1000], [0, 0], [null, null]]}]})",
  };
  ASSERT_EQ(run.merkoRequests.size(), 4u);
  EXPECT_NE(run.merkoRequests[0].body.find("\"procname\": \"GGroups\""), std::string::npos);
  for (size_t i = 0; i < expectedRequests.size(); ++i) {
    EXPECT_EQ(run.merkoRequests[i + 1].body, platform::CodePage().ToAnsi(expectedRequests[i]))
        << "order " << i + 1;
  }

  EXPECT_TRUE(MatchesGolden(LinesFrom(run, "[LOGX] Log version: 1"), "detail-live-console.txt",
                            {{"MERKO5_PORT", std::to_string(run.merkoPort)}}));

  // Every ingredient line is a row, error lines included. The sour cream
  // modifier's error lines are left out: the borscht already has a line of
  // that goods. The beef of two dishes stays on two lines.
  const std::vector<ExpectedRow> rows = {
      {&kTable5Row, "1", "0", "Свёкла", "0.16", "г", "0"},
      {&kTable5Row, "2", "1", "Говядина", "0.14", "г", "0"},
      {&kTable5Row, "3", "2", "Сметана 20%", "0.03", "г", "0"},
      {&kTable5Row, "4", "3", "Мука высшего сорта", "0.1", "г", "0"},
      {&kTable5Row, "5", "4", "Свинина", "0.09", "г", "0"},
      {&kTable5Row, "6", "5", "Говядина", "0.06", "г", "0"},
      {&kTable5Row, "7", "6", "Клюква", "0.15", "г", "0"},
      {&kTable5Row, "8", "7", "Сахар-песок", "0.06", "г", "0"},
      {&kDeliveryRow, "1", "0", "Колбаса копчёная", "0.04", "г", "0"},
      {&kDeliveryRow, "2", "1", "Огурцы солёные", "0.03", "г", "0"},
      {&kDeliveryRow, "3", "2", "Укроп", "0.005", "г", "0"},
      {&kDeliveryRow, "4", "3", "Чай чёрный листовой", "0.003", "г", "0"},
      {&kDeliveryRow, "5", "4", "Вода фильтрованная", "0.2", "мл", "0"},
      {&kDeliveryRow, "6", "5", "Сахар-песок", "0.01", "г", "0"},
      {&kDeliveryRow, "7", "6",
       "Котлета по-киевски - ошибка: Подразделение-исполнитель не определено", "0", "", "1092"},
      {&kTakeAwayRow, "1", "0", "Мука высшего сорта", "0.15", "г", "0"},
      {&kTakeAwayRow, "2", "1", "Свинина", "0.135", "г", "0"},
      {&kTakeAwayRow, "3", "2", "Говядина", "0.09", "г", "0"},
      {&kTakeAwayRow, "4", "3", "Чай чёрный листовой", "0.003", "г", "0"},
      {&kTakeAwayRow, "5", "4", "Вода фильтрованная", "0.2", "мл", "0"},
  };
  EXPECT_EQ(ReadFile(dir.File("detail-live.xml")), CubeFile(rows));
}

// The bytes of the characters that XML 1.0 cannot hold, raw in text.
std::vector<std::string> ForbiddenCharactersIn(const std::string& text) {
  std::vector<std::string> found;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') ||
        text.compare(i, 3, "\xEF\xBF\xBE") == 0 || text.compare(i, 3, "\xEF\xBF\xBF") == 0) {
      found.push_back(text.substr(i, 12));
    }
  }
  return found;
}

TEST(DetailLive, ControlCharactersFromTheServersBecomeQuestionMarks) {
  TempDir dir;
  LiveSetup setup;
  // An order name and a dish name from the point-of-sale server, an
  // ingredient name from the inventory server, and an order GUID of the run
  // parameters, each with characters that XML cannot hold.
  const std::string badGuid = "{00000000-0000-0000-0000-00000000000&#x1;}";
  setup.orders = std::vector<std::string>{kTable5, badGuid};
  setup.posVars = {"DETAIL_LOG_LEVEL=2"};  // the plugin log takes every line
  setup.editFixture = [](const std::string& fixture) {
    EditFile(fixture + "/orders/order-001.xml", "orderName=\"Стол 5\"",
             "orderName=\"Стол&#x1;5&#x1B;[2J&#xFFFE;\"");
    EditFile(fixture + "/orders/order-001.xml", "name=\"Борщ\"", "name=\"Борщ&#x7;\"");
  };
  const std::string merko = dir.File("merko5");
  std::filesystem::copy(MerkoFixtureDir(), merko);
  EditFile(merko + "/goods-menu.tsv", "\tСвёкла\t", "\tСвёкла\x01\x1B[31m\t");
  setup.merkoArgs = {"--fixture", merko};
  LiveRun run = RunLive(dir, setup);
  ASSERT_EQ(run.result.exitCode, 0) << run.result.out;
  EXPECT_EQ(run.result.out.find("[ERRX]"), std::string::npos) << run.result.out;

  // The data file holds "?" in their place and nothing an XML reader refuses.
  const std::string cube = ReadFile(run.cubePath);
  EXPECT_EQ(ForbiddenCharactersIn(cube), std::vector<std::string>{});
  EXPECT_EQ(std::regex_search(cube, std::regex("&#0*([0-8]|1[1-9]|2[0-9]|3[01]);")), false);
  EXPECT_EQ(Column(cube, "OrderName"), std::vector<std::string>(8, "Стол?5?[2J?"));
  EXPECT_EQ(Column(cube, "DetailName").at(0), "Свёкла??[31m");

  // So do the console, the log file and the plugin log.
  for (const std::string line :
       {"[LOGX] Order[1], name=Стол?5?[2J?", "[LOGX] Order Name:Стол?5?[2J?, Index:1",
        "[LOGX] id=1, item[0].DetailName = Свёкла??[31m, Qnt = 160, г, "
        "ErrCode = 0 "}) {
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), line), run.lines.end()) << line;
  }
  EXPECT_NE(run.result.out.find("Dish[1], name=Борщ?, GUID-Tovra7"), std::string::npos);
  EXPECT_EQ(ForbiddenCharactersIn(run.result.out), std::vector<std::string>{});
  EXPECT_EQ(ForbiddenCharactersIn(Utf16LEFileToUtf8(ReadFile(dir.File("run.log")))),
            std::vector<std::string>{});
  const std::string pluginLog = ReadFile(dir.File("pluginLog.txt"));
  EXPECT_NE(pluginLog.find(platform::CodePage().ToAnsi("]: Order[1], name=Стол?5?[2J?\r\n")),
            std::string::npos);
  EXPECT_EQ(ForbiddenCharactersIn(pluginLog), std::vector<std::string>{});

  // The request for the orders names the GUID with "?" as well.
  ASSERT_FALSE(run.posRequests.empty());
  bool asked = false;
  for (const auto& r : run.posRequests) {
    if (r.body.find("CMD=\"GetOrder\"") == std::string::npos) continue;
    asked = true;
    EXPECT_NE(r.body.find("guid=\"{00000000-0000-0000-0000-00000000000?}\""), std::string::npos)
        << r.body;
    EXPECT_EQ(ForbiddenCharactersIn(r.body), std::vector<std::string>{});
  }
  EXPECT_TRUE(asked);
}

TEST(DetailLive, FractionalQuantitiesUnderACommaLocale) {
  // The test machine needs the locale; scripts/install-deps.sh generates it.
  try {
    std::locale russian("ru_RU.UTF-8");
  } catch (const std::runtime_error&) {
    FAIL() << "the locale ru_RU.UTF-8 is missing: run scripts/install-deps.sh";
  }
  TempDir dir;
  LiveSetup setup;
  setup.orders = std::vector<std::string>{kTable5};
  setup.env = {{"LC_ALL", "ru_RU.UTF-8"}};
  // The inventory server writes fractional quantities as JSON numbers with a
  // point; the point-of-sale server writes a modifier count with a point.
  const std::string merko = dir.File("merko5");
  std::filesystem::copy(MerkoFixtureDir(), merko);
  EditFile(merko + "/recipes-menu.tsv", "401\t301\t80\n", "401\t301\t80.25\n");
  setup.merkoArgs = {"--fixture", merko};
  setup.editFixture = [](const std::string& fixture) {
    EditFile(fixture + "/orders/order-001.xml", "<Modi count=\"2\"", "<Modi count=\"1.5\"");
  };
  LiveRun run = RunLive(dir, setup);
  ASSERT_EQ(run.result.exitCode, 0) << run.result.out;
  EXPECT_EQ(run.result.out.find("[ERRX]"), std::string::npos) << run.result.out;

  // The modifier's one and a half portions reach the inventory server.
  auto bodies = ProcedureBodies(run, "ReplODocsPrepare");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("[2000, 1500, 1000, 1000, 3000]"), std::string::npos) << bodies[0];
  // 2 portions of 80.25 g: the console writes the number the locale's way,
  // the data file with a point.
  EXPECT_NE(std::find(run.lines.begin(), run.lines.end(),
                      "[LOGX] id=1, item[0].DetailName = Свёкла, Qnt = 160,5, г, ErrCode = 0 "),
            run.lines.end())
      << run.result.out;
  const std::string cube = ReadFile(run.cubePath);
  EXPECT_EQ(Column(cube, "DetailName").at(0), "Свёкла");
  EXPECT_EQ(Column(cube, "DetailQnt"), (std::vector<std::string>{"0.1605", "0.14", "0.03", "0.1",
                                                                 "0.09", "0.06", "0.15", "0.06"}));
}

TEST(DetailLive, RowNumbersStartAgainForEveryOrder) {
  TempDir dir;
  LiveSetup setup;
  const std::string dumplings = "{5D1E0B7A-8C52-4B4F-9E0A-3C7D2B6A1F01}";
  const std::string tea = "{5D1E0B7A-8C52-4B4F-9E0A-3C7D2B6A1F02}";
  setup.orders = std::vector<std::string>{dumplings, tea};
  setup.editFixture = [&](const std::string& fixture) {
    WriteFile(
        fixture + "/orders/order-test-rows.xml",
        "<Orders><Order guid=\"" + dumplings +
            "\" orderName=\"Пельмени\"><OrderCategory id=\"1\"/>"
            "<Session remindTime=\"2024-04-01T10:00:00\"><Dish quantity=\"1000\" "
            "guid=\"{FCFB7C1D-4BB2-4083-9C41-330E96E65246}\" code=\"1003\" name=\"Пельмени\"/>"
            "</Session></Order><Order guid=\"" +
            tea +
            "\" orderName=\"Чай\"><OrderCategory id=\"1\"/>"
            "<Session remindTime=\"2024-04-01T10:05:00\"><Dish quantity=\"1000\" "
            "guid=\"{37340958-871A-459C-BA2A-A8B0F4A3362B}\" code=\"1006\" name=\"Чай чёрный\"/>"
            "</Session></Order></Orders>");
  };
  LiveRun run = RunLive(dir, setup);
  ASSERT_EQ(run.result.exitCode, 0) << run.result.out;
  const std::string cube = ReadFile(run.cubePath);
  EXPECT_EQ(Column(cube, "ID"), (std::vector<std::string>{"1", "2", "3", "1", "2"}));
  EXPECT_EQ(Column(cube, "DetailID"), (std::vector<std::string>{"0", "1", "2", "0", "1"}));
  EXPECT_EQ(Column(cube, "OrderName"),
            (std::vector<std::string>{"Пельмени", "Пельмени", "Пельмени", "Чай", "Чай"}));
  auto tail = LinesFrom(run, "[LOGX] Write Database: ");
  ASSERT_EQ(tail.size(), 10u) << run.result.out;
  EXPECT_EQ(tail[1], "[LOGX] Order Name:Пельмени, Index:1");
  EXPECT_EQ(tail[5], "[LOGX] Order Name:Чай, Index:2");
  EXPECT_EQ(tail[8], "[LOGX] Fill cube data done (5 records)");
}

TEST(DetailLive, ConverterFailureLeavesOnlyThatOrderWithoutRows) {
  TempDir dir;
  LiveSetup setup;
  setup.orders = std::vector<std::string>{kTable5, kDelivery};
  // Only the first decomposition answer lacks its error table.
  setup.merkoArgs = {"--fault-proc", "ReplODocsPrepare", "--fault-call", "1", "--omit-table",
                     "221#1"};
  LiveRun run = RunLive(dir, setup);
  ASSERT_EQ(run.result.exitCode, 0) << run.result.out;
  EXPECT_EQ(run.result.out.find("[ERRX]"), std::string::npos) << run.result.out;
  auto lines = LinesFrom(run, "[LOGX] HTTP GET: Merko->MerkoReplODocsPrepare");
  ASSERT_EQ(lines.size(), 23u) << run.result.out;
  EXPECT_EQ(lines[1], "[LOGX] Order[1], Name:Стол 5");
  EXPECT_EQ(lines[2], "[LOGX] > ReplODocsPrepare - processing");
  const std::string failure =
      "[LOGX] EMerko5JSONConverter: function TMerko5JSONConverter.JSONToIngredientList, error:: ";
  EXPECT_EQ(lines[3].substr(0, failure.size()), failure);
  const std::vector<std::string> rest = {
      "[LOGX] Order[2], Name:Доставка №17",
      "[LOGX] > ReplODocsPrepare - processing",
      "[LOGX] > ReplODocsPrepare - completed.",
      "[LOGX] > Write ingredients information...",
      "[LOGX] > Write ingredients - completed.",
      "[LOGX] ",
      "[LOGX] Answer ready.",
      "[LOGX] Write Database: ",
      "[LOGX] Order Name:Стол 5, Index:1",
      "[LOGX] Order Name:Доставка №17, Index:2",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 14), rest);
  EXPECT_EQ(lines[22], "[LOGX] Saving data file to \"cube.xml\"");
  const std::string cube = ReadFile(run.cubePath);
  EXPECT_EQ(Column(cube, "OrderGUID"), std::vector<std::string>(7, kDelivery));
  EXPECT_EQ(Column(cube, "ErrCode"),
            (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "1092"}));
  EXPECT_EQ(ProcedureBodies(run, "ReplODocsPrepare").size(), 2u);
}

TEST(DetailLive, OrdersOfOneCategoryShareOneCategoryLookUp) {
  TempDir dir;
  LiveSetup setup;
  setup.config = BundledConfig;
  // The delivery order is moved into the hall, the category of the first order.
  setup.editFixture = [](const std::string& fixture) {
    EditFile(fixture + "/orders/order-002.xml", "<OrderCategory id=\"2\"/>",
             "<OrderCategory id=\"1\"/>");
  };
  LiveRun run = RunLive(dir, setup);
  ASSERT_EQ(run.result.exitCode, 0) << run.result.out;
  EXPECT_EQ(run.result.out.find("[ERRX]"), std::string::npos) << run.result.out;

  std::vector<std::string> categoryRequests;
  for (const auto& r : run.posRequests) {
    if (r.body.find("UNCHANGEABLEORDERTYPES") == std::string::npos) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.body, m, std::regex("RefItemIdent=\"([^\"]*)\""))) << r.body;
    categoryRequests.push_back(m[1]);
  }
  EXPECT_EQ(categoryRequests, (std::vector<std::string>{"1", "3"}));

  // Each order still carries its own category's GUID.
  const std::string hall = "{755D5902-8230-4FEC-8855-4E56315A01D4}";
  const std::string takeAway = "{CECDD24A-03DD-419A-9851-CE9B1D4D7495}";
  auto bodies = ProcedureBodies(run, "ReplODocsPrepare");
  ASSERT_EQ(bodies.size(), 3u);
  for (size_t i = 0; i < bodies.size(); ++i) {
    const std::string& mine = i < 2 ? hall : takeAway;
    const std::string& other = i < 2 ? takeAway : hall;
    EXPECT_NE(bodies[i].find(mine), std::string::npos) << "order " << i + 1;
    EXPECT_EQ(bodies[i].find(other), std::string::npos) << "order " << i + 1;
    EXPECT_EQ(bodies[i].find("{FEE7A4BE-995A-46EE-B25B-9EDDEF84DB84}"), std::string::npos);
  }
  // The console shows no categories: its lines are those of the example.
  EXPECT_TRUE(MatchesGolden(LinesFrom(run, "[LOGX] Log version: 1"), "detail-live-console.txt",
                            {{"MERKO5_PORT", std::to_string(run.merkoPort)}}));
}

TEST(DetailLive, MenuGroupBelowTheTopLevelGivesEmptyGoodsGUIDs) {
  TempDir dir;
  LiveSetup setup;
  setup.posVars = {"MENU_GROUP_RID=6"};  // the kitchen, inside the menu group
  LiveRun run = RunLive(dir, setup);
  ASSERT_EQ(run.result.exitCode, 0) << run.result.out;
  EXPECT_EQ(run.result.out.find("[ERRX]"), std::string::npos) << run.result.out;
  EXPECT_NE(run.result.out.find(
                "[LOGX]  Dish[1], name=Борщ, GUID-Tovra7[{135D40E0-877A-4F50-BCD8-FAB117CF8CF7}], "
                "GUID-Merko[]\n"),
            std::string::npos)
      << run.result.out;
  // The requests carry no goods: every modifier's goods and every goods is null.
  auto bodies = ProcedureBodies(run, "ReplODocsPrepare");
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_NE(bodies[2].find(R"(["2024-03-15", "2024-03-15"], [null, null], )"), std::string::npos)
      << bodies[2];
  EXPECT_NE(bodies[2].find(R"([1500, 1000], [0, 0], [null, null]]}]})"), std::string::npos)
      << bodies[2];
  // The server knows none of them; of the error lines of one goods RID (0)
  // only the first of each order stays.
  const std::string cube = ReadFile(run.cubePath);
  EXPECT_EQ(Column(cube, "DetailName"), std::vector<std::string>(3, " - ошибка: Не найден товар"));
  EXPECT_EQ(Column(cube, "ErrCode"), std::vector<std::string>(3, "1006"));
  EXPECT_EQ(Column(cube, "OrderGUID"), (std::vector<std::string>{kTable5, kDelivery, kTakeAway}));
}

// Writes a settings blob into the fixture, served Base64-encoded.
void WriteSettings(const std::string& fixture, const std::string& xml) {
  WriteFile(fixture + "/blobs/detail-settings.xml", xml);
}

// Serves the text of CONFIGRAWXML exactly as given.
void ServeRawBlob(const std::string& fixture, const std::string& text) {
  EditFile(fixture + "/references/LinkedSystemsConfs.xml",
           "<CONFIGRAWXML file=\"blobs/detail-settings.xml\"/>",
           "<CONFIGRAWXML>" + text + "</CONFIGRAWXML>");
}

const std::string kNoRIDGroup =
    "<xmlConfig><IngredientConfig><LogLevel>1</LogLevel>"
    "<LinkConfig>{C4CC4C43-CF74-47AB-8B14-9CE8580D93F8}</LinkConfig>"
    "</IngredientConfig></xmlConfig>";
const std::string kInactiveLink =
    "<xmlConfig><IngredientConfig><RIDGroupMenuMerko>5</RIDGroupMenuMerko>"
    "<LinkConfig>{F235903E-F9CA-4272-BE34-EE18FA182568}</LinkConfig>"
    "</IngredientConfig></xmlConfig>";
const std::string kNoLinkConfig =
    "<xmlConfig><IngredientConfig><RIDGroupMenuMerko>5</RIDGroupMenuMerko>"
    "<LogLevel>1</LogLevel></IngredientConfig></xmlConfig>";

TEST(DetailLive, FailuresEndTheRunWithoutADataFile) {
  const std::string noItems = "There are no items to write to the database (ItemList is null)";
  const std::string noWarehouse =
      "Это блюдо не может быть разбито на ингредиенты. Возможно не указан склад списания у блюда "
      "в Merko";
  const std::string emptyList = "Список заказов пуст. Добавьте 1 или несколько заказов";
  const std::string orderStep =
      "TTovraPluginMerkoDetail.GetDishListFromOrderbyXML (GetOrderList), ";
  const std::string settingsStep = "TTovraPluginMerkoDetail.ReadConfigParameters, ";
  const std::string notBase64 = "bm90IFhNTA==*";
  const std::string notXML = "0J3QsNGB0YLRgNC+0LnQutC4LCDQvdC1IFhNTA==";  // "Настройки, не XML"
  struct Case {
    std::string name;
    LiveSetup setup;
    std::string user;     // the [ERRX] line
    std::string message;  // the LOG ERROR line
    bool exact = true;    // otherwise the message only begins so
    std::function<void(const LiveRun&)> check;
  };
  std::vector<Case> cases;
  auto add = [&cases](std::string name, LiveSetup setup, std::string user, std::string message,
                      bool exact = true) -> Case& {
    cases.push_back(
        {std::move(name), std::move(setup), std::move(user), std::move(message), exact, nullptr});
    return cases.back();
  };
  {
    Case& c = add("no run parameters", {}, emptyList, orderStep + "Order list is empty.");
    c.setup.orders.reset();
  }
  {
    Case& c = add("blank order GUIDs only", {}, emptyList, orderStep + "Order list is empty.");
    c.setup.orders = std::vector<std::string>{" ", ""};
  }
  {
    Case& c = add("an order the server does not know", {}, kOrdersAnswered,
                  orderStep + "cmd: GetOrder, ref: , error: Order " + kUnknown + " not found");
    c.setup.orders = std::vector<std::string>{kUnknown};
  }
  {
    Case& c = add("no order found", {}, noWarehouse + " " + kOrdersAnswered, noItems);
    c.setup.orders = std::vector<std::string>{kUnknown, kUnknown2};
    c.check = [](const LiveRun& run) {
      auto tail = LinesFrom(run, "[LOGX] HTTP GET: Merko->MerkoReplODocsPrepare");
      EXPECT_EQ(tail.size(), 5u) << run.result.out;
      EXPECT_EQ(tail.at(2), "[LOGX] Answer ready.");
      EXPECT_TRUE(ProcedureBodies(run, "ReplODocsPrepare").empty());
    };
  }
  {
    Case& c =
        add("settings blob that is not Base64", {}, kSettingsUnreadable + " " + kBlobUnreadable,
            settingsStep + "Error convert Base64ToBin, text: " + notBase64);
    c.setup.editFixture = [&](const std::string& f) { ServeRawBlob(f, notBase64); };
  }
  {
    Case& c = add("settings blob that is not XML", {}, kSettingsUnreadable + " " + kBlobUnreadable,
                  settingsStep + "Error convert Base64ToBin, text: " + notXML);
    c.setup.editFixture = [&](const std::string& f) { ServeRawBlob(f, notXML); };
  }
  {
    Case& c =
        add("settings without RIDGroupMenuMerko", {}, kSettingsUnreadable,
            settingsStep +
                "CheckNodeDir [xmlConfig][IngredientConfig][RIDGroupMenuMerko] not found, stack: " +
                kNoRIDGroup);
    c.setup.editFixture = [&](const std::string& f) { WriteSettings(f, kNoRIDGroup); };
  }
  {
    Case& c = add("settings without LinkConfig", {}, kSettingsUnreadable,
                  settingsStep +
                      "CheckNodeDir [xmlConfig][IngredientConfig][LinkConfig] not found, stack: " +
                      kNoLinkConfig);
    c.setup.editFixture = [&](const std::string& f) { WriteSettings(f, kNoLinkConfig); };
    c.check = [](const LiveRun& run) {
      for (const auto& r : run.posRequests) {
        EXPECT_EQ(r.body.find("MERKOCONFIGS"), std::string::npos) << r.body;
      }
      EXPECT_TRUE(run.merkoRequests.empty());
    };
  }
  {
    // The connection reader ends the run itself, with its own message.
    Case& c = add("settings naming an inactive inventory connection", {}, "",
                  "TPluginFunc.ReadMerkoConfig, CheckNodeDir "
                  "[Tovra7QueryResult][Tovra7Reference][Items][Item] not found, stack: ",
                  false);
    c.setup.editFixture = [&](const std::string& f) { WriteSettings(f, kInactiveLink); };
    c.check = [](const LiveRun& run) {
      EXPECT_EQ(run.lines.at(run.lines.size() - 2).rfind("[ERRX] TPluginFunc.ReadMerkoConfig, ", 0),
                0u);
      EXPECT_TRUE(run.merkoRequests.empty());
    };
  }
  {
    Case& c = add("LogLevel that is not a number", {}, kSettingsUnreadable,
                  settingsStep + "'two' is not a valid integer value");
    c.setup.posVars = {"DETAIL_LOG_LEVEL=two"};
  }
  {
    // Passes out of the plugin to the program's catch-all; the orders were
    // read, so no user text explains it.
    Case& c = add("RIDGroupMenuMerko that is not a number", {},
                  "EConvertError: 'Кухня' is not a valid integer value",
                  "EConvertError: 'Кухня' is not a valid integer value");
    c.setup.posVars = {"MENU_GROUP_RID=Кухня"};
    c.check = [](const LiveRun& run) {
      EXPECT_EQ(run.merkoRequests.size(), 1u);  // the goods groups only
    };
  }
  {
    Case& c = add("goods groups without their table", {}, "",
                  "function TMerko5JSONConverter.JSONToGroupList, error:: ", false);
    c.setup.merkoArgs = {"--fault-proc", "GGroups", "--omit-table", "209"};
    c.check = [](const LiveRun& run) {
      EXPECT_EQ(run.lines.at(run.lines.size() - 2)
                    .rfind("[ERRX] function TMerko5JSONConverter.JSONToGroupList, error:: ", 0),
                0u);
    };
  }
  {
    // Passes out of the plugin to the program's catch-all.
    Case& c =
        add("goods groups refused by the server", {}, kMerkoReportsError,
            "EMerko5WebAPI: {\"errorCode\": 12, \"errMessage\": \"Неверно задан курс валюты\", ",
            false);
    c.setup.merkoArgs = {"--fault-proc", "GGroups", "--error-code", "12"};
  }
  {
    Case& c =
        add("inventory server failing for the second order", {},
            kDecompositionFailed + " " + kMerkoReportsError,
            "ReplODocsPrepare, {\"errorCode\": 12, \"errMessage\": \"Неверно задан курс валюты\", ",
            false);
    c.setup.merkoArgs = {
        "--fault-proc", "ReplODocsPrepare", "--fault-call", "2", "--error-code", "12"};
    c.check = [](const LiveRun& run) {
      auto tail = LinesFrom(run, "[LOGX] Order[2], Name:Доставка №17");
      ASSERT_EQ(tail.size(), 4u) << run.result.out;
      EXPECT_EQ(tail[1], "[LOGX] > ReplODocsPrepare - processing");
      EXPECT_NE(run.result.out.find("[LOGX] > Write ingredients - completed."), std::string::npos);
      EXPECT_EQ(run.result.out.find("Order[3], Name:"), std::string::npos);
      // The third order's request, ready ahead, never went out.
      EXPECT_EQ(ProcedureBodies(run, "ReplODocsPrepare").size(), 2u);
    };
  }
  {
    // The texts name the server's address; the check below has its port.
    Case& c =
        add("inventory server failing for every order", {}, "",
            "ReplODocsPrepare, > idHttpClient = HTTP/1.1 500 Internal Server Error Host: ", false);
    c.setup.merkoArgs = {"--fault-proc", "ReplODocsPrepare", "--status", "500"};
    c.check = [](const LiveRun& run) {
      const std::string url =
          "http://127.0.0.1:" + std::to_string(run.merkoPort) + "/api/merko5exec";
      EXPECT_EQ(run.lines.at(run.lines.size() - 2),
                "[ERRX] " + kDecompositionFailed + " Нет связи с сервером Merko " + url);
      // The line break of the message is a blank on the console.
      EXPECT_EQ(run.lines.back(),
                "[LOGX] LOG ERROR: ReplODocsPrepare, > idHttpClient = HTTP/1.1 500 Internal "
                "Server Error Host: " +
                    url);
      EXPECT_EQ(ProcedureBodies(run, "ReplODocsPrepare").size(), 1u);
    };
  }
  {
    const std::string badDate = "{5D1E0B7A-8C52-4B4F-9E0A-3C7D2B6A1F03}";
    Case& c = add("an order whose remind time is not a date", {}, kDecompositionFailed,
                  "ReplODocsPrepare, '2024-13-01T10:00:00' is not a valid date and time");
    c.setup.orders = std::vector<std::string>{kTable5, badDate, kTakeAway};
    c.setup.editFixture = [badDate](const std::string& fixture) {
      WriteFile(fixture + "/orders/order-test-date.xml",
                "<Orders><Order guid=\"" + badDate +
                    "\" orderName=\"Стол 13\"><OrderCategory id=\"1\"/>"
                    "<Session remindTime=\"2024-13-01T10:00:00\"><Dish quantity=\"1000\" "
                    "guid=\"{37340958-871A-459C-BA2A-A8B0F4A3362B}\" code=\"1006\" "
                    "name=\"Чай чёрный\"/></Session></Order></Orders>");
    };
    c.check = [](const LiveRun& run) {
      // The first order was decomposed, the failing one was never sent.
      EXPECT_EQ(ProcedureBodies(run, "ReplODocsPrepare").size(), 1u);
      EXPECT_EQ(run.result.out.find("Order[2], Name:"), std::string::npos);
    };
  }

  {
    // Passes out of the plugin to the program's catch-all. The orders were
    // read, so the report shows the failure itself, not a missing order.
    Case& c = add("menu request fails", {}, "",
                  "Exception: THTTPExplorer.Query, url: http://127.0.0.1:", false);
    c.setup.posArgs = {"--fault", "status:500", "--fault-on", "MenuItems"};
    c.check = [](const LiveRun& run) {
      EXPECT_EQ(
          run.lines.at(run.lines.size() - 2).rfind("[ERRX] Exception: THTTPExplorer.Query", 0), 0u);
      EXPECT_NE(run.lines.back().find("error: HTTP/1.1 500 Internal Server Error"),
                std::string::npos);
    };
  }
  {
    Case& c = add("data file that cannot be written", {},
                  "TPluginFunc.saveCubeDataBase, aFileOut = \"missing/cube.xml\"",
                  "TPluginFunc.saveCubeDataBase, aFileOut = \"missing/cube.xml\"");
    c.setup.config = [](int port) {
      std::string text = LiveConfig(port, std::vector<std::string>{kTable5});
      text.replace(text.find("<dataFile>cube.xml"), 18, "<dataFile>missing/cube.xml");
      return text;
    };
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LiveRun run = RunLive(dir, c.setup);
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    ASSERT_GE(run.lines.size(), 2u) << run.result.out;
    const std::string& user = run.lines[run.lines.size() - 2];
    const std::string& log = run.lines.back();
    if (!c.user.empty()) {
      EXPECT_EQ(user, "[ERRX] " + c.user) << run.result.out;
    }
    const std::string logLine = "[LOGX] LOG ERROR: " + c.message;
    if (c.exact) {
      EXPECT_EQ(log, logLine) << run.result.out;
    } else {
      EXPECT_EQ(log.substr(0, logLine.size()), logLine) << run.result.out;
    }
    EXPECT_FALSE(FileExists(run.cubePath));
    if (c.check) c.check(run);
  }
}

TEST(DetailLive, LogLevelOfTheSettingsDecidesWhatReachesThePluginLog) {
  struct Case {
    std::string value;
    bool progress;
  };
  // The configuration file says 1: errors only.
  const std::vector<Case> cases = {{"2", true}, {"", false}, {"  ", false}, {"0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.value + "'");
    TempDir dir;
    LiveSetup setup;
    setup.orders.reset();  // the run ends at the empty order list
    setup.posVars = {"DETAIL_LOG_LEVEL=" + c.value};
    LiveRun run = RunLive(dir, setup);
    ASSERT_EQ(run.lines.back(),
              "[LOGX] LOG ERROR: TTovraPluginMerkoDetail.GetDishListFromOrderbyXML "
              "(GetOrderList), Order list is empty.");
    const std::string log =
        FileExists(dir.File("pluginLog.txt")) ? ReadFile(dir.File("pluginLog.txt")) : "";
    EXPECT_EQ(log.find("]: TTovraPluginMerkoDetail.Run:\r\n") != std::string::npos, c.progress)
        << log;
    EXPECT_EQ(log.find("]: ERROR: ") != std::string::npos, c.value != "0") << log;
  }
}

}  // namespace
