/*
 * Tests for TTextSet, which numbers each distinct text from zero in the order it was first added.
 * The first test drives a case-blind set and an exact set through Add and Find, checking which
 * texts count as the same and that Text keeps the first spelling. The second test adds sixty
 * thousand texts to a set reserved small. It then checks that each text's bytes and address stay
 * as they were, and that Find and a repeated Add both return its number.
 */
#include "frame/textSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/textUtil.h"

namespace {

using ExactSet = TTextSet<std::hash<std::string_view>, std::equal_to<std::string_view>>;
using CaseBlindSet = TTextSet<AsciiCaseInsensitiveHash, AsciiCaseInsensitiveEqual>;

TEST(TextSet, NumbersTextsInTheOrderTheyCameAndKeepsTheFirstOfSameTexts) {
  struct Step {
    std::string text;
    std::uint32_t id;
    bool added;
  };
  const std::vector<Step> steps = {
      {"abc", 0, true},      {"", 1, true},     {"ABC", 0, false}, {"abd", 2, true},
      {"", 1, false},        {"aBc", 0, false}, {"ab", 3, true},   {"\xD0\x90", 4, true},
      {"\xD0\xB0", 5, true},  // only ASCII letters have a case here
  };
  CaseBlindSet set;
  for (const Step& step : steps) {
    // Starts opposite to the expected flag, so the check below fails unless Add actually writes
    // it.
    bool added = !step.added;
    EXPECT_EQ(set.Add(step.text, &added), step.id) << step.text;
    EXPECT_EQ(added, step.added) << step.text;
  }
  // Six distinct texts: "abc", "", "abd", "ab" and the two non-ASCII ones; the other three steps
  // matched earlier texts.
  ASSERT_EQ(set.Size(), 6u);
  EXPECT_EQ(set.Text(0), "abc");  // the first spelling is kept
  EXPECT_EQ(set.Find("ABC"), 0u);
  EXPECT_EQ(set.Find("AB"), 3u);
  EXPECT_EQ(set.Find("abcd"), CaseBlindSet::kNone);

  ExactSet exact;
  EXPECT_EQ(exact.Find(""), ExactSet::kNone);  // nothing added yet
  EXPECT_EQ(exact.Add("abc"), 0u);
  EXPECT_EQ(exact.Add("ABC"), 1u);
  EXPECT_EQ(exact.Find("ABC"), 1u);
  EXPECT_EQ(exact.Find("Abc"), ExactSet::kNone);
}

TEST(TextSet, TextsKeepTheirBytesAndPlacesWhileTheSetGrows) {
  ExactSet set;
  set.Reserve(3);
  std::vector<std::string> texts;
  std::vector<std::string_view> seen;
  // Enough texts for many blocks and table growths, one longer than any block.
  for (int i = 0; i < 60000; ++i) {
    std::string text = "text " + std::to_string(i) + std::string(static_cast<size_t>(i % 50), 'x');
    if (i == 30000) text = std::string(size_t{3} << 20, 'L');
    ASSERT_EQ(set.Add(text), static_cast<std::uint32_t>(i));
    seen.push_back(set.Text(static_cast<std::uint32_t>(i)));
    texts.push_back(std::move(text));
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto id = static_cast<std::uint32_t>(i);
    ASSERT_EQ(set.Text(id), texts[i]) << i;
    // The same address as right after adding, so no later growth moved the bytes.
    ASSERT_EQ(set.Text(id).data(), seen[i].data()) << i;  // never moved
    ASSERT_EQ(set.Find(texts[i]), id) << i;
    ASSERT_EQ(set.Add(texts[i]), id) << i;
  }
  EXPECT_EQ(set.Size(), texts.size());
}

}  // namespace
