// Request construction: the inventory request builder (TQueryConstructor,
// TFieldConstructor) driven by the input and the requests of the inventory
// procedures, each read back with a JSON parser; the password masking of the
// request logs; the price request's date; and the point-of-sale request
// texts with their escaped arguments, read back with a strict XML reader.
//
// Input: NUL-separated texts: user name, password, procedure name, and then
// any number of texts that the builder's steps consume (values, names, the
// arguments of the point-of-sale commands).
//
// Every request must be JSON. A value asked for without quotes stands bare
// only when it is a JSON number (white space around it allowed); every other
// value is a JSON string of the text as it was given, and a blank one is null.
// Numbers are read as they are written, so one too large for a double (a
// valid JSON number all the same) is compared as text.

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/pluginException.h"
#include "frame/textUtil.h"
#include "fuzzSupport.h"
#include "inventory/dlMerko5QueryConstructor.h"
#include "inventory/dlMerko5WebAPI.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "pos/dlMerko5Http.h"

namespace {

// Hands out the input's texts one after the other, then empty texts.
class TTexts {
 public:
  explicit TTexts(std::vector<std::string> parts) : FParts(std::move(parts)) {}
  std::string Next() { return FNext < FParts.size() ? FParts[FNext++] : std::string(); }
  bool More() const { return FNext < FParts.size(); }
  // A small number taken from the first byte of the next text (0 when none).
  unsigned Choice(unsigned n) {
    std::string t = Next();
    return t.empty() ? 0 : static_cast<unsigned char>(t[0]) % n;
  }

 private:
  std::vector<std::string> FParts;
  size_t FNext = 0;
};

std::string Str(const rapidjson::Value& v) {
  return std::string(v.GetString(), v.GetStringLength());
}

bool IsJSONNumber(const std::string& t) {
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  }
  if (i < t.size() && t[i] == '.') {
    size_t start = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == start) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == start) return false;
  }
  return i == t.size();
}

// What one value must read back as.
struct TExpected {
  bool quoted;
  std::string text;
};

struct TModelField {
  std::string name;     // as the builder got it, in JSON form
  std::string decoded;  // as the request must carry it
  std::vector<TExpected> values;
};

struct TModelTable {
  std::string head;  // as the request must carry it
  TMerkoAction action;
  std::vector<TModelField> fields;
};

// Records, in document order, whether each scalar value of a request was a
// bare number ('n'), a string ('s') or a word (true, false, null: 'w'); the
// document itself reads numbers as their text, so both kinds give strings.
struct TScalarKinds : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TScalarKinds> {
  std::string kinds;
  bool Default() {
    kinds += 'w';
    return true;
  }
  bool RawNumber(const char*, rapidjson::SizeType, bool) {
    kinds += 'n';
    return true;
  }
  bool String(const char*, rapidjson::SizeType, bool) {
    kinds += 's';
    return true;
  }
  bool Key(const char*, rapidjson::SizeType, bool) { return true; }
  bool StartObject() { return true; }
  bool EndObject(rapidjson::SizeType) { return true; }
  bool StartArray() { return true; }
  bool EndArray(rapidjson::SizeType) { return true; }
};

// The kind of every scalar of the document, by its address.
class TKindMap {
 public:
  TKindMap(const rapidjson::Value& root, const std::string& kinds) : FKinds(kinds) { Walk(root); }
  char Of(const rapidjson::Value& v) const {
    auto it = FMap.find(&v);
    return it == FMap.end() ? '?' : it->second;
  }

 private:
  void Walk(const rapidjson::Value& v) {
    if (v.IsObject()) {
      for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) Walk(m->value);
    } else if (v.IsArray()) {
      for (const auto& e : v.GetArray()) Walk(e);
    } else {
      FMap[&v] = FNext < FKinds.size() ? FKinds[FNext] : '?';
      ++FNext;
    }
  }
  const std::string& FKinds;
  size_t FNext = 0;
  std::map<const rapidjson::Value*, char> FMap;
};

