/*
 * Tests how TPluginFunc::HaltApp and ConsoleOut report to the console and to pluginLog.txt, and
 * how the cube wrappers report and fail through a halt. Each test runs in its own temporary
 * folder, so pluginLog.txt and cube.xml are written there. HaltApp throws THaltForTesting instead
 * of ending the process, and Halt() catches it and returns its text. Console() ends the stdout
 * capture that SetUp started and splits it into lines.
 */
#include "config/pluginGlobalFunc.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "frame/pluginException.h"
#include "frame/smplLogs.h"
#include "testSupport.h"

namespace {

using testing_support::ConsoleLines;
using testing_support::ReadFile;
using testing_support::TempDir;

// Runs in a folder of its own, with HaltApp throwing instead of ending the
// process, and captures the console.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    // Halt() depends on this: without it, HaltApp would end the test process.
    TPluginFunc::ThrowOnHaltForTesting(true);
    ExceptionInfo().ClearMessages();
    LogsLevel() = 1;
    ::testing::internal::CaptureStdout();
  }
  void TearDown() override {
    // The capture is ended only when Console() has not already ended it.
    if (capturing_) ::testing::internal::GetCapturedStdout();
    TPluginFunc::ThrowOnHaltForTesting(false);
    ExceptionInfo().ClearMessages();
    LogsLevel() = 0;
    std::filesystem::current_path(old_);
  }
  std::vector<std::string> Console() {
    capturing_ = false;
    return ConsoleLines(::testing::internal::GetCapturedStdout());
  }
  // The halt's error text; fails the test when HaltApp did not run.
  template <typename F>
  std::string Halt(F&& f) {
    try {
      f();
    } catch (const THaltForTesting& h) {
      return h.error;
    }
    ADD_FAILURE() << "HaltApp was not called";
    return "";
  }
  // Returns an empty string when no log file was written, so tests can expect "" for "nothing
  // logged".
  std::string PluginLog() {
    return testing_support::FileExists("pluginLog.txt") ? ReadFile("pluginLog.txt") : "";
  }

  TempDir dir_;
  std::filesystem::path old_;
  bool capturing_ = true;
};

TEST_F(FrameTest, HaltWithBlankTextReportsSuccess) {
  // Blank text counts as success: one TXTX line, and at level 1 nothing reaches the plugin log.
  Halt([] { TPluginFunc::HaltApp(" "); });
  EXPECT_EQ(Console(), std::vector<std::string>{"[TXTX] Completed successfully"});
  EXPECT_EQ(PluginLog(), "");
}

TEST_F(FrameTest, HaltWithErrorShowsUserTextAndTechnicalText) {
  // On the console the carriage return becomes a space; the log file keeps it and ends the entry
  // with \r\n.
  Halt([] { TPluginFunc::HaltApp("Exception: bad\rthing"); });
  EXPECT_EQ(Console(), (std::vector<std::string>{"[ERRX] Exception: bad thing",
                                                 "[LOGX] LOG ERROR: Exception: bad thing"}));
  // The plugin log keeps the carriage return.
  EXPECT_NE(PluginLog().find("]: ERROR: Exception: bad\rthing\r\n"), std::string::npos);
}

TEST_F(FrameTest, HaltShowsTheUserTextsNewestFirst) {
  ExceptionInfo().SetUserError("older");
  ExceptionInfo().SetUserError("newer");
  // Texts from SetUserError go on the ERRX line, newest first; the technical text goes only on the
  // LOGX line.
  Halt([] { TPluginFunc::HaltApp("technical"); });
  EXPECT_EQ(Console(),
            (std::vector<std::string>{"[ERRX] newer older", "[LOGX] LOG ERROR: technical"}));
}

TEST_F(FrameTest, PluginLogFollowsTheLevel) {
  struct Case {
    std::uint8_t level;
    bool progressCopied;
    bool errorCopied;
  };
  // Level 0 copies nothing, levels 1 and 7 copy only the error, and level 2 copies both lines.
  const Case cases[] = {{0, false, false}, {1, false, true}, {2, true, true}, {7, false, true}};
  for (const auto& c : cases) {
    // Removing the log first keeps an earlier case's lines from counting.
    std::filesystem::remove("pluginLog.txt");
    LogsLevel() = c.level;
    TPluginFunc::ConsoleOut("progress 100%");
    Halt([] { TPluginFunc::HaltApp("failed"); });
    std::string log = PluginLog();
    EXPECT_EQ(log.find("]: progress 100%\r\n") != std::string::npos, c.progressCopied)
        << int(c.level);
    EXPECT_EQ(log.find("]: ERROR: failed\r\n") != std::string::npos, c.errorCopied) << int(c.level);
  }
}

TEST_F(FrameTest, CubeOperationsReportAndFailThroughHalt) {
  TCubeDataSet cube;
  // Returns the column count, 2. appendDataSetROW returns the number of values given.
  EXPECT_EQ(TPluginFunc::createCubeDataDB(cube, {{"dir", ftString}, {"id", ftInteger}}), 2);
  EXPECT_EQ(TPluginFunc::appendDataSetROW(cube, {std::string("a"), std::int64_t{1}}), 2);
  // "x" cannot convert to the integer column. The halt text names only the function, and the
  // failed row adds nothing, so the count stays 1.
  EXPECT_EQ(Halt([&] {
              TPluginFunc::appendDataSetROW(cube, {std::string("a"), std::string("x")});
            }),
            "TPluginFunc.appendDataSetROW");
  EXPECT_EQ(cube.RecordCount(), 1u);
  TPluginFunc::saveCubeDataBase(cube, "cube.xml");
  EXPECT_EQ(ReadFile("cube.xml"), cube.ToXMLDataPacket());
  EXPECT_EQ(Halt([&] { TPluginFunc::saveCubeDataBase(cube, ""); }),
            "TPluginFunc.saveCubeDataBase, aFileOut = \"\"");
  auto lines = Console();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "[LOGX] Creating data structure");
  EXPECT_EQ(lines[1], "[LOGX] Data structure ready (2 fields)");
  EXPECT_EQ(lines[2], "[ERRX] TPluginFunc.appendDataSetROW");
  // lines[3] is not checked.
  EXPECT_EQ(lines[4], "[LOGX] Saving data file to \"cube.xml\"");
}

}  // namespace
