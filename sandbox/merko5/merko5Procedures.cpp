/*
 * Runs the sandbox server's procedures over a Fixture. ParseRequest turns a JSON body into a
 * Request whose input tables hold records of Cells; Execute checks the account and dispatches on
 * the procedure name to a builder that reads input through InputTable and Table::Get and returns
 * an Answer holding output tables or an error code with message. TableJSON writes each answer
 * table back column by column. Only ReplGoodsGuid changes the fixture, and ReplODocsPrepare
 * decomposes order lines through the recipes with Expand.
 */
#include "merko5Procedures.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "frame/textUtil.h"
#include "inventory/dlMerko5WebAPIErrors.h"

namespace merko5 {
namespace {

// The message is FindAPIError's text for the code, followed by ": detail" when a detail is given;
// the answer has no tables.
Answer Error(std::int32_t code, const std::string& detail = "") {
  Answer a;
  a.errorCode = code;
  a.errMessage = FindAPIError(code).Text;
  if (!detail.empty()) a.errMessage += ": " + detail;
  return a;
}

// A quantity or sum with at most four decimals, without trailing zeros.
std::string Decimal4(double v) {
  // Rounds to four decimals, then drops trailing zeros and a bare point: 2.5 gives "2.5000" then
  // "2.5", 3 gives "3", and -0.00001 gives "-0.0000", trimmed to "-0" and written as "0".
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

// strtod reads the longest numeric prefix with the C locale's decimal point and gives 0 for text
// with no number in front.
double ToDouble(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Integers fitting int64 are written in decimal, larger unsigned ones via to_string, and others
// with 17 significant digits so the double reads back unchanged, e.g. 0.1 becomes
// "0.10000000000000001".
Cell NumberCell(const rapidjson::Value& v) {
  if (v.IsInt64()) return Cell::Int(v.GetInt64());
  if (v.IsUint64()) return Cell::Number(std::to_string(v.GetUint64()));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v.GetDouble());
  return Cell::Number(buf);
}

std::string StringOf(const rapidjson::Value& v) {
  return std::string(v.GetString(), v.GetStringLength());
}

// Digits are required at all eight places; the month must be 1 to 12 and the day 1 to 31, without
// checking the day against the month.
bool IsIsoDate(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  int month = std::atoi(text.substr(5, 2).c_str());
  int day = std::atoi(text.substr(8, 2).c_str());
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// A group rid filter of an input table: absent or null selects everything.
bool ReadFilter(const Request& request, const std::string& head, bool& all, std::int32_t& rid,
                std::string& error) {
  // Set before any early return, so every true result without a usable rid means no filtering.
  all = true;
  const Table* t = request.InputTable(head);
  if (!t || t->records.empty()) return true;
  // Only field "1" of the first record is read; a text cell is rejected even when it holds digits.
  Cell c = t->Get(0, "1");
  if (c.kind == Cell::kNull) return true;
  if (c.kind != Cell::kNumber || !TryStrToInt32(c.text, rid)) {
    error = "table " + head + ", field 1 must be a whole number or null";
    return false;
  }
  all = false;
  return true;
}

Table GroupsTable(const Fixture& f) {
  Table t{"209", {"1", "4", "3", "209#1\\1", "209#1\\4", "209#1\\3"}, {}};
  for (const auto& g : f.groups) {
    // A parentRid of 0 normally finds no group, so a root's parent GUID and name come out empty.
    const Group* parent = f.GroupByRid(g.parentRid);
    t.records.push_back({Cell::Int(g.rid), Cell::Text(g.guid), Cell::Text(g.name),
                         Cell::Int(g.parentRid), Cell::Text(parent ? parent->guid : ""),
                         Cell::Text(parent ? parent->name : "")});
  }
  return t;
}

Answer GoodsOfGroup(const Fixture& f, const Request& request) {
  bool all;
  std::int32_t groupRid = 0;
  std::string error;
  if (!ReadFilter(request, "209", all, groupRid, error)) return Error(kBadParameter, error);
  // Ten unit columns follow the three goods columns: five rid and name pairs, each filled from the
  // goods' own unit, with 0 and an empty name when it has none.
  Table t{"210",
          {"1", "4", "3", "206\\1", "206\\3", "206#1\\1", "206#1\\3", "206#2\\1", "206#2\\3",
           "206#3\\1", "206#3\\3", "206#4\\1", "206#4\\3"},
          {}};
  for (const auto& g : f.goods) {
    if (!all && g.groupRid != groupRid) continue;
    const MeasureUnit* unit = f.UnitByRid(g.unitRid);
    std::vector<Cell> record{Cell::Int(g.rid), Cell::Text(g.guid), Cell::Text(g.name)};
    for (int k = 0; k < 5; ++k) {
      record.push_back(Cell::Int(unit ? unit->rid : 0));
      record.push_back(Cell::Text(unit ? unit->name : ""));
    }
    t.records.push_back(std::move(record));
  }
  Answer a;
  a.tables.push_back(std::move(t));
  return a;
}

Answer MUnits(const Fixture& f, const Request& request) {
  bool all;
  std::int32_t groupRid = 0;
  std::string error;
  if (!ReadFilter(request, "205", all, groupRid, error)) return Error(kBadParameter, error);
  // coeff goes out as a number cell exactly as written in the file, and base fills both "10" and
  // "42".
  Table t{"206", {"1", "4", "41", "205\\1", "205\\3", "3", "10", "42"}, {}};
  for (const auto& u : f.units) {
    if (!all && u.groupRid != groupRid) continue;
    t.records.push_back({Cell::Int(u.rid), Cell::Text(u.guid), Cell::Number(u.coeff),
                         Cell::Int(u.groupRid), Cell::Text(u.groupName), Cell::Text(u.name),
                         Cell::Int(u.base), Cell::Int(u.base)});
  }
  Answer a;
  a.tables.push_back(std::move(t));
  return a;
}

Answer GoodsPCostEx(const Fixture& f, const Request& request) {
  const Table* in = request.InputTable("210");
  if (!in) return Error(kBadParameter, "table 210 is missing");
  Table t{"210",
          {"1", "4", "80", "81", "82", "83", "84", "94", "53", "54", "9", "206\\1", "206\\41",
           "206\\3", "212\\9", "213\\9"},
          {}};
  for (size_t r = 0; r < in->records.size(); ++r) {
    Cell rid = in->Get(r, "1");
    Cell guid = in->Get(r, "4");
    Cell quantity = in->Get(r, "9");
    std::int32_t ridValue = 0;
    const Goods* g = nullptr;
    // The rid is tried first; when it is missing, not an int32 or unknown, the GUID is tried.
    if (rid.kind == Cell::kNumber && TryStrToInt32(rid.text, ridValue)) g = f.GoodsByRid(ridValue);
    if (!g && guid.kind == Cell::kText) g = f.GoodsByGUID(guid.text);
    // Any record whose goods is not found, or whose field 9 is not a number, ends the call with an
    // error and no table.
    if (!g) return Error(kGoodsNotFound, "record " + std::to_string(r));
    if (quantity.kind != Cell::kNumber) return Error(kBadParameter, "field 9 must be a number");
    double count = ToDouble(quantity.text);
    double price = ToDouble(g->price);
    const MeasureUnit* unit = f.UnitByRid(g->unitRid);
    // Price and the sum price times quantity pass through Decimal4, e.g. price "12.5" and quantity
    // 3 give "12.5" and "37.5"; the quantity is echoed as it arrived.
    t.records.push_back({Cell::Int(g->rid), Cell::Text(g->guid), Cell::Number(Decimal4(price)),
                         Cell::Number(Decimal4(price * count)), Cell::Number("0"),
                         Cell::Number("0"), Cell::Number("0"), Cell::Number("0"), Cell::Number("0"),
                         Cell::Number("0"), Cell::Number(quantity.text),
                         Cell::Int(unit ? unit->rid : 0), Cell::Int(1),
                         Cell::Text(unit ? unit->name : ""), Cell::Int(20), Cell::Int(0)});
  }
  Answer a;
  a.tables.push_back(std::move(t));
  return a;
}

Answer ReplGoodsGuid(Fixture& f, const Request& request) {
  const Table* in = request.InputTable("210");
  if (!in) return Error(kBadParameter, "table 210 is missing");
  // Records are applied in order, so when a later one fails, GUIDs set by earlier ones stay
  // changed.
  for (size_t r = 0; r < in->records.size(); ++r) {
    Cell rid = in->Get(r, "1");
    Cell guid = in->Get(r, "4");
    std::int32_t ridValue = 0;
    if (rid.kind != Cell::kNumber || !TryStrToInt32(rid.text, ridValue) ||
        guid.kind != Cell::kText) {
      return Error(kBadParameter, "record " + std::to_string(r));
    }
    if (!f.SetGoodsGUID(ridValue, guid.text)) return Error(kGoodsNotFound, "RID " + rid.text);
  }
  return Answer();
}

// Decomposes goods through the recipes down to goods without a recipe.
// False when the recipes run in a circle.
bool Expand(const Fixture& f, const Goods& goods, double quantity, std::vector<std::int32_t>& path,
            const std::function<void(const merko5::Goods&, double)>& add) {
  // path holds the rids from the ordered goods down to this one, seeded by the caller with the top
  // rid, so a goods listing itself is caught too.
  const std::vector<RecipeLine>& recipe = f.RecipeOf(goods.rid);
  if (recipe.empty()) {
    add(goods, quantity);
    return true;
  }
  for (const auto& line : recipe) {
    // Only an ingredient on the current path is a cycle; one reached through two separate branches
    // is expanded twice.
    if (std::find(path.begin(), path.end(), line.ingredientRid) != path.end()) return false;
    const Goods* ingredient = f.GoodsByRid(line.ingredientRid);
    path.push_back(line.ingredientRid);
    // Each level multiplies by the recipe quantity: 1.5 portions of a dish needing 0.2 of a base
    // that needs 0.5 of flour yield flour 0.15.
    bool ok = Expand(f, *ingredient, quantity * ToDouble(line.quantity), path, add);
    path.pop_back();
    // On a cycle, add may already have run for earlier leaves, so the caller must discard what it
    // collected.
    if (!ok) return false;
  }
  return true;
}

Answer ReplODocsPrepare(const Fixture& f, const Request& request) {
  const Table* kind = request.InputTable("108");
  if (!kind || kind->records.empty()) return Error(kBadParameter, "table 108 is missing");
  Cell docType = kind->Get(0, "6");
  // The kind must be the number cell "4" exactly; a text "4" or number "4.0" is rejected.
  if (docType.kind != Cell::kNumber || docType.text != "4") {
    return Error(kBadParameter, "table 108, field 6 must be 4");
  }
  const Table* in = request.InputTable("222");
  if (!in) return Error(kBadParameter, "table 222 is missing");

  Table lines{
      "210", {"1", "3", "209\\1", "209\\3", "206\\1", "206\\3", "9", "106\\1", "106\\3"}, {}};
  Table errors{"221#1", {"99", "210\\1", "210\\3"}, {}};
  auto fail = [&errors](std::int32_t code, std::int32_t rid, const std::string& name) {
    errors.records.push_back({Cell::Int(code), Cell::Int(rid), Cell::Text(name)});
  };
  for (size_t r = 0; r < in->records.size(); ++r) {
    Cell date = in->Get(r, "221\\31");
    Cell guid = in->Get(r, "210\\4");
    Cell place = in->Get(r, "221\\226\\4");
    Cell quantity = in->Get(r, "9");
    // A non-numeric quantity aborts the whole request, while the checks below only reject this
    // line and go on.
    if (quantity.kind != Cell::kNumber) {
      return Error(kBadParameter, "record " + std::to_string(r) + ", field 9 must be a number");
    }
    // Only the GUID identifies the goods here; an unknown one is reported with rid 0 and the GUID
    // as given.
    const Goods* g = guid.kind == Cell::kText ? f.GoodsByGUID(guid.text) : nullptr;
    if (!g) {
      fail(kGoodsNotFound, 0, guid.kind == Cell::kText ? guid.text : "");
      continue;
    }
    if (date.kind != Cell::kText || !IsIsoDate(date.text)) {
      fail(kNoDate, g->rid, g->name);
      continue;
    }
    // Only the kind of the place is checked; any text passes.
    if (place.kind != Cell::kText) {
      fail(kNoSalePlace, g->rid, g->name);
      continue;
    }
    if (g->error != 0) {
      fail(g->error, g->rid, g->name);
      continue;
    }
    const Department* department = f.DepartmentByRid(g->departmentRid);
    if (!department) {
      fail(kNoDepartment, g->rid, g->name);
      continue;
    }
    // Quantities of order lines are thousandths of a portion.
    double portions = ToDouble(quantity.text) / 1000.0;
    // Lines are collected apart and moved to the answer only when the whole expansion succeeds, so
    // a cycle adds none; quantity 1500 means 1.5 portions, and every line carries the dish's
    // department.
    std::vector<std::vector<Cell>> found;
    std::vector<std::int32_t> path{g->rid};
    bool ok = Expand(f, *g, portions, path, [&](const Goods& item, double q) {
      const Group* group = f.GroupByRid(item.groupRid);
      const MeasureUnit* unit = f.UnitByRid(item.unitRid);
      found.push_back({Cell::Int(item.rid), Cell::Text(item.name),
                       Cell::Int(group ? group->rid : 0), Cell::Text(group ? group->name : ""),
                       Cell::Int(unit ? unit->rid : 0), Cell::Text(unit ? unit->name : ""),
                       Cell::Number(Decimal4(q)), Cell::Int(department->rid),
                       Cell::Text(department->name)});
    });
    if (!ok) {
      fail(kRecipeCycle, g->rid, g->name);
      continue;
    }
    for (auto& line : found) lines.records.push_back(std::move(line));
  }
  Answer a;
  a.tables.push_back(std::move(lines));
  a.tables.push_back(std::move(errors));
  return a;
}

}  // namespace

// Linear search for the first field with exactly this name.
int Table::FieldIndex(const std::string& name) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == name) return static_cast<int>(i);
  }
  return -1;
}

