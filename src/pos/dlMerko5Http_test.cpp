#include "pos/dlMerko5Http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/pluginHTTPAuth.h"
#include "frame/pluginException.h"
#include "tovra7Sandbox.h"

namespace {

using testing_support::ReadRecordedRequests;
using testing_support::StartTovra7Sandbox;
using testing_support::TempDir;
using testing_support::Tovra7Url;

std::optional<std::string> QueryError(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return std::nullopt;
}

THTTPExplorer PluginExplorer() {
  THTTPExplorer explorer;
  explorer.SetAuthData(TConnectParam::GetDefUser(), TConnectParam::GetDefPwd());
  return explorer;
}

constexpr const char* kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Tovra7Query>\r\n";
constexpr const char* kOrderHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Tovra7Query>\r\n";
constexpr const char* kTail = "</Tovra7Query>\r\n";

TEST(THTTPExplorerCommands, RequestBodiesOnTheWireAreExact) {
  SKIP_ON_WINDOWS(testing_support::kNeedsLinuxProcesses);
  TempDir dir;
  const std::string record = dir.File("requests.txt");
  auto server = StartTovra7Sandbox({"--record", record});
  const std::string url = Tovra7Url(*server);
  THTTPExplorer explorer = PluginExplorer();
  const std::vector<std::string> three = {"{1A1F9E06-C929-47F7-B2FD-BA5BC8412621}",
                                          "{CE46C4D1-4D5A-4781-ADAC-662F19CABCD6}",
                                          "{02325BFE-251D-4C7E-AECE-A2D81A1BD2F1}"};
  const std::vector<std::string> none;
  struct Case {
    std::string name;
    std::function<std::string()> send;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GetFunctions", [&] { return explorer.GetFunctions(url); },
       std::string(kHead) + "<Tovra7CMD CMD=\"GetFunctions\" />\r\n" + kTail},
      {"GetLinkedSystemsTypes",
       [&] {
         return explorer.GetLinkedSystemsTypes(url, "{5E0B1A52-7C3D-4D7B-9B1F-2B6E7D1C4A10}");
       },
       std::string(kHead) +
           "<Tovra7CMD CMD=\"GetRefData\" RefName=\"LinkedSystemsTypes\" "
           "RefItemGUID=\"{5E0B1A52-7C3D-4D7B-9B1F-2B6E7D1C4A10}\"/>\r\n" +
           kTail},
      {"GetUsageValue", [&] { return explorer.GetUsageValue(url, -5); },
       std::string(kHead) +
           "<Tovra7CMD CMD=\"GetUsageValue\" name=\"Plugins configurations\" param=\"-5\"/>\r\n" +
           kTail},
      {"GetLinkedSystemConf", [&] { return explorer.GetLinkedSystemConf(url, 201); },
       std::string(kHead) +
           "<Tovra7CMD CMD=\"GetRefData\" RefName=\"LinkedSystemsConfs\" RefItemIdent=\"201\" "
           "WithBlobsData=\"true\"/>\r\n" +
           kTail},
      {"GetMerkoConfig",
       [&] { return explorer.GetMerkoConfig(url, "{C4CC4C43-CF74-47AB-8B14-9CE8580D93F8}"); },
       std::string(kHead) +
           "<Tovra7CMD CMD=\"GetRefData\" RefName=\"MERKOCONFIGS\" "
           "RefItemGUID=\"{C4CC4C43-CF74-47AB-8B14-9CE8580D93F8}\" OnlyActive=\"1\"/>\r\n" +
           kTail},
      {"GetOrderTypes", [&] { return explorer.GetOrderTypes(url, "2"); },
       std::string(kHead) +
           "<Tovra7CMD CMD=\"GetRefData\" RefName=\"UNCHANGEABLEORDERTYPES\" "
           "RefItemIdent=\"2\"/>\r\n" +
           kTail},
      {"GetModifierList", [&] { return explorer.GetModifierList(url); },
       std::string(kHead) +
           "<Tovra7Command CMD=\"GetRefData\" RefName=\"Modifiers\" "
           "PropMask=\"items.(name,GUIDString,ident,Weight)\"/>\r\n" +
           kTail},
      {"GetMenuItems", [&] { return explorer.GetMenuItems(url); },
       std::string(kHead) +
           "<Tovra7Command CMD=\"GetRefData\" RefName=\"MenuItems\" IgnoreEnums=\"1\" "
           "WithChildItems=\"2\" WithMacroProp=\"1\" MacroPropTags=\"1\" "
           "PropMask=\"items.(name,parent,GUIDString,ident,ModiScheme)\"/>\r\n" +
           kTail},
      {"GetCategList", [&] { return explorer.GetCategList(url); },
       std::string(kHead) +
           "<Tovra7CMD CMD=\"GetRefData\" RefName=\"CategList\" IgnoreEnums=\"1\" "
           "WithChildItems=\"2\" WithMacroProp=\"1\" MacroPropTags=\"1\" "
           "PropMask=\"items.(name,ident,GUIDString)\"/>\r\n" +
           kTail},
      {"GetOrderList three", [&] { return explorer.GetOrderList(url, &three); },
       std::string(kOrderHead) +
           "<Tovra7Command CMD=\"GetOrder\"><Order "
           "guid=\"{1A1F9E06-C929-47F7-B2FD-BA5BC8412621}\"/></Tovra7Command>\r\n"
           "<Tovra7Command CMD=\"GetOrder\"><Order "
           "guid=\"{CE46C4D1-4D5A-4781-ADAC-662F19CABCD6}\"/></Tovra7Command>\r\n"
           "<Tovra7Command CMD=\"GetOrder\"><Order "
           "guid=\"{02325BFE-251D-4C7E-AECE-A2D81A1BD2F1}\"/></Tovra7Command>\r\n" +
           kTail},
      {"GetOrderList empty", [&] { return explorer.GetOrderList(url, &none); },
       std::string(kOrderHead) + kTail},
  };
  for (const auto& c : cases) {
    std::string answer = c.send();
    EXPECT_EQ(explorer.RequestText(), c.body) << c.name;
    EXPECT_FALSE(answer.empty()) << c.name;
  }
  // A null list sends nothing at all.
  EXPECT_EQ(explorer.GetOrderList(url, nullptr), "");

