#include "frame/smplLogs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "frame/pluginException.h"
#include "platform/clock.h"
#include "platform/codePage.h"
#include "platform/locale.h"
#include "processState.h"
#include "testSupport.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

class FixedClock : public platform::IClock {
 public:
  platform::LocalTime Now() const override { return {2024, 1, 31, 9, 5, 7, 0}; }
  std::uint64_t Seed() const override { return 1; }
};

class FixedLocale : public platform::ILocale {
 public:
  explicit FixedLocale(char timeSep) : timeSep_(timeSep) {}
  platform::LocaleSettings Settings() const override {
    platform::LocaleSettings s;
    s.timeSeparator = timeSep_;
    s.shortDateFormat = "%d.%m.%Y";
    s.longTimeFormat = "%H:%M:%S";
    return s;
  }

 private:
  char timeSep_;
};

// Runs each test in a folder of its own with a fixed clock and locale.
class LogsTest : public testing_support::ProcessStateInFolderTest {
 protected:
  void SetUp() override {
    ProcessStateInFolderTest::SetUp();
    platform::SetClockForTesting(std::make_unique<FixedClock>());
    platform::SetLocaleForTesting(std::make_unique<FixedLocale>(':'));
  }

  // The plugin log, written once, turns into a folder, so that the lines
  // that follow cannot be written.
  static void PluginLogBecomesAFolder() {
    WritePluginLog("first");
    std::filesystem::remove("pluginLog.txt");
    std::filesystem::create_directory("pluginLog.txt");
  }
};

TEST_F(LogsTest, LineHasTimeTagAndText) {
  struct Case {
    TLogLevel level;
    std::string tag;
  };
  const Case cases[] = {{llDebug, " [DEBX] "},   {llLog, " [LOGX] "},   {llProgress, " [PRGX] "},
                        {llWarning, " [WRNX] "}, {llError, " [ERRX] "}, {llVerbose, " [VERX] "},
                        {llText, " [TXTX] "}};
  for (const auto& c : cases) {
    EXPECT_EQ(FormatLogLine(c.level, "Log version: 1"), "[09:05:07]" + c.tag + "Log version: 1");
  }
  // A text without arguments is literal: its percent signs stay.
  EXPECT_EQ(FormatLogLine(llLog, "100% %s"), "[09:05:07] [LOGX] 100% %s");
  EXPECT_EQ(FormatLogLine(llLog, "x=%d", {3}), "[09:05:07] [LOGX] x=3");
  platform::SetLocaleForTesting(std::make_unique<FixedLocale>('.'));
  EXPECT_EQ(FormatLogLine(llLog, "t"), "[09.05.07] [LOGX] t");
}

TEST_F(LogsTest, LogFileIsUtf16WithoutMarkAndStartsWithTheOpenedLine) {
  WriteFile("run.log", "left from an earlier run");
  TSimpleLogger::makeLogsFileData("run.log", true);
  LogWrite(llLog, "Соус");
  LogWrite(llError, "boom");
  // The error line is flushed at once: a reader sees it while the file is open.
  std::string bytes = ReadFile("run.log");
  EXPECT_EQ(bytes, platform::Utf8ToUtf16LE("[09:05:07] [PRGX] Log file 'run.log' opened...\r\n"
                                           "[09:05:07] [LOGX] Соус\r\n"
                                           "[09:05:07] [ERRX] boom\r\n"));
  EXPECT_NE(static_cast<unsigned char>(bytes[0]), 0xFF);  // no byte-order mark
}

// The writer leaves converting and writing to whoever flushes. Megabytes of
// lines, a line longer than the parts they are converted in, and multi-byte
// characters at every offset still reach the file whole and in order.
TEST_F(LogsTest, ManyLinesReachTheLogFileWholeAndInOrder) {
  TSimpleLogger::makeLogsFileData("run.log", false);
  std::string expected = "[09:05:07] [PRGX] Log file 'run.log' opened...\r\n";
  const std::string longText = std::string(200000, 'x') + "Щ😀";
  for (int i = 0; i < 60000; ++i) {
    const std::string text = i == 30000 ? longText
                                        : std::string(static_cast<size_t>(i % 9), 'a') + "Соус №" +
                                              std::to_string(i) + (i % 7 == 0 ? "😀" : "");
    LogWrite(llProgress, text);
    expected += "[09:05:07] [PRGX] " + text + "\r\n";
  }
  TSimpleLogger::Flush();
  EXPECT_TRUE(ReadFile("run.log") == platform::Utf8ToUtf16LE(expected));
  TSimpleLogger::doneLogsFileData(false);
}

