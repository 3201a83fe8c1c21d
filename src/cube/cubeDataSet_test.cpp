#include "cube/cubeDataSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/smplLogs.h"
#include "platform/codePage.h"
#include "processState.h"
#include "testSupport.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

// The names of the files in the folder, sorted.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  ";

TEST(CubeDataFile, ExampleTableByteForByte) {
  TCubeDataSet cube;
  cube.AddColumn("dir", ftString);
  cube.AddColumn("id", ftInteger);
  cube.CreateTable();
  cube.AppendRow({std::string("GGroups"), std::int64_t{7}});
  EXPECT_EQ(cube.ToXMLDataPacket(),
            kHead +
                "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"dir\" "
                "fieldtype=\"string\" WIDTH=\"100\"/><FIELD attrname=\"id\" fieldtype=\"i4\"/>"
                "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW dir=\"GGroups\" id=\"7\"/></ROWDATA>"
                "</DATAPACKET>");
}

TEST(CubeDataFile, EmptyTableAndAllFieldTypes) {
  TCubeDataSet cube;
  cube.AddColumn("s", ftString);
  cube.AddColumn("i", ftInteger);
  cube.AddColumn("f", ftFloat);
  cube.AddColumn("t", ftDateTime);
  cube.AddColumn("w", ftWideString);
  cube.CreateTable();
  EXPECT_EQ(cube.ToXMLDataPacket(),
            kHead +
                "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                "<FIELD attrname=\"s\" fieldtype=\"string\" WIDTH=\"100\"/>"
                "<FIELD attrname=\"i\" fieldtype=\"i4\"/>"
                "<FIELD attrname=\"f\" fieldtype=\"r8\"/>"
                "<FIELD attrname=\"t\" fieldtype=\"dateTime\"/>"
                "<FIELD attrname=\"w\" fieldtype=\"string.uni\" WIDTH=\"100\"/>"
                "</FIELDS><PARAMS/></METADATA><ROWDATA></ROWDATA></DATAPACKET>");
}

// The attribute text one value gets in a column of the given type.
std::string CellOf(TFieldType type, const TCubeValue& value) {
  TCubeDataSet cube;
  cube.AddColumn("v", type);
  cube.CreateTable();
  cube.AppendRow({value});
  std::string xml = cube.ToXMLDataPacket();
  size_t at = xml.find("<ROW v=\"");
  if (at == std::string::npos) return "<null>";
  at += 8;
  return xml.substr(at, xml.find("\"/>", at) - at);
}

