/*
 * Tests the answer-table reader and the converters against hand-built answers. It covers table and
 * field lookup, out-of-range and malformed cells, the exact texts of the raised messages, the
 * currency and float conversions at their range edges, and the debug log. The locale and the clock
 * are replaced through the platform test hooks. The typed reads consult the locale at each call,
 * so one reader gives different results inside different LocaleScopes. Table builds a one-table
 * answer so each case varies only head, original and values, and MessageOf turns an expected
 * EMerko5JSONConverter into its text for exact comparison.
 */
#include "inventory/dlMerko5WebAPIJSONToClass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "inventory/dlMerko5WebAPI.h"
#include "platform/clock.h"
#include "platform/codePage.h"
#include "platform/locale.h"
#include "processState.h"
#include "testSupport.h"

namespace {

// One table "209" with fields "1" and "3"; "values" holds one array per field, so record 0 is (10,
// "A") and record 1 is (11, "B").
const std::string kExample =
    R"({"errorCode": 0, "errMessage": "", "merkoTable": [{"head": "209", "original": ["1", "3"], )"
    R"("values": [[10, 11], ["A", "B"]]}]})";

// Only the decimal separator is set; every other setting keeps LocaleSettings' default.
class FixedLocale : public platform::ILocale {
 public:
  explicit FixedLocale(char separator) { s_.decimalSeparator = separator; }
  platform::LocaleSettings Settings() const override { return s_; }

 private:
  platform::LocaleSettings s_;
};

// Installs a locale for one test and restores the real one afterwards.
struct LocaleScope {
  explicit LocaleScope(char separator) {
    platform::SetLocaleForTesting(std::make_unique<FixedLocale>(separator));
  }
  // Passing null restores the real locale, and this runs at scope end even when an ASSERT returns
  // early, so later tests never see the fixed separator.
  ~LocaleScope() { platform::SetLocaleForTesting(nullptr); }
};

// A normal return gives a marker text instead of a message, so a missing raise shows up as a
// mismatch; other exception types propagate and fail the test.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EMerko5JSONConverter& e) {
    return e.Message();
  }
  return "(no EMerko5JSONConverter)";
}

// head is spliced in as raw JSON, so callers quote a text head themselves ("\"1\"") or pass a bare
// number; original and values are JSON array texts.
std::string Table(const std::string& head, const std::string& original, const std::string& values) {
  return R"({"errorCode": 0, "errMessage": "", "merkoTable": [{"head": )" + head +
         R"(, "original": )" + original + R"(, "values": )" + values + "}]}";
}

// Wanted names map to rows by position: row 0 is field "3" (original index 1), row 1 is field "1"
// (index 0), row 2 is "9" (absent, index -1). So GetStr(1, 0) is record 1 of field "3", "B", and
// GetInt(0, 1) is record 0 of field "1", 10.
TEST(TMerko5FieldGetter, ExampleAnswer) {
  TMerko5FieldGetter reader(kExample, "209", {"3", "1", "9"});
  EXPECT_EQ(reader.RowCount(), 3);
  EXPECT_EQ(reader.ColCount(), 2);
  EXPECT_EQ(reader.GetStr(1, 0), "B");
  EXPECT_EQ(reader.GetInt(0, 1), 10);
  // Out of range: empty, no error.
  for (auto [col, row] : {std::pair{2, 0}, {-1, 0}, {0, 3}, {0, -1}}) {
    EXPECT_EQ(reader.GetStr(col, row), "") << col << "," << row;
    EXPECT_EQ(reader.GetInt(col, row), 0);
    EXPECT_EQ(reader.GetCur(col, row), 0);
  }
  const std::string fieldList =
      "Field[0]: name=3 index=1\r\nField[1]: name=1 index=0\r\nField[2]: name=9 index=-1\r\n";
  EXPECT_EQ(reader.GetFieldList(), fieldList);
  for (int col : {0, 1}) {
    // Row 2 is inside RowCount but its field is absent, so it raises instead of giving empty; the
    // message carries the field list and the table's "original" array.
    EXPECT_EQ(MessageOf([&] { reader.GetStr(col, 2); }),
              "TMerko5FieldGetter.GetStr, Field ARow<2>, ACol<" + std::to_string(col) +
                  ">, e.msg: Field UNKNOWN_INDEX <-1> by name <9>\rFieldList: \r" + fieldList +
                  "\rJSON Field stack: [\"1\",\"3\"]\r");
    // GetInt fails through GetStr's message, so only the common prefix is compared.
    EXPECT_EQ(MessageOf([&] { reader.GetInt(col, 2); }).substr(0, 46),
              "TMerko5FieldGetter.GetStr, Field ARow<2>, ACol");
  }
  EXPECT_EQ(TMerko5FieldGetter(kExample, "209", {}).GetFieldList(), "FFields = nil");
}

