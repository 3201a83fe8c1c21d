// What becomes of Cyrillic names with the Windows program under the ANSI code
// page of the machine it runs on (TOVRA_PROGRAM_CODEPAGE tells the test which
// one Wine gives it). Runs only for the Windows program.
//
// Observed under Wine:
// - 1251 (Russian Windows, as on the users' machines): Cyrillic comes through
//   everywhere: console bytes in CP1251, cube values, the log file, the
//   requests.
// - 1252 (Western Windows): the console, the request bodies, the plugin log
//   and the cube's string values are made in the code page, so every
//   Cyrillic letter and "№" becomes "?" in all of them, the cube file too
//   (it is UTF-8, but its values were taken through the code page first: the
//   order "Стол 5" is "???? 5" there). A Cyrillic password of the inventory
//   server reaches it as question marks and is refused (error code 215).
// - Under both, file and folder names go to the system as UTF-16 and the
//   arguments are read from the UTF-16 command line: a configuration, a cube
//   file and a log file with Cyrillic names in a Cyrillic folder are found
//   and written where they should be. The log file is UTF-16LE and keeps the
//   Cyrillic text under either code page; the console shows the names with
//   "?" under 1252.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testSupport.h"
#include "tovra7Sandbox.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// How the program shows the texts of the example restaurant under one code
// page, as UTF-8 and as the bytes of its console output.
struct CodePageCase {
  int codePage;
  std::string folderShown;              // the folder "Отчёты №1" on the console
  std::string configShown;              // the file "настройка.xml" on the console
  std::string logShown;                 // the log file "журнал.log" on the console
  std::vector<std::string> orderNames;  // the three orders in the cube and on the console
  std::string firstDetail;              // the first ingredient, "Свёкла", in the cube
  std::string deliveryLineBytes;  // "[LOGX] Order[2], Name:Доставка №17" as console bytes
};

const CodePageCase* CaseOf(int codePage) {
  static const CodePageCase cases[] = {
      {1251,
       "Отчёты №1",
       "настройка.xml",
       "журнал.log",
       {"Стол 5", "Доставка №17", "Самовывоз 42"},
       "Свёкла",
       "[LOGX] Order[2], Name:\xC4\xEE\xF1\xF2\xE0\xE2\xEA\xE0 \xB9"
       "17\r\n"},
      {1252,
       "?????? ?1",
       "?????????.xml",
       "??????.log",
       {"???? 5", "???????? ?17", "????????? 42"},
       "??????",
       "[LOGX] Order[2], Name:???????? ?17\r\n"},
  };
  for (const auto& c : cases) {
    if (c.codePage == codePage) return &c;
  }
  return nullptr;
}

// Every attribute value named `name` in the ROW elements of a cube file.
std::vector<std::string> Column(const std::string& cube, const std::string& name) {
  std::vector<std::string> values;
  std::regex attr(" " + name + "=\"([^\"]*)\"");
  const size_t rows = cube.find("<ROWDATA>");
  if (rows == std::string::npos) return values;
  const auto from = cube.begin() + static_cast<std::ptrdiff_t>(rows);
  for (std::sregex_iterator it(from, cube.end(), attr), end; it != end; ++it) {
    values.push_back((*it)[1]);
  }
  return values;
}

struct CyrillicRun {
  TempDir root;
  std::string folder = root.File("Отчёты №1");
  ProcessResult result;
  std::vector<std::string> lines;
};

// The detail report of the example restaurant from a Cyrillic folder, with
// a Cyrillic configuration, cube and log file name; the inventory server's
// account has the password merkoPassword.
void RunFromCyrillicFolder(CyrillicRun& run, const std::string& merkoPassword) {
  fs::create_directory(run.folder);
  BackgroundServer merko(BinaryDir() + "/merko5_sandbox",
                         {"--port", "0", "--fixture", SourceDir() + "/examples/restaurant/merko5",
                          "--password", merkoPassword});
  auto pos = StartTovra7Sandbox({"--var", "MERKO5_PORT=" + std::to_string(merko.port()), "--var",
                                 "MERKO5_PASSWORD=" + merkoPassword});
  std::string config = ReadFile(SourceDir() + "/examples/config/detail-live.xml");
  for (const auto& [from, to] :
       std::map<std::string, std::string>{{"${TOVRA7_PORT}", std::to_string(pos->port())},
                                          {"<dataFile>detail-live.xml", "<dataFile>куб.xml"},
                                          {"<logsFile>detail-live.log", "<logsFile>журнал.log"}}) {
    ASSERT_NE(config.find(from), std::string::npos) << from;
    for (size_t at; (at = config.find(from)) != std::string::npos;) {
      config.replace(at, from.size(), to);
    }
  }
  WriteFile(run.folder + "/настройка.xml", config);
  run.result =
      RunPlugin({"parentProcID=0", "configFile=" + run.folder + "/настройка.xml"}, run.folder);
  run.lines = ConsoleLines(run.result.out);
}

