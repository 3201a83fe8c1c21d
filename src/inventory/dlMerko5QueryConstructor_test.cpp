/*
 * Tests of the request builder: how plain texts are escaped, which texts TFieldRecord::AddData
 * writes bare or quoted, how TFieldConstructor merges fields and adds its status member, how
 * TQueryConstructor orders tables and masks the password, and what the two Save methods write to a
 * file. Each test makes its objects fresh and compares whole request texts byte for byte. Any
 * change to spacing, member order or escaping in the builder therefore fails here.
 */
#include "inventory/dlMerko5QueryConstructor.h"

#include <gtest/gtest.h>

#include "frame/pluginException.h"
#include "platform/codePage.h"
#include "testSupport.h"

namespace {

// Escapes at the start, in the middle and at the end of runs of plain bytes,
// every escape form, and bytes above ASCII kept as they are.
TEST(JSONEscape, EscapesQuotesBackslashesAndControlCharactersOnly) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain {GUID-1}", "plain {GUID-1}"},
      {"\"quoted\"", "\\\"quoted\\\""},
      {"a\\b", "a\\\\b"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"\x01\x1F end", "\\u0001\\u001F end"},
      {"Борщ \x7F", "Борщ \x7F"},
      // Runs longer than eight bytes are looked through a block at a time:
      // what needs an escape is found at any place in a block.
      {"{0123456789ABCDEF}\"", "{0123456789ABCDEF}\\\""},
      {"01234567\\89abcdef", "01234567\\\\89abcdef"},
      {"0123456\n789abcdefgh", "0123456\\n789abcdefgh"},
      {"Свёкла\x1Fсвежая", "Свёкла\\u001Fсвежая"},
      {"\"0123456789abcdef", "\\\"0123456789abcdef"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JSONEscape(c.text), c.expected) << c.text;
    // The "[" already in the buffer checks that AppendJSONEscaped adds after existing text and
    // does not replace it.
    std::string appended = "[";
    AppendJSONEscaped(appended, c.text);
    EXPECT_EQ(appended, "[" + c.expected) << c.text;
  }
}

// "15" with NeedQuotes false is a JSON number, so it goes in bare as [[15]]. The field name "1" is
// always written quoted in "original".
TEST(TQueryConstructor, ExampleRequestWithOneTable) {
  TQueryConstructor query("", "", "Goods");
  auto table = std::make_unique<TFieldConstructor>("209");
  table->Add("1", {"15"}, false);
  query.Add(std::move(table));
  EXPECT_EQ(query.GetJsonQuery(),
            "{\"username\": \"\", \"password\": \"\", \"procname\": \"Goods\", \"Input\": "
            "[{\"head\": \"209\", \"original\": [\"1\"], \"values\": [[15]]}]}");
}

// With no table, the object closes right after "procname".
TEST(TQueryConstructor, RequestWithoutTablesHasNoInput) {
  TQueryConstructor query("", "", "GGroups");
  EXPECT_EQ(query.GetJsonQuery(),
            "{\"username\": \"\", \"password\": \"\", \"procname\": \"GGroups\"}");
}

TEST(TQueryConstructor, ListedTablesComeBeforeOwnedOnes) {
  TQueryConstructor query("u", "p", "X");
  query.Add(std::make_unique<TFieldConstructor>("2"));
  // A listed table is only read through its pointer, so it must outlive the GetJsonQuery call. A
  // table with no fields still gives "original": [] and "values": [].
  TFieldConstructor listed("1");
  EXPECT_EQ(query.GetJsonQuery({&listed}),
            "{\"username\": \"u\", \"password\": \"p\", \"procname\": \"X\", \"Input\": "
            "[{\"head\": \"1\", \"original\": [], \"values\": []}, "
            "{\"head\": \"2\", \"original\": [], \"values\": []}]}");
  // Reading the text changes nothing: the second call gives the same bytes.
  EXPECT_EQ(query.GetJsonQuery({&listed}), query.GetJsonQuery({&listed}));
}

// The third case's password ends its string early and adds a second "procname". Once escaped it
// stays inside the password string, so the request keeps the one procname "P".
TEST(TQueryConstructor, AccountTextsAreWrittenAsJSONStrings) {
  struct Case {
    std::string user, password, expected;
  };
  const Case cases[] = {
      {"admin", "secret", R"({"username": "admin", "password": "secret", "procname": "P"})"},
      {"Кассир", "пароль 1", R"({"username": "Кассир", "password": "пароль 1", "procname": "P"})"},
      // A quote, a backslash or a control character cannot end the string early.
      {"a\"b", "x\", \"procname\": \"Evil",
       R"({"username": "a\"b", "password": "x\", \"procname\": \"Evil", "procname": "P"})"},
      {"a\\", "\r\n\t\x01", R"({"username": "a\\", "password": "\r\n\t\u0001", "procname": "P"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TQueryConstructor(c.user, c.password, "P").GetJsonQuery(), c.expected) << c.user;
  }
}

