// The detail report's order and menu steps over real HTTP against the
// point-of-sale sandbox serving the example restaurant.

#include <gtest/gtest.h>

#include <sstream>

#include "config/pluginHTTPAuth.h"
#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/smplLogs.h"
#include "plugins/pluginMerkoDetailParsers.h"
#include "processState.h"
#include "testSupport.h"

namespace {

using testing_support::BackgroundServer;
using testing_support::BinaryDir;
using testing_support::SourceDir;
using testing_support::TempDir;

// Order GUIDs sent to the sandbox. The test below expects no loaded order for kUnknown, so four
// GUIDs give three orders.
const char* kTable5 = "{1A1F9E06-C929-47F7-B2FD-BA5BC8412621}";
const char* kDelivery = "{CE46C4D1-4D5A-4781-ADAC-662F19CABCD6}";
const char* kTakeAway = "{02325BFE-251D-4C7E-AECE-A2D81A1BD2F1}";
const char* kUnknown = "{00000000-0000-0000-0000-000000000000}";

class OrderStepsSandboxTest : public testing_support::ProcessStateTest {
 protected:
  // The base SetUp runs first. The HTTP client then carries TConnectParam's default user and
  // password on every request of the test.
  void SetUp() override {
    ProcessStateTest::SetUp();
    http.SetAuthData(TConnectParam::GetDefUser(), TConnectParam::GetDefPwd());
  }

