// The program's start sequence and plugin factory, run as a real process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "testSupport.h"

namespace {

using namespace testing_support;

std::string Config(const std::string& cube) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pluginConfig>\n  <cube>" + cube +
         "</cube>\n</pluginConfig>\n";
}

// Each case gives the program no usable configuration file. The process still exits with 0 and
// prints exactly two lines: the error report and its "LOG ERROR" copy.
TEST(StartSequence, MissingOrUnusableConfigurationEndsWithTheReport) {
  TempDir dir;
  // The "a folder" case needs a path that exists but is a directory, which must be reported like a
  // missing file.
  std::filesystem::create_directory(dir.File("folder"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string error;
  };
  const std::string missing = "Exception: Parameter \"configFile\" is missing\"";
  // Going by the expected texts: an empty or blank value counts as missing, and two hyphens do not
  // name the switch. A leading slash with upper-case letters does name it. A bare word is taken as
  // the file name, and an unreadable parentProcID changes nothing.
  const Case cases[] = {
      {"no switches", {}, missing},
      {"empty value", {"configFile="}, missing},
      {"blank value", {"configFile=   "}, missing},
      {"two hyphens", {"--configFile=" + dir.File("x.xml")}, missing},
      {"bare word", {"configFile"}, "Exception: Not exists config file \"configFile\""},
      {"no such file",
       {"configFile=" + dir.File("none.xml")},
       "Exception: Not exists config file \"" + dir.File("none.xml") + "\""},
      {"a folder",
       {"/CONFIGFILE=" + dir.File("folder")},
       "Exception: Not exists config file \"" + dir.File("folder") + "\""},
      {"bad parent id", {"parentProcID=abc", "configFile="}, missing},
  };
  for (const auto& c : cases) {
    ProcessResult r = RunPlugin(c.args, dir.path());
    auto lines = ConsoleLines(r.out);
    EXPECT_EQ(r.exitCode, 0) << c.what;
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[ERRX] " + c.error, "[LOGX] LOG ERROR: " + c.error}))
        << c.what << "\n"
        << r.out << r.err;
    // These end before the factory sets the plugin log level, so nothing is copied there.
    EXPECT_FALSE(FileExists(dir.File("pluginLog.txt"))) << c.what;
  }
}

// Each configuration gets past the switch parsing to the factory. So the output is three lines:
// the command-line echo, the factory error and its log copy.
TEST(PluginFactory, FailuresEndWithTheFactoryMessage) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string content;
    std::string message;  // what follows "TPluginFunc.CreatePluginMerko, "
  };
  const std::string path = dir.File("cfg.xml");
  // The cube is looked up only among the root's direct children. Its text is compared as written:
  // leading blanks or missing braces make the GUID unknown.
  const Case cases[] = {
      {"no cube", "<pluginConfig><internal/></pluginConfig>", path + ", not found Node [cube]"},
      {"cube deeper than the root's children",
       "<pluginConfig><x><cube>{741E68B9-0017-4C67-A6E6-9C272AAB5502}</cube></x></pluginConfig>",
       path + ", not found Node [cube]"},
      {"unknown GUID", Config("{00000000-0000-0000-0000-000000000000}"),
       "Unknown plugin GUID=\"{00000000-0000-0000-0000-000000000000}\""},
      {"empty cube", Config(""), "Unknown plugin GUID=\"\""},
      {"blanks around the GUID", Config(" {741E68B9-0017-4C67-A6E6-9C272AAB5502}"),
       "Unknown plugin GUID=\" {741E68B9-0017-4C67-A6E6-9C272AAB5502}\""},
      {"GUID without braces", Config("741E68B9-0017-4C67-A6E6-9C272AAB5502"),
       "Unknown plugin GUID=\"741E68B9-0017-4C67-A6E6-9C272AAB5502\""},
  };
  for (const auto& c : cases) {
    WriteFile(path, c.content);
    ProcessResult r = RunPlugin({"parentProcID=0", "configFile=" + path}, dir.path());
    auto lines = ConsoleLines(r.out);
    const std::string error = "TPluginFunc.CreatePluginMerko, " + c.message;
    EXPECT_EQ(r.exitCode, 0) << c.what;
    // The size is asserted first because the indexing below would go out of range with fewer
    // lines.
    ASSERT_EQ(lines.size(), 3u) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(lines[0].rfind("[LOGX] commandLine = '", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "[ERRX] " + error) << c.what;
    EXPECT_EQ(lines[2], "[LOGX] LOG ERROR: " + error) << c.what;
  }
}