TEST(TMerko5FieldGetter, TableLookUp) {
  // kExample has no table "210"; the message ends with the whole answer text.
  EXPECT_EQ(MessageOf([] { TMerko5FieldGetter(kExample, "210", {"1"}); }),
            "TMerko5JSONConverter.InitJSONTable e.msg: Search Table value \"head\", Unknown index "
            "JTableIndex <-1>\rstack pJSONData: \r" +
                kExample);
  // A numeric head, ASCII case of the code, tables without a head skipped.
  std::string answer =
      R"({"merkoTable": [{"original": [], "values": [[1]]}, 5, {"head": 209, "original": ["1"], )"
      R"("values": [[7]]}, {"head": "221#A", "original": ["x"], "values": [[8]]}]})";
  // The headless first table and the non-object element 5 are skipped, and the numeric head 209
  // matches "209".
  EXPECT_EQ(TMerko5FieldGetter(answer, "209", {"1"}).GetInt(0, 0), 7);
  // "221#a" matches head "221#A" and "X" matches field "x"; the number 8 reads back as the text
  // "8".
  EXPECT_EQ(TMerko5FieldGetter(answer, "221#a", {"X"}).GetStr(0, 0), "8");
  // Names are matched ignoring ASCII case; both wanted names find the field.
  TMerko5FieldGetter both(Table("\"1\"", R"(["Ab", "ab"])", "[[1], [2]]"), "1", {"aB", "AB"});
  // Both wanted names resolve to index 0 ("Ab"), so both rows read 1, never the 2 of "ab".
  EXPECT_EQ(both.GetStr(0, 0), "1");
  EXPECT_EQ(both.GetStr(0, 1), "1");
  // No records: accepted, no columns.
  TMerko5FieldGetter empty(Table("\"1\"", R"(["a", "b"])", "[[], []]"), "1", {"a"});
  // ColCount is the length of the first values array, 0 here, so every column is out of range and
  // reads give empty.
  EXPECT_EQ(empty.ColCount(), 0);
  EXPECT_EQ(empty.GetStr(0, 0), "");
}

TEST(TMerko5FieldGetter, BadAnswersFailInCreate) {
  struct Case {
    std::string answer;
    std::string why;
  };
  const Case cases[] = {
      {"", "The document is empty."},
      {"abc", "Invalid value."},
      {kExample.substr(0, kExample.size() - 10), "Missing a comma or ']' after an array element."},
      {"[1, 2]", "the answer is a JSON array, not an object"},
      {"\"text\"", "the answer is a JSON string or number, not an object"},
      {R"({"errorCode": 0})", "FJTable (merkoTable) = nil"},
      {R"({"merkoTable": {"head": "1"}})", "FJTable (merkoTable) is a JSON object, not an array"},
      {R"({"merkoTable": []})", "Search Table value \"head\", Unknown index JTableIndex <-1>"},
      {R"({"merkoTable": [{"head": "1", "values": [[1]]}]})",
       "Table \"1\": \"original\" is missing or not an array"},
      {Table("\"1\"", "\"a\"", "[[1]]"), "Table \"1\": \"original\" is missing or not an array"},
      {Table("\"1\"", "[\"a\"]", "{}"), "Table \"1\": \"values\" is missing or not an array"},
      {Table("\"1\"", "[\"a\"]", "[]"), "JSON array data is null"},
      {Table("\"1\"", "[\"a\"]", "[5, [1]]"),
       "Table \"1\": the first element of \"values\" is a JSON string or number, not an array"},
      {std::string(1000, '[') + std::string(1000, ']'), "JSON nesting deeper than 500 levels"},
  };
  for (const auto& c : cases) {
    // Each message starts with the reason and ends with "\rstack pJSONData: \r" plus the answer;
    // the part between them is not compared.
    std::string message = MessageOf([&] { TMerko5FieldGetter(c.answer, "1", {"a"}); });
    std::string expected = "TMerko5JSONConverter.InitJSONTable e.msg: " + c.why;
    EXPECT_EQ(message.substr(0, expected.size()), expected) << c.answer.substr(0, 60);
    std::string tail = "\rstack pJSONData: \r" + c.answer;
    ASSERT_GE(message.size(), tail.size());
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
  }
}

