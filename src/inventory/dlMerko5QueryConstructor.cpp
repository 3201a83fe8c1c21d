/*
 * Builds the JSON text of a request from credentials, a procedure name and tables of field values,
 * and can write it as one line to a file. TFieldRecord holds one field's values as a
 * comma-separated list, already escaped or bare. TFieldConstructor keeps its fields in the order
 * they first appeared and turns them into a table object with the field names, one value array per
 * field and an optional status array. TQueryConstructor owns such tables, puts them after the
 * credentials, and can replace the password string in a finished request with asterisks.
 */
#include "inventory/dlMerko5QueryConstructor.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frame/pluginException.h"
#include "frame/textUtil.h"
#include "platform/codePage.h"
#include "platform/file.h"

namespace {

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether AData is a JSON number, white space around it allowed: only such a
// text may stand bare in a request; anything else would make the request
// something other than JSON.
bool IsJSONNumberText(std::string_view AData) {
  // Trims JSON white space from both ends, then follows the JSON number grammar: optional minus,
  // integer part, optional fraction, optional exponent; " -1.5e+3 " passes, "007" and "1." do not.
  size_t i = 0, end = AData.size();
  while (i < end && IsJSONSpace(AData[i])) ++i;
  while (end > i && IsJSONSpace(AData[end - 1])) --end;
  // Tests against the trimmed end, so each look past the number simply yields false.
  auto digit = [&](size_t at) { return at < end && AData[at] >= '0' && AData[at] <= '9'; };
  if (i < end && AData[i] == '-') ++i;
  // An empty or all-blank text, or a lone "-", fails here.
  if (!digit(i)) return false;
  // A leading zero ends the integer part, so "01" stops after the zero and then fails the final
  // test.
  if (AData[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < end && AData[i] == '.') {
    if (!digit(++i)) return false;
    while (digit(i)) ++i;
  }
  if (i < end && (AData[i] == 'e' || AData[i] == 'E')) {
    ++i;
    if (i < end && (AData[i] == '+' || AData[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  // Any leftover character, such as the "x" in "12x", makes the text a non-number.
  return i == end;
}

std::string Quoted(std::string_view AText) {
  std::string out;
  out.reserve(AText.size() + 2);
  out += '"';
  AppendJSONEscaped(out, AText);
  out += '"';
  return out;
}

void WriteLineToFile(const std::string& AFileName, const std::string& AText) {
  // Converted to the ANSI code page with CRLF appended; binary mode keeps these bytes unchanged,
  // and "wb" replaces any existing file.
  std::string bytes = platform::CodePage().ToAnsi(AText) + "\r\n";
  std::FILE* f = platform::OpenFile(AFileName, "wb");
  if (!f) {
    throw Exception(Format("Cannot create file \"%s\". %s", {AFileName, std::strerror(errno)}));
  }
  size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
  // fclose runs even after a short write, and either failure raises.
  if (std::fclose(f) != 0 || written != bytes.size()) {
    throw Exception(Format("Cannot write file \"%s\". %s", {AFileName, std::strerror(errno)}));
  }
}

// Skips a JSON string whose opening quote is at text[pos]; returns the
// position after its closing quote, or npos when it does not end.
size_t SkipJSONString(std::string_view text, size_t pos) {
  if (pos >= text.size() || text[pos] != '"') return std::string_view::npos;
  for (size_t i = pos + 1; i < text.size(); ++i) {
    // A backslash skips the next character, so an escaped quote such as \" does not end the
    // string.
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

void AppendListItem(std::string& AList, std::string_view AItem) {
  // A blank list (only characters up to code 32) is replaced by the item, so items are joined by
  // ", " with no leading separator: "" then "a" then "b" gives "a, b".
  if (IsBlank(AList)) {
    AList.assign(AItem);
  } else {
    AList += ", ";
    AList += AItem;
  }
}

std::string JSONEscape(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  AppendJSONEscaped(out, AText);
  return out;
}

void AppendJSONEscaped(std::string& out, std::string_view AText) {
  // Runs of bytes that need no escape are copied as a whole; they are
  // looked through eight bytes at a time.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto anyZero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
  // Start of the bytes not yet copied to out; they go out in one append when an escape is due or
  // at the end.
  size_t runStart = 0;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (i + 8 <= AText.size()) {
      std::uint64_t w;
      std::memcpy(&w, AText.data() + i, sizeof w);
      // No byte below 32, no double quote, no backslash among the eight.
      if ((((w - 0x20 * kOnes) & ~w & kHighs) | anyZero(w ^ ('"' * kOnes)) |
           anyZero(w ^ ('\\' * kOnes))) == 0) {
        // Together with the loop's ++i this passes all eight bytes.
        i += 7;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(AText[i]);
    // Ordinary bytes, UTF-8 ones included, stay in the current run unchanged.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(AText, runStart, i - runStart);
    runStart = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04X", c);
        out += buf;
      }
    }
  }
  out.append(AText, runStart, AText.size() - runStart);
}

void TFieldRecord::AddData(std::string_view AData, bool NeedQuotes) {
  // The value is written straight after the list's separator (the list as
  // AppendListItem keeps it: a blank list is replaced by the value).
  if (IsBlank(FData)) {
    // Clears FData so a blank list leaves no stray characters before the first value.
    FData.clear();
  } else {
    FData += ", ";
  }
  AppendRequestValue(FData, AData, NeedQuotes);
  // Counts every value, null ones included; GetTableJsonQuery takes the largest count as the
  // number of rows.
  ++FCount;
}

void AppendRequestValue(std::string& out, std::string_view AData, bool NeedQuotes) {
  // Blank becomes null, NeedQuotes or a non-number becomes a quoted escaped string, and a JSON
  // number stays bare: "12" stays bare, while "012" is quoted.
  if (IsBlank(AData)) {
    out += "null";
  } else if (NeedQuotes || !IsJSONNumberText(AData)) {
    out += '"';
    AppendJSONEscaped(out, AData);
    out += '"';
  } else {
    out += AData;
  }
}

int TFieldConstructor::IndexOfParam(std::string_view AParamName) const {
  for (size_t i = 0; i < FParamList.size(); ++i) {
    // A linear search, blind to ASCII case.
    if (SameTextAscii(FParamList[i].Name(), AParamName)) return static_cast<int>(i);
  }
  return -1;
}

bool TFieldConstructor::AddParam(const std::string& AParamName) {
  // Blank names are refused; a name already present in any ASCII case is not added again but still
  // counts as accepted.
  if (IsBlank(AParamName)) return false;
  if (IndexOfParam(AParamName) < 0) FParamList.emplace_back(AParamName);
  return true;
}

void TFieldConstructor::AddParamList(const std::vector<std::string>& AParamNameList) {
  for (const auto& name : AParamNameList) AddParam(name);
}

void TFieldConstructor::AddParamData(const std::string& AParamName, const std::string& AData,
                                     bool NeedQuotes) {
  int i = IndexOfParam(AParamName);
  // Data for an unknown name is dropped without notice.
  if (i >= 0) FParamList[i].AddData(AData, NeedQuotes);
}

void TFieldConstructor::AddParamDataList(const std::string& AParamName,
                                         const std::vector<std::string>& ADataList,
                                         bool NeedQuotes) {
  for (const auto& data : ADataList) AddParamData(AParamName, data, NeedQuotes);
}

void TFieldConstructor::Add(const std::string& AParamName,
                            const std::vector<std::string>& ADataList, bool NeedQuotes) {
  if (AddParam(AParamName)) AddParamDataList(AParamName, ADataList, NeedQuotes);
}

void TFieldConstructor::AddValue(std::string_view AParamName, std::string_view AData,
                                 bool NeedQuotes) {
  // Unlike AddParamData, an unknown name here creates the field.
  if (IsBlank(AParamName)) return;
  // The fields of a table of many rows are given in the same turn row after
  // row: the field after the last one is looked at first.
  // No two fields have the same name, so an exact match is the field.
  const size_t guess = FLastParam + 1 < FParamList.size() ? FLastParam + 1 : 0;
  // With fields A, B, C and the last value given to C, the guess wraps to A. The exact comparison
  // is only a shortcut; a miss falls back to the case-blind search.
  int i = guess < FParamList.size() && FParamList[guess].Name() == AParamName
              ? static_cast<int>(guess)
              : IndexOfParam(AParamName);
  if (i < 0) {
    FParamList.emplace_back(std::string(AParamName));
    i = static_cast<int>(FParamList.size()) - 1;
  }
  // Remembered so that the next call guesses the field after this one.
  FLastParam = static_cast<size_t>(i);
  FParamList[FLastParam].AddData(AData, NeedQuotes);
}

std::string TFieldConstructor::GetData(const std::string& AParamName) const {
  int i = IndexOfParam(AParamName);
  // An unknown name yields an empty string.
  return i >= 0 ? FParamList[i].GetData() : std::string();
}

std::string TFieldConstructor::ActionToString(std::int32_t AParamCount) const {
  const char* word = "";
  switch (FAction) {
    case merkoNone:
      word = "";
      break;
    case merkoInsert:
      word = "\"insert\"";
      break;
    case merkoModify:
      word = "\"modify\"";
      break;
    case merkoDelete:
      word = "\"delete\"";
      break;
  }
  std::string list;
  // One action word per row: merkoInsert with 2 rows gives ["insert", "insert"]. Empty words leave
  // the list blank, so merkoNone or zero rows drop the status key.
  for (std::int32_t i = 0; i < AParamCount; ++i) AppendListItem(list, word);
  if (list.empty()) return std::string();
  return ", \"status\": [" + list + "]";
}

std::string TFieldConstructor::GetTableJsonQuery() const {
  std::string names;
  std::string values;
  std::int32_t rows = 0;
  for (const auto& field : FParamList) {
    AppendListItem(names, "\"" + field.Name() + "\"");
    AppendListItem(values, "[" + field.GetData() + "]");
    // Fields with 2 and 3 values give 3 rows.
    if (field.Count() > rows) rows = field.Count();
  }
  return "{\"head\": \"" + FHead + "\", \"original\": [" + names + "], \"values\": [" + values +
         "]" + ActionToString(rows) + "}";
}

void TFieldConstructor::SaveFieldToFile(const std::string& AFileName) const {
  WriteLineToFile(AFileName, GetTableJsonQuery());
}

void TQueryConstructor::Add(std::unique_ptr<TFieldConstructor> AFieldConstructor) {
  // Takes ownership; a null table is ignored.
  if (AFieldConstructor) FFields.push_back(std::move(AFieldConstructor));
}

std::string TQueryConstructor::GetJsonQuery(
    const std::vector<const TFieldConstructor*>& AFieldList) const {
  std::string tables;
  bool any = false;
  // Borrowed tables come first, with nulls skipped, followed by the owned ones; the "Input" key is
  // left out when there are no tables at all.
  for (const TFieldConstructor* table : AFieldList) {
    if (!table) continue;
    AppendListItem(tables, table->GetTableJsonQuery());
    any = true;
  }
  for (const auto& table : FFields) {
    AppendListItem(tables, table->GetTableJsonQuery());
    any = true;
  }
  std::string input = any ? ", \"Input\": [" + tables + "]" : std::string();
  // The user, password and procedure name are JSON-escaped inside quotes.
  return "{\"username\": " + Quoted(FUser) + ", \"password\": " + Quoted(FPassword) +
         ", \"procname\": " + Quoted(FProc) + input + "}";
}

void TQueryConstructor::SaveQueryToFile(const std::string& AFileName) const {
  WriteLineToFile(AFileName, GetJsonQuery());
}

std::string TQueryConstructor::MaskPassword(const std::string& AQuery) {
  static constexpr std::string_view kUser = "{\"username\": ";
  static constexpr std::string_view kPassword = ", \"password\": ";
  std::string_view text(AQuery);
  // Only text that begins exactly as GetJsonQuery writes it, with the username key and then the
  // password key, is changed; anything else comes back as given.
  if (text.substr(0, kUser.size()) != kUser) return AQuery;
  size_t afterUser = SkipJSONString(text, kUser.size());
  if (afterUser == std::string_view::npos) return AQuery;
  if (text.substr(afterUser, kPassword.size()) != kPassword) return AQuery;
  size_t pwdStart = afterUser + kPassword.size();
  size_t pwdEnd = SkipJSONString(text, pwdStart);
  if (pwdEnd == std::string_view::npos) return AQuery;
  // For example, {"username": "u", "password": "p\"q", ...} becomes {"username": "u", "password":
  // "*****", ...}, with the rest kept byte for byte.
  return std::string(text.substr(0, pwdStart)) + "\"*****\"" + std::string(text.substr(pwdEnd));
}
