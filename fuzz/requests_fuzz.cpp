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
// Bare (unquoted) values other than numbers and the words true, false and
// null make a request that is not JSON; TOVRA_FUZZ_ALLOW_BARE_VALUES=1 skips
// the read-back of such a request instead of stopping the run.

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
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

class TFixedLocale : public platform::ILocale {
 public:
  explicit TFixedLocale(platform::LocaleSettings s) : FSettings(std::move(s)) {}
  platform::LocaleSettings Settings() const override { return FSettings; }

 private:
  platform::LocaleSettings FSettings;
};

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

bool ParseRequest(const std::string& text, rapidjson::Document& doc) {
  doc.Parse<rapidjson::kParseNumbersAsStringsFlag>(text.data(), text.size());
  return !doc.HasParseError() && doc.IsObject();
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

void CheckValue(const rapidjson::Value& cell, const TExpected& expected) {
  if (Trim(expected.text).empty()) {
    FUZZ_CHECK(cell.IsNull(), "a blank value is not null");
  } else if (expected.quoted) {
    FUZZ_CHECK(cell.IsString() && Str(cell) == expected.text,
               "value \"" + Printable(expected.text) + "\" reads back otherwise");
  } else {
    const std::string word = Trim(expected.text);
    if (word == "true" || word == "false") {
      FUZZ_CHECK(cell.IsBool() && cell.GetBool() == (word == "true"), "a bare word changed");
    } else if (word == "null") {
      FUZZ_CHECK(cell.IsNull(), "a bare null changed");
    } else {
      FUZZ_CHECK(cell.IsString() && Str(cell) == word,
                 "bare value \"" + Printable(expected.text) + "\" reads back otherwise");
    }
  }
}

// The request text must be JSON carrying exactly the account, the procedure
// and the tables of the model.
void CheckRequest(const std::string& text, const std::string& user, const std::string& password,
                  const std::string& proc, const std::vector<TModelTable>& tables,
                  bool bareTrouble) {
  rapidjson::Document doc;
  if (!ParseRequest(text, doc)) {
    if (bareTrouble && FuzzSwitch("TOVRA_FUZZ_ALLOW_BARE_VALUES")) return;
    FuzzFail(std::string(bareTrouble ? "a bare value that is not a JSON value made " : "") +
             "a request that is not JSON: " + ParseProblem(text));
  }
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
        CheckValue(values[f][v], field.values[v]);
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
  bool bareTrouble = false;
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
      // A bare value that holds anything but letters, digits, blanks and
      // "+-." is written as a JSON string; the rest stays bare.
      std::string word = Trim(value);
      if (!quotes && !word.empty()) {
        bool safe = true;
        for (char c : value) {
          safe &= (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '+' || c == '-' || c == '.' || c == ' ';
        }
        if (!safe) {
          find(name)->values.back().quoted = true;
        } else if (word != "true" && word != "false" && word != "null" &&
                   !(IsJSONNumber(word) && std::isfinite(std::strtod(word.c_str(), nullptr)))) {
          // Not a JSON value, or a number no JSON reader can hold in a double.
          bareTrouble = true;
        }
      }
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
  CheckRequest(query.GetJsonQuery(lentView), user, password, proc, ordered, bareTrouble);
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
  platform::SetLocaleForTesting(std::make_unique<TFixedLocale>(settings));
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
    bool clean = true;
    for (const std::string& a : command.args) clean &= XmlCharProblem(a).empty();
    if (!clean) continue;  // texts XML cannot carry: the server gets what it gets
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
      FUZZ_CHECK(read[i] == AttributeAsRead(command.args[i]),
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
