// The inventory web API client against the sandbox inventory server, over
// real HTTP on 127.0.0.1.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "closedPort.h"
#include "frame/pluginException.h"
#include "inventory/dlMerko5WebAPI.h"
#include "inventory/dlMerko5WebAPIJSONToClass.h"
#include "platform/codePage.h"
#include "platform/locale.h"
#include "processState.h"
#include "testSupport.h"

namespace {

using testing_support::BackgroundServer;
using testing_support::TempDir;

// Account used by every client below; the Cyrillic letters make each request go through the code
// page conversion, and AnswerEnvelopeFaults shows the sandbox rejects another password.
const char* kUser = "plugin";
const char* kPassword = "Пароль-5";
// The same path is quoted in the long user error text that AnswerEnvelopeFaults expects, so the
// two must change together.
const char* kLogFile = ".\\pluginLog.txt";
// Call sets this as the user error before each exchange, so a test can tell whether a failure
// replaced it, put text in front of it, or left it alone.
const char* kEarlier = "earlier text";

// Builds a fixture GUID from a table number and a row number, both zero-padded; for example
// Guid(210, 201) gives "{6D6B0210-0000-4000-8000-000000000201}", the value the first test expects
// on the wire.
std::string Guid(int table, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{6D6B%04d-0000-4000-8000-%012d}", table, n);
  return buf;
}

// Puts the --fixture switch with the example restaurant data ahead of any extra switches. The
// returned server's port() is what Address turns into the client's target.
std::unique_ptr<BackgroundServer> StartSandbox(std::vector<std::string> args = {}) {
  args.insert(args.begin(),
              {"--fixture", testing_support::SourceDir() + "/examples/restaurant/merko5"});
  return std::make_unique<BackgroundServer>(testing_support::BinaryDir() + "/merko5_sandbox", args);
}

std::string Address(const BackgroundServer& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

// Returns default-constructed settings, so every test runs with the same locale settings instead
// of those of the machine.
class PointLocale : public platform::ILocale {
 public:
  platform::LocaleSettings Settings() const override { return {}; }
};

class InventorySandbox : public testing_support::ProcessStateTest {
 protected:
  // The base SetUp runs before the locale is replaced for the duration of the test.
  void SetUp() override {
    ProcessStateTest::SetUp();
    platform::SetLocaleForTesting(std::make_unique<PointLocale>());
  }
};

// Each request must reach the server as the code page form of the JSON text, while LastJSONQuery
// keeps the unconverted text.
TEST_F(InventorySandbox, RequestsArriveByteForByteInTheCodePage) {
  TempDir dir;
  std::string record = dir.File("body.bin");
  // A password with a quote and a backslash reaches the server intact.
  auto server = StartSandbox({"--record", record, "--password", "Пароль \"5\" \\"});
  // In C++ escapes this password is Пароль "5" \, and in the JSON it must appear as "Пароль \"5\"
  // \\".
  TMerko5WebAPI api(Address(*server), kUser, "Пароль \"5\" \\", kLogFile);
  // Prefix shared by every expected request; each case appends its procname and, where the
  // procedure takes one, an Input table.
  const std::string account =
      R"({"username": "plugin", "password": "Пароль \"5\" \\", "procname": )";
  struct Case {
    std::function<std::string()> call;
    std::string request;
  };
  // JSONServerInfo sends an empty procname; MUnits(-1) and Goods("") send null as their single
  // value, and an empty cost list sends empty original and values arrays.
  const Case cases[] = {
      {[&] { return api.JSONGGroups(); }, account + R"("GGroups"})"},
      {[&] { return api.JSONServerInfo(); }, account + R"(""})"},
      {[&] { return api.JSONMUnits(-1); },
       account + R"("MUnits", "Input": [{"head": "205", "original": ["1"], "values": [[null]]}]})"},
      {[&] { return api.JSONGoods(""); },
       account + R"("Goods", "Input": [{"head": "209", "original": ["1"], "values": [[null]]}]})"},
      {[&] { return api.JSONGoodsPCostEx({}); },
       account +
           R"("GoodsPCostExList", "Input": [{"head": "210", "original": [], "values": []}]})"},
      {[&] {
         // The empty fourth field goes out as null, and the quantity 2700.9 is sent as 2700 with
         // its fraction dropped.
         return api.JSONReploDocsPrepare(
             {{"2024-05-01", Guid(210, 201), Guid(226, 1), "", 2700.9f}});
       },
       account + R"("ReplODocsPrepare", "Input": [{"head": "108", "original": ["6"], )"
                 R"("values": [[4]]}, {"head": "222", "original": ["221\\31", "210\\4", )"
                 R"("221\\226\\4", "9", "55", "210#1\\4"], "values": [["2024-05-01"], )"
                 R"(["{6D6B0210-0000-4000-8000-000000000201}"], )"
                 R"(["{6D6B0226-0000-4000-8000-000000000001}"], [2700], [0], [null]]}]})"},
  };
  // The record file holds only the latest body, so reading it after each call sees that call's
  // request alone.
  for (const auto& c : cases) {
    std::string answer = c.call();
    EXPECT_EQ(testing_support::ReadFile(record), platform::CodePage().ToAnsi(c.request));
    EXPECT_EQ(LastJSONQuery(), c.request);
    // rfind with position 0 is a starts-with test: the answer must open with a zero error code and
    // an empty message.
    EXPECT_EQ(answer.rfind("{\"errorCode\": 0, \"errMessage\": \"\", ", 0), 0u) << answer;
  }
  // None of the successful calls above may leave a user error behind.
  EXPECT_EQ(ExceptionInfo().GetUserError(), "");

  // An empty list sends nothing at all.
  testing_support::WriteFile(record, "untouched");
  // An empty GUID list returns "" without any exchange, so the placeholder written into the record
  // stays.
  EXPECT_EQ(api.JSONReplGoodsGUID({}), "");
  EXPECT_EQ(testing_support::ReadFile(record), "untouched");
}

// A group value goes out bare only when it is a valid JSON number, with surrounding spaces kept;
// anything else is quoted.
TEST_F(InventorySandbox, OnlyNumbersStandBareInARequest) {
  TempDir dir;
  const std::string record = dir.File("body.bin");
  auto server = StartSandbox({"--record", record});
  TMerko5WebAPI api(Address(*server), kUser, kPassword, kLogFile);
  struct Case {
    std::string group;  // the goods group the request names
    std::string value;  // as the request holds it
  };
  // "05" has a leading zero, "1e" lacks exponent digits, and "+5" and "0x1F" are outside JSON
  // number syntax, so all of them are quoted.
  const Case cases[] = {
      {"5", "5"},           {" 7 ", " 7 "},     {"-1.5e3", "-1.5e3"},
      {"05", "\"05\""},     {"abc", "\"abc\""}, {"1e", "\"1e\""},
      {"true", "\"true\""}, {"+5", "\"+5\""},   {"0x1F", "\"0x1F\""},
  };
  for (const auto& c : cases) {
    try {
      api.JSONGoods(c.group);
    } catch (const Exception&) {
      // The sandbox refuses a group that is not a whole number; the request is what counts.
    }
    // The recorded bytes are converted back from the code page and parsed, proving the quoted or
    // bare value still leaves valid JSON.
    const std::string body = platform::CodePage().FromAnsi(testing_support::ReadFile(record));
    rapidjson::Document doc;
    std::string error;
    EXPECT_TRUE(ParseMerko5JSON(body, doc, error)) << body << ": " << error;
    EXPECT_NE(body.find(R"("original": ["1"], "values": [[)" + c.value + "]]"), std::string::npos)
        << body;
  }
}

// A body over 1 MiB must go out at once with an exact Content-Length, without an Expect header and
// without a Content-Type.
TEST_F(InventorySandbox, LargeRequestIsSentWithoutWaitingForContinue) {
  TempDir dir;
  auto server =
      StartSandbox({"--record", dir.File("body.bin"), "--record-headers", dir.File("headers.txt")});
  TMerko5WebAPI api(Address(*server), kUser, kPassword, kLogFile);
  // 12000 identical lines for the same bottled water goods.
  TMerko5ReplODocsPrepareList order(
      12000, {"2024-05-01", Guid(210, 203), Guid(226, 1), Guid(210, 202), 1000});
  TMerko5JSONConverter converter(false);
  auto list = converter.JSONToIngredientList(api.JSONReploDocsPrepare(order), 1, -1);
  // Count() reports the last index, so 11999 means 12000 ingredient lines, one per order line.
  EXPECT_EQ(list->Count(), 11999);  // bottled water is written off as itself
  std::string body = testing_support::ReadFile(dir.File("body.bin"));
  // 1u << 20 is 1048576 bytes.
  EXPECT_GT(body.size(), 1u << 20);
  EXPECT_EQ(body, platform::CodePage().ToAnsi(LastJSONQuery()));
  std::string headers = testing_support::ReadFile(dir.File("headers.txt"));
  EXPECT_EQ(headers.find("Expect"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("Content-Type"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Content-Length: " + std::to_string(body.size())), std::string::npos)
      << headers;
}

// Every list converter is fed by its own procedure against the unchanged fixture.
TEST_F(InventorySandbox, ListsFromTheServersAnswers) {
  auto server = StartSandbox();
  TMerko5WebAPI api(Address(*server), kUser, kPassword, kLogFile);
  TMerko5JSONConverter converter(false);

  auto groups = converter.JSONToGroupList(api.JSONGGroups());
  // Count() is the last index, so 6 means seven groups.
  ASSERT_EQ(groups->Count(), 6);
  TMerko5Group_struct root = groups->GetRootObject();
  EXPECT_EQ(root.ToString(),
            "RID: 1, Name: Товары, GUID: " + Guid(209, 1) + ", RID_Parent: 0, GUID_Parent: ");
  std::vector<std::string> underRoot;
  // The loop runs from LowNum up to Count inclusive, following the last-index convention.
  for (int i = groups->LowNum(); i <= groups->Count(); ++i) {
    if (groups->Item[i].RID_Parent == root.RID) underRoot.push_back(groups->Item[i].Name);
  }
  EXPECT_EQ(underRoot, (std::vector<std::string>{"Продукты", "Полуфабрикаты", "Меню ресторана"}));
  EXPECT_EQ(groups->GetItemByGUID(Guid(209, 6)).Name_Parent, "Меню ресторана");

  // 18 goods in goods.tsv and 26 in goods-menu.tsv, 10 of them in the kitchen.
  auto allGoods = converter.JSONToGoodsList(api.JSONGoods(""));
  // 43 as a last index means 44 goods, the 18 plus 26 of the comment above.
  EXPECT_EQ(allGoods->Count(), 43);
  // Group "6" narrows the answer to the kitchen goods; 9 as a last index means ten goods.
  auto kitchen = converter.JSONToGoodsList(api.JSONGoods("6"));
  ASSERT_EQ(kitchen->Count(), 9);
  // GetElementByRID finds by RID, not by position in the list.
  TMerko5Good_struct pizza = kitchen->GetElementByRID(201);
  EXPECT_EQ(pizza.Name, "Пицца Маргарита");
  EXPECT_EQ(pizza.GUID, Guid(210, 201));
  EXPECT_EQ(pizza.MUnitBase.Name, "шт");
  EXPECT_EQ(pizza.MUnitComplect.RID, 5);

  auto units = converter.JSONToMUnitsList(api.JSONMUnits(-1));
  EXPECT_EQ(units->Count(), 5);
  EXPECT_EQ(units->SearchBase(1).Name, "кг");
  EXPECT_FLOAT_EQ(units->GetItem(2).Coeff, 0.001f);
  EXPECT_EQ(units->GetItem(2).Group.Name, "Масса");
  // Passing 2 instead of -1 narrows the answer to two units.
  EXPECT_EQ(converter.JSONToMUnitsList(api.JSONMUnits(2))->Count(), 1);

  auto departs = converter.JSONToDepartList(api.JSONDeparts());
  EXPECT_EQ(departs->GetItemByName("Бар").ToString(),
            "Name = Бар, GUID = " + Guid(106, 2) + ", RID = 2");

  auto divisions = converter.JSONToDivisionsList(api.JSONDivisions());
  // Count() of 0 means exactly one division, which is at Item[0].
  ASSERT_EQ(divisions->Count(), 0);
  EXPECT_EQ(divisions->Item[0].QushAddr, "kitchen-1");
  EXPECT_EQ(divisions->Item[0].MenuExportRID, 5);
  EXPECT_EQ(divisions->Item[0].MenuExportName, "Меню ресторана");

  auto corrs = converter.JSONToCorrespondentList(api.JSONCorrs());
  EXPECT_EQ(corrs->GetItem(1).Name, "ИП Петров А. В.");
  auto places = converter.JSONToUnitList(api.JSONSUnits());
  EXPECT_EQ(places->Count(), 2);
  EXPECT_EQ(places->GetItem(0).GUID, Guid(226, 1));

  TMerko5GoodCost_struct flour;
  flour.RID = 101;
  flour.Quantity = 3;
  // Only the RID and quantity are filled in; the server supplies everything else in the answer.
  auto costs = converter.JSONToGoodsPCostExList(api.JSONGoodsPCostEx({flour}));
  ASSERT_EQ(costs->Item.size(), 1u);
  EXPECT_EQ(costs->Item[0].GUID, Guid(210, 101));
  // Amounts carry four decimal places, so 45.50 is 455000; Currency81 here equals Count ×
  // Currency80, that is 3 × 455000 = 1365000.
  EXPECT_EQ(costs->Item[0].Currency80, 455000);  // 45.50
  EXPECT_EQ(costs->Item[0].Currency81, 1365000);
  EXPECT_EQ(costs->Item[0].Count, 3);
  EXPECT_EQ(costs->Item[0].Name206, "кг");
  EXPECT_EQ(costs->Item[0].VATRate, 20);
  // This list exposes Item as a vector, so an empty answer shows as empty() and not as a last
  // index of -1.
  EXPECT_TRUE(converter.JSONToGoodsPCostExList(api.JSONGoodsPCostEx({}))->Item.empty());

  // A new GUID given to a goods shows in the goods list afterwards.
  TMerko5ReplGoodsGUID_struct renamed;
  // Goods 101 is in group 2, so the goods list for that group must show the GUID given here.
  renamed.SetData(101, "{00000000-0000-0000-0000-0000000000AA}");
  api.JSONReplGoodsGUID({renamed});
  EXPECT_EQ(converter.JSONToGoodsList(api.JSONGoods("2"))->GetElementByRID(101).GUID,
            "{00000000-0000-0000-0000-0000000000AA}");
}

TEST_F(InventorySandbox, IngredientLinesAndErrorLines) {
  auto server = StartSandbox();
  TMerko5WebAPI api(Address(*server), kUser, kPassword, kLogFile);
  TMerko5JSONConverter converter(false);
  // Quantities are scaled by 1000: 2000 is two portions and 1000 is one.
  auto line = [](int goods, float quantity) {
    return TMerko5ReplODocsPrepare_struct{"2024-05-01", Guid(210, goods), Guid(226, 1), "",
                                          quantity};
  };

  // A pizza (decomposed through two semi-finished goods), the soup without a
  // recipe set, a GUID the server does not know and a salad without a
  // write-off department.
  TMerko5ReplODocsPrepareList order = {line(201, 2000), line(205, 1000), line(999, 1000),
                                       line(206, 1000)};
  // A GUID that matches no goods, which makes the server answer with an error line.
  order[2].GUIDGood = "{unknown}";
  // OrderLink 17 and DishLink -1 are copied into every line, error lines included.
  auto list = converter.JSONToIngredientList(api.JSONReploDocsPrepare(order), 17, -1);
  // 9 as a last index means ten lines, one for each entry in expected.
  ASSERT_EQ(list->Count(), 9);
  struct Expected {
    std::int32_t rid;
    std::string name;
    TCurrency quantity;
    std::int32_t errCode;
  };
  // Ingredient lines come in the server's order, with error lines after them in order-line order;
  // Measure_Count has four decimals, so 3000 is 0.3 = 2 × 0.25 × 0.6.
  const Expected expected[] = {
      {101, "Мука пшеничная", 3000, 0},  // two portions: 2 x 0.25 x 0.6
      {107, "Вода питьевая", 1750, 0},
      {108, "Масло оливковое", 100, 0},
      {103, "Томаты", 1440, 0},
      {108, "Масло оливковое", 80, 0},  // the same goods twice, two lines
      {109, "Базилик", 16, 0},
      {102, "Сыр моцарелла", 2400, 0},
      {205, "Суп дня - ошибка: Не найден комплект", 0, 1023},
      {0, "{unknown} - ошибка: Не найден товар", 0, 1006},
      {206, "Салат «Цезарь» - ошибка: Подразделение-исполнитель не определено", 0, 1092},
  };
  for (int i = 0; i <= list->Count(); ++i) {
    const TMerko5Ingredient_struct& item = list->Item[i];
    EXPECT_EQ(item.RID, expected[i].rid) << i;
    EXPECT_EQ(item.Name, expected[i].name) << i;
    EXPECT_EQ(item.Measure_Count, expected[i].quantity) << i;
    EXPECT_EQ(item.ErrCode, expected[i].errCode) << i;
    EXPECT_EQ(item.OrderLink, 17);
    EXPECT_EQ(item.DishLink, -1);
    // Error lines carry no department name, while the rest are written off in the kitchen.
    EXPECT_EQ(item.Department_Name, expected[i].errCode == 0 ? "Кухня" : "") << i;
  }
  EXPECT_EQ(list->Item[0].Measure_Name, "кг");
  EXPECT_EQ(list->Item[0].Group_Name, "Продукты");

  // Only lines the server could not decompose.
  auto errorsOnly =
      converter.JSONToIngredientList(api.JSONReploDocsPrepare({line(205, 1000)}), 3, -1);
  // A list made only of error lines still holds them: a last index of 0 means one line.
  ASSERT_EQ(errorsOnly->Count(), 0);
  EXPECT_EQ(errorsOnly->Item[0].ErrCode, 1023);
  EXPECT_EQ(errorsOnly->Item[0].OrderLink, 3);

  // An order without lines is still sent and gives an empty list.
  EXPECT_EQ(converter.JSONToIngredientList(api.JSONReploDocsPrepare({}), 4, -1)->Count(), -1);
}

// Goods are found by the GUID they have now; of goods that share a GUID (in
// any letter case) the first in file order answers.
TEST_F(InventorySandbox, GoodsAreFoundByTheirCurrentGUID) {
  TempDir dir;
  const std::string fixture = dir.File("merko5");
  // The fixture is copied into a temporary directory so that a goods file can be added without
  // touching the source tree.
  std::filesystem::copy(testing_support::SourceDir() + "/examples/restaurant/merko5", fixture,
                        std::filesystem::copy_options::recursive);
  std::string water = Guid(210, 203);
  std::string waterLower = water;
  // Goods 990 takes water's GUID in lower case, so a match that ignores letter case finds both
  // rows.
  for (char& c : waterLower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  testing_support::WriteFile(fixture + "/goods-zz.tsv",
                             "rid\tguid\tname\tgroup_rid\tunit_rid\tdepartment_rid\n"
                             "990\t" +
                                 waterLower + "\tДвойник\t7\t5\t1\n");
  BackgroundServer server(testing_support::BinaryDir() + "/merko5_sandbox", {"--fixture", fixture});
  TMerko5WebAPI api(Address(server), kUser, kPassword, kLogFile);
  TMerko5JSONConverter converter(false);
  // Asks for a one-line order of the GUID; the RID of its single line, or -1 when the list does
  // not hold exactly one line.
  auto ridOf = [&](const std::string& guid) {
    auto list = converter.JSONToIngredientList(
        api.JSONReploDocsPrepare({{"2024-05-01", guid, Guid(226, 1), "", 1000}}), 1, -1);
    return list->Count() == 0 ? list->Item[0].RID : -1;
  };
  // Both rows match water's GUID, and the answer is 203, the row read first.
  EXPECT_EQ(ridOf(water), 203);

  TMerko5ReplGoodsGUID_struct renamed;
  renamed.SetData(203, "{00000000-0000-0000-0000-0000000000AA}");
  api.JSONReplGoodsGUID({renamed});
  // The GUID was set in upper case and is looked up in lower case.
  EXPECT_EQ(ridOf("{00000000-0000-0000-0000-0000000000aa}"), 203);
  // Once 203 carries a new GUID, the old GUID belongs only to goods 990.
  EXPECT_EQ(ridOf(water), 990);
}

TEST_F(InventorySandbox, IngredientAnswerWithoutTheErrorTableFails) {
  // The sandbox leaves table 221#1 out of its answer, and the converter refuses that answer.
  auto server = StartSandbox({"--omit-table", "221#1"});
  TMerko5WebAPI api(Address(*server), kUser, kPassword, kLogFile);
  std::string answer =
      api.JSONReploDocsPrepare({{"2024-05-01", Guid(210, 202), Guid(226, 1), "", 1000}});
  try {
    TMerko5JSONConverter(false).JSONToIngredientList(answer, 1, -1);
    FAIL() << "no error";
  } catch (const EMerko5JSONConverter& e) {
    // The message ends with the whole answer after "stack pJSONData: \r", so the answer is joined
    // on at run time.
    EXPECT_EQ(e.Message(),
              "function TMerko5JSONConverter.JSONToIngredientList, error:: "
              "TMerko5JSONConverter.InitJSONTable e.msg: Search Table value \"head\", Unknown "
              "index JTableIndex <-1>\rstack pJSONData: \r" +
                  answer);
  }
}

// What a failing exchange leaves behind.
struct Outcome {
  // Filled from ClassName() of the caught exception.
  std::string kind;     // the type name, or "none"
  std::string message;  // the exception's message, or the answer
  std::string userError;
};

// Clears the messages and sets kEarlier as the user error before the call, then reads the user
// error afterwards, so the outcome shows what the exchange did to it. Only exceptions derived from
// Exception are caught.
Outcome Call(const std::function<std::string()>& call) {
  ExceptionInfo().ClearMessages();
  ExceptionInfo().SetUserError(kEarlier);
  try {
    return {"none", call(), ExceptionInfo().GetUserError()};
  } catch (const Exception& e) {
    return {e.ClassName(), e.Message(), ExceptionInfo().GetUserError()};
  }
}

TEST_F(InventorySandbox, AnswerEnvelopeFaults) {
  const std::string longUserText =
      "В результате выполнения запроса к Merko есть признак наличия ошибки. Для просмотра "
      "подробностей в конфигурации плагинов включите логирование (файл лога: .\\pluginLog.txt).";
  const std::string badFormat = "Некорректный формат ответа от Merko.";
  struct Case {
    std::vector<std::string> switches;
    std::string kind;
    std::string messageStart;  // the answer text follows it in the message
    std::string userError;
  };
  // errorCode must be a non-negative integer fitting an int, given as a number or as a string of
  // digits; both envelope members are required; and only conversion failures leave kEarlier in
  // place.
  const Case cases[] = {
      {{}, "none", "", kEarlier},
      {{"--error-code", "12"}, "EMerko5WebAPI", "", longUserText},
      {{"--error-code", "\"0\""}, "none", "", kEarlier},
      {{"--error-code", "\"abc\""},
       "EMerko5WebAPI",
       "dlMerko5WebAPI.HttpQuery: Invalid convert errCode to integer: \r",
       kEarlier},
      {{"--error-code", "-1"},
       "EMerko5WebAPI",
       "dlMerko5WebAPI.HttpQuery: Invalid convert errCode to integer: \r",
       kEarlier},
      {{"--error-code", "99999999999999999999"},
       "EMerko5WebAPI",
       "dlMerko5WebAPI.HttpQuery: Invalid convert errCode to integer: \r",
       kEarlier},
      {{"--error-code", "[0]"},
       "EMerko5WebAPI",
       "dlMerko5WebAPI.HttpQuery: Invalid convert errCode to integer: \r",
       kEarlier},
      {{"--omit-member", "errMessage"},
       "EMerko5WebAPI",
       "dlMerko5WebAPI.HttpQuery: Invalid JObject\r",
       badFormat},
      {{"--omit-member", "errorCode"},
       "EMerko5WebAPI",
       "dlMerko5WebAPI.HttpQuery: Invalid JObject\r",
       badFormat},
      {{"--malformed"}, "EMerko5WebAPI", "dlMerko5WebAPI.HttpQuery: Invalid JObject\r", badFormat},
      {{"--non-object"},
       "ETypeConversionError",
       "dlMerko5WebAPI.HttpQuery: the answer is not a JSON object\r",
       kEarlier},
      // A wrong account and an unknown procedure are errors of the server.
      {{"--password", "other"}, "EMerko5WebAPI", "", longUserText},
  };
  for (const auto& c : cases) {
    // The first switch names the case in failure output, or "plain" when there is none.
    SCOPED_TRACE(c.switches.empty() ? std::string("plain") : c.switches[0]);
    TempDir dir;
    std::vector<std::string> args = c.switches;
    // The record switch goes last so that the first switch stays the case's name.
    args.insert(args.end(), {"--record", dir.File("body.bin")});
    auto server = StartSandbox(args);
    TMerko5WebAPI api(Address(*server), kUser, kPassword, kLogFile);
    Outcome out = Call([&] { return api.JSONGGroups(); });
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.userError, c.userError);
    if (c.kind == "none") {
      EXPECT_EQ(out.message.rfind("{\"errorCode\": ", 0), 0u) << out.message;
    } else {
      // For a failure the message is the prefix followed by the raw answer, so what follows the
      // prefix must start the way the answer does.
      ASSERT_EQ(out.message.rfind(c.messageStart, 0), 0u) << out.message;
      std::string answer = out.message.substr(c.messageStart.size());
      // The --non-object answer is a JSON array of objects, so it starts with "[{".
      EXPECT_EQ(answer.rfind(c.switches[0] == "--non-object" ? "[{" : "{", 0), 0u) << answer;
    }
  }

  auto server = StartSandbox();
  TMerko5WebAPI api(Address(*server), kUser, kPassword, kLogFile);
  // SetUser changes the account for later calls; the server answers it with error code 215.
  api.SetUser("nobody");
  Outcome wrongUser = Call([&] { return api.JSONGGroups(); });
  EXPECT_EQ(wrongUser.kind, "EMerko5WebAPI");
  EXPECT_NE(wrongUser.message.find("\"errorCode\": 215"), std::string::npos) << wrongUser.message;
}

TEST_F(InventorySandbox, TransportFaults) {
  struct Case {
    std::vector<std::string> switches;
    std::string kind;
    std::string reason;  // after "> idHttpClient = "
  };
  // 202 and 204 pass, 3xx is not followed, and 268435456 bytes (2^28, 256 MiB) is the largest
  // answer allowed.
  const Case cases[] = {
      {{"--status", "204"}, "none", ""},
      {{"--status", "202"}, "none", ""},
      {{"--status", "500"}, "EMerko5WebAPI", "HTTP/1.1 500 Internal Server Error"},
      {{"--status", "404"}, "EMerko5WebAPI", "HTTP/1.1 404 Not Found"},
      {{"--status", "302"}, "EMerko5WebAPI", "HTTP/1.1 302 Found"},
      {{"--drop"}, "EMerko5WebAPI", "transfer closed with "},
      // Answers over the size limit, endless or announced as such.
      {{"--endless"}, "EMerko5WebAPI", "the answer is larger than 268435456 bytes"},
      {{"--huge"}, "EMerko5WebAPI", "the answer is larger than 268435456 bytes"},
      {{"--delay-ms", "300"}, "none", "{"},  // waited for, not a failure
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches[0] + " " + (c.switches.size() > 1 ? c.switches[1] : ""));
    auto server = StartSandbox(c.switches);
    TMerko5WebAPI api(Address(*server), kUser, kPassword, kLogFile);
    // The address the client itself targets, which failure messages and user texts quote.
    const std::string url = "http://" + Address(*server) + "/api/merko5exec";
    Outcome out = Call([&] { return api.JSONGGroups(); });
    EXPECT_EQ(out.kind, c.kind);
    if (c.kind == "none") {
      // For a passing call the message is the answer, so a reason is only a prefix to check; the
      // 204 answer has no prefix to check.
      EXPECT_EQ(out.message.substr(0, c.reason.size()), c.reason);
      EXPECT_EQ(out.userError, kEarlier);
    } else {
      const std::string head = "> idHttpClient = " + c.reason;
      EXPECT_EQ(out.message.substr(0, head.size()), head) << out.message;
      // Every transport failure message ends with the target URL after "\rHost: ".
      EXPECT_TRUE(out.message.ends_with("\rHost: " + url)) << out.message;
      // The no-connection text is put before the earlier user error, separated by \r, and does not
      // replace it.
      EXPECT_EQ(out.userError, "Нет связи с сервером Merko " + url + "\r" + kEarlier);
    }
  }
}

TEST_F(InventorySandbox, RefusedConnection) {
  // A port where nothing listens, so the connection is refused.
  const testing_support::ClosedPort closed;
  const std::string address = "127.0.0.1:" + std::to_string(closed.port());
  TMerko5WebAPI api(address, kUser, kPassword, kLogFile);
  const std::string url = "http://" + address + "/api/merko5exec";
  Outcome out = Call([&] { return api.JSONGGroups(); });
  EXPECT_EQ(out.kind, "EMerko5WebAPI");
  EXPECT_EQ(out.message.rfind("> idHttpClient = ", 0), 0u);
  EXPECT_NE(out.message.find("Couldn't connect to server"), std::string::npos) << out.message;
  EXPECT_TRUE(out.message.ends_with("\rHost: " + url)) << out.message;
  EXPECT_EQ(out.userError, "Нет связи с сервером Merko " + url + "\r" + kEarlier);
  // The request text is stored before the exchange is tried, so it is there even though no byte
  // went out.
  EXPECT_EQ(LastJSONQuery(), api.ProcRequest("GGroups"));  // kept though nothing was sent
}

// The goods groups asked ahead: the answer, or the failure with its message
// and user text, is what the exchange alone gives, and the request goes out
// once, when it is started.
TEST_F(InventorySandbox, GoodsGroupsStartedAheadEndAsTheExchangeAlone) {
  // "refused" is not a sandbox switch; it marks the case run with no server at all.
  const std::vector<std::vector<std::string>> cases = {
      {},         {"--error-code", "12"}, {"--status", "500"}, {"--status", "204"},
      {"--drop"}, {"--delay-ms", "300"},  {"refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.empty() ? std::string("plain") : c[0]);
    const bool refused = !c.empty() && c[0] == "refused";
    // Runs one full exchange, with StartGGroups first when ahead is true, and returns the outcome
    // with run-specific details masked so both runs can be compared.
    auto answer = [&](bool ahead) {
      TempDir dir;
      const std::string record = dir.File("requests.txt");
      std::vector<std::string> args = refused ? std::vector<std::string>{} : c;
      // --record-all keeps every request, so counting "GGroups" in the file counts the requests
      // the server received.
      args.insert(args.end(), {"--record-all", record});
      // A refused connection has no server, only a port where nothing listens.
      std::unique_ptr<BackgroundServer> server;
      if (!refused) server = StartSandbox(args);
      // The closed port is taken in every run but used only when there is no server.
      const testing_support::ClosedPort closed;
      const std::string address =
          server ? Address(*server) : "127.0.0.1:" + std::to_string(closed.port());
      auto asked = [&] {
        const std::string requests = testing_support::ReadFile(record);
        size_t count = 0;
        for (size_t at = requests.find("GGroups"); at != std::string::npos;
             at = requests.find("GGroups", at + 1)) {
          ++count;
        }
        return count;
      };
      TMerko5WebAPI api(address, kUser, kPassword, kLogFile);
      if (ahead) {
        api.StartGGroups();
        // The server has the request before the answer is asked for.
        for (int i = 0; server && i < 200 && asked() == 0; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (server) {
          EXPECT_EQ(asked(), 1u);
        }
      }
      // GGroupsAnswer must reuse the started exchange: the count after it stays at one.
      Outcome out = Call([&] { return api.GGroupsAnswer().text; });
      if (server) {
        EXPECT_EQ(asked(), 1u);
      }
      // Each run has a server of its own: its port is left out, and so is
      // the time a refused connection took.
      const std::string port = address.substr(address.find(':') + 1);
      for (std::string* text : {&out.message, &out.userError}) {
        // The search goes on from the replaced spot; "PORT" contains no digits, so it can never
        // match the port again.
        for (size_t at = text->find(port); at != std::string::npos; at = text->find(port, at)) {
          text->replace(at, port.size(), "PORT");
        }
        *text = std::regex_replace(*text, std::regex("after [0-9]+ ms"), "after N ms");
      }
      return out;
    };
    // Each run starts its own server, so the earlier run cannot add to the later one's count.
    const Outcome alone = answer(false);
    const Outcome ahead = answer(true);
    EXPECT_EQ(ahead.kind, alone.kind);
    EXPECT_EQ(ahead.message, alone.message);
    EXPECT_EQ(ahead.userError, alone.userError);
  }
}

// Calls of one client reuse one connection, and a second client opens its own.
TEST_F(InventorySandbox, ConsecutiveCallsShareOneConnection) {
  TempDir dir;
  const std::string record = dir.File("requests.txt");
  auto server = StartSandbox({"--record-all", record});
  // The sandbox records the client's port of each request's connection.
  auto ports = [&] {
    std::vector<std::string> found;
    std::istringstream in(testing_support::ReadFile(record));
    for (std::string line; std::getline(in, line);) {
      // "REMOTE_PORT: " is 13 characters long, so the rest of the line is the port.
      if (line.rfind("REMOTE_PORT: ", 0) == 0) found.push_back(line.substr(13));
    }
    return found;
  };
  TMerko5WebAPI api(Address(*server), kUser, kPassword, kLogFile);
  api.JSONGGroups();
  api.JSONDeparts();
  api.JSONGoods("");
  std::vector<std::string> seen = ports();
  ASSERT_EQ(seen.size(), 3u);
  // The same client port on every request shows that the connection was kept open.
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[2], seen[0]);

  TMerko5WebAPI other(Address(*server), kUser, kPassword, kLogFile);
  other.JSONGGroups();
  seen = ports();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[3], seen[0]);
}

TEST_F(InventorySandbox, FaultsLimitedToOneProcedure) {
  // The error code applies only to ReplODocsPrepare; other procedures answer normally.
  auto server = StartSandbox({"--fault-proc", "ReplODocsPrepare", "--error-code", "1033"});
  TMerko5WebAPI api(Address(*server), kUser, kPassword, kLogFile);
  EXPECT_EQ(Call([&] { return api.JSONGGroups(); }).kind, "none");
  Outcome out = Call([&] { return api.JSONReploDocsPrepare({}); });
  EXPECT_EQ(out.kind, "EMerko5WebAPI");
  // The sandbox's error message for this fault is kept inside the exception message.
  EXPECT_NE(out.message.find("\"errMessage\": \"Заявка не найдена\""), std::string::npos)
      << out.message;
}

TEST_F(InventorySandbox, OddAndLargeAnswers) {
  TempDir dir;
  struct Case {
    std::string body;
    std::string kind;
    std::string convertError;  // what the group conversion says, when the exchange passes
  };
  std::string bigNames;
  // 100000 names of 20 letters each, about 2.4 MB in all.
  for (int i = 0; i < 100000; ++i) bigNames += (i ? ", \"" : "\"") + std::string(20, 'x') + "\"";
  // Deep nesting and an empty body fail the exchange itself. The string "0" with a null errMessage
  // passes the envelope, and tables that are wrong fail only in the converter.
  const Case cases[] = {
      // Deep nesting: refused as not JSON, no crash.
      {R"({"errorCode": 0, "errMessage": "", "x": )" + std::string(200000, '[') +
           std::string(200000, ']') + "}",
       "EMerko5WebAPI", ""},
      {"", "EMerko5WebAPI", ""},
      // A passing envelope whose table is wrong: the converter reports it.
      {R"({"errorCode": 0, "errMessage": "", "merkoTable": [{"head": "209", "original": ["1"], )"
       R"("values": [[1, 2]]}]})",
       "none", "Field UNKNOWN_INDEX <-1> by name <4>"},
      {R"({"errorCode": "0", "errMessage": null, "merkoTable": "209"})", "none",
       "FJTable (merkoTable) is a JSON string or number, not an array"},
      {R"({"errorCode": 0, "errMessage": "", "merkoTable": [{"head": "209", "original": [)" +
           bigNames + R"(], "values": [[]]}]})",
       "none", ""},
  };
  // Each case gets its own answer file and its own server.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    std::string file = dir.File("answer" + std::to_string(i));
    testing_support::WriteFile(file, c.body);
    auto server = StartSandbox({"--answer-file", file});
    TMerko5WebAPI api(Address(*server), kUser, kPassword, kLogFile);
    Outcome out = Call([&] { return api.JSONGGroups(); });
    EXPECT_EQ(out.kind, c.kind) << out.message.substr(0, 200);
    if (c.kind != "none") {
      // Every answer the exchange refuses is reported as an invalid JObject.
      EXPECT_EQ(out.message.rfind("dlMerko5WebAPI.HttpQuery: Invalid JObject\r", 0), 0u);
      continue;
    }
    // An answer that passes the envelope is handed back unchanged, however large.
    EXPECT_EQ(out.message, c.body);  // handed back unchanged
    TMerko5JSONConverter converter(false);
    if (c.convertError.empty()) {
      // The huge names table has an empty values row, so it converts to a list with a last index
      // of -1.
      EXPECT_EQ(converter.JSONToGroupList(out.message)->Count(), -1);
    } else {
      try {
        converter.JSONToGroupList(out.message);
        ADD_FAILURE() << "no error";
      } catch (const EMerko5JSONConverter& e) {
        EXPECT_NE(e.Message().find(c.convertError), std::string::npos) << e.Message();
      }
    }
  }
}

}  // namespace