  // Runs the sandbox binary on the example restaurant fixture and records each request to
  // requests.txt in dir. Extra switches, such as fault options, are appended after these. url
  // points at the XML interface on the port the server reports, so StartSandbox must run before
  // any steps are built. The caller keeps the returned server while requests are made.
  std::unique_ptr<BackgroundServer> StartSandbox(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--fixture", SourceDir() + "/examples/restaurant/tovra7",
                                     "--record", dir.File("requests.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    auto server = std::make_unique<BackgroundServer>(BinaryDir() + "/tovra7_sandbox", args);
    url = "http://127.0.0.1:" + std::to_string(server->port()) + "/tovra7api/v0/xmlinterface.xml";
    return server;
  }

  // The command lines of every recorded request body, in order.
  std::vector<std::string> RecordedCommands() {
    std::vector<std::string> out;
    std::istringstream in(testing_support::ReadFile(dir.File("requests.txt")));
    std::string line;
    while (std::getline(in, line)) {
      // Drops a trailing carriage return so that lines recorded with CRLF endings still match.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // rfind with position 0 is a starts-with test: only lines opening with <Tovra7CMD or
      // <Tovra7Command are kept, and other body lines are skipped.
      if (line.rfind("<Tovra7CMD", 0) == 0 || line.rfind("<Tovra7Command", 0) == 0) {
        out.push_back(line);
      }
    }
    return out;
  }

  TempDir dir;
  THTTPExplorer http;
  std::string url;
};

// Renders one dish for comparison. A dish named Борщ with quantity 2000 and menu ident 10 in Супы
// gives "dish Борщ 2000 ident 10 Супы". ObjType indexes kinds (0 dish, 1 modi, 2 combo), and the
// quantity is cut to an int.
std::string Describe(const TTovra7Dish& d) {
  static const char* kinds[] = {"dish", "modi", "combo"};
  return std::string(kinds[d.ObjType()]) + " " + d.Name() + " " +
         std::to_string(static_cast<int>(d.Qnt())) + " ident " +
         std::to_string(d.MenuInfo().Ident) + " " + d.MenuInfo().Name;
}

TEST_F(OrderStepsSandboxTest, RestaurantOrdersAreLoadedAndCompleted) {
  auto server = StartSandbox();
  const std::vector<std::string> guids = {kTable5, kDelivery, kUnknown, kTakeAway};

  // Standard output is captured so the GroupMenu log lines the steps write can be checked
  // afterwards.
  testing::internal::CaptureStdout();
  try {
    // The steps run in this order: load the orders for the GUIDs, drop modifiers without weight,
    // fill menu idents, then fill the menu groups. The checks below read the global lists these
    // steps leave.
    TDetailOrderSteps steps(http, url);
    steps.GetDishListFromOrderbyXML(&guids);
    steps.FilterModiWeight();
    steps.FillMenuIdentByObject();
    steps.FillMenuByItemMenuIdent();
  } catch (const THaltForTesting& halt) {
    testing::internal::GetCapturedStdout();
    FAIL() << halt.error;
  }
  auto console = testing_support::ConsoleLines(testing::internal::GetCapturedStdout());

  // Four GUIDs give three orders. Indexes 0 and 2 are the table and take-away orders, and index 1
  // is checked only by its category.
  ASSERT_EQ(GlobalOrderList().Count(), 3);
  const TTovra7Order& table = *GlobalOrderList().Item(0);
  EXPECT_EQ(table.ID(), 1);
  EXPECT_EQ(table.GUID(), kTable5);
  EXPECT_EQ(table.Name(), "Стол 5");
  EXPECT_EQ(table.CategoryGUID(), "{755D5902-8230-4FEC-8855-4E56315A01D4}");
  EXPECT_EQ(table.RemindTime(), "2024-03-15T12:31:05");
  EXPECT_EQ(GlobalOrderList().Item(1)->CategoryGUID(), "{FEE7A4BE-995A-46EE-B25B-9EDDEF84DB84}");
  EXPECT_EQ(GlobalOrderList().Item(2)->GUID(), kTakeAway);
  EXPECT_EQ(GlobalOrderList().Item(2)->RemindTime(), "2024-03-15T18:25:45");

  // One row of Describe strings per order, in list order, so both the order of dishes and the
  // order of orders are compared.
  std::vector<std::vector<std::string>> lines;
  for (const auto& order : GlobalOrderList().Order()) {
    lines.emplace_back();
    for (const auto& dish : order->DishList()) lines.back().push_back(Describe(*dish));
  }
  // "Без лука" (weight 0) and "Лимон" (no weight) are gone; modifiers are not
  // menu items, so they keep ident 0; the cancelled cutlet gave no line.
  EXPECT_EQ(
      lines,
      (std::vector<std::vector<std::string>>{
          {"dish Борщ 2000 ident 10 Супы", "modi Сметана 2000 ident 0 ",
           "dish Пельмени 1000 ident 11 Горячие блюда", "modi Сметана 1000 ident 0 ",
           "dish Морс клюквенный 3000 ident 12 Напитки"},
          {"combo Солянка 1000 ident 10 Супы", "modi Зелень 1000 ident 0 ",
           "combo Котлета по-киевски 1000 ident 11 Горячие блюда",
           "combo Чай чёрный 1000 ident 12 Напитки", "modi Сахар 2000 ident 0 "},
          {"dish Пельмени 1500 ident 11 Горячие блюда", "dish Чай чёрный 1000 ident 12 Напитки"},
      }));
  // Also checks a dish GUID of the second order, which Describe leaves out.
  EXPECT_EQ(GlobalOrderList().Item(1)->Dish(1)->DishGUID(),
            "{3F73E49E-75E2-4372-9C1A-842AFB28F22E}");
  EXPECT_EQ(GlobalMenuItemList().size(), 7u);

  std::vector<std::string> groups;
  for (const auto& line : console) {
    if (line.find("GroupMenu") != std::string::npos) groups.push_back(line);
  }
  // Each GroupMenu line gives a group name and an exists count. The four expected lines must match
  // in order, including a group with count 0.
  const std::string prefix = "[LOGX] TTovraPluginMerkoDetail.FillMenuByItemMenuIdent.GroupMenu = ";
  EXPECT_EQ(groups, (std::vector<std::string>{
                        prefix + "Супы (exists 2)", prefix + "Горячие блюда (exists 3)",
                        prefix + "Напитки (exists 3)", prefix + "Комплексные обеды (exists 0)"}));

  // One order request, one order-type request per order found, then the three
  // references.
  std::vector<std::string> commands = RecordedCommands();
  // Each expected text must occur in the recorded command at the same index. The list holds four
  // GetOrder requests in GUID order, kUnknown included, then one order-type request per found
  // order with idents 1 to 3, then the Modifiers, MenuItems and CategList references.
  const std::vector<std::string> expected = {
      std::string("CMD=\"GetOrder\"><Order guid=\"") + kTable5,
      std::string("CMD=\"GetOrder\"><Order guid=\"") + kDelivery,
      std::string("CMD=\"GetOrder\"><Order guid=\"") + kUnknown,
      std::string("CMD=\"GetOrder\"><Order guid=\"") + kTakeAway,
      "RefName=\"UNCHANGEABLEORDERTYPES\" RefItemIdent=\"1\"",
      "RefName=\"UNCHANGEABLEORDERTYPES\" RefItemIdent=\"2\"",
      "RefName=\"UNCHANGEABLEORDERTYPES\" RefItemIdent=\"3\"",
      "RefName=\"Modifiers\"",
      "RefName=\"MenuItems\"",
      "RefName=\"CategList\"",
  };
  // Asserted first, so the loop below never indexes past the end of commands.
  ASSERT_EQ(commands.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NE(commands[i].find(expected[i]), std::string::npos) << commands[i];
  }
}

TEST_F(OrderStepsSandboxTest, FailuresOfTheReferences) {
  // Both blocks load only the table order, each from its own sandbox with one fault.
  const std::vector<std::string> guids = {kTable5};
  {
    // A transport failure of the menu-item request passes out unchanged.
    auto server = StartSandbox({"--fault", "status:500", "--fault-on", "MenuItems"});
    // Output is captured to keep the steps' console lines out of the test log, and it is dropped
    // at the end of the block.
    testing::internal::CaptureStdout();
    TDetailOrderSteps steps(http, url);
    steps.GetDishListFromOrderbyXML(&guids);
    steps.FilterModiWeight();
    try {
      steps.FillMenuIdentByObject();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      // The message must start with the transport error, the full url and the status line.
      EXPECT_EQ(e.Message().rfind("THTTPExplorer.Query, url: " + url + ", error: HTTP/1.1 500", 0),
                0u)
          << e.Message();
    }
    testing::internal::GetCapturedStdout();
  }
  {
    // A server error of the modifier reference ends the run with its text.
    GlobalOrderList().Clear();
    ExceptionInfo().ClearMessages();
    auto server = StartSandbox({"--fault", "error-status", "--fault-on", "Modifiers"});
    testing::internal::CaptureStdout();
    TDetailOrderSteps steps(http, url);
    steps.GetDishListFromOrderbyXML(&guids);
    // Cleared again after loading, so GetUserError below can only see what FilterModiWeight
    // reported.
    ExceptionInfo().ClearMessages();
    try {
      steps.FilterModiWeight();
      ADD_FAILURE() << "no halt";
    } catch (const THaltForTesting& halt) {
      // The halt text must start with the step, command and reference names, followed by the
      // server's error.
      EXPECT_EQ(halt.error.rfind("TTovraPluginMerkoDetail.FilterModiWeight, cmd: GetRefData, ref: "
                                 "Modifiers, error: ",
                                 0),
                0u)
          << halt.error;
    }
    testing::internal::GetCapturedStdout();
    // The user-facing message, in Russian, that FilterModiWeight left behind.
    EXPECT_EQ(ExceptionInfo().GetUserError(),
              "Не удалось получить список модификаторов от сервера.");
  }
}

}  // namespace