Cell Table::Get(size_t record, const std::string& field) const {
  int i = FieldIndex(field);
  // An unknown field, a record past the end or a record shorter than the field list all give null
  // instead of throwing.
  if (i < 0 || record >= records.size() || static_cast<size_t>(i) >= records[record].size()) {
    return Cell::Null();
  }
  return records[record][i];
}

// With several tables of one head, only the first is found.
const Table* Request::InputTable(const std::string& head) const {
  for (const auto& t : input) {
    if (t.head == head) return &t;
  }
  return nullptr;
}

bool ParseRequest(const std::string& body, Request& request, std::string& error) {
  rapidjson::Document doc;
  // The iterative parser keeps deep nesting from growing the call stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
  if (doc.HasParseError()) {
    error = "the request is not JSON";
    return false;
  }
  if (!doc.IsObject()) {
    error = "the request is not a JSON object";
    return false;
  }
  // Read through a const view: the mutable member iterators compare ambiguously in C++20.
  const rapidjson::Value& object = doc;
  // All three members must be strings; on any failure request keeps what was filled before it.
  const char* texts[] = {"username", "password", "procname"};
  std::string* targets[] = {&request.user, &request.password, &request.procname};
  for (int i = 0; i < 3; ++i) {
    auto m = object.FindMember(texts[i]);
    if (m == object.MemberEnd() || !m->value.IsString()) {
      error = std::string("\"") + texts[i] + "\" must be a text";
      return false;
    }
    *targets[i] = StringOf(m->value);
  }
  auto input = object.FindMember("Input");
  if (input == object.MemberEnd()) return true;
  if (!input->value.IsArray()) {
    error = "\"Input\" must be an array";
    return false;
  }
  for (const auto& t : input->value.GetArray()) {
    if (!t.IsObject() || !t.HasMember("head") || !t["head"].IsString() ||
        !t.HasMember("original") || !t["original"].IsArray() || !t.HasMember("values") ||
        !t["values"].IsArray()) {
      error = "an input table needs \"head\", \"original\" and \"values\"";
      return false;
    }
    Table table;
    table.head = StringOf(t["head"]);
    for (const auto& name : t["original"].GetArray()) {
      if (!name.IsString()) {
        error = "field names must be texts";
        return false;
      }
      table.fields.push_back(StringOf(name));
    }
    const auto& values = t["values"];
    // values is column-oriented: element k holds field k's value for each record.
    if (values.Size() != table.fields.size()) {
      error = "table " + table.head + ": one value array per field is needed";
      return false;
    }
    size_t rows = 0;
    for (const auto& column : values.GetArray()) {
      if (!column.IsArray()) {
        error = "table " + table.head + ": the values of a field must be an array";
        return false;
      }
      // Records number as many as the longest column, shorter ones leaving null: fields "1" and
      // "4" with values [[1,2,3],["a"]] give three records, field "4" null in the last two.
      rows = std::max<size_t>(rows, column.Size());
    }
    table.records.assign(rows, std::vector<Cell>(table.fields.size(), Cell::Null()));
    for (rapidjson::SizeType k = 0; k < values.Size(); ++k) {
      const auto& column = values[k];
      for (rapidjson::SizeType r = 0; r < column.Size(); ++r) {
        const auto& v = column[r];
        // Strings become text cells and numbers go through NumberCell; null keeps the preset cell,
        // and booleans, arrays or objects fail the request.
        if (v.IsString()) {
          table.records[r][k] = Cell::Text(StringOf(v));
        } else if (v.IsNumber()) {
          table.records[r][k] = NumberCell(v);
        } else if (!v.IsNull()) {
          error = "table " + table.head + ": values must be texts, numbers or null";
          return false;
        }
      }
    }
    request.input.push_back(std::move(table));
  }
  return true;
}

