// The ingredient-detail report in demo mode, and the plugin log levels, run
// as a real process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <regex>
#include <set>

#include "frame/textUtil.h"
#include "testSupport.h"

namespace {

using namespace testing_support;

// Builds a demo-mode (LOADDEMO) plugin configuration. The log-level element is pasted raw inside
// <internal>, so passing "" leaves out the logsLevel element entirely rather than writing an empty
// one.
std::string DemoConfig(const std::string& secureHTTPat, const std::string& dataFile,
                       const std::string& logsLevelElement) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pluginConfig>"
         "<cube>{2B88AFD4-47A7-414A-AEB8-5CB5BE098DEC}</cube>"
         "<internal><logsFile>run.log</logsFile>" +
         logsLevelElement +
         "</internal>"
         "<callback><secureHTTPat>" +
         secureHTTPat +
         "</secureHTTPat></callback>"
         "<runParam><dataFile>" +
         dataFile +
         "</dataFile><dataMode>LOADDEMO</dataMode></runParam>"
         "<configInfo><pluginGUID>{5E0B1A52-7C3D-4D7B-9B1F-2B6E7D1C4A10}</pluginGUID></configInfo>"
         "</pluginConfig>";
}

// Every attribute value named `name` in the ROW elements of a cube file.
std::vector<std::string> Column(const std::string& cube, const std::string& name) {
  std::vector<std::string> values;
  // The leading space in the pattern means "ID" matches only the ID attribute. In DetailID="3" the
  // name is preceded by a letter, not a space, so it is not matched.
  std::regex attr(" " + name + "=\"([^\"]*)\"");
  // Searching starts at <ROWDATA>, so the FIELDS metadata is never scanned. A file without row
  // data gives an empty vector.
  size_t rows = cube.find("<ROWDATA>");
  if (rows == std::string::npos) return values;
  const auto from = cube.begin() + static_cast<std::ptrdiff_t>(rows);
  for (std::sregex_iterator it(from, cube.end(), attr), end; it != end; ++it) {
    values.push_back((*it)[1]);
  }
  return values;
}

// The point-of-sale sandbox only records any requests it receives. Demo rows must come from the
// plugin itself, so the recording file has to stay empty.
TEST(DetailDemo, WritesRandomRowsWithoutAskingAnyServer) {
  TempDir dir;
  BackgroundServer pos(BinaryDir() + "/tovra7_sandbox", {"--record", dir.File("requests.txt")});
  WriteFile(dir.File("cfg.xml"),
            DemoConfig("http://127.0.0.1:" + std::to_string(pos.port()), "cube.xml", ""));
  ProcessResult r = RunPlugin({"parentProcID=0", "configFile=cfg.xml"}, dir.path());
  ASSERT_EQ(r.exitCode, 0);
  auto lines = ConsoleLines(r.out);
  ASSERT_EQ(lines.size(), 7u) << r.out;  // nothing after the save: no "Completed successfully"
  EXPECT_EQ(lines[1], "[LOGX] Log version: 1");
  EXPECT_EQ(lines[2], "[PRGX] Log file 'run.log' opened...");
  EXPECT_EQ(lines[3], "[LOGX] Creating data structure");
  EXPECT_EQ(lines[4], "[LOGX] Data structure ready (9 fields)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[5], m,
                               std::regex("\\[LOGX\\] Fill cube data done \\((\\d+) records\\)")))
      << lines[5];
  // The record count printed on the console must equal the number of rows in the saved file.
  const size_t records = std::stoul(m[1]);
  EXPECT_EQ(lines[6], "[LOGX] Saving data file to \"cube.xml\"");
  // Passes if the recording file was never created or is empty.
  EXPECT_FALSE(FileExists(dir.File("requests.txt")) && !ReadFile(dir.File("requests.txt")).empty());

  std::string cube = ReadFile(dir.File("cube.xml"));
  EXPECT_NE(cube.find("<FIELDS><FIELD attrname=\"ID\" fieldtype=\"i4\"/>"
                      "<FIELD attrname=\"OrderGUID\" fieldtype=\"string\" WIDTH=\"100\"/>"
                      "<FIELD attrname=\"OrderName\" fieldtype=\"string\" WIDTH=\"100\"/>"
                      "<FIELD attrname=\"DetailID\" fieldtype=\"i4\"/>"
                      "<FIELD attrname=\"DetailName\" fieldtype=\"string\" WIDTH=\"100\"/>"
                      "<FIELD attrname=\"DetailQnt\" fieldtype=\"r8\"/>"
                      "<FIELD attrname=\"MeasureName\" fieldtype=\"string\" WIDTH=\"100\"/>"
                      "<FIELD attrname=\"StartService\" fieldtype=\"dateTime\"/>"
                      "<FIELD attrname=\"ErrCode\" fieldtype=\"i4\"/></FIELDS>"),
            std::string::npos)
      << cube.substr(0, 800);
  auto ids = Column(cube, "ID");
  ASSERT_EQ(ids.size(), records);
  EXPECT_GE(records, 1u);
  EXPECT_LE(records, 200u);
  // Row IDs start at 0 and run without gaps: row i holds ID "i".
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], std::to_string(i));
  auto guids = Column(cube, "OrderGUID");
  // Every row gets its own OrderGUID, so the set of GUIDs is as large as the row count.
  EXPECT_EQ(std::set<std::string>(guids.begin(), guids.end()).size(), records);
  for (const auto& t : Column(cube, "StartService")) {
    // Accepts a date alone or a date with time, e.g. "20240315T12:31:05000". The last five digits
    // are seconds followed by milliseconds.
    EXPECT_TRUE(std::regex_match(t, std::regex("\\d{8}(T\\d\\d:\\d\\d:\\d{5})?"))) << t;
  }
  for (const auto& q : Column(cube, "DetailQnt")) {
    int v = std::stoi(q);
    // The round-trip through stoi and to_string rejects forms like "5.0" or "07". Only whole
    // numbers from 1 to 100 pass.
    EXPECT_TRUE(v >= 1 && v <= 100 && std::to_string(v) == q) << q;
  }
  for (const auto& e : Column(cube, "ErrCode")) EXPECT_EQ(e, "0");
  // The log file holds the run's lines from the "opened" line on.
  auto logLines = ConsoleLines(Utf16LEFileToUtf8(ReadFile(dir.File("run.log"))));
  ASSERT_GE(logLines.size(), 5u);
  EXPECT_EQ(logLines[0], "[PRGX] Log file 'run.log' opened...");
  EXPECT_EQ(logLines[4], "[LOGX] Saving data file to \"cube.xml\"");
}