// A batch writes its lines as LogWrite writes them one by one, on the
// console and in the log file: texts with characters that are replaced,
// with a line break inside, empty, longer than a batch holds, and more lines
// than fit in one batch; progress lines stay off the console unless asked
// for. What is written after the batch's end follows its lines.
TEST_F(LogsTest, BatchedLinesComeOutAsLineByLine) {
  std::vector<std::string> texts = {"plain",
                                    "Соус №1",
                                    std::string("bell\x07 and nul\0", 14),
                                    "two\nlines",
                                    "",
                                    std::string("no\xEF\xBF\xBE") + "character",
                                    std::string(70000, 'x') + "Щ"};
  for (int i = 0; i < 3000; ++i) {
    texts.push_back("line " + std::to_string(i) + (i % 1000 == 7 ? "\nbroken" : " 😀"));
  }
  auto written = [&](TLogLevel level, bool showProgress, bool batched) {
    const std::string name = batched ? "batched.log" : "single.log";
    TSimpleLogger::makeLogsFileData(name, showProgress);
    testing::internal::CaptureStdout();
    if (batched) {
      TLogBatch batch(level);
      for (const std::string& text : texts) batch.Add(text);
    } else {
      for (const std::string& text : texts) LogWrite(level, text);
    }
    LogWrite(llLog, "after");
    TSimpleLogger::Flush();
    const std::string console = testing::internal::GetCapturedStdout();
    TSimpleLogger::doneLogsFileData(false);
    std::string file = platform::Utf16LEToUtf8(ReadFile(name));
    file.erase(0, file.find('\n') + 1);  // the line that names the file
    return std::make_pair(console, file);
  };
  for (const auto& [level, showProgress] :
       {std::pair{llLog, false}, std::pair{llProgress, false}, std::pair{llProgress, true}}) {
    SCOPED_TRACE(std::to_string(level) + (showProgress ? " shown" : ""));
    const auto single = written(level, showProgress, false);
    const auto batched = written(level, showProgress, true);
    EXPECT_TRUE(batched.first == single.first);
    EXPECT_TRUE(batched.second == single.second);
    EXPECT_TRUE(single.first.ends_with("[09:05:07] [LOGX] after\n"));
    EXPECT_TRUE(single.second.ends_with("[09:05:07] [LOGX] after\r\n"));
    EXPECT_NE(single.second.find("bell? and nul"), std::string::npos);
  }
}

// Opening another log file first writes the lines still waiting for the
// file before, to that file.
TEST_F(LogsTest, LinesWaitingGoToTheirFileWhenAnotherIsOpened) {
  TSimpleLogger::makeLogsFileData("first.log", false);
  LogWrite(llProgress, "one");
  TSimpleLogger::makeLogsFileData("second.log", false);
  EXPECT_EQ(ReadFile("first.log"),
            platform::Utf8ToUtf16LE("[09:05:07] [PRGX] Log file 'first.log' opened...\r\n"
                                    "[09:05:07] [PRGX] one\r\n"));
  TSimpleLogger::doneLogsFileData(false);
}

// A line for the log file alone reaches it without any flush by the caller.
TEST_F(LogsTest, LineReachesTheLogFileWithoutAFlush) {
  TSimpleLogger::makeLogsFileData("run.log", false);
  LogWrite(llProgress, "waiting");
  const std::string expected = platform::Utf8ToUtf16LE(
      "[09:05:07] [PRGX] Log file 'run.log' opened...\r\n"
      "[09:05:07] [PRGX] waiting\r\n");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadFile("run.log") != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFile("run.log"), expected);
  TSimpleLogger::doneLogsFileData(false);
}

TEST_F(LogsTest, LogFileThatCannotBeOpenedRaises) {
  EXPECT_THROW(TSimpleLogger::makeLogsFileData(dir_.File("no/such/dir/run.log"), true), Exception);
}

TEST_F(LogsTest, PluginLogGrowsByOneLinePerCall) {
  WritePluginLog("first");
  WritePluginLog("ERROR: Ошибка\rwith a carriage return");
  EXPECT_EQ(ReadFile("pluginLog.txt"),
            "[31.01.2024/09:05:07]: first\r\n" +
                platform::CodePage().ToAnsi(
                    "[31.01.2024/09:05:07]: ERROR: Ошибка\rwith a carriage return\r\n"));
}