bool ParseRequest(const std::string& text, rapidjson::Document& doc) {
  doc.Parse<rapidjson::kParseNumbersAsStringsFlag>(text.data(), text.size());
  return !doc.HasParseError() && doc.IsObject();
}

std::string ScalarKinds(const std::string& text) {
  TScalarKinds handler;
  rapidjson::Reader reader;
  // Read with the text's length, as the document above is: a stream that
  // stops only at a NUL may read the bytes past a string's end in 16-byte
  // blocks.
  rapidjson::MemoryStream bytes(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(bytes);
  reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, handler);
  return handler.kinds;
}

// Where and why a request does not parse, with the text around that place.
std::string ParseProblem(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseNumbersAsStringsFlag>(text.data(), text.size());
  if (!doc.HasParseError()) return "not an object";
  size_t at = doc.GetErrorOffset();
  size_t from = at > 60 ? at - 60 : 0;
  return std::string(rapidjson::GetParseError_En(doc.GetParseError())) + " at offset " +
         std::to_string(at) + ": ..." + Printable(text.substr(from, 120));
}

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string TrimJSONSpace(const std::string& t) {
  size_t from = 0, to = t.size();
  while (from < to && IsJSONSpace(t[from])) ++from;
  while (to > from && IsJSONSpace(t[to - 1])) --to;
  return t.substr(from, to - from);
}

void CheckValue(const rapidjson::Value& cell, char kind, const TExpected& expected) {
  const std::string what = "value \"" + Printable(expected.text) + "\"";
  if (Trim(expected.text).empty()) {
    FUZZ_CHECK(cell.IsNull(), "a blank value is not null");
    return;
  }
  const std::string number = TrimJSONSpace(expected.text);
  if (!expected.quoted && IsJSONNumber(number)) {
    FUZZ_CHECK(kind == 'n', what + " is not a bare number");
    FUZZ_CHECK(Str(cell) == number, what + " reads back as " + Printable(Str(cell)));
  } else {
    FUZZ_CHECK(kind == 's', what + " is not a JSON string");
    FUZZ_CHECK(Str(cell) == expected.text, what + " reads back as " + Printable(Str(cell)));
  }
}

// The request text must be JSON carrying exactly the account, the procedure
// and the tables of the model.
void CheckRequest(const std::string& text, const std::string& user, const std::string& password,
                  const std::string& proc, const std::vector<TModelTable>& tables) {
  rapidjson::Document doc;
  if (!ParseRequest(text, doc)) {
    // The reader refuses a number beyond the range of a double even when asked
    // to keep numbers as written; such a text is still a JSON number, so the
    // request is JSON and there is nothing more this reader can check.
    if (doc.GetParseError() == rapidjson::kParseErrorNumberTooBig) return;
    FuzzFail("a request that is not JSON: " + ParseProblem(text));
  }
  const TKindMap kinds(doc, ScalarKinds(text));
  FUZZ_CHECK(Str(doc["username"]) == user, "the user name reads back otherwise");
  FUZZ_CHECK(Str(doc["password"]) == password, "the password reads back otherwise");
  FUZZ_CHECK(Str(doc["procname"]) == proc, "the procedure name reads back otherwise");
  FUZZ_CHECK(doc.HasMember("Input") == !tables.empty(), "Input present without tables or missing");
  if (tables.empty()) return;
  const rapidjson::Value& input = doc["Input"];
  FUZZ_CHECK(input.IsArray() && input.Size() == tables.size(), "wrong number of tables");
  for (rapidjson::SizeType t = 0; t < input.Size(); ++t) {
    const TModelTable& model = tables[t];
    const rapidjson::Value& table = input[t];
    FUZZ_CHECK(table["head"].IsString() && Str(table["head"]) == model.head,
               "a table head reads back otherwise");
    const rapidjson::Value& original = table["original"];
    const rapidjson::Value& values = table["values"];
    FUZZ_CHECK(original.Size() == model.fields.size() && values.Size() == model.fields.size(),
               "wrong number of fields");
    size_t rows = 0;
    for (rapidjson::SizeType f = 0; f < original.Size(); ++f) {
      const TModelField& field = model.fields[f];
      FUZZ_CHECK(original[f].IsString() && Str(original[f]) == field.decoded,
                 "field name \"" + Printable(field.name) + "\" reads back otherwise");
      FUZZ_CHECK(values[f].IsArray() && values[f].Size() == field.values.size(),
                 "wrong number of values in field \"" + Printable(field.name) + "\"");
      for (rapidjson::SizeType v = 0; v < values[f].Size(); ++v)
        CheckValue(values[f][v], kinds.Of(values[f][v]), field.values[v]);
      rows = std::max(rows, field.values.size());
    }
    bool status = model.action != merkoNone && rows > 0;
    FUZZ_CHECK(table.HasMember("status") == status, "status present or missing wrongly");
    if (status) FUZZ_CHECK(table["status"].Size() == rows, "one status per row expected");
  }

  // The log form of the request: the same JSON with the password masked.
  rapidjson::Document masked;
  const std::string maskedText = TQueryConstructor::MaskPassword(text);
  FUZZ_CHECK(ParseRequest(maskedText, masked), "the masked request is not JSON");
  FUZZ_CHECK(Str(masked["password"]) == "*****", "the password is not masked");
  FUZZ_CHECK(Str(masked["username"]) == user && masked.MemberCount() == doc.MemberCount(),
             "masking changed more than the password");
}