Answer Execute(Fixture& f, const Request& request) {
  // Compared exactly before any procedure runs, the empty name included.
  if (request.user != f.user || request.password != f.password) {
    return Error(kNoRights, "user name or password");
  }
  const std::string& proc = request.procname;
  Answer a;
  if (proc == "GGroups") {
    a.tables.push_back(GroupsTable(f));
  } else if (proc == "Goods") {
    return GoodsOfGroup(f, request);
  } else if (proc == "MUnits") {
    return MUnits(f, request);
  } else if (proc == "Departs") {
    Table t{"106", {"1", "4", "3"}, {}};
    for (const auto& d : f.departments) {
      t.records.push_back({Cell::Int(d.rid), Cell::Text(d.guid), Cell::Text(d.name)});
    }
    a.tables.push_back(std::move(t));
  } else if (proc == "Divisions") {
    Table t{"103", {"1", "4", "3", "7\\$Qush", "209\\1", "209\\3"}, {}};
    for (const auto& d : f.divisions) {
      const Group* menu = f.GroupByRid(d.menuGroupRid);
      t.records.push_back({Cell::Int(d.rid), Cell::Text(d.guid), Cell::Text(d.name),
                           Cell::Text(d.qush), Cell::Int(menu ? menu->rid : 0),
                           Cell::Text(menu ? menu->name : "")});
    }
    a.tables.push_back(std::move(t));
  } else if (proc == "Corrs" || proc == "SUnits") {
    // Correspondents and places of sale share this two-field layout and differ only in head code
    // and source list.
    Table t{proc == "Corrs" ? "107" : "226", {"4", "3"}, {}};
    for (const auto& c : proc == "Corrs" ? f.correspondents : f.saleUnits) {
      t.records.push_back({Cell::Text(c.guid), Cell::Text(c.name)});
    }
    a.tables.push_back(std::move(t));
  } else if (proc == "GoodsPCostExList") {
    return GoodsPCostEx(f, request);
  } else if (proc == "ReplODocsPrepare") {
    return ReplODocsPrepare(f, request);
  } else if (proc == "ReplGoodsGuid") {
    return ReplGoodsGuid(f, request);
  } else if (proc.empty()) {
    a.tables.push_back(
        Table{"0", {"name", "version"}, {{Cell::Text("Merko5 sandbox"), Cell::Text("5.0")}}});
  } else {
    return Error(kUnknownProcedure, "\"" + proc + "\"");
  }
  return a;
}

