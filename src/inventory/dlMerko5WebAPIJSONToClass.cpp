/*
 * Turns the server's JSON answers into the typed lists. The answer's root object holds a
 * "merkoTable" array. TMerko5FieldGetter picks the element whose "head" names the wanted table,
 * maps each requested field name to its position in that element's "original" array, and reads a
 * cell as values[field position][record]. Each JSONTo method first logs the raw answer through
 * WriteDebugJSON when debugging is on. It then runs FillList, which sizes the list to the record
 * count and lets a lambda read fields by their position in the name list. Numbers arrive as texts
 * and are turned into currency or float values by TextToCurrency and TextToSingle, using '.' for
 * cells that were JSON numbers.
 */
#include "inventory/dlMerko5WebAPIJSONToClass.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>

#include "frame/textUtil.h"
#include "inventory/dlMerko5QueryConstructor.h"
#include "inventory/dlMerko5WebAPI.h"
#include "inventory/dlMerko5WebAPIErrors.h"
#include "platform/clock.h"
#include "platform/codePage.h"
#include "platform/file.h"
#include "platform/locale.h"

namespace {

// A failure inside the reader, before it is wrapped with its context.
struct ReadFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes the value back to compact JSON text, used only inside error messages.
std::string JSONText(const rapidjson::Value& v) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  v.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Copies with the stored length, so the text is taken whole even when it holds a NUL.
std::string StringOf(const rapidjson::Value& v) {
  return std::string(v.GetString(), v.GetStringLength());
}

const char* KindName(const rapidjson::Value& v) {
  switch (v.GetType()) {
    case rapidjson::kNullType:
      return "null";
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      return "boolean";
    case rapidjson::kObjectType:
      return "object";
    case rapidjson::kArrayType:
      return "array";
    case rapidjson::kStringType:
      return "string or number";  // numbers are kept as texts
    case rapidjson::kNumberType:
      return "number";
  }
  return "value";
}

// The decimal number of a text: digits times ten to the exponent.
struct DecimalNumber {
  bool negative = false;
  std::string digits;  // without leading zeros; empty for zero
  long exponent = 0;
};

// Accepts surrounding blanks, an optional sign, digits with at most one separator, and an optional
// e/E exponent; the text must be used up entirely. For example, "-12,50e1" with ',' gives digits
// 1250, exponent 1 - 2 = -1, which is -125.
bool ParseDecimal(std::string_view AText, char ASeparator, DecimalNumber& out) {
  std::string text = Trim(AText);
  size_t i = 0;
  out = DecimalNumber();
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) out.negative = text[i++] == '-';
  std::string digits;
  size_t mantissaDigits = 0;
  long fraction = 0;
  bool separator = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      ++mantissaDigits;
      if (separator) ++fraction;
    } else if (c == ASeparator && !separator) {
      separator = true;
    } else {
      break;
    }
  }
  // At least one mantissa digit is required, so "", "-", "." and "e5" fail; "5." and ".5" pass.
  if (mantissaDigits == 0) return false;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negExp = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negExp = text[i++] == '-';
    size_t expDigits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++expDigits) {
      // Growth stops at 100000, which keeps the long from overflowing on long exponents; the
      // callers then refuse or zero such magnitudes.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    // An "e" without digits, as in "1e" or "1e+", is rejected.
    if (expDigits == 0) return false;
    if (negExp) exponent = -exponent;
  }
  if (i != text.size()) return false;
  // Leading zeros are dropped, so "0.05" keeps digits "5" with exponent -2, and an all-zero
  // mantissa leaves digits empty.
  size_t firstNonZero = digits.find_first_not_of('0');
  out.digits = firstNonZero == std::string::npos ? std::string() : digits.substr(firstNonZero);
  out.exponent = exponent - fraction;
  return true;
}

