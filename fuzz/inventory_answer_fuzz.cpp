// Inventory answers: the UTF-8 check, the JSON reading, the envelope check and
// its quick look, the answer table reader with its typed cell reads, and the
// nine conversions into lists.
//
// Input: NUL-separated texts: the answer, then optionally a table code, the
// wanted field names (one per line) and the locale's decimal separator ("," or
// anything else for ".").

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "frame/pluginException.h"
#include "frame/textUtil.h"
#include "fuzzSupport.h"
#include "inventory/dlMerko5WebAPI.h"
#include "inventory/dlMerko5WebAPIErrors.h"
#include "inventory/dlMerko5WebAPIJSONToClass.h"
#include "platform/codePage.h"
#include "platform/locale.h"

namespace {

// compare(0, n, prefix) returns zero only when the text begins with the prefix; a text shorter
// than the prefix compares unequal, so "ab" does not start with "abc".
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The writer emits compact JSON with no white space, so two equal documents give byte-equal texts,
// which the round-trip comparison below depends on.
std::string Serialize(const rapidjson::Value& v) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  v.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// A parsed answer written out and read again must give the same text.
void CheckJSONReading(const std::string& text) {
  rapidjson::Document doc;
  std::string error;
  // A refusal must always come with an error text; only accepted texts go on to the round trip.
  if (!ParseMerko5JSON(text, doc, error)) {
    FUZZ_CHECK(!error.empty(), "a refused JSON text without an error message");
    return;
  }
  // The first written form, not the input, is the reference, because the input's spacing and
  // escapes may differ from the writer's own.
  std::string once = Serialize(doc);
  rapidjson::Document again;
  FUZZ_CHECK(ParseMerko5JSON(once, again, error), "written JSON does not read again: " + error);
  FUZZ_CHECK(Serialize(again) == once, "JSON changes when written and read again");
}

// The quick look at an answer passes only what the envelope check passes,
// on the answer as it arrives and as decoded.
void CheckQuickLook(const std::string& raw, const std::string& decoded) {
  // Either form passing the quick look is enough, but the envelope check then runs on the decoded
  // form only, so any exception it raises counts as a failure.
  const bool sound = Merko5AnswerLooksSound(raw) || Merko5AnswerLooksSound(decoded);
  if (!sound) return;
  try {
    CheckMerko5Answer(decoded, ".\\pluginLog.txt");
  } catch (const std::exception& e) {
    FUZZ_CHECK(false,
               std::string("the quick look passed an answer the check refuses: ") + e.what());
  }
}

void CheckEnvelope(const std::string& decoded) {
  // Earlier messages are cleared and a known user error is planted, so an accepted answer can be
  // shown to leave that text untouched.
  ExceptionInfo().ClearMessages();
  ExceptionInfo().SetUserError("earlier text");
  try {
    CheckMerko5Answer(decoded, ".\\pluginLog.txt");
    rapidjson::Document doc;
    std::string error;
    FUZZ_CHECK(ParseMerko5JSON(decoded, doc, error) && doc.IsObject() &&
                   doc.HasMember("errorCode") && doc.HasMember("errMessage"),
               "the envelope check accepted an answer without its members");
    FUZZ_CHECK(ExceptionInfo().GetUserError() == "earlier text",
               "an accepted answer changed the user error text");
  } catch (const EMerko5WebAPI& e) {
    // An envelope refusal must carry a message; any other Exception is allowed only when its class
    // name is ETypeConversionError.
    FUZZ_CHECK(!e.Message().empty(), "an envelope error without a message");
  } catch (const Exception& e) {
    FUZZ_CHECK(e.ClassName() == "ETypeConversionError",
               "unexpected error type from the envelope check: " + e.ClassName());
  }
}

// Texts of at most 12 digits and 4 decimals have an exact currency value.
bool ExactCurrency(const std::string& text, char sep, TCurrency& value) {
  // The value is scaled by 10000; for example "-12,5" with sep ',' gives whole 12 and fraction 5
  // with one decimal, the fraction is padded to 5000, and the value is -(120000 + 5000) = -125000.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  TCurrency whole = 0, fraction = 0;
  size_t digits = 0, decimals = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    // A 13th integer digit rejects the text, so whole stays below 10^12 and whole * 10000 fits
    // well inside the type.
    if (digits == 12) return false;
    whole = whole * 10 + (text[i] - '0');
  }
  if (i < text.size() && text[i] == sep) {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++decimals) {
      if (decimals == 4) return false;
      fraction = fraction * 10 + (text[i] - '0');
    }
  }
  // Trailing characters or a text with no integer digit reject it: "5x", ",5", "" and "+" are not
  // exact, while "5," is, reading as 50000.
  if (i != text.size() || digits == 0) return false;
  for (size_t k = decimals; k < 4; ++k) fraction *= 10;
  value = whole * 10000 + fraction;
  if (negative) value = -value;
  return true;
}

