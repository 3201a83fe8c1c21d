#include "frame/textUtil.h"

#include <gtest/gtest.h>

namespace {

TEST(Format, FillsPlaceholdersInOrder) {
  struct Case {
    std::string format;
    std::vector<FormatArg> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"%s.ReadXMLConfig, %s", {"TPluginFunc", "boom"}, "TPluginFunc.ReadXMLConfig, boom"},
      {"Log file '%S' opened...", {"a.log"}, "Log file 'a.log' opened..."},
      {"Data structure ready (%d fields)", {std::int64_t{9}}, "Data structure ready (9 fields)"},
      {"100%% done", {std::int64_t{1}}, "100% done"},
      {"no args %s", {}, "no args %s"},
      {"%.4f", {0.25}, "0.2500"},
      {"trailing %", {"x"}, "trailing %"},
      {"%s%s", {"a", "b"}, "ab"},
      {"50% of %s, %x stays", {"it"}, "50% of it, %x stays"},
      {"id=%d, item[%d] = %s ",
       {std::int64_t{2}, std::int64_t{1}, "salt"},
       "id=2, item[1] = salt "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;
  }
}

TEST(TrimAndCase, TrimRemovesBlanksAndControlCharacters) {
  EXPECT_EQ(Trim(" \t\r\n abc \x01"), "abc");
  EXPECT_EQ(Trim(""), "");
  // IsBlank says whether Trim leaves nothing.
  for (const char* text : {"", " \t\r\n\x01", " a ", "\xD0\x90"}) {
    EXPECT_EQ(IsBlank(text), Trim(text).empty()) << text;
  }
}

TEST(TrimAndCase, OnlyAsciiLettersFoldCase) {
  EXPECT_TRUE(SameTextAscii("GetOrderList", "getorderlist"));
  EXPECT_TRUE(SameTextAscii("{2b88afd4-47a7}", "{2B88AFD4-47A7}"));
  EXPECT_FALSE(SameTextAscii("Ok ", "ok"));
  // Cyrillic letters are not folded: "Я" and "я" differ.
  EXPECT_FALSE(SameTextAscii("\xD0\xAF", "\xD1\x8F"));
  EXPECT_EQ(LowerAscii("ABC\xD0\xAF"), "abc\xD0\xAF");
}

TEST(StrToInt32Val, StrictConversionWithErrorPositions) {
  struct Case {
    std::string text;
    int position;
    std::int32_t value;
  };
  const std::vector<Case> cases = {
      {"12", 0, 12},
      {" 12", 0, 12},
      {"-5", 0, -5},
      {"+7", 0, 7},
      {"$1F", 0, 31},
      {"0x1f", 0, 31},
      {"x10", 0, 16},
      {"12a", 3, 12},
      {"", 1, 0},
      {"a", 1, 0},
      {"12 ", 3, 12},
      {"2147483647", 0, 2147483647},
      {"-2147483648", 0, INT32_MIN},
      {"2147483648", 10, 214748364},
      {"-", 2, 0},
      {"$FFFFFFFF", 0, -1},
      // Plain digits up to nine, and the texts just beyond them.
      {"0", 0, 0},
      {"007", 0, 7},
      {"999999999", 0, 999999999},
      {"1000000000", 0, 1000000000},
      {"12345678a", 9, 12345678},
      {"0x", 3, 0},
  };
  for (const auto& c : cases) {
    std::int32_t value = -99;
    EXPECT_EQ(StrToInt32Val(c.text, value), c.position) << "'" << c.text << "'";
    EXPECT_EQ(value, c.value) << "'" << c.text << "'";
  }
}

TEST(ReplaceXMLForbidden, CharactersXMLCannotHoldBecomeQuestionMarks) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Борщ \x01\x08\x0B\x0C\x0E\x1B[31m\x1F", "Борщ ??????[31m?"},
      {"tab\tcr\rlf\n", "tab\tcr\rlf\n"},
      {std::string("nul\0kept\0", 9), std::string("nul\0kept\0", 9)},
      {"\xEF\xBF\xBE|\xEF\xBF\xBF|\xEF\xBF\xBD", "?|?|\xEF\xBF\xBD"},  // U+FFFD stays
      {"\xED\xA0\x80|\xED\xBF\xBF|\xED\x9F\xBF", "?|?|\xED\x9F\xBF"},  // U+D7FF stays
      {"cut \xEF\xBF", "cut \xEF\xBF"},
      {"\x7F\xC2\x85 x", "\x7F\xC2\x85 x"},
      {"", ""},
      // Characters to replace long after harmless ones that the scan stops at.
      {"line\n" + std::string(40, 'b') + "\x01", "line\n" + std::string(40, 'b') + "?"},
      {"\xED\x9F\xBF" + std::string(33, 'c') + "\t" + std::string(20, 'd') + "\xEF\xBF\xBE",
       "\xED\x9F\xBF" + std::string(33, 'c') + "\t" + std::string(20, 'd') + "?"},
  };
  // The scan takes sixteen and eight bytes at a time: each case also stands
  // inside longer texts, at every offset within such blocks.
  for (const auto& c : cases) {
    for (size_t shift = 0; shift <= 32; ++shift) {
      const std::string before = shift == 0 ? "" : std::string(shift + 8, 'a');
      const std::string after = shift == 0 ? "" : " tail of the line";
      std::string text = before;
      text.append(c.text).append(after);
      std::string expected = before;
      expected.append(c.expected).append(after);
      EXPECT_EQ(ReplaceXMLForbidden(text), expected) << text;
      std::string inPlace = text;
      ReplaceXMLForbiddenInPlace(inPlace);
      EXPECT_EQ(inPlace, expected) << text;
    }
  }
}

// The hash of the case-blind look-ups: texts that are equal but for the case
// of ASCII letters hash alike at every length and in every place of an
// eight-byte block, and texts that differ only after a NUL, by a letter
// beyond ASCII or by a byte that is not a letter hash apart here.
TEST(AsciiCaseInsensitiveHash, AgreesWithTheCaseBlindComparison) {
  const AsciiCaseInsensitiveHash hash;
  const std::string upper = "{ABCDEF01-2345-6789-ABCD-EF0123456789}@[`{Z";
  for (size_t length = 0; length <= upper.size(); ++length) {
    const std::string a = upper.substr(0, length);
    std::string b = a;
    for (char& c : b) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    ASSERT_TRUE(SameTextAscii(a, b));
    EXPECT_EQ(hash(a), hash(b)) << a;
  }
  const std::pair<std::string, std::string> apart[] = {
      {"a", std::string("a\0", 2)},
      {"@", "`"},  // one below 'A' and one below 'a'
      {"[", "{"},  // one beyond 'Z' and one beyond 'z'
      {"\xC3\x89", "\xC3\xA9"},
      {"0123456789abcdef", "0123456789abcdeg"},
  };
  for (const auto& [a, b] : apart) {
    EXPECT_FALSE(SameTextAscii(a, b));
    EXPECT_NE(hash(a), hash(b)) << a;
  }
  // One byte changed at every place of a text of every length: the
  // comparison finds it in the eight-byte words and in the bytes after them.
  for (size_t length = 1; length <= upper.size(); ++length) {
    const std::string a = upper.substr(0, length);
    for (size_t at = 0; at < length; ++at) {
      for (const char changed : {'a', '@', '`', '\xC3'}) {
        std::string b = a;
        if (LowerAscii(b.substr(at, 1)) == LowerAscii(std::string(1, changed))) continue;
        b[at] = changed;
        EXPECT_FALSE(SameTextAscii(a, b)) << a << " / " << b;
      }
    }
  }
}

}  // namespace