TEST(TMerko5FieldGetter, CellTextsAndBadCells) {
  std::string answer = Table(
      "\"1\"", R"(["a", "b", "c", "d", "e"])",
      R"([["x", 1.50, true, false, null, "", -0], [1], 7, [[1], {"k": 1}], [1, 2, 3, 4, 5, 6, 7]])");
  TMerko5FieldGetter reader(answer, "1", {"a", "b", "c", "d", "e", "f"});
  // Field "a" has seven records, one of each JSON kind; wanted "f" is absent from "original".
  EXPECT_EQ(reader.ColCount(), 7);
  const char* texts[] = {"x", "1.50", "true", "false", "null", "", "-0"};
  // Literal texts are kept: 1.50 keeps its trailing zero, -0 its sign, and null gives "null".
  for (int col = 0; col < 7; ++col) EXPECT_EQ(reader.GetStr(col, 0), texts[col]);
  EXPECT_EQ(reader.GetStr(0, 4), "1");
  struct Case {
    int col, row;
    std::string why;
  };
  // ColCount (7) comes from the first array only, so column 1 passes the range check yet raises on
  // field "b", whose array holds one value; a column past ColCount would give empty instead.
  const Case cases[] = {
      {1, 1, "value index 1 out of bounds (1 values)"},
      {0, 2, "\"values\" element 2 is a JSON string or number, not an array"},
      {0, 3, "the cell is a JSON array, not a value"},
      {1, 3, "the cell is a JSON object, not a value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageOf([&] { reader.GetStr(c.col, c.row); }),
              "TMerko5FieldGetter.GetStr, Field ARow<" + std::to_string(c.row) + ">, ACol<" +
                  std::to_string(c.col) + ">, e.msg: " + c.why);
  }
  // "original" has more names than "values" has arrays.
  TMerko5FieldGetter shortValues(Table("\"1\"", R"(["a", "b"])", "[[1]]"), "1", {"b"});
  EXPECT_EQ(MessageOf([&] { shortValues.GetStr(0, 0); }),
            "TMerko5FieldGetter.GetStr, Field ARow<0>, ACol<0>, e.msg: \"values\" has no array for "
            "field index 1 (1 arrays)");
}

// A TCurrency holds the value times 10^4 in 64 bits: 922337203685477.5807 is INT64_MAX, and "1e14"
// gives 10^14 × 10^4 = 10^18.
TEST(TextToCurrency, ExactAtTheEdgesOfTheRange) {
  struct Case {
    std::string text;
    std::optional<TCurrency> value;  // nullopt: out of range
  };
  const Case cases[] = {
      {"922337203685477.5807", INT64_MAX},
      {"922337203685477.5808", std::nullopt},
      {"-922337203685477.5808", INT64_MIN},
      {"-922337203685477.5809", std::nullopt},
      // The fifth decimal rounds half away from zero, also into or out of range.
      {"922337203685477.58064", INT64_MAX - 1},
      {"922337203685477.58065", INT64_MAX},
      {"922337203685477.58075", std::nullopt},
      {"-922337203685477.58084", INT64_MIN},
      {"-922337203685477.58085", std::nullopt},
      // Nineteen kept digits that round up to 10^19.
      {"9.99999999999999999995e14", std::nullopt},
      {"9223372036854775807e-4", INT64_MAX},
      {"-9223372036854775808e-4", INT64_MIN},
      {"18446744073709551615e-4", std::nullopt},
      {"1e14", 1000000000000000000},
      {"1e15", std::nullopt},
      {"1e100000", std::nullopt},
      {"0e100000", 0},
      {"1e-50", 0},
      {"-0", 0},
      {"000000000000000000001", 10000},
  };
  // Cases past the edges include the fifth decimal rounding across the limit, 19 nines rounding up
  // to 10^19, a huge exponent on zero (accepted) and on one (refused), and leading zeros, which do
  // not count as digits.
  for (const auto& c : cases) {
    TCurrency value = 0;
    const bool ok = TextToCurrency(c.text, '.', value);
    EXPECT_EQ(ok, c.value.has_value()) << c.text;
    // On failure only the result flag is checked, not what AValue holds.
    if (ok && c.value) {
      EXPECT_EQ(value, *c.value) << c.text;
    }
  }
}