  auto requests = ReadRecordedRequests(record);
  ASSERT_EQ(requests.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(requests[i].body, cases[i].body) << cases[i].name;
    EXPECT_EQ(requests[i].requestLine, "POST /tovra7api/v0/xmlinterface.xml HTTP/1.1")
        << cases[i].name;
  }
}

TEST(THTTPExplorerCommands, ArgumentsAreEscapedSoTheyCannotChangeTheRequest) {
  SKIP_ON_WINDOWS(testing_support::kNeedsLinuxProcesses);
  TempDir dir;
  const std::string record = dir.File("requests.txt");
  auto server = StartTovra7Sandbox({"--record", record});
  const std::string url = Tovra7Url(*server);
  THTTPExplorer explorer = PluginExplorer();
  // Characters that XML cannot hold even as references become "?".
  const std::string hostile =
      "x\" OnlyActive=\"0\"/><Tovra7CMD CMD='GetFunctions' a=\"&\x01\x1B\xEF\xBF\xBE\t";
  const std::string escaped =
      "x&quot; OnlyActive=&quot;0&quot;/&gt;&lt;Tovra7CMD CMD=&apos;GetFunctions&apos; "
      "a=&quot;&amp;???\t";
  explorer.GetMerkoConfig(url, hostile);
  const std::vector<std::string> orders = {hostile};
  explorer.GetOrderList(url, &orders);
  explorer.GetLinkedSystemsTypes(url, hostile);
  explorer.GetOrderTypes(url, hostile);

  auto requests = ReadRecordedRequests(record);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].body, std::string(kHead) +
                                  "<Tovra7CMD CMD=\"GetRefData\" RefName=\"MERKOCONFIGS\" "
                                  "RefItemGUID=\"" +
                                  escaped + "\" OnlyActive=\"1\"/>\r\n" + kTail);
  EXPECT_EQ(requests[1].body, std::string(kOrderHead) +
                                  "<Tovra7Command CMD=\"GetOrder\"><Order guid=\"" + escaped +
                                  "\"/></Tovra7Command>\r\n" + kTail);
  EXPECT_NE(requests[2].body.find("RefItemGUID=\"" + escaped + "\"/>"), std::string::npos);
  EXPECT_NE(requests[3].body.find("RefItemIdent=\"" + escaped + "\"/>"), std::string::npos);
}