// Splits a text into lines at CR LF, CR or LF; a final line break does not
// start another line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The common conversion: one reader on the table of an answer (its text or
// the answer parsed already), the list sized to its records, fill(reader, i,
// item) for each record; any failure is wrapped with the operation's log name.
template <typename List, typename Answer>
void FillList(List& list, const char* ALogName, const Answer& AJSONData, const char* AHead,
              const std::vector<std::string>& ANames,
              const std::function<void(const IMerko5FieldGetter&, std::int32_t,
                                       typename decltype(List::Item)::value_type&)>& fill) {
  // The reader is local, so a borrowed parsed answer only has to outlive this call.
  try {
    TMerko5FieldGetter reader(AJSONData, AHead, ANames);
    // The record count is the length of the first values array; the fill index i is the record and
    // the second argument to the getter is the field's position in ANames.
    std::int32_t count = reader.ColCount();
    list.Item.resize(static_cast<size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) fill(reader, i, list.Item[i]);
  } catch (const std::exception& e) {
    // The message becomes "function <log name>, error:: <inner message>".
    throw EMerko5JSONConverter(Format("function %s, error:: %s", {ALogName, e.what()}));
  }
}

// The plain form of most values, read at once: an optional minus, at most
// fourteen digits with at most four after one separator. False for anything
// else, which TextToCurrency reads the general way, with the same result for
// these.
bool ReadPlainCurrency(std::string_view AText, char ADecimalSeparator, TCurrency& AValue) {
  const bool negative = !AText.empty() && AText[0] == '-';
  std::uint64_t v = 0;
  int digits = 0;
  int fraction = 0;
  bool separator = false;
  for (size_t i = negative ? 1 : 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c >= '0' && c <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
      ++digits;
      if (separator) ++fraction;
    } else if (c == ADecimalSeparator && !separator) {
      separator = true;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 14 || fraction > 4) return false;
  // Pads the fraction to four places, so the result is the value times 10000.
  for (int k = fraction; k < 4; ++k) v *= 10;
  AValue = negative ? -static_cast<TCurrency>(v) : static_cast<TCurrency>(v);
  return true;
}

}  // namespace

// The general path handles any text ParseDecimal accepts. Magnitudes that do not fit in int64
// fail. Extra decimals are rounded on the fifth decimal: "1.23456" gives digits 123456 and shift
// -1, keeps 5 digits (12345), and rounds up on the dropped '6' to 12346.
bool TextToCurrency(std::string_view AText, char ADecimalSeparator, TCurrency& AValue) {
  if (ReadPlainCurrency(AText, ADecimalSeparator, AValue)) return true;
  DecimalNumber n;
  if (!ParseDecimal(AText, ADecimalSeparator, n)) return false;
  // value * 10000 = digits * 10^(exponent + 4). At most 19 digits are kept,
  // so the magnitude, even rounded up, stays within 10^19, which an unsigned
  // 64-bit integer holds exactly.
  long shift = n.exponent + 4;
  const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t v = 0;
  if (shift >= 0) {
    // Zero, with digits empty, passes with any exponent, and the v != 0 guard keeps a huge shift
    // from looping needlessly.
    if (!n.digits.empty() && static_cast<long>(n.digits.size()) + shift > 19) return false;
    for (char c : n.digits) v = v * 10 + (c - '0');
    for (long k = 0; k < shift && v != 0; ++k) v *= 10;
  } else {
    // keep can be 0 or negative. "0.00005" keeps 0 digits and rounds up on the '5' to 1, while
    // "1e-10" gives 0 with no rounding.
    long keep = static_cast<long>(n.digits.size()) + shift;
    if (keep > 19) return false;
    for (long k = 0; k < keep; ++k) v = v * 10 + (n.digits[k] - '0');
    // Half away from zero on the first dropped digit.
    if (keep >= 0 && keep < static_cast<long>(n.digits.size()) && n.digits[keep] >= '5') ++v;
  }
  // A negative value may reach 2^63, one more than the positive limit.
  if (v > limit + (n.negative ? 1 : 0)) return false;
  // Unsigned negation and the conversion wrap modulo 2^64, which gives
  // INT64_MIN for a magnitude of 2^63.
  AValue = static_cast<TCurrency>(n.negative ? 0 - v : v);
  return true;
}

