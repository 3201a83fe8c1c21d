/*
 * Tests the two configuration readers: ReadMerkoConfig against hand-made point-of-sale answers,
 * and ReadXMLConfig against configuration files written from a TestConfig into a temporary folder.
 * Failures that end the run are caught through HaltText and compared with the full message, step
 * name included. One test starts the point-of-sale sandbox with a record file, to show that
 * reading the configuration sends no request.
 */
#include "config/pluginConfigRead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frame/pluginException.h"
#include "frame/smplLogs.h"
#include "processState.h"
#include "tovra7Sandbox.h"

namespace {

using testing_support::ReadRecordedRequests;
using testing_support::StartTovra7Sandbox;
using testing_support::TempDir;

// The configuration readers end the run through HaltApp; here HaltApp throws
// instead, in a temporary working folder that receives the plugin log.
class ConfigReader : public testing_support::ProcessStateInFolderTest {
 protected:
  // Level 1 matches what CreatePluginMerko sets, so tests that change the level start from a known
  // value.
  void SetUp() override {
    ProcessStateInFolderTest::SetUp();
    LogsLevel() = 1;
  }
};

// A configuration file; an element whose value is nullopt is left out.
struct TestConfig {
  // The root can be renamed to show that every required path starts at pluginConfig.
  std::string root = "pluginConfig";
  std::optional<std::string> logsFile = "run.log";
  std::optional<std::string> logsLevel;
  bool callback = true;
  // secureHTTPat is present but empty by default; tests that need a host fill it in.
  std::optional<std::string> secureHTTPat = "";
  bool runParam = true;
  std::optional<std::string> dataFile = "out.xml";
  std::optional<std::string> dataMode = "loadDemo";
  std::optional<std::string> paramsList;  // inner XML of paramsList
  std::optional<std::string> pluginGUID = "{5E0B1A52-7C3D-4D7B-9B1F-2B6E7D1C4A10}";
};

// An absent value writes nothing and an empty one writes an empty element, which is how the cases
// tell an absent element from a blank one.
std::string Element(const std::string& name, const std::optional<std::string>& value) {
  return value ? "<" + name + ">" + *value + "</" + name + ">" : "";
}

// The cube element is always written with a fixed GUID; ReadXMLConfig never looks at it.
std::string ConfigText(const TestConfig& s) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + s.root + ">\n";
  text += "  <cube>{2B88AFD4-47A7-414A-AEB8-5CB5BE098DEC}</cube>\n";
  text += "  <internal>" + Element("logsFile", s.logsFile) + Element("logsLevel", s.logsLevel) +
          "</internal>\n";
  if (s.callback) {
    text += "  <callback>" + Element("secureHTTPat", s.secureHTTPat) +
            "<HTTPUserName>host user</HTTPUserName><HTTPPassword>host pwd</HTTPPassword>"
            "</callback>\n";
  }
  if (s.runParam) {
    text += "  <runParam>" + Element("dataFile", s.dataFile) + Element("dataMode", s.dataMode) +
            Element("paramsList", s.paramsList) + "</runParam>\n";
  }
  text += "  <configInfo>" + Element("pluginGUID", s.pluginGUID) + "</configInfo>\n";
  text += "</" + s.root + ">\n";
  return text;
}

// Every call writes the same config.xml, so each case overwrites the file of the case before it.
std::string WriteConfig(const TempDir& dir, const TestConfig& cfg) {
  std::string path = dir.File("config.xml");
  testing_support::WriteFile(path, ConfigText(cfg));
  return path;
}

// The head and tail of a successful MERKOCONFIGS answer; each case puts its Item elements between
// them.
const char* kMerkoAnswerHead =
    R"(<?xml version="1.0" encoding="utf-8"?><Tovra7QueryResult Status="Ok"><Tovra7Reference RefName="MERKOCONFIGS"><Items>)";
const char* kMerkoAnswerTail = "</Items></Tovra7Reference></Tovra7QueryResult>";