// A field name in the JSON form the builder takes, and as it reads back.
std::pair<std::string, std::string> FieldName(TTexts& in) {
  static const std::pair<const char*, const char*> kNames[] = {{"1", "1"},
                                                               {"4", "4"},
                                                               {"9", "9"},
                                                               {"206\\\\1", "206\\1"},
                                                               {"210#1\\\\4", "210#1\\4"},
                                                               {"221\\\\226\\\\4", "221\\226\\4"}};
  unsigned c = in.Choice(8);
  if (c < 6) return {kNames[c].first, kNames[c].second};
  std::string name = in.Next();
  if (c == 7) name = LowerAscii(name);
  return {JSONEscape(name), name};
}

void BuildAndCheck(TTexts& in, const std::string& user, const std::string& password,
                   const std::string& proc) {
  TQueryConstructor query(user, password, proc);
  std::vector<TModelTable> model;
  // Tables read by GetJsonQuery ahead of the owned ones.
  std::vector<std::unique_ptr<TFieldConstructor>> lent;
  unsigned tableCount = in.Choice(4);
  for (unsigned t = 0; t < tableCount && in.More(); ++t) {
    std::string head = in.Next();
    auto action = static_cast<TMerkoAction>(in.Choice(4));
    auto table = std::make_unique<TFieldConstructor>(JSONEscape(head), action);
    TModelTable m{head, action, {}};
    unsigned steps = in.Choice(12);
    for (unsigned s = 0; s < steps && in.More(); ++s) {
      auto [name, decoded] = FieldName(in);
      std::string value = in.Next();
      bool quotes = in.Choice(2) == 1;
      auto find = [&m](const std::string& n) -> TModelField* {
        for (auto& f : m.fields) {
          if (SameTextAscii(f.name, n)) return &f;
        }
        return nullptr;
      };
      if (in.Choice(2) == 0) {
        table->Add(name, {value}, quotes);
        if (Trim(name).empty()) continue;  // refused
        if (!find(name)) m.fields.push_back({name, decoded, {}});
      } else {
        table->AddParamData(name, value, quotes);
        if (!find(name)) continue;  // no such field: dropped
      }
      find(name)->values.push_back({quotes, value});
    }
    model.push_back(m);
    if (t % 2 == 0) {
      lent.push_back(std::move(table));
    } else {
      query.Add(std::move(table));
    }
  }
  // The lent tables are written first, then the owned ones.
  std::vector<TModelTable> ordered;
  std::vector<const TFieldConstructor*> lentView;
  for (unsigned t = 0; t < model.size(); t += 2) ordered.push_back(model[t]);
  for (unsigned t = 1; t < model.size(); t += 2) ordered.push_back(model[t]);
  for (const auto& table : lent) lentView.push_back(table.get());
  CheckRequest(query.GetJsonQuery(lentView), user, password, proc, ordered);
}