// TextToCurrency is compared only where the exact model accepts, and TextToSingle only against
// strtof on the same text with the separator turned into '.'.
void CheckNumberTexts(const std::string& text, char sep) {
  TCurrency cur = 0, exact = 0;
  bool converted = TextToCurrency(text, sep, cur);
  if (ExactCurrency(text, sep, exact)) {
    FUZZ_CHECK(converted && cur == exact,
               "currency \"" + Printable(text) + "\" reads as " + std::to_string(cur));
  }
  float single = 0;
  if (TextToSingle(text, sep, single)) {
    std::string normal = text;
    for (char& c : normal) {
      if (c == sep) c = '.';
    }
    const std::string trimmed = Trim(normal);
    errno = 0;
    char* end = nullptr;
    float expected = std::strtof(trimmed.c_str(), &end);
    // The comparison needs strtof to consume the whole trimmed text without a range error; texts
    // with x, p, n or i are left out so hex, infinity and NaN forms are not compared.
    bool plain = end == trimmed.c_str() + trimmed.size() && errno == 0 &&
                 trimmed.find_first_of("xXpPnNiI") == std::string::npos;
    // Subnormal results are skipped; only zero or normal floats must match exactly.
    if (plain && (expected == 0 || std::isnormal(expected))) {
      FUZZ_CHECK(single == expected, "single \"" + Printable(text) + "\" reads wrongly");
    }
  }
}

void CheckReader(const std::string& answer, const std::string& table,
                 const std::vector<std::string>& names, char sep) {
  std::unique_ptr<TMerko5FieldGetter> reader;
  try {
    reader = std::make_unique<TMerko5FieldGetter>(answer, table, names);
  } catch (const EMerko5JSONConverter& e) {
    // Construction may fail only with the InitJSONTable message prefix; any other message is a
    // failure.
    FUZZ_CHECK(StartsWith(e.Message(), "TMerko5JSONConverter.InitJSONTable e.msg: "),
               "unexpected reader error: " + Printable(e.Message()));
    return;
  }
  // Each wanted name becomes one row, so four default names must give four rows.
  FUZZ_CHECK(reader->RowCount() == static_cast<std::int32_t>(names.size()), "wrong row count");
  FUZZ_CHECK(reader->ColCount() >= 0, "negative column count");
  reader->GetFieldList();
  // Columns are capped at 8, and both loops run from -1 to the bound inclusive, so one position
  // past each edge is probed.
  const std::int32_t cols = std::min(reader->ColCount(), 8);
  for (std::int32_t row = -1; row <= reader->RowCount(); ++row) {
    for (std::int32_t col = -1; col <= cols; ++col) {
      bool outside = row < 0 || col < 0 || row >= reader->RowCount() || col >= reader->ColCount();
      try {
        std::string text = reader->GetStr(col, row);
        // Outside cells must read as empty text or raise EMerko5JSONConverter; only inside cells
        // may raise.
        FUZZ_CHECK(!outside || text.empty(), "a cell outside the table has a text");
        std::int32_t expected = 0;
        StrToInt32Val(text, expected);
        FUZZ_CHECK(reader->GetInt(col, row) == expected, "GetInt differs from the cell text");
        // The currency and single reads are called for their exceptions only; their results are
        // not compared here.
        reader->GetCur(col, row);
        reader->GetSng(col, row);
        CheckNumberTexts(text, sep);
      } catch (const EMerko5JSONConverter&) {
        FUZZ_CHECK(!outside, "a cell outside the table raised");
      }
    }
  }
}

