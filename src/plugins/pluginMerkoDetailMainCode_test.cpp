/*
 * Tests the ingredient-detail report's static helpers and its row building: demo rows and words,
 * order GUIDs read from run parameters, Base64 decoding, the menu group lookup, and cube rows made
 * from the process-wide order list. The demo tests seed std::mt19937_64 with fixed values, so
 * every run draws the same sequence. The row tests fill GlobalOrderList, build a cube with the
 * DetailFields columns, then call WriteOrderRows with stdout captured, since it writes the console
 * lines.
 */
#include "plugins/pluginMerkoDetailMainCode.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "inventory/dlMerko5WebAPIClasses.h"
#include "pos/dlTovra7Struct.h"
#include "processState.h"
#include "xml/dlXMLAux.h"

namespace {

// Draws 2000 words with AMin 3 and AMax 7; each must alternate vowel and consonant, and across all
// draws the lengths must be exactly AMin + 1 to AMax, that is 4 to 7.
TEST(DemoData, RandomWordShapes) {
  std::mt19937_64 rng(42);
  const std::string vowels = "aeiouy";
  const std::string consonants = "bcdfghjklmnpqrstvwxyz";
  std::set<size_t> lengths;
  for (int i = 0; i < 2000; ++i) {
    std::string word = TTovraPluginMerkoDetail::RandomWord(rng, 3, 7);
    lengths.insert(word.size());
    for (size_t p = 0; p < word.size(); ++p) {
      // Even positions take vowels because every word starts with one; odd positions take
      // consonants.
      const std::string& letters = p % 2 == 0 ? vowels : consonants;
      ASSERT_NE(letters.find(word[p]), std::string::npos) << word;
    }
    // AMax 4 equals AMin + 1, so the length is fixed at AMin + 1 = 4 whatever is drawn.
    EXPECT_EQ(TTovraPluginMerkoDetail::RandomWord(rng, 3, 4).size(), 4u);
  }
  EXPECT_EQ(lengths, (std::set<size_t>{4, 5, 6, 7}));
}

TEST(DemoData, RowsWithinTheirRanges) {
  std::mt19937_64 rng(7);
  TCubeDataSet cube;
  // FillDemoData expects the DetailFields columns, and the checks below read row values by those
  // same positions.
  for (const auto& f : DetailFields()) cube.AddColumn(f.FieldName, f.FieldType);
  cube.CreateTable();
  TTovraPluginMerkoDetail::FillDemoData(cube, rng);
  ASSERT_GE(cube.RecordCount(), 1u);
  ASSERT_LE(cube.RecordCount(), 200u);
  const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  // A vowel, then consonant-vowel pairs, then an optional closing consonant: the alternation
  // RandomWord keeps, written as a pattern.
  const std::regex word("[aeiouy]([b-df-hj-np-tv-z][aeiouy])*[b-df-hj-np-tv-z]?");
  std::set<std::string> guids;
  for (size_t i = 0; i < cube.RecordCount(); ++i) {
    const auto& row = cube.Row(i);
    EXPECT_EQ(std::get<std::int32_t>(row[0]), static_cast<std::int32_t>(i));
    const auto& g = std::get<std::string>(row[1]);
    EXPECT_TRUE(std::regex_match(g, guid)) << g;
    guids.insert(g);
    for (int col : {2, 4}) {
      const auto& w = std::get<std::string>(row[col]);
      EXPECT_TRUE(w.size() >= 4 && w.size() <= 7 && std::regex_match(w, word)) << w;
    }
    int detailId = std::get<std::int32_t>(row[3]);
    EXPECT_TRUE(detailId >= 10 && detailId <= 109) << detailId;
    double qnt = std::get<double>(row[5]);
    // Comparing with its int cast requires a whole number, so demo quantities are integers from 1
    // to 100.
    EXPECT_TRUE(qnt >= 1 && qnt <= 100 && qnt == static_cast<int>(qnt)) << qnt;
    EXPECT_EQ(std::get<std::string>(row[6]).size(), 4u);
    EXPECT_TRUE(std::holds_alternative<TDateTime>(row[7]));
    EXPECT_EQ(std::get<std::int32_t>(row[8]), 0);
  }
  // As many distinct GUIDs as rows: no two demo rows share a GUID.
  EXPECT_EQ(guids.size(), cube.RecordCount());
}

}  // namespace

