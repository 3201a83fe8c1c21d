// The configuration reader and the point-of-sale probe of the real program,
// run against the real point-of-sale sandbox on 127.0.0.1.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testSupport.h"
#include "tovra7Sandbox.h"
#include "xml/dlXMLAux.h"

namespace {

using namespace testing_support;

// Without order GUIDs in the run parameters a live run gets past the
// configuration reader and the plugin's settings, and stops at the orders.
const char* kNoOrders =
    "TTovraPluginMerkoDetail.GetDishListFromOrderbyXML (GetOrderList), Order list is empty.";

// The settings the tests vary when they build a configuration file with ConfigText. The defaults
// give a live run (dataMode loadData) under the root name the reader expects. The address starts
// empty, which the unreachable-server test relies on for its empty-address case.
struct Config {
  std::string root = "pluginConfig";
  std::optional<std::string> logsFile;  // default: run.log in the run's folder
  std::string secureHTTPat;
  std::string dataMode = "loadData";
};

// Builds the whole configuration document. The data file is always out.xml in dir, and the
// callback user and password are always admin/admin; QuotedConfig masks that password, and the
// probe test checks that it is not what gets sent. Every value is pasted in as-is, without XML
// escaping, so a path or address holding markup characters would change the document.
std::string ConfigText(const TempDir& dir, const Config& c) {
  // When no logsFile is given, the absolute path of run.log in dir is used, which is where the
  // failure tests later read the log from.
  std::string logs = c.logsFile ? "<logsFile>" + *c.logsFile + "</logsFile>"
                                : "<logsFile>" + dir.File("run.log") + "</logsFile>";
  // The root name is used for both the opening and the closing tag, so a renamed root still gives
  // well-formed XML and reaches the reader rather than the XML parser.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + c.root +
         ">\n"
         "  <cube>{2B88AFD4-47A7-414A-AEB8-5CB5BE098DEC}</cube>\n"
         "  <internal>" +
         logs +
         "</internal>\n"
         "  <callback>\n"
         "    <secureHTTPat>" +
         c.secureHTTPat +
         "</secureHTTPat>\n"
         "    <HTTPUserName>admin</HTTPUserName>\n"
         "    <HTTPPassword>admin</HTTPPassword>\n"
         "  </callback>\n"
         "  <runParam>\n"
         "    <dataFile>" +
         dir.File("out.xml") +
         "</dataFile>\n"
         "    <dataMode>" +
         c.dataMode +
         "</dataMode>\n"
         "  </runParam>\n"
         "  "
         "<configInfo><pluginGUID>{5E0B1A52-7C3D-4D7B-9B1F-2B6E7D1C4A10}</pluginGUID></"
         "configInfo>\n"
         "</" +
         c.root + ">\n";
}

// Keeps the raw process result next to its output already split into console lines, so checks can
// index the last lines directly.
struct PluginRun {
  ProcessResult result;
  std::vector<std::string> lines;
};

// Writes the text to config.xml in dir, replacing any earlier one, and runs the program with dir
// as its working folder. That is why pluginLog.txt later appears in dir. Extra environment
// variables pass straight to the run.
PluginRun RunWithConfig(const TempDir& dir, const std::string& configText,
                        const std::map<std::string, std::string>& env = {}) {
  const std::string path = dir.File("config.xml");
  WriteFile(path, configText);
  PluginRun run;
  run.result = RunPlugin({"configFile=" + path}, dir.path(), env);
  run.lines = ConsoleLines(run.result.out);
  return run;
}

// Gives only scheme, host and port. The program appends the interface path itself, as the expected
// URLs in the unreachable-server cases show.
std::string BaseUrl(const BackgroundServer& server, const std::string& scheme = "http") {
  return scheme + "://127.0.0.1:" + std::to_string(server.port());
}

// The run ended through HaltApp with a message that starts with `message`
// (or equals it when exact): the user line, then the "LOG ERROR:" line.
void ExpectHalt(const PluginRun& run, const std::string& message, bool exact = true) {
  // A halted run still exits with code 0, so the halt is recognised only by its last two lines.
  EXPECT_EQ(run.result.exitCode, 0) << run.result.out << run.result.err;
  ASSERT_GE(run.lines.size(), 2u) << run.result.out;
  // The user line must be second to last and the log line last, so nothing may be printed after
  // the halt.
  const std::string& user = run.lines[run.lines.size() - 2];
  const std::string& log = run.lines.back();
  const std::string userLine = "[ERRX] " + message;
  const std::string logLine = "[LOGX] LOG ERROR: " + message;
  if (exact) {
    EXPECT_EQ(user, userLine);
    EXPECT_EQ(log, logLine);
  } else {
    // If the line is shorter than the expected text, substr returns the whole line, so the
    // comparison fails instead of throwing.
    EXPECT_EQ(user.substr(0, userLine.size()), userLine) << run.result.out;
    EXPECT_EQ(log.substr(0, logLine.size()), logLine) << run.result.out;
  }
}

// The live run stopped at the empty order list, past the configuration.
void ExpectNoOrders(const PluginRun& run) {
  // Ending here proves that the configuration was read and the probe passed, since the order list
  // is only reached after both.
  EXPECT_EQ(run.result.exitCode, 0) << run.result.out << run.result.err;
  ASSERT_GE(run.lines.size(), 2u) << run.result.out;
  EXPECT_EQ(run.lines[run.lines.size() - 2],
            "[ERRX] Список заказов пуст. Добавьте 1 или несколько заказов");
  EXPECT_EQ(run.lines.back(), std::string("[LOGX] LOG ERROR: ") + kNoOrders);
}

// A demo run ends normally, with the data file saved.
void ExpectDemoDone(const PluginRun& run) {
  // rfind with position 0 is a prefix test. The data file must be the last thing logged, and no
  // error line may appear anywhere in the output.
  EXPECT_EQ(run.result.exitCode, 0);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back().rfind("[LOGX] Saving data file to ", 0), 0u) << run.result.out;
  EXPECT_EQ(run.result.out.find("[ERRX]"), std::string::npos) << run.result.out;
}