// Plain values are read at once; a blank in front sends the same text the
// general way, which must give the same.
TEST(TextToCurrency, PlainFormsReadAsTheGeneralReadingDoes) {
  const char* texts[] = {"0",
                         "-0",
                         "7",
                         "-12.5",
                         "0.0001",
                         ".5",
                         "5.",
                         "-.25",
                         "00012.3400",
                         "12345678901234",
                         "99999999999999.9999",
                         "123456789012345",
                         "1.23456",
                         "1,5",
                         "1.2.3",
                         "-",
                         ".",
                         "--1",
                         "12a"};
  // Each text is read under both separators. Only agreement between the direct and the general
  // path is checked, not which texts are accepted.
  for (const char separator : {'.', ','}) {
    for (const std::string text : texts) {
      TCurrency plain = -1;
      TCurrency general = -1;
      const bool plainOk = TextToCurrency(text, separator, plain);
      // A leading blank is allowed, but it moves the same text off the direct path.
      const bool generalOk = TextToCurrency(" " + text, separator, general);
      EXPECT_EQ(plainOk, generalOk) << text << " " << separator;
      if (plainOk && generalOk) {
        EXPECT_EQ(plain, general) << text << " " << separator;
      }
    }
  }
  TCurrency value = 0;
  ASSERT_TRUE(TextToCurrency("-12.5", '.', value));
  // -12.5 × 10^4 = -125000.
  EXPECT_EQ(value, -125000);
}