TEST_F(ConfigReader, ReadMerkoConfigBuildsTheHost) {
  struct Case {
    std::string name;
    std::string items;
    std::string host, user, pass, port;
  };
  const std::vector<Case> cases = {
      {"host and port",
       R"(<Item MerkoHost="10.0.0.5" MerkoHttpPort="8085" MerkoUser="api" MerkoPass="pw" MerkoServ="srv:9"/>)",
       "10.0.0.5:8085", "api", "pw", "8085"},
      {"host only", R"(<Item MerkoHost="10.0.0.5" MerkoUser="api" MerkoServ="srv:9"/>)", "srv:9",
       "api", "", ""},
      {"host only, no server", R"(<Item MerkoHost="10.0.0.5"/>)", "", "", "", ""},
      {"port only", R"(<Item MerkoHttpPort="8085" MerkoServ="srv:9"/>)", "srv:9", "", "", "8085"},
      {"two items",
       R"(<Item MerkoHost="first" MerkoHttpPort="1"/><Item MerkoHost="second" MerkoHttpPort="2"/>)",
       "first:1", "", "", "1"},
  };
  for (const auto& c : cases) {
    TConnectParam param;
    // The left-over user shows that every field is overwritten, with an empty string when its
    // attribute is missing.
    param.setUser("left over");
    ReadMerkoConfig(kMerkoAnswerHead + c.items + kMerkoAnswerTail, param);
    EXPECT_EQ(param.host(), c.host) << c.name;
    EXPECT_EQ(param.user(), c.user) << c.name;
    EXPECT_EQ(param.pass(), c.pass) << c.name;
    EXPECT_EQ(param.port(), c.port) << c.name;
  }
}

TEST_F(ConfigReader, ReadMerkoConfigFailuresEndTheRun) {
  const std::string noItem = std::string(kMerkoAnswerHead) + kMerkoAnswerTail;
  const std::string error =
      R"(<Tovra7QueryResult Status="Error" CMD="GetRefData" ErrorText="Reference item x not found"/>)";
  struct Case {
    std::string answer;
    std::string message;
  };
  // A missing Item names its path and carries the whole answer; an error answer carries its CMD,
  // the reference and its ErrorText; an empty answer reports the failed conversion.
  const std::vector<Case> cases = {
      {noItem,
       "TPluginFunc.ReadMerkoConfig, CheckNodeDir "
       "[Tovra7QueryResult][Tovra7Reference][Items][Item] not found, stack: " +
           noItem},
      {error,
       "TPluginFunc.ReadMerkoConfig, cmd: GetRefData, ref: MERKOCONFIGS, error: "
       "Reference item x not found"},
      {"",
       "TPluginFunc.ReadMerkoConfig, Error convert Response to XML (stack): , e.message: "
       "ref: MERKOCONFIGS, AHTTPResponse = nil"},
  };
  for (const auto& c : cases) {
    TConnectParam param;
    EXPECT_EQ(HaltText([&] { ReadMerkoConfig(c.answer, param); }), c.message);
  }
}