std::string TableJSON(const Table& table) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("head");
  w.String(table.head.c_str(), static_cast<rapidjson::SizeType>(table.head.size()));
  w.Key("original");
  w.StartArray();
  for (const auto& f : table.fields)
    w.String(f.c_str(), static_cast<rapidjson::SizeType>(f.size()));
  w.EndArray();
  w.Key("values");
  w.StartArray();
  // For each field one array of its cells across all records, null where a record is short;
  // without records every array is empty.
  for (size_t k = 0; k < table.fields.size(); ++k) {
    w.StartArray();
    for (const auto& record : table.records) {
      const Cell& c = k < record.size() ? record[k] : Cell::Null();
      switch (c.kind) {
        case Cell::kText:
          w.String(c.text.c_str(), static_cast<rapidjson::SizeType>(c.text.size()));
          break;
        case Cell::kNumber:
          // Number text is inserted as written and without quotes, so it must already be JSON
          // number text.
          w.RawValue(c.text.c_str(), c.text.size(), rapidjson::kNumberType);
          break;
        case Cell::kNull:
          w.Null();
          break;
      }
    }
    w.EndArray();
  }
  w.EndArray();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The writer adds the quotes and escapes quotes, backslashes and control characters.
std::string JSONString(const std::string& text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace merko5