// A plain substring search over every console line, used both to require lines and to forbid them.
bool HasLineContaining(const PluginRun& run, const std::string& text) {
  for (const auto& l : run.lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// Three sandbox variants, each recording its requests to its own file; the probe must pass against
// every one, so each run stops at the empty order list.
TEST(PosProbe, SucceedsAgainstMiddleAndReferenceServers) {
  const std::vector<std::vector<std::string>> sandboxes = {
      {}, {"--without-function", "GetOrderList"}, {"--indent"}};
  for (const auto& args : sandboxes) {
    TempDir dir;
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--record", dir.File("requests.txt")});
    auto server = StartTovra7Sandbox(all);
    Config config;
    config.secureHTTPat = BaseUrl(*server);
    PluginRun run = RunWithConfig(dir, ConfigText(dir, config));
    ExpectNoOrders(run);
    // Index 1 is the second console line, where the log version is printed before the
    // configuration is read.
    EXPECT_EQ(run.lines.at(1), "[LOGX] Log version: 1");
    // No mention of ReadXMLConfig at all means the reader and its probe reported nothing.
    EXPECT_FALSE(HasLineContaining(run, "ReadXMLConfig")) << run.result.out;

    auto requests = ReadRecordedRequests(dir.File("requests.txt"));
    ASSERT_GE(requests.size(), 1u);
    // The first request must be the GetFunctions query, byte for byte, with CRLF line ends.
    EXPECT_EQ(requests[0].body,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Tovra7Query>\r\n"
              "<Tovra7CMD CMD=\"GetFunctions\" />\r\n</Tovra7Query>\r\n");
    // The default account, not the user and password of the configuration file.
    EXPECT_NE(requests[0].Header("Authorization"), "Basic YWRtaW46YWRtaW4=");
  }
}

// The sandbox demands a password. Only the run given TOVRA7_PLUGIN_PASSWORD gets past the probe;
// the other must halt on 401.
TEST(PosProbe, PasswordSettingMustMatchTheServer) {
  auto server = StartTovra7Sandbox({"--password", "Another-Secret"});
  Config config;
  config.secureHTTPat = BaseUrl(*server);
  {
    TempDir dir;
    PluginRun run =
        RunWithConfig(dir, ConfigText(dir, config), {{"TOVRA7_PLUGIN_PASSWORD", "Another-Secret"}});
    ExpectNoOrders(run);
  }
  {
    TempDir dir;
    PluginRun run = RunWithConfig(dir, ConfigText(dir, config));
    ExpectHalt(run, "TPluginFunc.ReadXMLConfig, THTTPExplorer.Query, url: " + Tovra7Url(*server) +
                        ", error: HTTP/1.1 401 Unauthorized");
    // The password from the environment must not be echoed in any console line.
    EXPECT_FALSE(HasLineContaining(run, "Another-Secret"));
  }
}

TEST(PosProbe, FailuresEndTheRunWithTheReadersMessage) {
  const std::string prefix = "TPluginFunc.ReadXMLConfig, ";
  // transport selects the message form: when set, the inner text follows "THTTPExplorer.Query,
  // url: <url>, error: "; otherwise it follows the reader prefix directly. exact is false where
  // the text's tail varies.
  struct Case {
    std::string name;
    std::vector<std::string> sandboxArgs;
    std::string inner;  // after "url: <url>, error: " when transport is set
    bool transport;
    bool exact;
  };
  const std::vector<Case> cases = {
      {"no Tovra7QueryResult",
       {"--fault", "no-result"},
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><Tovra7Answer Status=\"Ok\">"
       "<Message>No result element</Message></Tovra7Answer>",
       false,
       true},
      {"error Status",
       {"--fault", "error-status"},
       "cmd: GetFunctions, ref: , error: Sandbox fault: the server reports an error",
       false,
       true},
      {"empty answer",
       {"--fault", "empty"},
       "Error convert Response to XML (stack): , e.message: ref: , AHTTPResponse = nil",
       false,
       true},
      {"HTML page",
       {"--fault", "html"},
       "<html><head><title>Service Unavailable</title></head><body><h1>Service Unavailable</h1>"
       "<p>The server is under maintenance.</p></body></html>",
       false,
       true},
      {"not XML",
       {"--fault", "not-xml"},
       "Error convert Response to XML (stack): Service temporarily unavailable, please try again "
       "later., e.message: No document element found",
       false,
       false},
      {"status 500", {"--fault", "status:500"}, "HTTP/1.1 500 Internal Server Error", true, true},
      {"302 not followed", {"--fault", "redirect"}, "HTTP/1.1 302 Found", true, true},
      {"custom status line",
       {"--fault", "status-line:503 Sandbox Busy"},
       "HTTP/1.1 503 Sandbox Busy",
       true,
       true},
      {"connection dropped", {"--fault", "drop"}, "Empty reply from server", true, true},
      {"answer cut off", {"--fault", "cut"}, "transfer closed with ", true, false},
      {"huge answer", {"--fault", "huge"}, "Maximum file size exceeded", true, true},
  };
  // Each case gets a fresh folder and sandbox, so the recorded requests and logs belong to that
  // case alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> args = c.sandboxArgs;
    args.insert(args.end(), {"--record", dir.File("requests.txt")});
    auto server = StartTovra7Sandbox(args);
    Config config;
    config.secureHTTPat = BaseUrl(*server);
    PluginRun run = RunWithConfig(dir, ConfigText(dir, config));
    std::string message =
        prefix + (c.transport
                      ? "THTTPExplorer.Query, url: " + Tovra7Url(*server) + ", error: " + c.inner
                      : c.inner);
    ExpectHalt(run, message, c.exact);
    // Exactly one request means a failed probe is not retried.
    EXPECT_EQ(ReadRecordedRequests(dir.File("requests.txt")).size(), 1u);
    // The log file is open by then: the failure is in it, and in the plugin log.
    std::string log = Utf16LEFileToUtf8(ReadFile(dir.File("run.log")));
    EXPECT_NE(log.find("LOG ERROR: " + message), std::string::npos) << log;
    EXPECT_NE(ReadFile(dir.File("pluginLog.txt")).find("ERROR: " + prefix), std::string::npos);
  }
}

TEST(PosProbe, UnreachableServerAndEmptyAddress) {
  // The sandbox is destroyed at the end of the inner block, so its address points at a port the
  // test expects no longer to listen.
  std::string closed;
  {
    auto server = StartTovra7Sandbox();
    closed = BaseUrl(*server);
  }
  struct Case {
    std::string secureHTTPat;
    std::string message;
  };
  const std::vector<Case> cases = {
      {closed, "TPluginFunc.ReadXMLConfig, THTTPExplorer.Query, url: " + closed +
                   "/tovra7api/v0/xmlinterface.xml, error: Failed to connect to 127.0.0.1 port "},
      {"",
       "TPluginFunc.ReadXMLConfig, THTTPExplorer.Query, url: /tovra7api/v0/xmlinterface.xml, "
       "error: URL using bad/illegal format or missing URL"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Config config;
    config.secureHTTPat = c.secureHTTPat;
    ExpectHalt(RunWithConfig(dir, ConfigText(dir, config)), c.message, false);
  }
}

// The configuration as a path error quotes it: the whole document element,
// with the password of the callback masked.
std::string QuotedConfig(const std::string& text) {
  // Parses the text and serialises its document element with the same helper, giving the stack
  // text that the halt message quotes.
  std::string stack = TXMLAux::NodeXML(TXMLAux::LoadXML(text)->document_element());
  const std::string password = "<HTTPPassword>admin</HTTPPassword>";
  size_t at = stack.find(password);
  EXPECT_NE(at, std::string::npos) << stack;
  // Only the first occurrence is masked. If the element is missing, the failure is reported and
  // the text is returned unmasked.
  if (at != std::string::npos)
    stack.replace(at, password.size(), "<HTTPPassword>***</HTTPPassword>");
  return stack;
}

TEST(ConfigFile, ReaderFailures) {
  {
    SCOPED_TRACE("missing logsFile");
    TempDir dir;
    std::string text = ConfigText(dir, {});
    // Removes everything from "<logsFile>" through the end of "</logsFile>"; 11 is the length of
    // "</logsFile>", so the closing tag goes too.
    text.replace(text.find("<logsFile>"), text.find("</logsFile>") + 11 - text.find("<logsFile>"),
                 "");
    std::string stack = QuotedConfig(text);
    PluginRun run = RunWithConfig(dir, text);
    ExpectHalt(run,
               "TPluginFunc.ReadXMLConfig, CheckNodeDir [pluginConfig][internal][logsFile] "
               "not found, stack: " +
                   stack);
    // The log version is printed before the reader fails.
    EXPECT_EQ(run.lines.at(1), "[LOGX] Log version: 1");
    // With no path in the configuration, no run.log is created.
    EXPECT_FALSE(FileExists(dir.File("run.log")));
  }
  {
    SCOPED_TRACE("root element of another name");
    TempDir dir;
    Config config;
    // The error still names the path [pluginConfig], so the root name is matched with its exact
    // case.
    config.root = "PluginConfig";
    std::string text = ConfigText(dir, config);
    std::string stack = QuotedConfig(text);
    ExpectHalt(RunWithConfig(dir, text),
               "TPluginFunc.ReadXMLConfig, CheckNodeDir [pluginConfig][internal][logsFile] "
               "not found, stack: " +
                   stack);
  }
  {
    SCOPED_TRACE("log file that cannot be opened");
    TempDir dir;
    Config config;
    config.logsFile = dir.File("no-such-folder/run.log");
    // The message quotes the path and the system's reason, and the run halts before any request.
    ExpectHalt(RunWithConfig(dir, ConfigText(dir, config)),
               "TPluginFunc.ReadXMLConfig, Cannot open file \"" + *config.logsFile +
                   "\". No such file or directory");
  }
  {
    // The plugin factory reads the file first, so a file that is not XML
    // ends the run there, before the reader.
    SCOPED_TRACE("not XML");
    TempDir dir;
    // Only the factory's prefix is checked, since the parser's text follows it.
    ExpectHalt(RunWithConfig(dir, "<pluginConfig><cube>x</cube>"),
               "TPluginFunc.CreatePluginMerko, ", false);
  }
}

TEST(ConfigFile, DemoFlagSparesTheProbe) {
  struct Case {
    std::string dataMode;
    bool demo;
  };
  // Upper case still selects demo mode, but a trailing space does not, and neither does an empty
  // value: the match ignores case and is not trimmed.
  const std::vector<Case> cases = {
      {"loadDemo", true}, {"LOADDEMO", true}, {"loadDemo ", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.dataMode + "'");
    TempDir dir;
    auto server = StartTovra7Sandbox({"--record", dir.File("requests.txt")});
    Config config;
    config.secureHTTPat = BaseUrl(*server);
    config.dataMode = c.dataMode;
    PluginRun run = RunWithConfig(dir, ConfigText(dir, config));
    auto requests = ReadRecordedRequests(dir.File("requests.txt"));
    if (c.demo) {
      ExpectDemoDone(run);
      // Demo mode sends no request at all.
      EXPECT_TRUE(requests.empty());
    } else {
      ExpectNoOrders(run);
      ASSERT_FALSE(requests.empty());
      EXPECT_NE(requests[0].body.find("CMD=\"GetFunctions\""), std::string::npos);
    }
  }
  // In demo mode not even an empty address matters.
  TempDir dir;
  // With no address, the demo run still completes, which shows that the address is never used in
  // demo mode.
  Config config;
  config.dataMode = "loadDemo";
  ExpectDemoDone(RunWithConfig(dir, ConfigText(dir, config)));
}

TEST(PosHttps, ServerCertificateIsVerified) {
  TempDir certs;
  const std::string cert = certs.File("ip.pem"), key = certs.File("ip-key.pem");
  const std::string otherCert = certs.File("localhost.pem"),
                    otherKey = certs.File("localhost-key.pem");
  // One certificate names the IP address and the other only the host name localhost, so trusting
  // the second still fails on the name when the URL uses 127.0.0.1.
  MakeSelfSignedCertificate(cert, key, "127.0.0.1", "IP:127.0.0.1");
  MakeSelfSignedCertificate(otherCert, otherKey, "localhost", "DNS:localhost");
  auto server = StartTovra7Sandbox({"--tls-cert", cert, "--tls-key", key});
  auto otherServer = StartTovra7Sandbox({"--tls-cert", otherCert, "--tls-key", otherKey});

  struct Case {
    std::string name;
    BackgroundServer* server;
    std::map<std::string, std::string> env;
    std::string error;  // expected inner message start; empty: the probe passes
  };
  const std::vector<Case> cases = {
      {"untrusted certificate",
       server.get(),
       {},
       "SSL certificate problem: self-signed certificate"},
      {"TOVRA7_TLS_INSECURE other than 1",
       server.get(),
       {{"TOVRA7_TLS_INSECURE", "yes"}},
       "SSL certificate problem"},
      {"trusted with TOVRA7_CA_FILE", server.get(), {{"TOVRA7_CA_FILE", cert}}, ""},
      {"verification off", server.get(), {{"TOVRA7_TLS_INSECURE", "1"}}, ""},
      {"trusted but for another host name",
       otherServer.get(),
       {{"TOVRA7_CA_FILE", otherCert}},
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"CA file missing",
       server.get(),
       {{"TOVRA7_CA_FILE", certs.File("none.pem")}},
       "error setting certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Config config;
    // Both servers are reached over https at 127.0.0.1.
    config.secureHTTPat = BaseUrl(*c.server, "https");
    PluginRun run = RunWithConfig(dir, ConfigText(dir, config), c.env);
    // Only the exact value "1" counts as insecure. Then the warning must appear exactly once; with
    // "yes" or unset it must not appear.
    bool insecure = c.env.count("TOVRA7_TLS_INSECURE") && c.env.at("TOVRA7_TLS_INSECURE") == "1";
    size_t warnings = 0;
    for (const auto& l : run.lines)
      warnings += l.find("WARNING: TOVRA7_TLS_INSECURE=1") != std::string::npos;
    EXPECT_EQ(warnings, insecure ? 1u : 0u) << run.result.out;
    if (c.error.empty()) {
      ExpectNoOrders(run);
    } else {
      ExpectHalt(run,
                 "TPluginFunc.ReadXMLConfig, THTTPExplorer.Query, url: " +
                     Tovra7Url(*c.server, "https") + ", error: " + c.error,
                 false);
    }
  }
}

}  // namespace
