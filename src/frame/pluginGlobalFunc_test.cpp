/*
 * Tests the console report and plugin log copy that HaltApp writes, and how RunStep halts, by
 * capturing standard output while HaltText runs a call that is meant to end the run. Each test
 * runs at LogsLevel 1 in a folder of its own, so pluginLog.txt starts absent. HaltConsole returns
 * the console lines of such a call, and PluginLog returns the log's text, or empty text when no
 * line was ever written.
 */
#include "frame/pluginGlobalFunc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

#include "frame/pluginException.h"
#include "frame/smplLogs.h"
#include "processState.h"
#include "testSupport.h"

namespace {

using testing_support::ConsoleLines;
using testing_support::ReadFile;
using testing_support::TempDir;

// Runs in a folder of its own with the plugin log taking errors
// (LogsLevel 1), as at the start of a run.
class FrameTest : public testing_support::ProcessStateInFolderTest {
 protected:
  void SetUp() override {
    ProcessStateInFolderTest::SetUp();
    // The base SetUp runs first. Level 1 copies only HaltApp's error line to the plugin log, not
    // progress lines.
    LogsLevel() = 1;
  }
  // The console lines of f; f must end the run through HaltApp.
  std::vector<std::string> HaltConsole(const std::function<void()>& f) {
    ::testing::internal::CaptureStdout();
    // Standard output is read only after HaltText returns, so the lines HaltApp writes are
    // included.
    std::optional<std::string> halt = HaltText(f);
    std::vector<std::string> lines = ConsoleLines(::testing::internal::GetCapturedStdout());
    EXPECT_TRUE(halt) << "HaltApp was not called";
    return lines;
  }
  std::string PluginLog() {
    return testing_support::FileExists("pluginLog.txt") ? ReadFile("pluginLog.txt") : "";
  }
};

TEST_F(FrameTest, HaltWithBlankTextReportsSuccess) {
  // HaltApp trims its text, so a lone space reports success and nothing reaches the plugin log.
  EXPECT_EQ(HaltConsole([] { TPluginFunc::HaltApp(" "); }),
            std::vector<std::string>{"[TXTX] Completed successfully"});
  EXPECT_EQ(PluginLog(), "");
}

TEST_F(FrameTest, HaltWithErrorShowsUserTextAndTechnicalText) {
  // No user text was set, so aError becomes the user line. Both console lines show the carriage
  // return as a space.
  EXPECT_EQ(HaltConsole([] { TPluginFunc::HaltApp("Exception: bad\rthing"); }),
            (std::vector<std::string>{"[ERRX] Exception: bad thing",
                                      "[LOGX] LOG ERROR: Exception: bad thing"}));
  // The plugin log keeps the carriage return.
  EXPECT_NE(PluginLog().find("]: ERROR: Exception: bad\rthing\r\n"), std::string::npos);
}

TEST_F(FrameTest, HaltShowsTheUserTextsNewestFirst) {
  // Once a user text is present, HaltApp keeps it and does not add its own error, so the user line
  // holds only these two texts, newest first.
  ExceptionInfo().SetUserError("older");
  ExceptionInfo().SetUserError("newer");
  EXPECT_EQ(HaltConsole([] { TPluginFunc::HaltApp("technical"); }),
            (std::vector<std::string>{"[ERRX] newer older", "[LOGX] LOG ERROR: technical"}));
}

TEST_F(FrameTest, PluginLogFollowsTheLevel) {
  struct Case {
    std::uint8_t level;
    bool progressCopied;
    bool errorCopied;
  };
  // HaltApp copies the error when the level is not 0, while ConsoleOut copies only at exactly 2.
  // So level 7 behaves like level 1.
  const Case cases[] = {{0, false, false}, {1, false, true}, {2, true, true}, {7, false, true}};
  for (const auto& c : cases) {
    // Only what this case adds counts; the log stays open between cases.
    const size_t before = PluginLog().size();
    LogsLevel() = c.level;
    ::testing::internal::CaptureStdout();
    TPluginFunc::ConsoleOut("progress 100%");
    HaltText([] { TPluginFunc::HaltApp("failed"); });
    ::testing::internal::GetCapturedStdout();
    std::string log = PluginLog().substr(before);
    EXPECT_EQ(log.find("]: progress 100%\r\n") != std::string::npos, c.progressCopied)
        << int(c.level);
    EXPECT_EQ(log.find("]: ERROR: failed\r\n") != std::string::npos, c.errorCopied) << int(c.level);
  }
}

TEST_F(FrameTest, RunStepHaltsWithTheStepPrefixAndTheErrorMessage) {
  struct Case {
    std::string name;
    std::function<void()> step;
    std::string userError;
    std::optional<std::string> halt;  // nullopt: the step returns
    std::string userLine;
  };
  // "bad 100%s" checks that the error's message is passed to Format as an argument and not read as
  // a format. A given user text replaces the technical text on the user line only.
  const std::vector<Case> cases = {
      {"step succeeds", [] {}, "Текст для пользователя", std::nullopt, ""},
      {"system error", [] { throw Exception("no answer", "EMerko5WebAPI"); }, "",
       "TPluginFunc.ReadXMLConfig, no answer", "[ERRX] TPluginFunc.ReadXMLConfig, no answer"},
      {"library error", [] { throw std::runtime_error("bad 100%s"); }, "",
       "TPluginFunc.ReadXMLConfig, bad 100%s", "[ERRX] TPluginFunc.ReadXMLConfig, bad 100%s"},
      {"user text first", [] { throw Exception("no answer"); }, "Нет связи",
       "TPluginFunc.ReadXMLConfig, no answer", "[ERRX] Нет связи"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The user text is process-wide, so one case's text would otherwise appear in the next case's
    // report.
    ExceptionInfo().ClearMessages();
    ::testing::internal::CaptureStdout();
    std::optional<std::string> halt = HaltText([&] {
      // An empty userError selects the overload without a user text.
      if (c.userError.empty()) {
        TPluginFunc::RunStep("TPluginFunc.ReadXMLConfig", c.step);
      } else {
        TPluginFunc::RunStep("TPluginFunc.ReadXMLConfig", c.userError, c.step);
      }
    });
    std::vector<std::string> console = ConsoleLines(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(halt, c.halt);
    if (!c.halt) {
      EXPECT_TRUE(console.empty());
      // RunStep sets the user text only when the step fails.
      EXPECT_EQ(ExceptionInfo().GetUserError(), "") << "a user text only for a failed step";
      continue;
    }
    EXPECT_EQ(console, (std::vector<std::string>{c.userLine, "[LOGX] LOG ERROR: " + *c.halt}));
  }
}

// Progress lines wait to be copied to the plugin log together; a step counts
// as done only once its lines are written, so a log that cannot be written
// still fails the step that wrote to it, with the step's prefix.
TEST_F(FrameTest, PluginLogLinesOfAStepAreWrittenBeforeItEnds) {
  SKIP_ON_WINDOWS("Windows refuses to delete a file that is open");
  LogsLevel() = 2;
  ::testing::internal::CaptureStdout();
  // At level 2 the first line is written at once. The step's two lines wait and are written by
  // RunStep before it returns.
  TPluginFunc::ConsoleOut("before");
  TPluginFunc::RunStep("TPluginFunc.Step", [] {
    TPluginFunc::ConsoleOut("one");
    TPluginFunc::ConsoleOut("two");
  });
  const std::string log = PluginLog();
  EXPECT_LT(log.find("]: before\r\n"), log.find("]: one\r\n")) << log;
  EXPECT_LT(log.find("]: one\r\n"), log.find("]: two\r\n")) << log;
  EXPECT_NE(log.find("]: two\r\n"), std::string::npos) << log;

  std::optional<std::string> halt = HaltText([] {
    TPluginFunc::RunStep("TPluginFunc.Step", [] {
      // A folder in the log's place makes the reopen fail, so the flush inside RunStep throws and
      // the halt carries the step's prefix.
      std::filesystem::remove("pluginLog.txt");
      std::filesystem::create_directory("pluginLog.txt");
      TPluginFunc::ConsoleOut("three");
    });
  });
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(halt) << "the step ended although its line was not written";
  // rfind from position 0 checks that the halt text starts with the prefix and the open failure.
  EXPECT_EQ(halt->rfind("TPluginFunc.Step, Cannot open file \"pluginLog.txt\". ", 0), 0u) << *halt;
}

}  // namespace