template <typename List>
void CheckList(const std::unique_ptr<List>& list) {
  // Count must be the last index, so an empty Item vector gives -1.
  FUZZ_CHECK(list, "a conversion returned no list");
  FUZZ_CHECK(list->Count() == static_cast<std::int32_t>(list->Item.size()) - 1,
             "Count is not the last index");
}

void CheckConversions(const std::string& answer) {
  const TMerko5JSONConverter converter(false);
  auto run = [](auto convert) {
    try {
      convert();
    } catch (const EMerko5JSONConverter& e) {
      // A conversion may refuse its input only with a message starting "function "; each
      // conversion runs on its own so one refusal does not skip the rest.
      FUZZ_CHECK(StartsWith(e.Message(), "function "),
                 "unexpected conversion error: " + Printable(e.Message()));
    }
  };
  run([&] { CheckList(converter.JSONToGoodsList(answer)); });
  run([&] { CheckList(converter.JSONToUnitList(answer)); });
  run([&] { CheckList(converter.JSONToCorrespondentList(answer)); });
  run([&] { CheckList(converter.JSONToMUnitsList(answer)); });
  run([&] { CheckList(converter.JSONToDivisionsList(answer)); });
  run([&] { CheckList(converter.JSONToDepartList(answer)); });
  // The cost list is only required to exist.
  run([&] { FUZZ_CHECK(converter.JSONToGoodsPCostExList(answer), "no cost list"); });
  run([&] {
    auto groups = converter.JSONToGroupList(answer);
    CheckList(groups);
    TMerko5Group_struct root = groups->GetRootObject();
    FUZZ_CHECK(root.RID_Parent == 0 || root.RID == -1, "a root group with a parent");
    root.ToString();
  });
  run([&] {
    // Order link 7 and dish link -1 are passed in and must appear on every line returned.
    auto lines = converter.JSONToIngredientList(answer, 7, -1);
    CheckList(lines);
    bool errors = false;
    for (const TMerko5Ingredient_struct& line : lines->Item) {
      FUZZ_CHECK(line.OrderLink == 7 && line.DishLink == -1, "an ingredient line lost its links");
      // The flag is set after the line whose ErrCode is nonzero, so every later line must have
      // zero quantity and the error text, while the erring line itself is not checked.
      if (errors) {
        FUZZ_CHECK(line.Measure_Count == 0, "an error line with a quantity");
        FUZZ_CHECK(line.Name.find(" - ошибка: ") != std::string::npos,
                   "an error line without its error text");
      }
      errors |= line.ErrCode != 0;
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FuzzResetProcessState();
  const std::vector<std::string> parts = SplitAtNul(data, size);
  const std::string& answer = parts[0];
  const std::string table = parts.size() > 1 ? parts[1] : "209";
  const std::vector<std::string> names =
      parts.size() > 2 ? Lines(parts[2]) : std::vector<std::string>{"1", "4", "3", "209#1\\1"};
  platform::LocaleSettings settings;
  // Only a fourth part starting with ',' selects the comma locale; anything else keeps the
  // defaults.
  if (parts.size() > 3 && !parts[3].empty() && parts[3][0] == ',') {
    settings.decimalSeparator = ',';
    settings.thousandSeparator = '.';
  }
  // The locale is set before any check, because the number readings in CheckReader depend on its
  // decimal separator.
  platform::SetLocaleForTesting(settings);

  const std::string decoded = platform::SanitizeUtf8(answer);
  // The quick validity check, which passes blocks of 16 bytes, agrees with
  // the byte-wise cleanup.
  FUZZ_CHECK(platform::IsValidUtf8(answer) == (decoded == answer),
             "the UTF-8 check and the byte-wise cleanup disagree");
  CheckJSONReading(decoded);
  CheckEnvelope(decoded);
  CheckQuickLook(answer, decoded);
  // The reader and the conversions get the raw answer, while the JSON and envelope checks get the
  // decoded one.
  CheckReader(answer, table, names, settings.decimalSeparator);
  CheckConversions(answer);
  std::int32_t code = 0;
  // The table text read as a number picks an API error code, and every code, known or not, must
  // map to a non-null text.
  StrToInt32Val(table, code);
  FUZZ_CHECK(FindAPIError(code).Text != nullptr, "an error code without a text");
  return 0;
}