TEST(THTTPExplorerQuery, HeadersAuthenticationAndCodePageOnTheWire) {
  SKIP_ON_WINDOWS(testing_support::kNeedsLinuxProcesses);
  TempDir dir;
  const std::string record = dir.File("requests.txt");
  auto server = StartTovra7Sandbox({"--record", record, "--no-auth"});
  const std::string url = Tovra7Url(*server);
  THTTPExplorer explorer;
  explorer.SetAuthData("Plugin External", "s3cret:pwd");
  explorer.Query(url, "<a>Борщ</a>");
  explorer.SendJSONQuery(url, "{\"a\":1}");

  auto requests = ReadRecordedRequests(record);
  ASSERT_EQ(requests.size(), 2u);
  // The body goes in the 8-bit code page (Windows-1251 here).
  EXPECT_EQ(requests[0].body, "<a>\xC1\xEE\xF0\xF9</a>");
  EXPECT_EQ(requests[1].body, "{\"a\":1}");
  for (const auto& r : requests) {
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Authorization", "Connection",
                                               "Content-Length", "Content-Type", "Host"}));
    EXPECT_EQ(r.Header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(r.Header("Connection"), "keep-alive");
    EXPECT_EQ(r.Header("Accept"), "*/*");
    EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(server->port()));
    // "Plugin External:s3cret:pwd" in Base64.
    EXPECT_EQ(r.Header("Authorization"), "Basic UGx1Z2luIEV4dGVybmFsOnMzY3JldDpwd2Q=");
  }
}

TEST(THTTPExplorerQuery, AnswerIsDecodedAsUtf8WithInvalidBytesReplaced) {
  SKIP_ON_WINDOWS(testing_support::kNeedsLinuxProcesses);
  TempDir dir;
  const std::string answer = dir.File("answer.bin");
  testing_support::WriteFile(answer, "<a>\xFF\xD0 Борщ</a>");
  auto server = StartTovra7Sandbox({"--fault", "body-file:" + answer});
  THTTPExplorer explorer = PluginExplorer();
  EXPECT_EQ(explorer.GetFunctions(Tovra7Url(*server)), "<a>\xEF\xBF\xBD\xEF\xBF\xBD Борщ</a>");
}