// Rebuilds the number as "<digits>e<exponent>" and lets from_chars round it to float. For example,
// "1,5" with ',' becomes "15e-1", which is 1.5. The sign is applied afterwards, and zero keeps its
// sign.
bool TextToSingle(std::string_view AText, char ADecimalSeparator, float& AValue) {
  DecimalNumber n;
  if (!ParseDecimal(AText, ADecimalSeparator, n)) return false;
  if (n.digits.empty()) {
    AValue = n.negative ? -0.0f : 0.0f;
    return true;
  }
  std::string normal = n.digits + "e" + std::to_string(n.exponent);
  float v = 0;
  auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Too small to be told from zero reads as zero; too large does not convert.
    if (static_cast<long>(n.digits.size()) + n.exponent > 0) return false;
    v = 0;
  } else if (ec != std::errc() || end != normal.data() + normal.size()) {
    return false;
  }
  AValue = n.negative ? -v : v;
  return true;
}

// Used for a plain text answer: the text is sanitised as UTF-8 and parsed into the getter's own
// document.
TMerko5FieldGetter::TMerko5FieldGetter(const std::string& AJSONData, const std::string& pTableIndex,
                                       const std::vector<std::string>& AFieldNames) {
  InitJSONTable(platform::SanitizeUtf8(AJSONData), nullptr, nullptr, pTableIndex);
  FindFields(AFieldNames);
}

// A parsed answer is not parsed again; the getter keeps pointers into AAnswer's document and
// number texts, so the answer must outlive the getter.
TMerko5FieldGetter::TMerko5FieldGetter(const TMerko5Answer& AAnswer, const std::string& pTableIndex,
                                       const std::vector<std::string>& AFieldNames) {
  if (AAnswer.parsed) {
    InitJSONTable(AAnswer.text, &AAnswer.doc, &AAnswer.numbers, pTableIndex);
  } else {
    InitJSONTable(platform::SanitizeUtf8(AAnswer.text), nullptr, nullptr, pTableIndex);
  }
  FindFields(AFieldNames);
}

// FFields follows the order of AFieldNames, so field k is read with ARow k. Each name takes the
// first string in "original" equal to it ignoring ASCII case. A missing name is stored with index
// -1 and fails only when one of its cells is read. This relies on InitJSONTable having set
// FJFields.
void TMerko5FieldGetter::FindFields(const std::vector<std::string>& AFieldNames) {
  for (const auto& name : AFieldNames) {
    std::int32_t index = -1;
    for (rapidjson::SizeType i = 0; i < FJFields->Size(); ++i) {
      const rapidjson::Value& field = (*FJFields)[i];
      if (field.IsString() && SameTextAscii(StringOf(field), name)) {
        index = static_cast<std::int32_t>(i);
        break;
      }
    }
    FFields.push_back({index, name});
  }
}

void TMerko5FieldGetter::InitJSONTable(const std::string& ADecoded, const rapidjson::Value* ARoot,
                                       const TJSONNumberTexts* ANumbers,
                                       const std::string& pTableIndex) {
  try {
    if (!ARoot) {
      std::string parseError;
      // Any parse failure is reported with the parser's message.
      if (!ParseMerko5JSON(ADecoded, FDoc, parseError, &FOwnNumbers)) {
        throw ReadFailure(parseError);
      }
      ARoot = &FDoc;
    } else {
      FNumbers = ANumbers;
    }
    // Read through a const view: the mutable member iterators compare ambiguously in C++20.
    const rapidjson::Value& root = *ARoot;
    if (!root.IsObject()) {
      throw ReadFailure(Format("the answer is a JSON %s, not an object", {KindName(root)}));
    }
    auto table = root.FindMember("merkoTable");
    if (table == root.MemberEnd()) throw ReadFailure("FJTable (merkoTable) = nil");
    if (!table->value.IsArray()) {
      throw ReadFailure(
          Format("FJTable (merkoTable) is a JSON %s, not an array", {KindName(table->value)}));
    }
    FJTable = &table->value;
    const rapidjson::Value* found = nullptr;
    // Elements that are not objects, or whose "head" is missing or not a string, are skipped; the
    // first matching head wins.
    for (const rapidjson::Value& element : FJTable->GetArray()) {
      if (!element.IsObject()) continue;
      auto head = element.FindMember("head");
      if (head == element.MemberEnd() || !head->value.IsString()) continue;
      if (SameTextAscii(StringOf(head->value), pTableIndex)) {
        found = &element;
        break;
      }
    }
    if (!found) throw ReadFailure("Search Table value \"head\", Unknown index JTableIndex <-1>");
    auto original = found->FindMember("original");
    if (original == found->MemberEnd() || !original->value.IsArray()) {
      throw ReadFailure(
          Format("Table \"%s\": \"original\" is missing or not an array", {pTableIndex}));
    }
    auto values = found->FindMember("values");
    if (values == found->MemberEnd() || !values->value.IsArray()) {
      throw ReadFailure(
          Format("Table \"%s\": \"values\" is missing or not an array", {pTableIndex}));
    }
    FJFields = &original->value;
    FJData = &values->value;
    // At least one values array is required, and the first one must be an array, because ColCount
    // takes the record count from it.
    if (FJData->Empty()) throw ReadFailure("JSON array data is null");
    if (!(*FJData)[0].IsArray()) {
      throw ReadFailure(
          Format("Table \"%s\": the first element of \"values\" is a JSON %s, "
                 "not an array",
                 {pTableIndex, KindName((*FJData)[0])}));
    }
  } catch (const ReadFailure& e) {
    // Only ReadFailure is wrapped here; the message gets the whole decoded answer appended after
    // CR separators.
    throw EMerko5JSONConverter("TMerko5JSONConverter.InitJSONTable e.msg: " +
                               std::string(e.what()) + "\rstack pJSONData: \r" + ADecoded);
  }
}