TEST(CubeDataFile, ValueForms) {
  struct Case {
    const char* what;
    TFieldType type;
    TCubeValue value;
    std::string expected;
  };
  const TDateTime midnight{2024, 1, 31, 0, 0, 0, 0};
  const TDateTime oneMs{2024, 1, 31, 0, 0, 0, 1};
  const TDateTime afternoon{2024, 1, 31, 14, 5, 7, 123};
  const std::string hundred(100, 'x');
  const Case cases[] = {
      {"negative integer", ftInteger, std::int64_t{-17}, "-17"},
      {"zero integer", ftInteger, std::int64_t{0}, "0"},
      {"integer from text", ftInteger, std::string("42"), "42"},
      {"two", ftFloat, 2.0, "2"},
      {"one tenth", ftFloat, 0.1, "0.1"},
      {"one eighth", ftFloat, 0.125, "0.125"},
      {"negative", ftFloat, -1.5, "-1.5"},
      {"integer into float", ftFloat, std::int64_t{3}, "3"},
      {"small needs exponent", ftFloat, 1e-20, "1E-20"},
      {"large needs exponent", ftFloat, 1.5e20, "1.5E20"},
      {"sixteen digits", ftFloat, 1.0 / 3.0, "0.3333333333333333"},
      {"seventeenth digit dropped", ftFloat, 0.1 + 0.2, "0.3"},
      {"whole number without exponent", ftFloat, 100000.0, "100000"},
      {"rounded quantity", ftFloat, 0.0004, "0.0004"},
      {"midnight", ftDateTime, midnight, "20240131"},
      {"one millisecond later", ftDateTime, oneMs, "20240131T00:00:00001"},
      {"afternoon", ftDateTime, afternoon, "20240131T14:05:07123"},
      {"escaped characters", ftString, std::string("<a>&'\"\r\n\t\\"),
       "&lt;a&gt;&amp;&apos;&quot;&#013;&#010;&#009;&#092;"},
      {"cut at 100 characters", ftString, std::string(150, 'x'), hundred},
      {"cut counts characters, not bytes", ftString, std::string(99, 'x') + "\xD0\xAF\xD0\xAF",
       std::string(99, 'x') + "\xD0\xAF"},
      {"Cyrillic preserved", ftString, std::string("Соус томатный"), "Соус томатный"},
      {"character the code page lacks", ftString,
       std::string("a\xE2\x82\xAC\xE4\xB8\xAD"
                   "b"),
       "a\xE2\x82\xAC?b"},
      {"cut after NUL", ftString, std::string("ab\0cd", 5), "ab"},
      {"characters XML cannot hold", ftString,
       std::string("a\x01\x1B[0m\x1F\xEF\xBF\xBF\xED\xA0\x80"
                   "b"),
       "a??[0m???b"},
      {"integer into text", ftString, std::int64_t{5}, "5"},
      {"null has no attribute", ftString, std::monostate{}, "<null>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CellOf(c.type, c.value), c.expected) << c.what;
  }
}

TEST(CubeDataSet, RejectsValuesThatDoNotFitAndKeepsNoPartialRow) {
  TCubeDataSet cube;
  cube.AddColumn("i", ftInteger);
  cube.AddColumn("f", ftFloat);
  cube.CreateTable();
  const std::vector<std::vector<TCubeValue>> bad = {
      {std::string("abc"), 1.0},
      {std::int64_t{1}, std::string("x1")},
      {std::int64_t{1}, 1.0, std::int64_t{3}},  // more values than columns
      {std::int64_t{5000000000}, 1.0},          // beyond 32 bits
      {std::int64_t{1}, std::nan("")},
      {TDateTime{2024, 1, 1}, 1.0},
  };
  for (const auto& row : bad) {
    EXPECT_THROW(cube.AppendRow(row), Exception);
  }
  EXPECT_EQ(cube.RecordCount(), 0u);
  cube.AppendRow({std::int64_t{1}});  // fewer values leave the rest null
  EXPECT_EQ(cube.RecordCount(), 1u);
}

TEST(CubeDataSet, SaveReplacesTheFileAndLeavesNoTemporaryFiles) {
  TempDir dir;
  TCubeDataSet cube;
  cube.AddColumn("id", ftInteger);
  cube.CreateTable();
  cube.AppendRow({std::int64_t{1}});
  std::string path = dir.File("cube.xml");
  testing_support::WriteFile(path,
                             "old content that is longer than the new one ....................");
  cube.SaveToFile(path);
  EXPECT_EQ(ReadFile(path), cube.ToXMLDataPacket());
  cube.AppendRow({std::int64_t{2}});
  cube.SaveToFile(path);
  EXPECT_EQ(ReadFile(path), cube.ToXMLDataPacket());
  size_t files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

// A table far larger than the pieces the file is written in, whose rows
// repeat some texts and not others, with nulls and every kind of value: the
// file holds exactly the rows in order, and each row reads back as stored.
TEST(CubeDataSet, LargeTableIsWrittenAndReadBackRowByRow) {
  TempDir dir;
  TCubeDataSet cube;
  cube.AddColumn("id", ftInteger);
  cube.AddColumn("order", ftString);
  cube.AddColumn("name", ftString);
  cube.AddColumn("qnt", ftFloat);
  cube.AddColumn("at", ftDateTime);
  cube.CreateTable();
  const int kRows = 20000;
  std::string rows;
  for (int i = 0; i < kRows; ++i) {
    const std::string order = "{ORDER-" + std::to_string(i / 30) + "}";
    const std::string name = i % 7 == 0 ? "Свёкла & <лук>" : "item " + std::to_string(i);
    // Runs of rows share a time; some neighbours differ in the milliseconds only.
    const TDateTime at{2024, 3, 15, 12, (i / 3) % 60, 5, (i / 2) % 2};
    if (i % 11 == 0) {
      cube.AppendRow({std::int64_t{i}, order});  // the other columns stay null
      rows += "<ROW id=\"" + std::to_string(i) + "\" order=\"" + order + "\"/>";
      continue;
    }
    cube.AppendRow({std::int64_t{i}, order, name, 0.25 * i, at});
    char time[16];
    std::snprintf(time, sizeof time, "T12:%02d:%05d", (i / 3) % 60, 5000 + (i / 2) % 2);
    rows += "<ROW id=\"" + std::to_string(i) + "\" order=\"" + order + "\" name=\"" +
            (i % 7 == 0 ? std::string("Свёкла &amp; &lt;лук&gt;") : name) + "\" qnt=\"" +
            CubeFloatText(0.25 * i) + "\" at=\"20240315" + time + "\"/>";
  }
  const std::string expected =
      kHead +
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"id\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"order\" fieldtype=\"string\" WIDTH=\"100\"/>"
      "<FIELD attrname=\"name\" fieldtype=\"string\" WIDTH=\"100\"/>"
      "<FIELD attrname=\"qnt\" fieldtype=\"r8\"/><FIELD attrname=\"at\" fieldtype=\"dateTime\"/>"
      "</FIELDS><PARAMS/></METADATA><ROWDATA>" +
      rows + "</ROWDATA></DATAPACKET>";
  ASSERT_GT(expected.size(), size_t{1} << 20);
  cube.SaveToFile(dir.File("cube.xml"));
  EXPECT_EQ(ReadFile(dir.File("cube.xml")), expected);
  EXPECT_EQ(cube.ToXMLDataPacket(), expected);

  ASSERT_EQ(cube.RecordCount(), static_cast<size_t>(kRows));
  for (int i : {0, 1, 7, 11, 12345, kRows - 1}) {
    const auto row = cube.Row(static_cast<size_t>(i));
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(std::get<std::int32_t>(row[0]), i);
    EXPECT_EQ(std::get<std::string>(row[1]),
              platform::CodePage().ToAnsi("{ORDER-" + std::to_string(i / 30) + "}"));
    if (i % 11 == 0) {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(row[2])) << i;
      EXPECT_TRUE(std::holds_alternative<std::monostate>(row[4])) << i;
      continue;
    }
    EXPECT_EQ(
        std::get<std::string>(row[2]),
        platform::CodePage().ToAnsi(i % 7 == 0 ? "Свёкла & <лук>" : "item " + std::to_string(i)));
    EXPECT_EQ(std::get<double>(row[3]), 0.25 * i);
    EXPECT_EQ(std::get<TDateTime>(row[4]).minute, (i / 3) % 60);
    EXPECT_EQ(std::get<TDateTime>(row[4]).millisecond, (i / 2) % 2);
  }
}

// Distinct texts of more than a megabyte together, each written once and
// then again far later (beyond the few recent texts a column remembers), read
// back as they were given, and the second time as the same text.
TEST(CubeDataSet, ManyLongTextsKeepTheirOwnBytes) {
  TCubeDataSet cube;
  cube.AddColumn("first", ftString);
  cube.AddColumn("again", ftString);
  cube.CreateTable();
  auto text = [](int i) {
    std::string t = "text " + std::to_string(i) + " ";
    while (t.size() < 100) t += static_cast<char>('a' + (i + t.size()) % 26);
    return t;
  };
  const int kRows = 12000;
  std::string rows;
  for (int i = 0; i < kRows; ++i) {
    cube.AppendRow({text(i), text(i / 2)});
    rows += "<ROW first=\"" + text(i) + "\" again=\"" + text(i / 2) + "\"/>";
  }
  for (int i = 0; i < kRows; ++i) {
    const auto row = cube.Row(static_cast<size_t>(i));
    ASSERT_EQ(std::get<std::string>(row[0]), text(i)) << i;
    ASSERT_EQ(std::get<std::string>(row[1]), text(i / 2)) << i;
  }
  const std::string packet = cube.ToXMLDataPacket();
  const std::string rowData = "<ROWDATA>";
  const size_t start = packet.find(rowData);
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(packet.substr(start + rowData.size()), rows + "</ROWDATA></DATAPACKET>");
}

// A save started ahead ends as the save alone would: the same file, or the
// same failure when SaveToFile is called; a change of the rows meanwhile is
// in the file; a save never finished leaves nothing behind.
TEST(CubeDataSet, SaveStartedAheadEndsAsTheSaveAlone) {
  auto table = [](TCubeDataSet& cube, int rows) {
    cube.AddColumn("id", ftInteger);
    cube.AddColumn("name", ftString);
    cube.CreateTable();
    for (int i = 0; i < rows; ++i) cube.AppendRow({std::int64_t{i}, "row " + std::to_string(i)});
  };
  struct Case {
    const char* what;
    bool changeAfterStart;  // rows appended between the start and the save
    const char* savedAs;    // the path SaveToFile is given, relative to the folder
  };
  const Case cases[] = {
      {"the same path", false, "cube.xml"},
      {"rows added after the start", true, "cube.xml"},
      {"saved under another name", false, "other.xml"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    TCubeDataSet cube;
    table(cube, 30000);
    cube.StartSave(dir.File("cube.xml"));
    if (c.changeAfterStart) {
      for (int i = 0; i < 30000; ++i) cube.AppendRow({std::int64_t{-i}, std::string("late")});
    }
    cube.SaveToFile(dir.File(c.savedAs));
    EXPECT_EQ(ReadFile(dir.File(c.savedAs)), cube.ToXMLDataPacket()) << c.what;
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{c.savedAs}) << c.what;
  }
  {
    // Started where no file can be made: SaveToFile raises what it raises
    // without the start.
    TempDir dir;
    TCubeDataSet cube;
    table(cube, 10);
    const std::string path = dir.File("no/such/folder/cube.xml");
    cube.StartSave(path);
    std::string alone;
    std::string ahead;
    try {
      TCubeDataSet other;
      table(other, 10);
      other.SaveToFile(path);
    } catch (const Exception& e) {
      alone = e.ClassName() + ": " + e.Message();
    }
    try {
      cube.SaveToFile(path);
    } catch (const Exception& e) {
      ahead = e.ClassName() + ": " + e.Message();
    }
    EXPECT_FALSE(alone.empty());
    EXPECT_EQ(ahead, alone);
  }
  {
    // Started and never finished: neither the file nor a temporary one stays.
    TempDir dir;
    {
      TCubeDataSet cube;
      table(cube, 30000);
      cube.StartSave(dir.File("cube.xml"));
    }
    EXPECT_TRUE(FilesIn(dir.path()).empty());
  }
}

// A file begun while the rows still come, and written on as they come, ends
// as the save alone would, however it is finished; one that is never
// finished leaves nothing behind.
TEST(CubeDataSet, SaveBegunEarlyEndsAsTheSaveAlone) {
  // Rows of every kind of value in runs: texts that the runs before had,
  // texts new to each run (some with characters to escape or outside
  // ASCII), quantities and times that repeat and that change, nulls.
  auto appendRun = [](TCubeDataSet& cube, int run) {
    for (int i = 0; i < 2000; ++i) {
      const std::string name =
          i % 3 == 0 ? "shared <&> name" : "Блюдо " + std::to_string(run) + "-" + std::to_string(i);
      std::vector<TCubeValue> row = {std::int64_t{run * 10000 + i}, name, std::monostate(),
                                     TDateTime{2024, 3, 1 + run, 12, i % 60, 0, 0}};
      if (i % 7 != 0) row[2] = 0.25 * (i % 5) + run;
      cube.AppendRow(row);
    }
  };
  auto table = [](TCubeDataSet& cube) {
    cube.AddColumn("id", ftInteger);
    cube.AddColumn("name", ftString);
    cube.AddColumn("qnt", ftFloat);
    cube.AddColumn("at", ftDateTime);
    cube.CreateTable();
  };
  enum class End { kSave, kStartThenSave, kOtherName, kColumnAdded };
  struct Case {
    const char* what;
    End end;
    const char* savedAs;
  };
  const Case cases[] = {
      {"finished by the save", End::kSave, "cube.xml"},
      {"finished by a started save", End::kStartThenSave, "cube.xml"},
      {"saved under another name", End::kOtherName, "other.xml"},
      {"a column added after the begin", End::kColumnAdded, "cube.xml"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    TCubeDataSet cube;
    table(cube);
    appendRun(cube, 0);
    cube.BeginSave(dir.File("cube.xml"));
    EXPECT_EQ(FilesIn(dir.path()).size(), 1u) << c.what;  // the early file
    for (int run = 1; run < 4; ++run) {
      appendRun(cube, run);
      cube.WriteNewRows();
    }
    appendRun(cube, 4);  // rows no WriteNewRows wrote
    if (c.end == End::kColumnAdded) cube.AddColumn("late", ftString);
    if (c.end == End::kStartThenSave) cube.StartSave(dir.File(c.savedAs));
    cube.SaveToFile(dir.File(c.savedAs));
    EXPECT_EQ(ReadFile(dir.File(c.savedAs)), cube.ToXMLDataPacket()) << c.what;
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{c.savedAs}) << c.what;
  }
  {
    // Begun where no file can be made: nothing is reported until the save,
    // which raises what it raises without the begin.
    TempDir dir;
    const std::string path = dir.File("no/such/folder/cube.xml");
    std::string alone;
    std::string begun;
    try {
      TCubeDataSet other;
      table(other);
      appendRun(other, 0);
      other.SaveToFile(path);
    } catch (const Exception& e) {
      alone = e.ClassName() + ": " + e.Message();
    }
    TCubeDataSet cube;
    table(cube);
    appendRun(cube, 0);
    cube.BeginSave(path);
    cube.WriteNewRows();
    try {
      cube.SaveToFile(path);
    } catch (const Exception& e) {
      begun = e.ClassName() + ": " + e.Message();
    }
    EXPECT_FALSE(alone.empty());
    EXPECT_EQ(begun, alone);
  }
  {
    // Begun and never finished: no file stays.
    TempDir dir;
    {
      TCubeDataSet cube;
      table(cube);
      appendRun(cube, 0);
      cube.BeginSave(dir.File("cube.xml"));
    }
    EXPECT_TRUE(FilesIn(dir.path()).empty());
  }
}

TEST(CubeDataSet, FailedSaveKeepsThePreviousFile) {
  TempDir dir;
  TCubeDataSet cube;
  cube.AddColumn("id", ftInteger);
  cube.CreateTable();
  EXPECT_THROW(cube.SaveToFile(""), Exception);
  EXPECT_THROW(cube.SaveToFile(dir.File("no/such/folder/cube.xml")), Exception);
  // A folder standing at the path is not replaced.
  std::filesystem::create_directory(dir.File("taken"));
  EXPECT_THROW(cube.SaveToFile(dir.File("taken")), Exception);
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("taken")));
  size_t files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);  // only the folder: no temporary file left behind
}