TEST(TFieldRecord, ValueTexts) {
  struct Case {
    std::string data;
    bool quotes;
    std::string expected;
  };
  // Bare values must match the JSON number grammar: "05", "+5", ".5", "1." and "1e" are quoted.
  // White space around a number is allowed by JSON and kept. The last case splits "\x01" from "5",
  // because "\x015" would be read as one hex escape.
  const Case cases[] = {
      {"15", false, "15"},
      {" 5 ", false, " 5 "},  // a bare value keeps its blanks
      {"abc", true, "\"abc\""},
      {" a b ", true, "\" a b \""},  // so does a quoted one, inside the quotes
      {"", true, "null"},
      {" \t\r\n", true, "null"},  // blank even with quotes wanted
      {"", false, "null"},
      {"G\"}]", true, "\"G\\\"}]\""},  // escaped, the structure stays
      // Only JSON numbers go bare; any other text is quoted.
      {"1]], [[2", false, "\"1]], [[2\""},
      {"-1.5e3", false, "-1.5e3"},
      {"0.25E+2", false, "0.25E+2"},
      {"-0", false, "-0"},
      {"\t7\r\n", false, "\t7\r\n"},
      {"true", false, "\"true\""},
      {"abc", false, "\"abc\""},
      {"05", false, "\"05\""},
      {"+5", false, "\"+5\""},
      {".5", false, "\".5\""},
      {"1.", false, "\"1.\""},
      {"1e", false, "\"1e\""},
      {"- 1", false, "\"- 1\""},
      {"1 2", false, "\"1 2\""},
      {"NaN", false, "\"NaN\""},
      {"\x01"
       "5",
       false, "\"\\u00015\""},
  };
  for (const auto& c : cases) {
    TFieldRecord field("f");
    field.AddData(c.data, c.quotes);
    EXPECT_EQ(field.GetData(), c.expected) << "[" << c.data << "]";
    EXPECT_EQ(field.Count(), 1);
  }
  // Values are joined by ", ", and null values count too, which gives 3.
  TFieldRecord field("f");
  field.AddData("1", false);
  field.AddData("", true);
  field.AddData("x", true);
  EXPECT_EQ(field.GetData(), "1, null, \"x\"");
  EXPECT_EQ(field.Count(), 3);
}

TEST(TFieldConstructor, FieldsValuesAndNames) {
  TFieldConstructor table("222");
  // In C++ source this is the text 206\\1, already in JSON form. It is written out exactly as
  // given.
  EXPECT_TRUE(table.AddParam("206\\\\1"));
  EXPECT_FALSE(table.AddParam("  "));
  EXPECT_TRUE(table.AddParam("Abc"));
  // True again, but no second field is made because the name matches "Abc" with case ignored.
  EXPECT_TRUE(table.AddParam("aBC"));  // same field: no second one
  table.AddParamData("ABC", "v", true);
  table.AddParamData("missing", "w", true);  // dropped silently
  // A blank name adds neither the field nor its value.
  table.Add(" ", {"1"}, false);              // neither field nor value
  table.AddParamDataList("206\\\\1", {"1", "2"}, false);
  EXPECT_EQ(table.GetData("abc"), "\"v\"");
  EXPECT_EQ(table.GetData("missing"), "");
  // "original" follows the order of first adding and keeps the first spelling, "Abc". Values
  // follow the same order.
  EXPECT_EQ(table.GetTableJsonQuery(),
            "{\"head\": \"222\", \"original\": [\"206\\\\1\", \"Abc\"], \"values\": [[1, 2], "
            "[\"v\"]]}");
  table.SetHead("210");
  // The first 16 characters are exactly {"head": "210", so only the head changed.
  EXPECT_EQ(table.GetTableJsonQuery().substr(0, 16), "{\"head\": \"210\", ");
}