TEST_F(ConfigReader, DemoConfigurationIsReadWithoutAnyRequest) {
  TestConfig cfg;
  cfg.dataMode = "LOADDEMO";
  cfg.secureHTTPat = "http://127.0.0.1:9/";
  // The inner XML has to come back unchanged, as the NodeXML comparison below checks.
  cfg.paramsList =
      "<param1><fieldName>orderguids</fieldName><paramValue><paramsLstValue>{A}</paramsLstValue>"
      "</paramValue></param1>";
  std::unique_ptr<TPluginConfig> config;
  ReadXMLConfig(WriteConfig(dir_, cfg), config);
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->DemoData);
  EXPECT_EQ(config->OwnerApp, appUnknown);
  EXPECT_EQ(config->FileLog, "run.log");
  EXPECT_EQ(config->FileOut, "out.xml");
  EXPECT_EQ(config->PluginGUID, "{5E0B1A52-7C3D-4D7B-9B1F-2B6E7D1C4A10}");
  EXPECT_EQ(config->Tovra7Config.host(), "http://127.0.0.1:9/");
  EXPECT_EQ(config->Tovra7Config.user(), "host user");
  EXPECT_EQ(config->Tovra7Config.pass(), "host pwd");
  // The trailing slash of the configured host is kept, which gives a double slash before
  // tovra7api.
  EXPECT_EQ(config->GetTovra7HttpHostInterfacev0(),
            "http://127.0.0.1:9//tovra7api/v0/xmlinterface.xml");
  ASSERT_TRUE(config->XMLParamList);
  EXPECT_EQ(TXMLAux::NodeXML(config->XMLParamList->document_element()),
            "<paramsList>" + *cfg.paramsList + "</paramsList>");
  // The reader itself creates the log file in the working folder.
  EXPECT_TRUE(std::filesystem::exists(dir_.File("run.log")));
}

TEST_F(ConfigReader, ParamsListPresentEmptyOrAbsent) {
  // An absent element gives no document; an empty element and one with two children both give a
  // paramsList document, with 0 and 2 children.
  const std::vector<std::optional<std::string>> lists = {std::nullopt, "", "<p/><q/>"};
  for (const auto& list : lists) {
    TestConfig cfg;
    cfg.paramsList = list;
    std::unique_ptr<TPluginConfig> config;
    ReadXMLConfig(WriteConfig(dir_, cfg), config);
    if (!list) {
      EXPECT_FALSE(config->XMLParamList);
      continue;
    }
    ASSERT_TRUE(config->XMLParamList);
    pugi::xml_node params = config->XMLParamList->document_element();
    EXPECT_EQ(std::string(params.name()), "paramsList");
    EXPECT_EQ(std::distance(params.begin(), params.end()), list->empty() ? 0 : 2);
  }
}

TEST_F(ConfigReader, LogsLevelTakesTheLowEightBits) {
  struct Case {
    std::optional<std::string> text;
    std::uint8_t level;
  };
  // Each case starts from 7 so that an unchanged level can be seen; "258" keeps 2 in its low eight
  // bits, "-1" gives 255 and "$10" is read as sixteen.
  const std::vector<Case> cases = {
      {"2", 2},   {"258", 2},  {"-1", 255}, {" 0 ", 0},
      {"abc", 0}, {"$10", 16}, {"  ", 7},   {std::nullopt, 7},  // blank or absent: unchanged
  };
  for (const auto& c : cases) {
    LogsLevel() = 7;
    TestConfig cfg;
    cfg.logsLevel = c.text;
    std::unique_ptr<TPluginConfig> config;
    ReadXMLConfig(WriteConfig(dir_, cfg), config);
    EXPECT_EQ(LogsLevel(), c.level) << c.text.value_or("(absent)");
    LogsLevel() = 1;
  }
}

TEST_F(ConfigReader, DataModeSetsDemoDataAndReadingSendsNothing) {
  // Starting the sandbox needs Linux processes, so the test is skipped on Windows.
  SKIP_ON_WINDOWS(testing_support::kNeedsLinuxProcesses);
  const std::string record = dir_.File("requests.txt");
  // The sandbox is started with a record file; an empty record after each read shows that no
  // request reached it.
  auto server = StartTovra7Sandbox({"--record", record});
  struct Case {
    std::optional<std::string> dataMode;
    bool demo;
  };
  // Only "loadDemo" in any letter case means demo; a trailing blank or another word does not.
  const std::vector<Case> cases = {
      {"loadDemo", true}, {"LOADDEMO", true},    {"loadDemo ", false},
      {"", false},        {std::nullopt, false}, {"loadData", false},
  };
  for (const auto& c : cases) {
    TestConfig cfg;
    cfg.dataMode = c.dataMode;
    // secureHTTPat points at the running sandbox, so any request from the reader would have been
    // recorded.
    cfg.secureHTTPat = "http://127.0.0.1:" + std::to_string(server->port());
    std::unique_ptr<TPluginConfig> config;
    ReadXMLConfig(WriteConfig(dir_, cfg), config);
    std::string label = c.dataMode.value_or("(absent)");
    EXPECT_EQ(config->DemoData, c.demo) << label;
    // The probe is the caller's next step, not the reader's.
    EXPECT_EQ(config->OwnerApp, appUnknown) << label;
    EXPECT_TRUE(ReadRecordedRequests(record).empty()) << label;
  }
}