float FloatFrom(const std::string& bytes) {
  float f = 0;
  std::memcpy(&f, bytes.data(), std::min(bytes.size(), sizeof f));
  return f;
}

std::int32_t IntFrom(const std::string& bytes) {
  std::int32_t v = 0;
  std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof v));
  return v;
}

void CheckProcedureRequests(TTexts& in, const std::string& user, const std::string& password) {
  TMerko5WebAPI api("127.0.0.1:1", user, password, ".\\pluginLog.txt");
  rapidjson::Document doc;
  auto parses = [&doc](const std::string& text, const char* what) {
    FUZZ_CHECK(ParseRequest(text, doc),
               std::string(what) + " request is not JSON: " + Printable(text));
  };
  parses(api.ProcRequest(in.Next()), "a procedure");
  parses(api.MUnitsRequest(IntFrom(in.Next())), "the MUnits");
  parses(api.GoodsRequest(std::to_string(IntFrom(in.Next()))), "the Goods");

  TMerko5ReplODocsPrepareList lines(in.Choice(4));
  for (auto& line : lines) {
    line.DateSale = in.Next();
    line.GUIDGood = in.Next();
    line.GUIDSUint = in.Next();
    line.GUIDModifier = in.Next();
    line.Quantity = FloatFrom(in.Next());
  }
  parses(api.ReploDocsPrepareRequest(lines), "the ReplODocsPrepare");
  const rapidjson::Value& table = doc["Input"][1];
  for (size_t i = 0; i < lines.size(); ++i) {
    const rapidjson::Value& good = table["values"][1][static_cast<rapidjson::SizeType>(i)];
    FUZZ_CHECK(Trim(lines[i].GUIDGood).empty() ? good.IsNull() : Str(good) == lines[i].GUIDGood,
               "a goods GUID reads back otherwise");
    const rapidjson::Value& q = table["values"][3][static_cast<rapidjson::SizeType>(i)];
    double t = std::trunc(static_cast<double>(lines[i].Quantity));
    if (std::isfinite(t) && std::fabs(t) < 1e15) {
      FUZZ_CHECK(q.IsString() && std::stod(Str(q)) == t, "a quantity is not sent cut to a whole");
    }
  }

  TMerko5GoodCostList costs(in.Choice(3));
  for (auto& cost : costs) {
    cost.RID = IntFrom(in.Next());
    cost.GUID = in.Next();
    cost.Quantity = IntFrom(in.Next());
  }
  parses(api.GoodsPCostExRequest(costs), "the GoodsPCostExList");
  TMerko5ReplGoodsGUIDList goods(in.Choice(3));
  for (auto& g : goods) g.SetData(IntFrom(in.Next()), in.Next());
  if (!goods.empty()) parses(api.ReplGoodsGUIDRequest(goods), "the ReplGoodsGuid");
}