TEST(THTTPExplorerQuery, TransportFailuresAndStatusesOtherThan200) {
  SKIP_ON_WINDOWS(testing_support::kNeedsLinuxProcesses);
  struct Case {
    std::string name;
    std::vector<std::string> sandboxArgs;
    std::string error;  // expected start of the inner message
  };
  const std::vector<Case> cases = {
      {"status 500", {"--fault", "status:500"}, "HTTP/1.1 500 Internal Server Error"},
      {"status 204", {"--fault", "status:204"}, "HTTP/1.1 204 No Content"},
      {"redirect", {"--fault", "redirect"}, "HTTP/1.1 302 Found"},
      {"200 with another reason phrase", {"--fault", "status-line:200 Fine But Not Really"}, ""},
      {"custom reason 599",
       {"--fault", "status-line:599 Sandbox Custom Reason"},
       "HTTP/1.1 599 Sandbox Custom Reason"},
      {"wrong password", {"--password", "not-the-plugin-password"}, "HTTP/1.1 401 Unauthorized"},
      {"dropped before the status line", {"--fault", "drop"}, "Empty reply from server"},
      {"cut off answer", {"--fault", "cut"}, "transfer closed with "},
      {"huge answer", {"--fault", "huge"}, "Maximum file size exceeded"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<std::string> args = c.sandboxArgs;
    args.insert(args.end(), {"--record", dir.File("requests.txt")});
    auto server = StartTovra7Sandbox(args);
    const std::string url = Tovra7Url(*server);
    THTTPExplorer explorer = PluginExplorer();
    std::string result = "unchanged";
    std::optional<std::string> error = QueryError([&] { result = explorer.GetFunctions(url); });
    if (c.error.empty()) {
      // A 200 with any reason phrase is success.
      EXPECT_FALSE(error) << c.name << ": " << error.value_or("");
      continue;
    }
    ASSERT_TRUE(error) << c.name;
    const std::string prefix = "THTTPExplorer.Query, url: " + url + ", error: " + c.error;
    EXPECT_EQ(error->substr(0, prefix.size()), prefix) << c.name;
    EXPECT_EQ(result, "unchanged") << c.name;
    // Nothing is retried and a redirect is not followed: one request each.
    EXPECT_EQ(ReadRecordedRequests(dir.File("requests.txt")).size(), 1u) << c.name;
  }
}

TEST(THTTPExplorerQuery, UnreachableAndMalformedUrls) {
  SKIP_ON_WINDOWS(testing_support::kNeedsLinuxProcesses);
  std::string closedUrl;
  {
    auto server = StartTovra7Sandbox();
    closedUrl = Tovra7Url(*server);
  }  // the sandbox is stopped: its port refuses connections
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {closedUrl, "Failed to connect to 127.0.0.1 port "},
      {"/tovra7api/v0/xmlinterface.xml", "URL using bad/illegal format or missing URL"},
      {"file:///etc/hostname", "Protocol \"file\" not supported"},
  };
  for (const auto& c : cases) {
    THTTPExplorer explorer = PluginExplorer();
    std::optional<std::string> error = QueryError([&] { explorer.GetFunctions(c.url); });
    ASSERT_TRUE(error) << c.url;
    const std::string prefix = "THTTPExplorer.Query, url: " + c.url + ", error: " + c.error;
    EXPECT_EQ(error->substr(0, prefix.size()), prefix);
  }
}

TEST(THTTPExplorerQuery, ConsecutiveQueriesShareOneConnection) {
  httplib::Server server;
  std::mutex mutex;
  std::vector<int> ports;  // the client's port of each request's connection
  server.Post("/x", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex);
    ports.push_back(req.remote_port);
    res.set_content("<Tovra7QueryResult Status=\"Ok\"/>", "text/xml");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";

  {
    THTTPExplorer explorer = PluginExplorer();
    explorer.GetFunctions(url);
    explorer.GetMenuItems(url);
    explorer.Query(url, "<a/>");
    THTTPExplorer other = PluginExplorer();
    other.GetFunctions(url);
  }  // the connections close with their explorers, so the server can stop at once
  server.stop();
  serving.join();

  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[1], ports[0]);
  EXPECT_EQ(ports[2], ports[0]);
  EXPECT_NE(ports[3], ports[0]);  // each explorer has its own connection
}