// Returns the number of requested fields, not the number of records.
std::int32_t TMerko5FieldGetter::RowCount() const {
  return static_cast<std::int32_t>(FFields.size());
}

// The record count is the length of values[0]; a shorter column fails later in CellText.
std::int32_t TMerko5FieldGetter::ColCount() const {
  if (!FJData || FJData->Empty() || !(*FJData)[0].IsArray()) return 0;
  return static_cast<std::int32_t>((*FJData)[0].Size());
}

// Gives one CR LF terminated line per requested field, for error messages.
std::string TMerko5FieldGetter::GetFieldList() const {
  if (FFields.empty()) return "FFields = nil";
  std::string text;
  for (size_t i = 0; i < FFields.size(); ++i) {
    text += Format("Field[%d]: name=%s index=%d", {i, FFields[i].name, FFields[i].index}) + "\r\n";
  }
  return text;
}

// Indices outside the records or the requested fields give an empty view rather than an error. A
// string cell is returned as a view into the document, so it is valid only as long as the
// document.
std::string_view TMerko5FieldGetter::CellText(std::int32_t ACol, std::int32_t ARow) const {
  if (!FJData || ACol < 0 || ACol >= ColCount() || ARow < 0 || ARow >= RowCount()) {
    return std::string_view();
  }
  try {
    const TField& field = FFields[ARow];
    // A field name that "original" lacks fails here, with the field list and the JSON "original"
    // array in the message.
    if (field.index == -1) {
      throw ReadFailure(Format("Field UNKNOWN_INDEX <%d> by name <%s>", {-1, field.name}) +
                        "\rFieldList: \r" + GetFieldList() + "\rJSON Field stack: " +
                        (FJFields ? JSONText(*FJFields) : std::string("nil")) + "\r");
    }
    if (static_cast<rapidjson::SizeType>(field.index) >= FJData->Size()) {
      throw ReadFailure(Format("\"values\" has no array for field index %d (%u arrays)",
                               {field.index, FJData->Size()}));
    }
    const rapidjson::Value& column = (*FJData)[field.index];
    if (!column.IsArray()) {
      throw ReadFailure(Format("\"values\" element %d is a JSON %s, not an array",
                               {field.index, KindName(column)}));
    }
    if (static_cast<rapidjson::SizeType>(ACol) >= column.Size()) {
      throw ReadFailure(Format("value index %d out of bounds (%u values)", {ACol, column.Size()}));
    }
    const rapidjson::Value& cell = column[ACol];
    switch (cell.GetType()) {
      case rapidjson::kStringType:
        return std::string_view(cell.GetString(), cell.GetStringLength());
      case rapidjson::kNullType:
        // null and boolean cells are read as their JSON words, so GetStr returns "null" for a null
        // cell.
        return "null";
      case rapidjson::kTrueType:
        return "true";
      case rapidjson::kFalseType:
        return "false";
      default:
        break;
    }
    // Objects, arrays and any other kind fail here.
    throw ReadFailure(Format("the cell is a JSON %s, not a value", {KindName(cell)}));
  } catch (const ReadFailure& e) {
    throw EMerko5JSONConverter(
        Format("TMerko5FieldGetter.GetStr, Field ARow<%d>, ACol<%d>", {ARow, ACol}) +
        ", e.msg: " + e.what());
  }
}