TEST(TMerko5FieldGetter, TypedReads) {
  struct Case {
    std::string cell;  // JSON text of the cell
    std::int32_t asInt;
    TCurrency curPoint, curComma;
    float sngPoint, sngComma;
  };
  // A JSON number is written with "." whatever the locale; a text follows the
  // locale's decimal separator.
  const Case cases[] = {
      {"1.50", 1, 15000, 15000, 1.5f, 1.5f},
      {"\"1.50\"", 1, 15000, 0, 1.5f, 0},
      {"\"2,5\"", 2, 0, 25000, 0, 2.5f},
      {"\"null\"", 0, 0, 0, 0, 0},
      {"null", 0, 0, 0, 0, 0},
      {"\"\"", 0, 0, 0, 0, 0},
      {"-7", -7, -70000, -70000, -7, -7},
      {"\"  12  \"", 12, 120000, 120000, 12, 12},
      {"\"$1F\"", 31, 0, 0, 0, 0},
      {"\"0x10\"", 16, 0, 0, 0, 0},
      {"1e2", 1, 1000000, 1000000, 100, 100},
      {"0.00005", 0, 1, 1, 0.00005f, 0.00005f},  // rounded to four places
      {"-0.00005", 0, -1, -1, -0.00005f, -0.00005f},
      {"0.00004", 0, 0, 0, 0.00004f, 0.00004f},
      {"\"1 000\"", 1, 0, 0, 0, 0},  // no thousand separators
      {"\"-x\"", 0, 0, 0, 0, 0},
      {"12345678901234567890123", 1234567890,  // the digits before the overflow
       0, 0, 1.2345679e22f, 1.2345679e22f},
      {"922337203685477.5807", 922337203, INT64_MAX, INT64_MAX, 922337203685477.5807f,
       922337203685477.5807f},
      {"922337203685477.5808", 922337203, 0, 0, 922337203685477.5808f, 922337203685477.5808f},
      {"1e39", 1, 0, 0, 0, 0},  // out of the float range: 0
      {"1e-50", 1, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Each case is a one-cell table, so the JSON kind of the cell (number or string) decides the
    // separator the typed reads use.
    std::string answer = Table("\"1\"", "[\"a\"]", "[[" + c.cell + "]]");
    TMerko5FieldGetter reader(answer, "1", {"a"});
    // GetInt stops at the first character that is not part of a whole number: "1.50" and "1e2"
    // give 1, and the long digit string stops before overflow at 1234567890.
    EXPECT_EQ(reader.GetInt(0, 0), c.asInt) << c.cell;
    {
      LocaleScope point('.');
      // Under "." the text "2,5" is not a number and gives 0, while the JSON number 1.50 gives
      // 15000 under either separator.
      EXPECT_EQ(reader.GetCur(0, 0), c.curPoint) << c.cell;
      EXPECT_FLOAT_EQ(reader.GetSng(0, 0), c.sngPoint) << c.cell;
    }
    {
      LocaleScope comma(',');
      EXPECT_EQ(reader.GetCur(0, 0), c.curComma) << c.cell;
      // 922337203685477.5808 is out of the currency range and gives 0, yet it still reads as a
      // float; 1e39 overflows float and gives 0.
      EXPECT_FLOAT_EQ(reader.GetSng(0, 0), c.sngComma) << c.cell;
    }
  }
}

TEST(TMerko5JSONConverter, GroupListAndItsFailure) {
  TMerko5JSONConverter converter(false);
  // The doubled backslashes decode to one in the field names. Record 1 is the root (parent 0), and
  // record 2 hangs under it.
  std::string answer = Table(
      "\"209\"", R"(["1", "4", "3", "209#1\\1", "209#1\\4", "209#1\\3"])",
      R"([[1, 2], ["{R}", "{A}"], ["Корень", "Кухня"], [0, 1], ["", "{R}"], ["", "Корень"]])");
  auto groups = converter.JSONToGroupList(answer);
  // With two records Count() reads 1 and the second record is Item[1]; with none it reads -1.
  ASSERT_EQ(groups->Count(), 1);
  EXPECT_EQ(groups->Item[1].ToString(),
            "RID: 2, Name: Кухня, GUID: {A}, RID_Parent: 1, GUID_Parent: {R}");
  EXPECT_EQ(groups->Item[1].Name_Parent, "Корень");
  EXPECT_EQ(groups->GetRootObject().RID, 1);

  std::string noTable = Table("\"210\"", "[\"1\"]", "[[1]]");
  EXPECT_EQ(MessageOf([&] { converter.JSONToGroupList(noTable); }),
            "function TMerko5JSONConverter.JSONToGroupList, error:: "
            "TMerko5JSONConverter.InitJSONTable e.msg: Search Table value \"head\", Unknown index "
            "JTableIndex <-1>\rstack pJSONData: \r" +
                noTable);
  // A table lacking a column fails once a record is read; without records it does not.
  std::string missingColumn = Table("\"209\"", R"(["1"])", "[[1]]");
  // The failure names wanted field "4", missing from this table, which is only read once a record
  // exists.
  EXPECT_TRUE(MessageOf([&] { converter.JSONToGroupList(missingColumn); })
                  .starts_with("function TMerko5JSONConverter.JSONToGroupList, error:: "
                               "TMerko5FieldGetter.GetStr, Field ARow<1>, ACol<0>, e.msg: Field "
                               "UNKNOWN_INDEX <-1> by name <4>"));
  EXPECT_EQ(converter.JSONToGroupList(Table("\"209\"", R"(["1"])", "[[]]"))->Count(), -1);
  // A truncated answer fails at parsing. The message uses the log name JSONToGoodsPCostEx, not the
  // method name.
  EXPECT_TRUE(MessageOf([&] { converter.JSONToGoodsPCostExList(noTable.substr(0, 20)); })
                  .starts_with("function TMerko5JSONConverter.JSONToGoodsPCostEx, error:: "
                               "TMerko5JSONConverter.InitJSONTable e.msg: "));
}

std::string IngredientAnswer(const std::string& lines, const std::string& errors) {
  // Table "210" has nine fields and table "221#1" has three; lines and errors are the values
  // arrays as JSON text.
  return R"({"errorCode": 0, "errMessage": "", "merkoTable": [{"head": "210", "original": )"
         R"(["1", "3", "209\\1", "209\\3", "206\\1", "206\\3", "9", "106\\1", "106\\3"], )"
         R"("values": )" +
         lines + R"(}, {"head": "221#1", "original": ["99", "210\\1", "210\\3"], "values": )" +
         errors + "}]}";
}

TEST(TMerko5JSONConverter, IngredientLinesThenErrorLines) {
  TMerko5JSONConverter converter(false);
  LocaleScope point('.');
  // AOrderLink 42 and ADishLink -1 are copied onto every line, error lines included.
  auto list = converter.JSONToIngredientList(
      IngredientAnswer(R"([[5], ["Мука"], [3], ["Бакалея"], [2], ["кг"], [0.125], [1], ["Кухня"]])",
                       R"([[1023, 7], [8, 9], ["Пицца", "Суп"]])"),
      42, -1);
  ASSERT_EQ(list->Item.size(), 3u);
  const TMerko5Ingredient_struct& line = list->Item[0];
  EXPECT_EQ(line.RID, 5);
  EXPECT_EQ(line.Name, "Мука");
  EXPECT_EQ(line.Group_Name, "Бакалея");
  EXPECT_EQ(line.Measure_RID, 2);
  // The number 0.125 is kept as currency: 0.125 × 10^4 = 1250.
  EXPECT_EQ(line.Measure_Count, 1250);
  EXPECT_EQ(line.Department_Name, "Кухня");
  EXPECT_EQ(line.ErrCode, 0);
  EXPECT_EQ(line.OrderLink, 42);
  EXPECT_EQ(line.DishLink, -1);
  // Error records follow the ingredient lines in order; code 1023 maps to this text.
  EXPECT_EQ(list->Item[1].Name, "Пицца - ошибка: Не найден комплект");
  EXPECT_EQ(list->Item[1].ErrCode, 1023);
  EXPECT_EQ(list->Item[1].RID, 8);
  // A code without its own text falls back to the general one.
  EXPECT_EQ(list->Item[2].Name, "Суп - ошибка: Неизвестная ошибка");  // code 7 is not known
  EXPECT_EQ(list->Item[2].Measure_Count, 0);
  EXPECT_EQ(list->Item[2].Group_RID, 0);
  EXPECT_EQ(list->Item[2].OrderLink, 42);

  // Without the error table the conversion fails.
  std::string noErrors = IngredientAnswer("[[],[],[],[],[],[],[],[],[]]", "[[]]");
  // Renaming the head leaves only table "210", and the missing error table fails the whole
  // conversion even though there are no lines.
  noErrors.replace(noErrors.find("221#1"), 5, "221#2");
  EXPECT_TRUE(MessageOf([&] { converter.JSONToIngredientList(noErrors, 1, -1); })
                  .starts_with("function TMerko5JSONConverter.JSONToIngredientList, error:: "
                               "TMerko5JSONConverter.InitJSONTable e.msg: Search Table value "
                               "\"head\", Unknown index JTableIndex <-1>"));
}

class FixedClock : public platform::IClock {
 public:
  // A fixed time makes the dated title line of each log entry predictable.
  platform::LocalTime Now() const override { return {2024, 5, 6, 7, 8, 9, 0}; }
  std::uint64_t Seed() const override { return 1; }
};

// Runs the test in a fresh current folder with a fixed clock and locale.
class DebugLogTest : public testing_support::ProcessStateInFolderTest {
 protected:
  void SetUp() override {
    ProcessStateInFolderTest::SetUp();
    platform::SetClockForTesting(std::make_unique<FixedClock>());
    platform::SetLocaleForTesting(std::make_unique<FixedLocale>('.'));
  }
  // The file name matches kDebugLogName, inside the test's fresh folder.
  std::string Log() { return testing_support::ReadFile(dir_.File("Merko5_Debug_JSON.log")); }
};

TEST_F(DebugLogTest, WritesEntriesOnlyWithTheFlag) {
  std::string groups = Table("\"209\"", R"(["1"])", "[[]]");
  TMerko5JSONConverter(false).JSONToGroupList(groups);
  // With the flag off no log file is created at all.
  EXPECT_FALSE(testing_support::FileExists(dir_.File("Merko5_Debug_JSON.log")));

  TMerko5JSONConverter converter(true);
  // The escaped quote inside the password checks that masking covers the whole JSON string value.
  LastJSONQuery() = R"({"username": "Кассир", "password": "s3cr\"et", "procname": "X"})";
  converter.JSONToGroupList(groups);
  // The expected first entry is only the title line and the answer; the second is preceded by a
  // separator, a blank line, the masked request and another separator.
  const std::string first =
      "[2024-05-06/07:08:09]: Query TMerko5JSONConverter.JSONToGroupList:\r\n" + groups + "\r\n";
  EXPECT_EQ(Log(), first);

  std::string answer = IngredientAnswer("[[],[],[],[],[],[],[],[],[]]", "[[],[],[]]");
  converter.JSONToIngredientList(answer, 1, -1);
  const std::string separator(50, '=');
  // The request goes in with its password masked, in the 8-bit code page.
  EXPECT_EQ(
      Log(),
      first + separator + "\r\n\r\n" +
          platform::CodePage().ToAnsi(
              "{\"username\": \"Кассир\", \"password\": \"*****\", \"procname\": \"X\"}\r\n") +
          separator + "\r\n" +
          "[2024-05-06/07:08:09]: Query TMerko5JSONConverter.JSONToIngredientList:\r\n" + answer +
          "\r\n");
  // A failing conversion still logs its answer first.
  EXPECT_THROW(converter.JSONToDepartList("oops"), EMerko5JSONConverter);
  EXPECT_TRUE(Log().ends_with(
      "\r\n\r\n[2024-05-06/07:08:09]: Query TMerko5JSONConverter.JSONToDepartList:\r\noops\r\n"));
}

}  // namespace