// A request started ahead goes out at once over the open connection, only
// once, and its answer is what the Get of the same request returns; any other
// request drops it and is answered itself, and a failure to reach the server
// is reported by the Get, word for word as without the start.
TEST(THTTPExplorerQuery, StartedRequestIsTakenByTheSameRequestOnly) {
  httplib::Server server;
  std::mutex mutex;
  std::vector<std::string> bodies;
  server.Post("/x", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex);
    bodies.push_back(req.body);
    const bool menu = req.body.find("RefName=\"MenuItems\"") != std::string::npos;
    const bool categories = req.body.find("RefName=\"CategList\"") != std::string::npos;
    res.set_content(menu ? "<menu/>" : categories ? "<categories/>" : "<other/>", "text/xml");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  // Whether the server has had `count` requests within a generous time.
  auto received = [&](size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (bodies.size() >= count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };

  std::string functionsBody;
  std::string menuBody;
  std::string categoryBody;
  {
    THTTPExplorer explorer = PluginExplorer();
    explorer.GetFunctions(url);  // the connection is open from here on
    functionsBody = explorer.RequestText();
    explorer.StartMenuItems(url);
    menuBody = explorer.RequestText();
    ASSERT_TRUE(received(2)) << "the started request did not go out before its Get";
    EXPECT_EQ(explorer.GetMenuItems(url), "<menu/>");
    explorer.StartCategList(url);
    categoryBody = explorer.RequestText();
    ASSERT_TRUE(received(3));
    EXPECT_EQ(explorer.GetCategList(url), "<categories/>");
    // Started, then another request comes first: the started one is dropped
    // and a later Get sends its request anew.
    explorer.StartMenuItems(url);
    ASSERT_TRUE(received(4));
    EXPECT_EQ(explorer.GetFunctions(url), "<other/>");
    EXPECT_EQ(explorer.GetMenuItems(url), "<menu/>");
    // Started for one URL, asked for another: not taken.
    explorer.StartCategList(url);
    ASSERT_TRUE(received(7));
    EXPECT_EQ(explorer.GetCategList(url + "?other"), "<categories/>");
  }
  server.stop();
  serving.join();
  {
    std::lock_guard<std::mutex> lock(mutex);
    const std::vector<std::string> expected = {functionsBody, menuBody, categoryBody, menuBody,
                                               functionsBody, menuBody, categoryBody, categoryBody};
    EXPECT_EQ(bodies, expected);
  }

  // A server that cannot be reached: the Get raises what it raises unstarted.
  std::string closedUrl;
  {
    httplib::Server gone;
    const int gonePort = gone.bind_to_any_port("127.0.0.1");
    ASSERT_GT(gonePort, 0);
    std::thread goneServing([&] { gone.listen_after_bind(); });
    while (!gone.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gone.stop();  // its port refuses connections from now on
    goneServing.join();
    closedUrl = "http://127.0.0.1:" + std::to_string(gonePort) + "/x";
  }
  THTTPExplorer started = PluginExplorer();
  started.StartMenuItems(closedUrl);
  std::optional<std::string> startedError = QueryError([&] { started.GetMenuItems(closedUrl); });
  THTTPExplorer unstarted = PluginExplorer();
  std::optional<std::string> plainError = QueryError([&] { unstarted.GetMenuItems(closedUrl); });
  ASSERT_TRUE(startedError);
  ASSERT_TRUE(plainError);
  const std::string prefix =
      "THTTPExplorer.Query, url: " + closedUrl + ", error: Failed to connect to 127.0.0.1 port ";
  EXPECT_EQ(startedError->substr(0, prefix.size()), prefix);
  EXPECT_EQ(plainError->substr(0, prefix.size()), prefix);
}

TEST(THTTPExplorerQuery, InsecureTlsWarnsOncePerProcess) {
  SKIP_ON_WINDOWS(testing_support::kNeedsLinuxProcesses);
  TempDir dir;
  const std::string cert = dir.File("cert.pem"), key = dir.File("key.pem");
  testing_support::MakeSelfSignedCertificate(cert, key, "127.0.0.1", "IP:127.0.0.1");
  auto server = StartTovra7Sandbox({"--tls-cert", cert, "--tls-key", key});
  const std::string url = Tovra7Url(*server, "https");
  THTTPExplorer explorer = PluginExplorer();

  testing_support::UnsetEnv("TOVRA7_CA_FILE");
  testing_support::UnsetEnv("TOVRA7_TLS_INSECURE");
  std::optional<std::string> error = QueryError([&] { explorer.GetFunctions(url); });
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("SSL certificate problem"), std::string::npos) << *error;

  testing_support::SetEnv("TOVRA7_TLS_INSECURE", "1");
  testing::internal::CaptureStdout();
  std::string first = explorer.GetFunctions(url);
  std::string second = explorer.GetFunctions(url);
  std::string out = testing::internal::GetCapturedStdout();
  testing_support::UnsetEnv("TOVRA7_TLS_INSECURE");
  EXPECT_NE(first.find("GetOrderList"), std::string::npos);
  EXPECT_EQ(first, second);
  size_t warnings = 0;
  for (size_t at = out.find("TOVRA7_TLS_INSECURE"); at != std::string::npos;
       at = out.find("TOVRA7_TLS_INSECURE", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << out;
}

}  // namespace