std::string TMerko5FieldGetter::GetStr(std::int32_t ACol, std::int32_t ARow) const {
  return std::string(CellText(ACol, ARow));
}

std::int32_t TMerko5FieldGetter::GetInt(std::int32_t ACol, std::int32_t ARow) const {
  std::int32_t value = 0;
  StrToInt32Val(CellText(ACol, ARow), value);  // the leading number; the rest is ignored
  return value;
}

// Repeats CellText's lookups without throwing, so that callers can ask after CellText has already
// reported any bad cell.
char TMerko5FieldGetter::DecimalSeparatorOf(std::int32_t ACol, std::int32_t ARow) const {
  auto locale = [] { return platform::Locale().Settings().decimalSeparator; };
  if (!FJData || ACol < 0 || ACol >= ColCount() || ARow < 0 || ARow >= RowCount()) return locale();
  const TField& field = FFields[ARow];
  if (field.index < 0 || static_cast<rapidjson::SizeType>(field.index) >= FJData->Size()) {
    return locale();
  }
  const rapidjson::Value& column = (*FJData)[field.index];
  if (!column.IsArray() || static_cast<rapidjson::SizeType>(ACol) >= column.Size()) {
    return locale();
  }
  // A cell that was a JSON number in the source is read with '.'; a string cell uses the locale's
  // separator. So the number 1.5 and the string "1,5" in a comma locale both read as 1.5.
  return FNumbers->IsNumber(column[ACol]) ? '.' : locale();
}

TCurrency TMerko5FieldGetter::GetCur(std::int32_t ACol, std::int32_t ARow) const {
  // CellText runs first, so its errors surface before any conversion.
  const std::string_view text = CellText(ACol, ARow);
  TCurrency value = 0;
  // A cell that does not convert, such as "", "null" or text, gives 0 rather than an error.
  if (!TextToCurrency(text, DecimalSeparatorOf(ACol, ARow), value)) return 0;
  return value;
}

float TMerko5FieldGetter::GetSng(std::int32_t ACol, std::int32_t ARow) const {
  const std::string_view text = CellText(ACol, ARow);
  float value = 0;
  // A cell that does not convert, or overflows float, gives 0.
  if (!TextToSingle(text, DecimalSeparatorOf(ACol, ARow), value)) return 0;
  return value;
}

