// The point-of-sale sandbox itself: the answer shapes and switches that the
// plugin tests rely on.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/pluginConfigRead.h"
#include "config/pluginHTTPAuth.h"
#include "frame/pluginException.h"
#include "pos/dlMerko5Http.h"
#include "processState.h"
#include "testSupport.h"
#include "tovra7Sandbox.h"
#include "xml/dlXMLAux.h"

namespace {

using namespace testing_support;

// An explorer carrying the default user name and password of TConnectParam.
THTTPExplorer Explorer() {
  THTTPExplorer explorer;
  explorer.SetAuthData(TConnectParam::GetDefUser(), TConnectParam::GetDefPwd());
  return explorer;
}

// Returns the message of the Exception that RaiseIfErrorResponseToXML throws for an error answer,
// or nullopt when the answer is not an error. As the expectations below show, the message reads as
// cmd, ref and error.
std::optional<std::string> AnswerError(const std::string& answer) {
  try {
    TXMLAux::RaiseIfErrorResponseToXML(answer, "");
  } catch (const Exception& e) {
    return e.Message();
  }
  return std::nullopt;
}

// One sandbox serves every reference query here. --var sets MERKO5_PORT to 18123, which is why the
// active item's MerkoHttpPort reads 18123.
TEST(Tovra7Sandbox, ReferencesFollowTheRequestFlags) {
  auto server = StartTovra7Sandbox({"--var", "MERKO5_PORT=18123"});
  const std::string url = Tovra7Url(*server);
  THTTPExplorer explorer = Explorer();

  // WithBlobsData: the settings document comes Base64-encoded.
  TXMLDocument conf =
      TXMLAux::RaiseIfErrorResponseToXML(explorer.GetLinkedSystemConf(url, 201), "");
  std::string blob = TXMLAux::NodeText(TXMLAux::CheckNodeDir(
      *conf, {"Tovra7QueryResult", "Tovra7Reference", "Items", "Item", "BlobData", "CONFIGRAWXML"},
      true, ""));
  EXPECT_EQ(blob.substr(0, 8), "PD94bWwg");  // "<?xml "

  // PropMask keeps the listed attributes only.
  TXMLDocument categories =
      TXMLAux::RaiseIfErrorResponseToXML(explorer.GetCategList(url), "CategList");
  pugi::xml_node first = TXMLAux::CheckNodeDir(
      *categories, {"Tovra7QueryResult", "Tovra7Reference", "Items", "Item"}, true, "");
  // The first category keeps exactly 3 attributes, one of them Name.
  EXPECT_EQ(std::distance(first.attributes_begin(), first.attributes_end()), 3);
  EXPECT_EQ(TXMLAux::GetXMLAttr(first, "Name"), "Супы");

  // --var fills the fixture; OnlyActive leaves inactive items out.
  TXMLDocument active = TXMLAux::RaiseIfErrorResponseToXML(
      explorer.GetMerkoConfig(url, "{C4CC4C43-CF74-47AB-8B14-9CE8580D93F8}"), "MERKOCONFIGS");
  EXPECT_EQ(TXMLAux::GetXMLAttr(
                TXMLAux::CheckNodeDir(
                    *active, {"Tovra7QueryResult", "Tovra7Reference", "Items", "Item"}, true, ""),
                "MerkoHttpPort"),
            "18123");
  TXMLDocument inactive = TXMLAux::RaiseIfErrorResponseToXML(
      explorer.GetMerkoConfig(url, "{F235903E-F9CA-4272-BE34-EE18FA182568}"), "MERKOCONFIGS");
  EXPECT_FALSE(TXMLAux::CheckNodeDir(
      *inactive, {"Tovra7QueryResult", "Tovra7Reference", "Items", "Item"}, false, ""));

  // An unknown or empty item GUID gives an answer without items.
  for (const std::string unknown : {"{00000000-0000-0000-0000-000000000000}", ""}) {
    TXMLDocument none =
        TXMLAux::RaiseIfErrorResponseToXML(explorer.GetMerkoConfig(url, unknown), "MERKOCONFIGS");
    EXPECT_TRUE(
        TXMLAux::CheckNodeDir(*none, {"Tovra7QueryResult", "Tovra7Reference", "Items"}, false, ""));
    EXPECT_FALSE(TXMLAux::CheckNodeDir(
        *none, {"Tovra7QueryResult", "Tovra7Reference", "Items", "Item"}, false, ""));
  }

  // Unknown usage values and commands are error answers.
  EXPECT_EQ(
      AnswerError(explorer.GetUsageValue(url, -5)),
      "cmd: GetUsageValue, ref: , error: Usage value \"Plugins configurations\" with param -5 "
      "not found");
  EXPECT_EQ(
      AnswerError(explorer.Query(url, "<Tovra7Query><Tovra7CMD CMD=\"Reboot\"/></Tovra7Query>")),
      "cmd: Reboot, ref: , error: Unknown command \"Reboot\"");
}

TEST(Tovra7Sandbox, OrdersOneCommandResultEach) {
  auto server = StartTovra7Sandbox();
  THTTPExplorer explorer = Explorer();
  // Three GUIDs, with an unknown one in the middle, give three CommandResult nodes in request
  // order. The unknown one has no Order, so its name reads empty.
  const std::vector<std::string> guids = {"{02325bfe-251d-4c7e-aece-a2d81a1bd2f1}", "{unknown}",
                                          "{1A1F9E06-C929-47F7-B2FD-BA5BC8412621}"};
  TXMLDocument answer =
      TXMLAux::RaiseIfErrorResponseToXML(explorer.GetOrderList(Tovra7Url(*server), &guids), "");
  std::vector<std::string> names;
  for (pugi::xml_node result : answer->document_element().children("CommandResult")) {
    names.push_back(TXMLAux::GetXMLAttr(result.child("Order"), "orderName"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Самовывоз 42", "", "Стол 5"}));

  // Asked on its own, the same unknown GUID makes the whole answer an error instead.
  const std::vector<std::string> one = {"{unknown}"};
  EXPECT_EQ(AnswerError(explorer.GetOrderList(Tovra7Url(*server), &one)),
            "cmd: GetOrder, ref: , error: Order {unknown} not found");
}

// Items and orders that share a GUID (in any letter case) are answered as a
// walk over the files in order would: every matching item in document order,
// the first matching order.
TEST(Tovra7Sandbox, SharedGUIDsAnswerInFileOrder) {
  TempDir dir;
  const std::string fixture = dir.File("tovra7");
  // A private copy of the fixture, so that the added order file and item leave the source tree
  // untouched.
  std::filesystem::copy(RestaurantFixtureDir(), fixture, std::filesystem::copy_options::recursive);
  // A second order under the lowercase form of the Стол 5 GUID. Expecting Стол 5 rather than Copy
  // shows that the fixture's own order is the one answered.
  WriteFile(fixture + "/orders/zz-copy.xml",
            "<Orders><Order guid=\"{1a1f9e06-c929-47f7-b2fd-ba5bc8412621}\" orderName=\"Copy\"/>"
            "</Orders>");
  std::string configs = ReadFile(fixture + "/references/MERKOCONFIGS.xml");
  // 8 is the length of </Items>, so the new item becomes the last child of Items, after the
  // existing item whose GUID is in upper case.
  configs.replace(configs.find("</Items>"), 8,
                  "<Item GUIDString=\"{c4cc4c43-cf74-47ab-8b14-9ce8580d93f8}\" Name=\"Second\" "
                  "Active=\"1\"/></Items>");
  WriteFile(fixture + "/references/MERKOCONFIGS.xml", configs);
  // Started directly, because StartTovra7Sandbox always uses the fixture in the source tree.
  BackgroundServer server(Tovra7SandboxPath(), {"--port", "0", "--fixture", fixture});
  const std::string url = Tovra7Url(server);
  THTTPExplorer explorer = Explorer();

  const std::vector<std::string> guids = {"{1A1F9E06-C929-47F7-B2FD-BA5BC8412621}"};
  TXMLDocument orders = TXMLAux::RaiseIfErrorResponseToXML(explorer.GetOrderList(url, &guids), "");
  EXPECT_EQ(
      TXMLAux::GetXMLAttr(
          TXMLAux::CheckNodeDir(*orders, {"Tovra7QueryResult", "CommandResult", "Order"}, true, ""),
          "orderName"),
      "Стол 5");

  TXMLDocument items = TXMLAux::RaiseIfErrorResponseToXML(
      explorer.GetMerkoConfig(url, "{C4CC4C43-CF74-47AB-8B14-9CE8580D93F8}"), "MERKOCONFIGS");
  std::vector<std::string> names;
  for (pugi::xml_node item :
       TXMLAux::CheckNodeDir(*items, {"Tovra7QueryResult", "Tovra7Reference", "Items"}, true, "")
           .children()) {
    names.push_back(TXMLAux::GetXMLAttr(item, "Name"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Warehouse (Merko5)", "Second"}));

  // An ident with blanks around it finds the item all the same.
  TXMLDocument types = TXMLAux::RaiseIfErrorResponseToXML(explorer.GetOrderTypes(url, " 2 "), "");
  EXPECT_EQ(TXMLAux::GetXMLAttr(
                TXMLAux::CheckNodeDir(
                    *types, {"Tovra7QueryResult", "Tovra7Reference", "Items", "Item"}, true, ""),
                "Name"),
            "Доставка");
}

// --fault-on limits the 503 fault to MenuItems. The modifier list still answers normally, while
// GetMenuItems must throw with the HTTP status in its message.
TEST(Tovra7Sandbox, FaultCanTargetOneCommand) {
  auto server = StartTovra7Sandbox({"--fault", "status:503", "--fault-on", "MenuItems"});
  const std::string url = Tovra7Url(*server);
  THTTPExplorer explorer = Explorer();
  EXPECT_FALSE(AnswerError(explorer.GetModifierList(url)));
  // Reaching ADD_FAILURE means GetMenuItems returned instead of throwing.
  try {
    explorer.GetMenuItems(url);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("HTTP/1.1 503 Service Unavailable"), std::string::npos)
        << e.Message();
  }
}

TEST(Tovra7Sandbox, EndlessAnswerNeverEnds) {
  // Both engines: the plain socket one serves --raw.
  for (const std::vector<std::string>& engine :
       {std::vector<std::string>{}, std::vector<std::string>{"--raw"}}) {
    std::vector<std::string> args = {"--fault", "endless", "--fault-on", "CategList"};
    args.insert(args.end(), engine.begin(), engine.end());
    auto server = StartTovra7Sandbox(args);
    const std::string url = Tovra7Url(*server);
    THTTPExplorer explorer = Explorer();
    EXPECT_FALSE(AnswerError(explorer.GetModifierList(url)));
    try {
      // The endless answer only ends when the client gives up at its size limit.
      explorer.GetCategList(url);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      // The client stops at its answer-size limit.
      EXPECT_NE(e.Message().find("the answer is larger than"), std::string::npos) << e.Message();
    }
  }
}

TEST(Tovra7Sandbox, RefusesBadSwitchesAndFixtures) {
  TempDir dir;
  // Each of these must make the sandbox exit with code 2 and write to standard error: an unknown
  // fault kind, a non-numeric status, the drop fault together with the TLS switches, an empty
  // fixture folder, and an unknown switch.
  const std::vector<std::vector<std::string>> bad = {
      {"--fault", "unknown-kind"},
      {"--fault", "status:abc"},
      {"--fault", "drop", "--tls-cert", "c.pem", "--tls-key", "k.pem"},
      {"--fixture", dir.path()},
      {"--no-such-switch"},
  };
  for (const auto& args : bad) {
    // Leak detection is off, so a leak report cannot change the exit code; 20 is the time limit in
    // seconds.
    ProcessResult r = testing_support::Run(Tovra7SandboxPath(), args, "",
                                           {{"ASAN_OPTIONS", "detect_leaks=0"}}, 20);
    EXPECT_EQ(r.exitCode, 2) << args[0] << " " << r.err;
    EXPECT_FALSE(r.err.empty());
  }
  // --help is the contrast: exit code 0, with usage text on standard output.
  ProcessResult help = testing_support::Run(Tovra7SandboxPath(), {"--help"}, "",
                                            {{"ASAN_OPTIONS", "detect_leaks=0"}});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--fault-on NAME"), std::string::npos);
}

// The inventory connections of the fixture, as the program's connection
// reader takes them; the reader ends the run through HaltApp, which throws here.
class Tovra7SandboxConnections : public ProcessStateTest {};

TEST_F(Tovra7SandboxConnections, ReadByTheConnectionReader) {
  auto server = StartTovra7Sandbox({"--var", "MERKO5_PORT=18085"});
  // Built the same way as Explorer(): the default user and password.
  THTTPExplorer explorer;
  explorer.SetAuthData(TConnectParam::GetDefUser(), TConnectParam::GetDefPwd());
  const std::string url = Tovra7Url(*server);

  TConnectParam active;
  ReadMerkoConfig(explorer.GetMerkoConfig(url, "{c4cc4c43-cf74-47ab-8b14-9ce8580d93f8}"), active);
  EXPECT_EQ(active.host(), "127.0.0.1:18085");
  EXPECT_EQ(active.user(), "plugin");

  // An inactive connection is not in the answer: the reader ends the run.
  TConnectParam inactive;
  std::optional<std::string> halt = HaltText([&] {
    ReadMerkoConfig(explorer.GetMerkoConfig(url, "{F235903E-F9CA-4272-BE34-EE18FA182568}"),
                    inactive);
  });
  ASSERT_TRUE(halt);
  // rfind at position 0 can only match at the start, so this checks that the halt text begins with
  // the CheckNodeDir message.
  EXPECT_EQ(halt->rfind("TPluginFunc.ReadMerkoConfig, CheckNodeDir "
                        "[Tovra7QueryResult][Tovra7Reference][Items][Item] not found, stack: ",
                        0),
            0u)
      << *halt;
}

}  // namespace