const CodePageCase* WindowsCase() {
  if (!ProgramIsWindows()) return nullptr;
  return CaseOf(ProgramCodePage());
}

constexpr const char* kOnlyWindows =
    "shows the Windows program's code page: needs TOVRA_PROGRAM naming the Windows program and "
    "TOVRA_PROGRAM_CODEPAGE 1251 or 1252";

TEST(WindowsCodePage, CyrillicNamesOnTheConsoleInTheCubeAndInFileNames) {
  const CodePageCase* c = WindowsCase();
  if (c == nullptr) GTEST_SKIP() << kOnlyWindows;
  CyrillicRun run;
  RunFromCyrillicFolder(run, "plugin-5");
  ASSERT_EQ(run.result.exitCode, 0) << run.result.out;
  EXPECT_EQ(run.result.out.find("[ERRX]"), std::string::npos) << run.result.out;

  // The console: the names in the code page, lines ended by CR LF.
  ASSERT_FALSE(run.lines.empty());
  EXPECT_NE(run.lines[0].find("\"configFile=" + run.root.path() + "/" + c->folderShown + "/" +
                              c->configShown + "\"'"),
            std::string::npos)
      << run.lines[0];
  EXPECT_NE(std::find(run.lines.begin(), run.lines.end(),
                      "[PRGX] Log file '" + c->logShown + "' opened..."),
            run.lines.end())
      << run.result.out;
  for (size_t i = 0; i < c->orderNames.size(); ++i) {
    const std::string line =
        "[LOGX] Order[" + std::to_string(i + 1) + "], Name:" + c->orderNames[i];
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), line), run.lines.end()) << line;
  }
  EXPECT_NE(run.result.outBytes.find(c->deliveryLineBytes), std::string::npos)
      << run.result.outBytes;

  // The files are where the Cyrillic names say, under either code page.
  const std::string cubePath = run.folder + "/куб.xml";
  const std::string logPath = run.folder + "/журнал.log";
  ASSERT_TRUE(FileExists(cubePath));
  ASSERT_TRUE(FileExists(logPath));

  // The cube file's string values went through the code page.
  const std::string cube = ReadFile(cubePath);
  std::vector<std::string> orders = Column(cube, "OrderName");
  orders.erase(std::unique(orders.begin(), orders.end()), orders.end());
  EXPECT_EQ(orders, c->orderNames);
  ASSERT_FALSE(Column(cube, "DetailName").empty());
  EXPECT_EQ(Column(cube, "DetailName")[0], c->firstDetail);

  // The log file is UTF-16LE: the Cyrillic text stays whatever the code page.
  const std::vector<std::string> logLines = ConsoleLines(Utf16LEFileToUtf8(ReadFile(logPath)));
  EXPECT_NE(std::find(logLines.begin(), logLines.end(), "[LOGX] Order[2], Name:Доставка №17"),
            logLines.end());
}

TEST(WindowsCodePage, CyrillicInventoryPasswordNeedsACyrillicCodePage) {
  const CodePageCase* c = WindowsCase();
  if (c == nullptr) GTEST_SKIP() << kOnlyWindows;
  CyrillicRun run;
  RunFromCyrillicFolder(run, "Пароль-5");
  EXPECT_EQ(run.result.exitCode, 0) << run.result.out;
  ASSERT_FALSE(run.lines.empty());
  if (c->codePage == 1251) {
    EXPECT_EQ(run.result.out.find("[ERRX]"), std::string::npos) << run.result.out;
    EXPECT_TRUE(FileExists(run.folder + "/куб.xml"));
  } else {
    // The request body carries "??????-5": the server answers that the
    // account is wrong.
    const std::string refused = "EMerko5WebAPI: {\"errorCode\": 215, \"errMessage\": \"?";
    EXPECT_EQ(run.lines.back().rfind("[LOGX] LOG ERROR: " + refused, 0), 0u) << run.result.out;
    EXPECT_FALSE(FileExists(run.folder + "/куб.xml"));
    // The plugin log, in the code page too, has the server's Russian text as "?".
    const std::string pluginLog = ReadFile(run.folder + "/pluginLog.txt");
    EXPECT_NE(pluginLog.find("]: ERROR: " + refused), std::string::npos) << pluginLog;
    EXPECT_TRUE(std::all_of(pluginLog.begin(), pluginLog.end(), [](char b) {
      return static_cast<unsigned char>(b) < 0x80;
    })) << pluginLog;
  }
}

}  // namespace