// Does nothing unless debugging is enabled. Otherwise it reads the whole log file (a missing file
// counts as empty), converts it from the ANSI code page, and appends entries: a separator and a
// blank line if the old text was not blank, then the masked query and a separator if a query was
// given, then a date/time header and the JSON. It then rewrites the whole file in ANSI with CR LF
// line ends.
void TMerko5JSONConverter::WriteDebugJSON(const std::string& ALogName, const std::string& AJSONData,
                                          const std::string& AQuery) const {
  if (!FDebugEnable) return;
  const char* path = kDebugLogName;
  std::string existing;
  if (std::FILE* f = platform::OpenFile(path, "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) existing.append(buf, n);
    // The error state is taken before fclose, which ends access to f.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
      throw Exception(Format("Cannot read file \"%s\". %s", {path, std::strerror(errno)}));
  }
  existing = platform::CodePage().FromAnsi(existing);
  std::vector<std::string> lines = SplitLines(existing);
  const std::string separator(50, '=');
  if (!Trim(existing).empty()) {
    lines.push_back(separator);
    lines.emplace_back("");
  }
  if (!Trim(AQuery).empty()) {
    // Passwords in the query are masked before the query is written.
    lines.push_back(TQueryConstructor::MaskPassword(AQuery));
    lines.push_back(separator);
  }
  platform::LocalTime now = platform::Clock().Now();
  platform::LocaleSettings loc = platform::Locale().Settings();
  lines.push_back(
      Format("[%s/%s]: Query %s:", {platform::FormatTime(loc.shortDateFormat, now),
                                    platform::FormatTime(loc.longTimeFormat, now), ALogName}));
  lines.push_back(AJSONData);
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  std::string bytes = platform::CodePage().ToAnsi(text);
  std::FILE* f = platform::OpenFile(path, "wb");
  if (!f) throw Exception(Format("Cannot create file \"%s\". %s", {path, std::strerror(errno)}));
  size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
  // fclose is checked along with the byte count, since buffered data may fail only on close.
  if (std::fclose(f) != 0 || written != bytes.size()) {
    throw Exception(Format("Cannot write file \"%s\". %s", {path, std::strerror(errno)}));
  }
}

// Logs before parsing, so an answer that fails to convert is still written. Table "106" fields
// "1", "4" and "3" fill RID, GUID and Name, at positions 0 to 2 in the reads below.
std::unique_ptr<TMerko5DepartList> TMerko5JSONConverter::JSONToDepartList(
    const std::string& AJSONData) const {
  const char* name = "TMerko5JSONConverter.JSONToDepartList";
  auto list = std::make_unique<TMerko5DepartList>();
  WriteDebugJSON(name, AJSONData, "");
  FillList<TMerko5DepartList>(
      *list, name, AJSONData, "106", {"1", "4", "3"},
      [](const IMerko5FieldGetter& r, std::int32_t i, TMerko5Depart_struct& item) {
        item.RID = r.GetInt(i, 0);
        item.GUID = r.GetStr(i, 1);
        item.Name = r.GetStr(i, 2);
      });
  return list;
}

std::unique_ptr<TMerko5DivisionsList> TMerko5JSONConverter::JSONToDivisionsList(
    const std::string& AJSONData) const {
  const char* name = "TMerko5JSONConverter.JSONToDivisionsList";
  auto list = std::make_unique<TMerko5DivisionsList>();
  WriteDebugJSON(name, AJSONData, "");
  // Table "103"; the six names map in order to positions 0..5 of the reads.
  FillList<TMerko5DivisionsList>(
      *list, name, AJSONData, "103", {"1", "4", "3", "7\\$Qush", "209\\1", "209\\3"},
      [](const IMerko5FieldGetter& r, std::int32_t i, TMerko5Division_struct& item) {
        item.RID = r.GetInt(i, 0);
        item.GUID = r.GetStr(i, 1);
        item.Name = r.GetStr(i, 2);
        item.QushAddr = r.GetStr(i, 3);
        item.MenuExportRID = r.GetInt(i, 4);
        item.MenuExportName = r.GetStr(i, 5);
      });
  return list;
}

// Wraps the text in an answer with only its text set, so the shared overload parses it.
std::unique_ptr<TMerko5GroupList> TMerko5JSONConverter::JSONToGroupList(
    const std::string& AJSONData) const {
  TMerko5Answer answer;
  answer.text = AJSONData;
  return JSONToGroupList(answer);
}

std::unique_ptr<TMerko5GroupList> TMerko5JSONConverter::JSONToGroupList(
    const TMerko5Answer& AAnswer) const {
  const char* name = "TMerko5JSONConverter.JSONToGroupList";
  auto list = std::make_unique<TMerko5GroupList>();
  WriteDebugJSON(name, AAnswer.text, "");
  // Table "209"; the "209#1" fields at positions 3 to 5 give the parent's RID, GUID and name.
  FillList<TMerko5GroupList>(
      *list, name, AAnswer, "209", {"1", "4", "3", "209#1\\1", "209#1\\4", "209#1\\3"},
      [](const IMerko5FieldGetter& r, std::int32_t i, TMerko5Group_struct& item) {
        item.RID = r.GetInt(i, 0);
        item.GUID = r.GetStr(i, 1);
        item.Name = r.GetStr(i, 2);
        item.RID_Parent = r.GetInt(i, 3);
        item.GUID_Parent = r.GetStr(i, 4);
        item.Name_Parent = r.GetStr(i, 5);
      });
  return list;
}

std::unique_ptr<TMerko5CorrespondentList> TMerko5JSONConverter::JSONToCorrespondentList(
    const std::string& AJSONData) const {
  const char* name = "TMerko5JSONConverter.JSONToCorrespondentList";
  auto list = std::make_unique<TMerko5CorrespondentList>();
  WriteDebugJSON(name, AJSONData, "");
  // Table "107"; "4" gives the GUID and "3" the name.
  FillList<TMerko5CorrespondentList>(
      *list, name, AJSONData, "107", {"4", "3"},
      [](const IMerko5FieldGetter& r, std::int32_t i, TMerko5Correspondent_struct& item) {
        item.GUID = r.GetStr(i, 0);
        item.Name = r.GetStr(i, 1);
      });
  return list;
}

std::unique_ptr<TMerko5UnitList> TMerko5JSONConverter::JSONToUnitList(
    const std::string& AJSONData) const {
  const char* name = "TMerko5JSONConverter.JSONToUnitList";
  auto list = std::make_unique<TMerko5UnitList>();
  WriteDebugJSON(name, AJSONData, "");
  // Table "226"; "4" gives the GUID and "3" the name.
  FillList<TMerko5UnitList>(
      *list, name, AJSONData, "226", {"4", "3"},
      [](const IMerko5FieldGetter& r, std::int32_t i, TMerko5Units_struct& item) {
        item.GUID = r.GetStr(i, 0);
        item.Name = r.GetStr(i, 1);
      });
  return list;
}

std::unique_ptr<TMerko5GoodList> TMerko5JSONConverter::JSONToGoodsList(
    const std::string& AJSONData) const {
  const char* name = "TMerko5JSONConverter.JSONToGoodsList";
  auto list = std::make_unique<TMerko5GoodList>();
  WriteDebugJSON(name, AJSONData, "");
  // Table "210"; positions 3 to 12 hold five RID/name pairs read in the loop below.
  FillList<TMerko5GoodList>(
      *list, name, AJSONData, "210",
      {"1", "4", "3", "206\\1", "206\\3", "206#1\\1", "206#1\\3", "206#2\\1", "206#2\\3",
       "206#3\\1", "206#3\\3", "206#4\\1", "206#4\\3"},
      [](const IMerko5FieldGetter& r, std::int32_t i, TMerko5Good_struct& item) {
        item.RID = r.GetInt(i, 0);
        item.GUID = r.GetStr(i, 1);
        item.Name = r.GetStr(i, 2);
        TMerko5Good_MUnit_struct* units[] = {&item.MUnitBase, &item.MUintReport, &item.MUintForApp,
                                             &item.MUintAutoDoc, &item.MUnitComplect};
        // Unit u takes positions 3 + 2u and 4 + 2u. For example, u = 0 reads "206\1" and "206\3"
        // into MUnitBase, and u = 4 reads "206#4\1" and "206#4\3" into MUnitComplect.
        for (std::int32_t u = 0; u < 5; ++u) {
          units[u]->RID = r.GetInt(i, 3 + 2 * u);
          units[u]->Name = r.GetStr(i, 4 + 2 * u);
        }
      });
  return list;
}

std::unique_ptr<TMerko5GoodCostOutList> TMerko5JSONConverter::JSONToGoodsPCostExList(
    const std::string& AJSONData) const {
  const char* name = "TMerko5JSONConverter.JSONToGoodsPCostEx";
  auto list = std::make_unique<TMerko5GoodCostOutList>();
  // This log entry also carries the last query sent.
  WriteDebugJSON(name, AJSONData, LastJSONQuery());
  FillList<TMerko5GoodCostOutList>(
      *list, name, AJSONData, "210",
      {"1", "4", "80", "81", "82", "83", "84", "94", "53", "54", "9", "206\\1", "206\\41", "206\\3",
       "212\\9", "213\\9"},
      [](const IMerko5FieldGetter& r, std::int32_t i, TMerko5GoodCostOut_struct& item) {
        item.RID = r.GetInt(i, 0);
        item.GUID = r.GetStr(i, 1);
        TCurrency* sums[] = {&item.Currency80, &item.Currency81, &item.Currency82,
                             &item.Currency83, &item.Currency84, &item.Currency94,
                             &item.Currency53, &item.Currency54};
        // Positions 2 to 9 are "80", "81", "82", "83", "84", "94", "53" and "54", in the order of
        // the pointers above.
        for (std::int32_t k = 0; k < 8; ++k) *sums[k] = r.GetCur(i, 2 + k);
        item.Count = r.GetInt(i, 10);
        item.RID206 = r.GetInt(i, 11);
        item.Coeff206 = r.GetInt(i, 12);
        item.Name206 = r.GetStr(i, 13);
        item.VATRate = r.GetInt(i, 14);
        item.TAXRate = r.GetInt(i, 15);
      });
  return list;
}

std::unique_ptr<TMerko5MUnitsList> TMerko5JSONConverter::JSONToMUnitsList(
    const std::string& AJSONData) const {
  const char* name = "TMerko5JSONConverter.JSONToMUnitsList";
  auto list = std::make_unique<TMerko5MUnitsList>();
  WriteDebugJSON(name, AJSONData, "");
  // Table "206"; Coeff at position 2 ("41") is read as a float.
  FillList<TMerko5MUnitsList>(
      *list, name, AJSONData, "206", {"1", "4", "41", "205\\1", "205\\3", "3", "10", "42"},
      [](const IMerko5FieldGetter& r, std::int32_t i, TMerko5MUnits_struct& item) {
        item.RID = r.GetInt(i, 0);
        item.GUID = r.GetStr(i, 1);
        item.Coeff = r.GetSng(i, 2);
        item.Group.RID = r.GetInt(i, 3);
        item.Group.Name = r.GetStr(i, 4);
        item.Name = r.GetStr(i, 5);
        item.GroupValue = r.GetInt(i, 6);
        item.SelfValue = r.GetInt(i, 7);
      });
  return list;
}

std::unique_ptr<TMerko5IngredientList> TMerko5JSONConverter::JSONToIngredientList(
    const std::string& AJSONData, std::int32_t AOrderLink, std::int32_t ADishLink) const {
  // Wraps the text in an answer with only its text set, so the shared overload parses it.
  TMerko5Answer answer;
  answer.text = AJSONData;
  return JSONToIngredientList(answer, AOrderLink, ADishLink);
}

// Both table "210" (ingredients) and table "221#1" (goods that could not be decomposed) must be
// present with at least one values array, or the whole call fails. With an unparsed answer, each
// table's reader parses the text separately.
std::unique_ptr<TMerko5IngredientList> TMerko5JSONConverter::JSONToIngredientList(
    const TMerko5Answer& AAnswer, std::int32_t AOrderLink, std::int32_t ADishLink) const {
  const char* name = "TMerko5JSONConverter.JSONToIngredientList";
  auto list = std::make_unique<TMerko5IngredientList>();
  WriteDebugJSON(name, AAnswer.text, LastJSONQuery());
  FillList<TMerko5IngredientList>(
      *list, name, AAnswer, "210",
      {"1", "3", "209\\1", "209\\3", "206\\1", "206\\3", "9", "106\\1", "106\\3"},
      [&](const IMerko5FieldGetter& r, std::int32_t i, TMerko5Ingredient_struct& item) {
        item.RID = r.GetInt(i, 0);
        item.Name = r.GetStr(i, 1);
        item.Group_RID = r.GetInt(i, 2);
        item.Group_Name = r.GetStr(i, 3);
        item.Measure_RID = r.GetInt(i, 4);
        item.Measure_Name = r.GetStr(i, 5);
        item.Measure_Count = r.GetCur(i, 6);
        item.Department_RID = r.GetInt(i, 7);
        item.Department_Name = r.GetStr(i, 8);
        item.OrderLink = AOrderLink;
        item.DishLink = ADishLink;
        item.ErrCode = 0;
      });
  // Error records keep the default values for the group, unit and department fields.
  TMerko5IngredientList errors;
  FillList<TMerko5IngredientList>(
      errors, name, AAnswer, "221#1", {"99", "210\\1", "210\\3"},
      [&](const IMerko5FieldGetter& r, std::int32_t i, TMerko5Ingredient_struct& item) {
        std::int32_t code = r.GetInt(i, 0);
        item.OrderLink = AOrderLink;
        item.DishLink = ADishLink;
        item.RID = r.GetInt(i, 1);
        // An unknown code takes the text of code 0.
        item.Name = r.GetStr(i, 2) + " - ошибка: " + FindAPIError(code).Text;
        item.Measure_Count = 0;
        item.ErrCode = code;
      });
  // Errors follow the ingredients. AddArray's false result for no errors leaves the list as it is.
  list->AddArray(errors.Item);
  return list;
}