// The cube operations the plugins call, with their console lines, run in a
// folder of their own.
class CubeOperations : public testing_support::ProcessStateInFolderTest {
 protected:
  void SetUp() override {
    ProcessStateInFolderTest::SetUp();
    LogsLevel() = 1;
  }
};

TEST_F(CubeOperations, ReportAndFailThroughHalt) {
  ::testing::internal::CaptureStdout();
  TCubeDataSet cube;
  EXPECT_EQ(createCubeDataDB(cube, {{"dir", ftString}, {"id", ftInteger}}), 2);
  EXPECT_EQ(appendDataSetROW(cube, {std::string("a"), std::int64_t{1}}), 2);
  EXPECT_EQ(HaltText([&] {
              appendDataSetROW(cube, {std::string("a"), std::string("x")});
            }),
            "TPluginFunc.appendDataSetROW");
  EXPECT_EQ(cube.RecordCount(), 1u);
  saveCubeDataBase(cube, "cube.xml");
  EXPECT_EQ(ReadFile("cube.xml"), cube.ToXMLDataPacket());
  EXPECT_EQ(HaltText([&] { saveCubeDataBase(cube, ""); }),
            "TPluginFunc.saveCubeDataBase, aFileOut = \"\"");
  auto lines = testing_support::ConsoleLines(::testing::internal::GetCapturedStdout());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "[LOGX] Creating data structure");
  EXPECT_EQ(lines[1], "[LOGX] Data structure ready (2 fields)");
  EXPECT_EQ(lines[2], "[ERRX] TPluginFunc.appendDataSetROW");
  EXPECT_EQ(lines[4], "[LOGX] Saving data file to \"cube.xml\"");
}

// A halt ends the process without unwinding the stack: a data file begun
// early must not stay behind as a temporary file.
TEST_F(CubeOperations, HaltRemovesAFileBegunEarly) {
  ::testing::internal::CaptureStdout();
  TCubeDataSet cube;
  createCubeDataDB(cube, {{"id", ftInteger}});
  appendDataSetROW(cube, {std::int64_t{1}});
  cube.BeginSave("cube.xml");
  auto files = [] {
    size_t count = 0;
    for (auto& entry : std::filesystem::directory_iterator(".")) {
      if (entry.path().filename().string().rfind("cube.xml.", 0) == 0) ++count;
    }
    return count;
  };
  EXPECT_EQ(files(), 1u);
  EXPECT_EQ(HaltText([] { TPluginFunc::HaltApp("stopped"); }), "stopped");
  EXPECT_EQ(files(), 0u);
  EXPECT_FALSE(std::filesystem::exists("cube.xml"));
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