// A demo run whose data file cannot be written, at several plugin log levels.
TEST(PluginLogLevels, DecideWhatReachesThePluginLog) {
  struct Case {
    std::string element;
    bool progress;
    bool error;
  };
  // Expected effect of each level on the plugin log: 0 and "abc" write nothing; 1, 7, a blank
  // value and no element write errors only; 2 and 258 write progress and errors.
  const Case cases[] = {
      {"<logsLevel>0</logsLevel>", false, false},   {"<logsLevel>1</logsLevel>", false, true},
      {"<logsLevel>2</logsLevel>", true, true},     {"<logsLevel>7</logsLevel>", false, true},
      {"<logsLevel>258</logsLevel>", true, true},   {"<logsLevel> </logsLevel>", false, true},
      {"<logsLevel>abc</logsLevel>", false, false}, {"", false, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The secureHTTPat is empty and the data file's folder does not exist. The save therefore
    // fails without any server being involved.
    WriteFile(dir.File("cfg.xml"), DemoConfig("", "missing-folder/cube.xml", c.element));
    ProcessResult r = RunPlugin({"configFile=cfg.xml"}, dir.path());
    ASSERT_EQ(r.exitCode, 0);
    const std::string error =
        "TPluginFunc.saveCubeDataBase, aFileOut = \"missing-folder/cube.xml\"";
    auto lines = ConsoleLines(r.out);
    ASSERT_GE(lines.size(), 2u);
    // Whatever the level, the console ends with the [ERRX] user line followed by the LOG ERROR
    // line.
    EXPECT_EQ(lines[lines.size() - 2], "[ERRX] " + error) << c.element;
    EXPECT_EQ(lines.back(), "[LOGX] LOG ERROR: " + error) << c.element;
    std::string log =
        FileExists(dir.File("pluginLog.txt")) ? ReadFile(dir.File("pluginLog.txt")) : "";
    EXPECT_EQ(log.find("]: Creating data structure\r\n") != std::string::npos, c.progress)
        << c.element;
    EXPECT_EQ(log.find("]: ERROR: " + error + "\r\n") != std::string::npos, c.error) << c.element;
    // A failed save must not create the folder it tried to write into.
    EXPECT_FALSE(FileExists(dir.File("missing-folder")));
  }
}

TEST(DataFile, SuccessfulSaveRemovesOldTemporaryFilesOfItsTarget) {
  namespace fs = std::filesystem;
  TempDir dir;
  // Entries marked old get a write time 11 minutes in the past. The others keep the time they were
  // written.
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(11);
  struct Entry {
    std::string name;
    bool old;
    bool folder;
    bool removed;
  };
  // Only the first entry is expected to go. It follows the exact naming scheme (target name, eight
  // lowercase hex digits, ".tmp"), is a regular file, and is old.
  const std::vector<Entry> entries = {
      {"cube.xml.0badf00d.tmp", true, false, true},    // left by a killed run
      {"cube.xml.1234abcd.tmp", false, false, false},  // a run still writing
      {"cube.xml.0BADF00D.tmp", true, false, false},   // not this naming scheme
      {"cube.xml.badf00d.tmp", true, false, false},
      {"cube.xml.0badf00d.tmp.bak", true, false, false},
      {"cube.xml.tmp", true, false, false},
      {"other.xml.0badf00d.tmp", true, false, false},  // another target's
      {"cube.xml.deadbeef.tmp", true, true, false},    // not a file
  };
  auto prepare = [&] {
    for (const auto& e : entries) {
      const std::string path = dir.File(e.name);
      if (e.folder) {
        fs::create_directory(path);
      } else {
        WriteFile(path, "partial");
      }
      // A folder also gets the old time, so only its type keeps it from being removed.
      if (e.old) fs::last_write_time(path, old);
    }
  };
  auto remaining = [&] {
    std::vector<std::string> names;
    for (const auto& e : entries) {
      if (fs::exists(dir.File(e.name))) names.push_back(e.name);
    }
    return names;
  };
  // Both lists keep the order of entries, which remaining() also follows. This lets the vectors be
  // compared directly.
  std::vector<std::string> all, kept;
  for (const auto& e : entries) {
    all.push_back(e.name);
    if (!e.removed) kept.push_back(e.name);
  }

  // A run whose save fails removes nothing.
  prepare();
  // A directory standing at the target path makes the first save fail.
  fs::create_directory(dir.File("cube.xml"));
  WriteFile(dir.File("cfg.xml"), DemoConfig("", "cube.xml", ""));
  ProcessResult failed = RunPlugin({"configFile=cfg.xml"}, dir.path());
  EXPECT_NE(failed.out.find("[ERRX] TPluginFunc.saveCubeDataBase"), std::string::npos)
      << failed.out;
  // The second run does not call prepare again. This check is what shows that every file from the
  // first run is still there.
  EXPECT_EQ(remaining(), all);

  // The empty directory is removed so that the second run can write the data file.
  fs::remove(dir.File("cube.xml"));
  ProcessResult saved = RunPlugin({"configFile=cfg.xml"}, dir.path());
  EXPECT_EQ(saved.out.find("[ERRX]"), std::string::npos) << saved.out;
  EXPECT_TRUE(fs::is_regular_file(dir.File("cube.xml")));
  EXPECT_EQ(remaining(), kept);
}

TEST(LogFile, FirstWriteFailureIsReportedOnceAndTheRunGoesOn) {
  // Writing to /dev/full fails with "No space left on device", which makes every log write fail.
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  TempDir dir;
  WriteFile(dir.File("cfg.xml"),
            ReplaceAll(DemoConfig("", "cube.xml", ""), "<logsFile>run.log", "<logsFile>/dev/full"));
  ProcessResult r = RunPlugin({"configFile=cfg.xml"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  auto lines = ConsoleLines(r.out);
  const std::string failure =
      "[LOGX] LOG ERROR: Cannot write file \"/dev/full\". No space left on device";
  // The failure is reported exactly once, even though the run writes further log lines after it.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), failure), 1) << r.out;
  auto at = std::find(lines.begin(), lines.end(), failure);
  ASSERT_NE(at, lines.begin());
  // The failure appears directly after the "opened" line, i.e. at the first write.
  EXPECT_EQ(*(at - 1), "[PRGX] Log file '/dev/full' opened...");
  // The run still reaches the save step and writes the data file.
  EXPECT_EQ(lines.back(), "[LOGX] Saving data file to \"cube.xml\"") << r.out;
  EXPECT_EQ(r.out.find("[ERRX]"), std::string::npos) << r.out;
  EXPECT_TRUE(FileExists(dir.File("cube.xml")));
}

}  // namespace
