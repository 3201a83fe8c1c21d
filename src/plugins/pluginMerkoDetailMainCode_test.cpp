#include "plugins/pluginMerkoDetailMainCode.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

TEST(DemoData, RandomWordShapes) {
  std::mt19937_64 rng(42);
  const std::string vowels = "aeiouy";
  const std::string consonants = "bcdfghjklmnpqrstvwxyz";
  std::set<size_t> lengths;
  for (int i = 0; i < 2000; ++i) {
    std::string word = TTovraPluginMerkoDetail::RandomWord(rng, 3, 7);
    lengths.insert(word.size());
    for (size_t p = 0; p < word.size(); ++p) {
      const std::string& letters = p % 2 == 0 ? vowels : consonants;
      ASSERT_NE(letters.find(word[p]), std::string::npos) << word;
    }
    EXPECT_EQ(TTovraPluginMerkoDetail::RandomWord(rng, 3, 4).size(), 4u);
  }
  EXPECT_EQ(lengths, (std::set<size_t>{4, 5, 6, 7}));
}

TEST(DemoData, RowsWithinTheirRanges) {
  std::mt19937_64 rng(7);
  TCubeDataSet cube;
  for (const auto& f : DetailFields()) cube.AddColumn(f.FieldName, f.FieldType);
  cube.CreateTable();
  TTovraPluginMerkoDetail::FillDemoData(cube, rng);
  ASSERT_GE(cube.RecordCount(), 1u);
  ASSERT_LE(cube.RecordCount(), 200u);
  const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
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
    EXPECT_TRUE(qnt >= 1 && qnt <= 100 && qnt == static_cast<int>(qnt)) << qnt;
    EXPECT_EQ(std::get<std::string>(row[6]).size(), 4u);
    EXPECT_TRUE(std::holds_alternative<TDateTime>(row[7]));
    EXPECT_EQ(std::get<std::int32_t>(row[8]), 0);
  }
  EXPECT_EQ(guids.size(), cube.RecordCount());
}

}  // namespace