TEST_F(LogsTest, PluginLogKeepsTheEncodingOfItsMarkAndEndsTheLastLine) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const std::string line = "[31.01.2024/09:05:07]: Я\r\n";
  std::string utf16be = platform::Utf8ToUtf16LE(line);
  for (size_t i = 0; i + 1 < utf16be.size(); i += 2) std::swap(utf16be[i], utf16be[i + 1]);
  const Case cases[] = {
      {"plain, last line not ended", "old", "old\r\n" + platform::CodePage().ToAnsi(line)},
      {"plain, ended", "old\r\n", "old\r\n" + platform::CodePage().ToAnsi(line)},
      {"UTF-8 mark", "\xEF\xBB\xBFold\r\n", "\xEF\xBB\xBFold\r\n" + line},
      {"UTF-16LE mark", "\xFF\xFE" + platform::Utf8ToUtf16LE("old\r\n"),
       "\xFF\xFE" + platform::Utf8ToUtf16LE("old\r\n") + platform::Utf8ToUtf16LE(line)},
      {"UTF-16LE mark, not ended", "\xFF\xFE" + platform::Utf8ToUtf16LE("old"),
       "\xFF\xFE" + platform::Utf8ToUtf16LE("old\r\n") + platform::Utf8ToUtf16LE(line)},
      {"UTF-16BE mark", std::string("\xFE\xFF\0o\0\r\0\n", 8),
       std::string("\xFE\xFF\0o\0\r\0\n", 8) + utf16be},
      {"empty file", "", platform::CodePage().ToAnsi(line)},
  };
  for (const auto& c : cases) {
    WriteFile("pluginLog.txt", c.before);
    WritePluginLog("Я");
    EXPECT_EQ(ReadFile("pluginLog.txt"), c.after) << c.what;
  }
}

TEST_F(LogsTest, PluginLogDeletedOrReplacedDuringTheRunIsOpenedAgain) {
  SKIP_ON_WINDOWS(
      "Windows keeps a deleted file at its path while it is open and refuses to rename over it");
  WritePluginLog("one");
  std::filesystem::remove("pluginLog.txt");
  WritePluginLog("two");
  EXPECT_EQ(ReadFile("pluginLog.txt"), "[31.01.2024/09:05:07]: two\r\n");
  WriteFile("other.txt", "old\r\n");
  std::filesystem::rename("other.txt", "pluginLog.txt");
  WritePluginLog("three");
  EXPECT_EQ(ReadFile("pluginLog.txt"), "old\r\n[31.01.2024/09:05:07]: three\r\n");
}

TEST_F(LogsTest, QueuedPluginLogLinesAreWrittenInOrderByTheNextFlush) {
  // The first line of the process may already have been written by an
  // earlier test; this one starts the file afresh in its own folder.
  QueuePluginLog("one");
  QueuePluginLog("two 100%s");
  WritePluginLog("three");
  QueuePluginLog("four");
  FlushPluginLog();
  EXPECT_EQ(ReadFile("pluginLog.txt"),
            "[31.01.2024/09:05:07]: one\r\n[31.01.2024/09:05:07]: two 100%s\r\n"
            "[31.01.2024/09:05:07]: three\r\n[31.01.2024/09:05:07]: four\r\n");
}

TEST_F(LogsTest, QueuedPluginLogLineReachesTheFileWithoutAFlush) {
  WritePluginLog("first");
  QueuePluginLog("later");
  const std::string expected = "[31.01.2024/09:05:07]: first\r\n[31.01.2024/09:05:07]: later\r\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadFile("pluginLog.txt") != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFile("pluginLog.txt"), expected);
}

TEST_F(LogsTest, QueuedPluginLogLinesThatCannotBeWrittenRaiseOnce) {
  SKIP_ON_WINDOWS("Windows refuses to delete a file that is open");
  // The waiting line cannot be written, and the failure is raised whether
  // the flush here or the flusher thread met it.
  PluginLogBecomesAFolder();
  QueuePluginLog("lost");
  try {
    FlushPluginLog();
    ADD_FAILURE() << "no failure raised";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"pluginLog.txt\". ", 0), 0u)
        << e.what();
  }
  std::filesystem::remove("pluginLog.txt");
  EXPECT_NO_THROW(FlushPluginLog()) << "the failure is raised once";
  WritePluginLog("again");
  EXPECT_EQ(ReadFile("pluginLog.txt"), "[31.01.2024/09:05:07]: again\r\n");
}

// A line written at once (the error line of a failed run) is tried even when
// the flusher thread failed to write the lines before it.
TEST_F(LogsTest, LineWrittenAtOnceIsTriedAfterAnEarlierFailure) {
  SKIP_ON_WINDOWS("Windows refuses to delete a file that is open");
  PluginLogBecomesAFolder();
  QueuePluginLog("waiting");
  // The flusher thread meets the folder about 100 ms later.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::filesystem::remove("pluginLog.txt");
  EXPECT_NO_THROW(WritePluginLog("ERROR: failed"));
  const std::string log = ReadFile("pluginLog.txt");
  const std::string last = "[31.01.2024/09:05:07]: ERROR: failed\r\n";
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last);
}

TEST_F(LogsTest, PluginLogThatCannotBeWrittenRaises) {
  std::filesystem::create_directory("pluginLog.txt");
  EXPECT_THROW(WritePluginLog("x"), Exception);
}

}  // namespace