namespace {

// The run parameters of a configuration: a document whose element is the
// "paramsList" element.
TXMLDocument Params(const std::string& body) {
  return TXMLAux::LoadXML("<paramsList>" + body + "</paramsList>");
}

TEST(RunParameters, OrderGUIDsOfTheOrderguidsParameter) {
  struct Case {
    std::string name;
    std::string params;
    std::vector<std::string> guids;
  };
  // In the exact-match case, p is skipped because of "FieldName", and q names orderguids but has
  // no "paramValue", which stops the reading, so r's {C} is never reached.
  const std::vector<Case> cases = {
      {"values in document order, other children passed over",
       "<p><fieldName>orderguids</fieldName><paramValue>"
       "<paramsLstValue>{A}</paramsLstValue><other>{X}</other>"
       "<paramsLstValue>{B}</paramsLstValue><paramsLstValue>{C}</paramsLstValue>"
       "</paramValue></p>",
       {"{A}", "{B}", "{C}"}},
      {"parameter and value names in another letter case",
       "<x><fieldName>OrderGUIDs</fieldName><paramValue>"
       "<PARAMSLSTVALUE>{A}</PARAMSLSTVALUE><paramslstvalue>{B}</paramslstvalue>"
       "</paramValue></x>",
       {"{A}", "{B}"}},
      {"other parameters are not read",
       "<p><fieldName>MerkoConf</fieldName><paramValue><paramsLstValue>{M}</paramsLstValue>"
       "</paramValue></p><p><paramValue><paramsLstValue>{N}</paramsLstValue></paramValue></p>",
       {}},
      {"a second orderguids parameter adds its values, duplicates kept",
       "<p><fieldName>orderguids</fieldName><paramValue><paramsLstValue>{A}</paramsLstValue>"
       "</paramValue></p><q><fieldName>orderguids</fieldName><paramValue>"
       "<paramsLstValue>{A}</paramsLstValue><paramsLstValue>{B}</paramsLstValue></paramValue></q>",
       {"{A}", "{A}", "{B}"}},
      {"an orderguids parameter without paramValue stops the reading",
       "<p><fieldName>orderguids</fieldName><paramValue><paramsLstValue>{A}</paramsLstValue>"
       "</paramValue></p><q><fieldName>orderguids</fieldName></q>"
       "<r><fieldName>orderguids</fieldName><paramValue><paramsLstValue>{B}</paramsLstValue>"
       "</paramValue></r>",
       {"{A}"}},
      {"fieldName and paramValue must match exactly",
       "<p><FieldName>orderguids</FieldName><paramValue><paramsLstValue>{A}</paramsLstValue>"
       "</paramValue></p><q><fieldName>orderguids</fieldName><ParamValue>"
       "<paramsLstValue>{B}</paramsLstValue></ParamValue></q>"
       "<r><fieldName>orderguids</fieldName><paramValue><paramsLstValue>{C}</paramsLstValue>"
       "</paramValue></r>",
       {}},
      {"texts neither trimmed nor checked",
       "<p><fieldName>orderguids</fieldName><paramValue><paramsLstValue> {A} </paramsLstValue>"
       "<paramsLstValue>not a GUID</paramsLstValue><paramsLstValue/></paramValue></p>",
       {" {A} ", "not a GUID", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TTovraPluginMerkoDetail::ReadOrderGUIDs(Params(c.params)), c.guids) << c.name;
  }
  // A null document gives an empty list instead of failing.
  EXPECT_TRUE(TTovraPluginMerkoDetail::ReadOrderGUIDs(nullptr).empty());
}

TEST(SettingsBlob, Base64Decoding) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  };
  // "QUJDRA" decodes as "QUJD" to ABC, and the two characters "RA" give the one byte D. "QUJDR"
  // leaves a single character, six bits, which cannot make a byte, so it fails. " Q Q = " becomes
  // "QQ=" after blanks are skipped: three characters, so the result is empty.
  const std::vector<Case> cases = {
      {"PHg+PC94Pg==", true, "<x></x>"},
      {" PHg+\r\nPC94\tPg==\n", true, "<x></x>"},  // blanks and line breaks skipped
      {"QQ==", true, "A"},
      {"QUI=", true, "AB"},
      {"QUJD", true, "ABC"},
      {"QUJDRA", true, "ABCD"},  // padding may be left out
      {"0JrQvtC0", true, "Код"},
      {"", true, ""},
      {"QUI", true, ""},  // fewer than four characters: nothing
      {" Q Q = ", true, ""},
      {"QUJDR", false, ""},  // a lone character cannot carry a byte
      {"QQ=A", false, ""},   // padding inside the text
      {"Q===", false, ""},   // too much padding
      {"QUI=QUI=", false, ""},
      {"QUJD*", false, ""},  // outside the alphabet
      {"not base64!", false, ""},
  };
  for (const auto& c : cases) {
    // Filled beforehand so the check shows that a successful decode replaces the output instead of
    // appending to it.
    std::string bytes = "previous";
    EXPECT_EQ(TTovraPluginMerkoDetail::DecodeBase64(c.text, bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

TMerko5Group_struct Group(std::int32_t rid, std::int32_t parent, const std::string& guid) {
  TMerko5Group_struct g;
  g.RID = rid;
  g.RID_Parent = parent;
  g.GUID = guid;
  return g;
}

// Group 1 (parent 0) is the root. Group 3 is a grandchild, and 5 points to a missing parent. RID 4
// appears twice, but only the entry directly under 1 is found. Group 8 sits under the second
// parent-0 group, 7, and is not found, so only group 1 serves as the root here.
TEST(MenuGroup, OnlyDirectChildrenOfTheRootAreFound) {
  TMerko5GroupList groups;
  groups.Item = {Group(2, 1, "{CHILD-2}"),      Group(1, 0, "{ROOT}"),
                 Group(3, 2, "{GRANDCHILD}"),   Group(4, 1, "{CHILD-4}"),
                 Group(4, 2, "{GRANDCHILD-4}"), Group(5, 9, "{ORPHAN}"),
                 Group(7, 0, "{SECOND-ROOT}"),  Group(8, 7, "{UNDER-7}")};
  struct Case {
    std::int32_t rid;
    std::string guid;
  };
  const std::vector<Case> cases = {
      {2, "{CHILD-2}"}, {4, "{CHILD-4}"}, {3, ""}, {1, ""}, {5, ""}, {8, ""}, {99, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TTovraPluginMerkoDetail::FindMenuGroupGUID(groups, c.rid), c.guid) << c.rid;
  }
  // Without a root the children of the cleared record (RID -1) would count.
  TMerko5GroupList rootless;
  rootless.Item = {Group(2, 1, "{A}"), Group(3, -1, "{B}")};
  EXPECT_EQ(TTovraPluginMerkoDetail::FindMenuGroupGUID(rootless, 2), "");
  EXPECT_EQ(TTovraPluginMerkoDetail::FindMenuGroupGUID(rootless, 3), "{B}");
  // An empty list finds nothing for any RID.
  EXPECT_EQ(TTovraPluginMerkoDetail::FindMenuGroupGUID(TMerko5GroupList(), 1), "");
}

// Rows come from the process-wide order list.
class DetailRows : public testing_support::ProcessStateTest {};

TEST_F(DetailRows, QuantityInThousandsRoundedToFourPlaces) {
  struct Case {
    TCurrency measureCount;  // the value times 10000
    double detailQnt;
  };
  // Measure_Count 12345678 is 1234.5678, divided by 1000 gives 1.2345678, rounded to 1.2346.
  // 12344999 gives 1.2344999, rounded to 1.2345. The value 4 gives 0.0000004, which rounds to 0.
  const std::vector<Case> cases = {
      {2500000, 0.25},     // 250
      {4, 0},              // 0.0004
      {5000, 0.0005},      // 0.5
      {12345678, 1.2346},  // 1234.5678
      {12344999, 1.2345},
      {-2500000, -0.25},
      {0, 0},
  };
  // One order whose lines follow the case order, so row i belongs to case i.
  auto order = std::make_unique<TTovra7Order>(1);
  order->SetGUID("{ORDER}");
  order->SetName("Стол 1");
  order->SetRemindTime("2024-03-15T12:31:05");
  for (const auto& c : cases) {
    auto line = std::make_unique<TTovra7Ingredient>();
    line->Name = "line";
    line->Measure_Count = c.measureCount;
    order->IngredientList().push_back(std::move(line));
  }
  GlobalOrderList().Add(std::move(order));
  TCubeDataSet cube;
  for (const auto& f : DetailFields()) cube.AddColumn(f.FieldName, f.FieldType);
  cube.CreateTable();
  ::testing::internal::CaptureStdout();
  // No data file is named, so the rows stay in the cube and no file writing begins.
  TOrderRows rows(cube);
  TTovraPluginMerkoDetail::WriteOrderRows(rows);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(cube.RecordCount(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_DOUBLE_EQ(std::get<double>(cube.Row(i)[5]), cases[i].detailQnt) << cases[i].measureCount;
  }
}

// The plugin makes an order's rows as soon as its answer is read and writes
// the console lines after the last order. Rows made that way, some orders
// early and the rest at the end, must give the same rows and the same lines
// as rows made all at the end, also for a name with a line break in it, a
// long name and an order without lines.
TEST_F(DetailRows, RowsMadeOrderByOrderMatchRowsMadeAtTheEnd) {
  // 1,126,400 bytes, so this single console line is larger than one MiB.
  const std::string longName(size_t{1100} * 1024, 'x');
  auto build = [&] {
    // Clears the list so each run starts from the same four orders: two lines, none, two, and one,
    // five rows in all.
    GlobalOrderList().Clear();
    const std::vector<std::vector<std::string>> names = {
        {"flour", "two\nlines"}, {}, {longName, "salt"}, {"oil"}};
    for (size_t o = 0; o < names.size(); ++o) {
      auto order = std::make_unique<TTovra7Order>(static_cast<std::int32_t>(o + 1));
      order->SetGUID("{ORDER" + std::to_string(o) + "}");
      // ASCII: on Windows the console is written in the 8-bit code page.
      order->SetName("Table " + std::to_string(o));
      order->SetRemindTime("2024-03-15T12:31:05");
      for (const auto& name : names[o]) {
        auto line = std::make_unique<TTovra7Ingredient>();
        line->Name = name;
        line->Measure_Name = "kg";
        line->Measure_Count = 12345;
        order->IngredientList().push_back(std::move(line));
      }
      GlobalOrderList().Add(std::move(order));
    }
  };
  struct Result {
    std::string console;
    size_t rows = 0;
    std::string packet;  // the data file's text
  };
  // Adds the first `early` orders through TOrderRows::Add with 1-based indexes, as the plugin does
  // while reading answers. WriteOrderRows then adds only the orders not yet added and writes every
  // console line.
  auto run = [&](size_t early) {
    build();
    TCubeDataSet cube;
    for (const auto& f : DetailFields()) cube.AddColumn(f.FieldName, f.FieldType);
    cube.CreateTable();
    TOrderRows rows(cube);
    ::testing::internal::CaptureStdout();
    for (size_t o = 0; o < early; ++o) {
      rows.Add(*GlobalOrderList().Order()[o], static_cast<std::int32_t>(o + 1));
    }
    TTovraPluginMerkoDetail::WriteOrderRows(rows);
    Result result;
    // The time at the start of each line ("[hh:mm:ss]") may differ between
    // the runs.
    result.console = ::testing::internal::GetCapturedStdout();
    // Overwrites the eight characters after a '[' that opens a line, turning "[hh:mm:ss]" into
    // "[--------]". Lines that do not start with '[' are left as they are, such as the "lines"
    // part of "two\nlines". The at + 10 bound keeps the replacement inside the text.
    for (size_t at = 0; at + 10 <= result.console.size();) {
      if (result.console[at] == '[') result.console.replace(at + 1, 8, 8, '-');
      at = result.console.find('\n', at);
      if (at == std::string::npos) break;
      ++at;
    }
    result.rows = cube.RecordCount();
    // The cube's data packet text is compared as well, so the rows must match in content, not only
    // in number.
    result.packet = cube.ToXMLDataPacket();
    return result;
  };
  const Result atEnd = run(0);
  EXPECT_EQ(atEnd.rows, 5u);
  EXPECT_NE(atEnd.console.find("Write Database: "), std::string::npos);
  // Order o = 1, "Table 1", has index 2 and no lines, yet its order line still appears.
  EXPECT_NE(atEnd.console.find("Order Name:Table 1, Index:2"), std::string::npos);
  EXPECT_NE(atEnd.console.find("DetailName = " + longName + ", Qnt = "), std::string::npos);
  // With 4, every order is added early and WriteOrderRows adds none. With 3, the long-name order
  // is among the early ones.
  for (size_t early : {1u, 3u, 4u}) {
    const Result mixed = run(early);
    EXPECT_EQ(mixed.console, atEnd.console) << early;
    EXPECT_EQ(mixed.rows, atEnd.rows) << early;
    // EXPECT_TRUE reports only the expression, so a failure does not print the two large packet
    // texts.
    EXPECT_TRUE(mixed.packet == atEnd.packet) << early;
  }
}

}  // namespace