TEST_F(ConfigReader, MissingRequiredElementsNameTheirPath) {
  struct Case {
    std::string name;
    TestConfig cfg;
    std::string path;
  };
  // Each case removes one required element, or renames the root so that even the first required
  // path is missing.
  std::vector<Case> cases(5);
  cases[0] = {"no logsFile", {}, "[pluginConfig][internal][logsFile]"};
  cases[0].cfg.logsFile = std::nullopt;
  cases[1] = {"other root", {}, "[pluginConfig][internal][logsFile]"};
  cases[1].cfg.root = "plugin";
  cases[2] = {"no callback", {}, "[pluginConfig][callback]"};
  cases[2].cfg.callback = false;
  cases[3] = {"no runParam", {}, "[pluginConfig][runParam]"};
  cases[3].cfg.runParam = false;
  cases[4] = {"no pluginGUID", {}, "[pluginConfig][configInfo][pluginGUID]"};
  cases[4].cfg.pluginGUID = std::nullopt;
  for (const auto& c : cases) {
    std::string text = ConfigText(c.cfg);
    // The whole configuration, with the callback password masked.
    std::string stack =
        ReplaceAll(TXMLAux::NodeXML(TXMLAux::LoadXML(text)->document_element()),
                   "<HTTPPassword>host pwd</HTTPPassword>", "<HTTPPassword>***</HTTPPassword>");
    std::unique_ptr<TPluginConfig> config;
    // The message ends with that stack, so the password text never appears in it.
    EXPECT_EQ(HaltText([&] { ReadXMLConfig(WriteConfig(dir_, c.cfg), config); }),
              "TPluginFunc.ReadXMLConfig, CheckNodeDir " + c.path + " not found, stack: " + stack)
        << c.name;
  }
}

TEST_F(ConfigReader, UnreadableFilesAndLogFiles) {
  std::unique_ptr<TPluginConfig> config;
  // A missing file is raised to the caller, not ended here.
  const std::string missing = dir_.File("missing.xml");
  try {
    ReadXMLConfig(missing, config);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "not file exists \"" + missing + "\"");
  }
  // A folder is not a regular file, so it raises the same way a missing file does.
  EXPECT_THROW(ReadXMLConfig(dir_.path(), config), Exception) << "a folder";

  const std::string notXml = dir_.File("not.xml");
  // Mismatched tags end the run with the parser's message and offset, without the configuration
  // stack.
  testing_support::WriteFile(notXml, "<pluginConfig><internal></pluginConfig>");
  std::optional<std::string> halt = HaltText([&] { ReadXMLConfig(notXml, config); });
  ASSERT_TRUE(halt);
  EXPECT_EQ(*halt, "TPluginFunc.ReadXMLConfig, Start-end tags mismatch (at offset 26)");

  TestConfig cfg;
  // A log path inside a folder that does not exist ends the run at the moment the log file is
  // opened.
  cfg.logsFile = dir_.File("no-such-folder/run.log");
  EXPECT_EQ(HaltText([&] { ReadXMLConfig(WriteConfig(dir_, cfg), config); }),
            "TPluginFunc.ReadXMLConfig, Cannot open file \"" + *cfg.logsFile +
                "\". No such file or directory");
}

}  // namespace