// These contents are all rejected by the parser: empty, blank, not XML, an unclosed element,
// binary bytes, and a 200000-character unterminated document. Only the start of the report line is
// checked, because the parser's own wording follows it.
TEST(PluginFactory, MalformedConfigurationsEndWithTheParserMessage) {
  TempDir dir;
  const std::string path = dir.File("cfg.xml");
  const std::string cases[] = {
      "",
      "   \n",
      "not xml at all",
      "<pluginConfig><cube>x</pluginConfig>",
      std::string("\0\0\0\xFF", 4),
      "<pluginConfig>" + std::string(200000, 'a'),
  };
  for (const auto& content : cases) {
    WriteFile(path, content);
    ProcessResult r = RunPlugin({"configFile=" + path}, dir.path());
    auto lines = ConsoleLines(r.out);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(lines.size(), 3u) << r.out << r.err;
    EXPECT_EQ(lines[1].rfind("[ERRX] TPluginFunc.CreatePluginMerko, ", 0), 0u) << lines[1];
  }
}

// The unknown cube "{bad}" stops the run in the factory, so only the first line matters. Arguments
// containing a space are shown in double quotes, and the others appear bare.
TEST(StartSequence, CommandLineLineShowsTheWholeCommandLine) {
  TempDir dir;
  WriteFile(dir.File("my cfg.xml"), Config("{bad}"));
  ProcessResult r = RunPlugin({"-configFile=" + dir.File("my cfg.xml"), "extra"}, dir.path());
  auto lines = ConsoleLines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "[LOGX] commandLine = '" + ProgramPathAsShown() +
                          " \"-configFile=" + dir.File("my cfg.xml") + "\" extra'");
}

// No "CreatePluginMerko" text anywhere in the output shows the factory matched both lower-case
// GUIDs. This means the cube comparison ignores letter case.
TEST(StartSequence, CubeInLowerCaseSelectsThePlugin) {
  TempDir dir;
  for (const std::string guid :
       {"{2b88afd4-47a7-414a-aeb8-5cb5be098dec}", "{741e68b9-0017-4c67-a6e6-9c272aab5502}"}) {
    WriteFile(dir.File("cfg.xml"), Config(guid));
    ProcessResult r = RunPlugin({"configFile=" + dir.File("cfg.xml")}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find("CreatePluginMerko"), std::string::npos) << r.out;
  }
}

// Two failing runs must leave the factory error twice in pluginLog.txt, each ending in CR LF. This
// shows the log is appended to rather than rewritten.
TEST(PluginLog, GrowsAcrossRuns) {
  TempDir dir;
  WriteFile(dir.File("cfg.xml"), Config("{unknown}"));
  for (int run = 0; run < 2; ++run) {
    RunPlugin({"configFile=" + dir.File("cfg.xml")}, dir.path());
  }
  std::string log = ReadFile(dir.File("pluginLog.txt"));
  const std::string line =
      "]: ERROR: TPluginFunc.CreatePluginMerko, Unknown plugin GUID=\"{unknown}\"\r\n";
  size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  // The second search starts after the first match, so one line cannot be counted twice.
  EXPECT_NE(log.find(line, first + line.size()), std::string::npos) << log;
  // Exactly two newlines means nothing but the two error lines reached the log, not even the
  // commandLine line.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

}  // namespace