// AddValue is Add with a list of one value: the same fields, in the same
// order, with the same texts.
TEST(TFieldConstructor, AddValueActsAsAddOfOneValue) {
  struct Step {
    std::string name;
    std::string data;
    bool quotes;
  };
  const Step steps[] = {
      {"221\\\\31", "2024-01-31", true},
      {"9", " 5 ", false},
      {"ABC", "", true},
      {"abc", "G\"}]", true},
      {"  ", "1", false},
      {"9", "x", false},
      {"210#1\\\\4", "{A}", true},
  };
  TFieldConstructor listed("222");
  TFieldConstructor single("222");
  // The steps cover merging: "ABC" then "abc" go into one field, the second "9" adds "x" to the
  // existing field, and "  " is skipped. Both tables must end equal.
  for (const Step& step : steps) {
    listed.Add(step.name, {step.data}, step.quotes);
    single.AddValue(step.name, step.data, step.quotes);
  }
  EXPECT_EQ(single.GetTableJsonQuery(), listed.GetTableJsonQuery());
  EXPECT_EQ(single.GetTableJsonQuery(),
            "{\"head\": \"222\", \"original\": [\"221\\\\31\", \"9\", \"ABC\", \"210#1\\\\4\"], "
            "\"values\": [[\"2024-01-31\"], [ 5 , \"x\"], [null, \"G\\\"}]\"], [\"{A}\"]]}");
}

// The number of status words comes from the fields' value counts. {3, 1, 0} gives three and {0, 2}
// gives two, so a leading empty field does not set it to zero.
TEST(TFieldConstructor, StatusMember) {
  struct Case {
    TMerkoAction action;
    std::vector<int> counts;
    std::string status;
  };
  const Case cases[] = {
      {merkoModify, {3, 1, 0}, ", \"status\": [\"modify\", \"modify\", \"modify\"]"},
      {merkoInsert, {1}, ", \"status\": [\"insert\"]"},
      {merkoDelete, {0, 2}, ", \"status\": [\"delete\", \"delete\"]"},
      {merkoNone, {2}, ""},
      {merkoModify, {0}, ""},  // no values, no rows, no status
      {merkoModify, {}, ""},
  };
  for (const auto& c : cases) {
    TFieldConstructor table("1", c.action);
    for (size_t f = 0; f < c.counts.size(); ++f) {
      std::string name = "f";
      name += std::to_string(f);
      table.AddParam(name);
      for (int v = 0; v < c.counts[f]; ++v) table.AddParamData(name, "1", false);
    }
    std::string text = table.GetTableJsonQuery();
    // When a status is present, it is the last member before the table's closing brace.
    std::string tail = c.status + "}";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    // For the cases without a status, the word must not appear anywhere. The field names f0, f1…
    // cannot contain it.
    if (c.status.empty()) {
      EXPECT_EQ(text.find("status"), std::string::npos) << text;
    }
  }
  // ActionToString takes its count directly, so it works on a table without fields.
  EXPECT_EQ(TFieldConstructor("1", merkoModify).ActionToString(2),
            ", \"status\": [\"modify\", \"modify\"]");
}

TEST(TQueryConstructor, MaskPassword) {
  // Each password ends in the same masked text: an empty one, one with escaped quotes and
  // backslashes, and one that looks like another password member. The quote in the user name
  // checks that escapes in an earlier member do not confuse the search.
  for (std::string pwd : {"", "secret", "a\"b\\\"", "x\", \"password\": \"y"}) {
    TQueryConstructor query("us\"er", pwd, "GGroups");
    query.Add(std::make_unique<TFieldConstructor>("108"));
    std::string masked = TQueryConstructor::MaskPassword(query.GetJsonQuery());
    EXPECT_EQ(masked,
              "{\"username\": \"us\\\"er\", \"password\": \"*****\", \"procname\": \"GGroups\", "
              "\"Input\": [{\"head\": \"108\", \"original\": [], \"values\": []}]}")
        << pwd;
  }
  // Texts of another shape, empty or cut short, come back unchanged.
  EXPECT_EQ(TQueryConstructor::MaskPassword(""), "");
  EXPECT_EQ(TQueryConstructor::MaskPassword("{\"username\": \"open"), "{\"username\": \"open");
}

TEST(TQueryConstructor, SavesOneLineInTheCodePage) {
  testing_support::TempDir dir;
  TQueryConstructor query("Пётр", "", "GGroups");
  // The Cyrillic user name makes the 8-bit code page conversion visible. The line ends in CR LF.
  query.SaveQueryToFile(dir.File("q.txt"));
  EXPECT_EQ(testing_support::ReadFile(dir.File("q.txt")),
            platform::CodePage().ToAnsi(
                "{\"username\": \"Пётр\", \"password\": \"\", \"procname\": \"GGroups\"}\r\n"));
  TFieldConstructor table("209");
  table.Add("1", {"7"}, false);
  table.SaveFieldToFile(dir.File("t.txt"));
  // This table text is pure ASCII, so it is compared without conversion.
  EXPECT_EQ(testing_support::ReadFile(dir.File("t.txt")),
            "{\"head\": \"209\", \"original\": [\"1\"], \"values\": [[7]]}\r\n");
  // A directory that does not exist makes the write fail with Exception.
  EXPECT_THROW(table.SaveFieldToFile(dir.File("no/such/dir/t.txt")), Exception);
}

}  // namespace