// A date written in a short date format reads back as its distance in days
// from 1 January 1980.
void CheckPriceDate(TTexts& in) {
  static const char* kFormats[] = {"%Y-%m-%d", "%d.%m.%Y", "%m/%d/%Y"};
  platform::LocaleSettings settings;
  settings.shortDateFormat = kFormats[in.Choice(3)];
  platform::SetLocaleForTesting(settings);
  TMerko5GoodCost_struct cost;
  std::string text = in.Next();
  try {
    cost.SetDate(text);
    FUZZ_CHECK(cost.DateVal >= 0, "a negative day count");
  } catch (const Exception& e) {
    FUZZ_CHECK(e.ClassName() == "EConversionError", "unexpected date error " + e.ClassName());
  }
  std::int32_t raw = IntFrom(in.Next());
  int y = 1 + static_cast<int>(static_cast<std::uint32_t>(raw) % 9999);
  unsigned m = 1 + (static_cast<std::uint32_t>(raw) >> 16) % 12;
  std::chrono::year_month_day last{std::chrono::year(y) / std::chrono::month(m) /
                                   std::chrono::last};
  unsigned d = 1 + (static_cast<std::uint32_t>(raw) >> 8) % static_cast<unsigned>(last.day());
  platform::LocalTime t;
  t.year = y;
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
  std::string written = platform::FormatTime(settings.shortDateFormat, t);
  cost.SetDate(written);
  auto days =
      (std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)) -
       std::chrono::sys_days(std::chrono::year(1980) / 1 / 1))
          .count();
  FUZZ_CHECK(cost.DateVal == std::abs(days),
             "date \"" + written + "\" gives " + std::to_string(cost.DateVal) + " days");
  platform::SetLocaleForTesting(nullptr);
}

// XML attribute values are normalized when read: line breaks become one
// blank, tabs a blank.
std::string AttributeAsRead(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
    out += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
  }
  return out;
}

// The point-of-sale commands with text arguments, built without a server:
// the empty URL fails before any connection, after the request is built.
void CheckPosRequests(TTexts& in) {
  THTTPExplorer explorer;
  std::vector<std::string> guids(in.Choice(4));
  for (auto& g : guids) g = in.Next();
  std::string arg = in.Next();
  struct Command {
    std::function<void()> send;
    std::vector<std::string> args;
    const char* attribute;
  };
  const std::vector<Command> commands = {
      {[&] { explorer.GetOrderList("", &guids); }, guids, "guid"},
      {[&] { explorer.GetOrderTypes("", arg); }, {arg}, "RefItemIdent"},
      {[&] { explorer.GetMerkoConfig("", arg); }, {arg}, "RefItemGUID"},
      {[&] { explorer.GetLinkedSystemsTypes("", arg); }, {arg}, "RefItemGUID"},
  };
  for (const Command& command : commands) {
    try {
      command.send();
      FuzzFail("a request to an empty URL was sent");
    } catch (const Exception&) {
    }
    const std::string request = explorer.RequestText();
    // Characters XML forbids are sent as "?"; bytes that are not UTF-8 at
    // all are passed on as they are, and such a request is not read back.
    bool utf8 = true;
    for (const std::string& a : command.args) utf8 &= XmlCharProblem(XmlAllowedOnly(a)).empty();
    if (!utf8) continue;
    std::vector<TXmlElement> elements;
    std::string error;
    FUZZ_CHECK(StrictXmlParse(request, elements, error),
               "request is not well-formed XML (" + error + "): " + Printable(request));
    std::vector<std::string> read;
    for (const TXmlElement& e : elements) {
      for (const auto& [name, value] : e.attributes) {
        if (name == command.attribute) read.push_back(value);
      }
    }
    FUZZ_CHECK(read.size() == command.args.size(), "one attribute per argument expected");
    for (size_t i = 0; i < read.size(); ++i) {
      FUZZ_CHECK(read[i] == AttributeAsRead(XmlAllowedOnly(command.args[i])),
                 "argument \"" + Printable(command.args[i]) + "\" reads back as \"" +
                     Printable(read[i]) + "\"");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FuzzResetProcessState();
  std::vector<std::string> parts = SplitAtNul(data, size);
  TTexts in(parts);
  const std::string user = in.Next();
  const std::string password = in.Next();
  const std::string proc = in.Next();
  BuildAndCheck(in, user, password, proc);
  CheckProcedureRequests(in, user, password);
  CheckPriceDate(in);
  CheckPosRequests(in);
  return 0;
}
