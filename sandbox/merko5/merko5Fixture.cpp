/*
 * Loads the fixture tables from a folder and answers look-ups on them. ReadTable finds a table's
 * files through TableFiles, splits each data line with SplitTabs and hands one Row per line to a
 * callback in Load, which turns named columns into records appended to the public lists.
 * BuildIndexes then maps each rid and lower-cased goods GUID to the position of its first record,
 * and Load checks every cross reference through those indexes. The look-ups return pointers into
 * the lists, so they stay valid only while the lists are not resized; SetGoodsGUID rebuilds the
 * GUID index after each change.
 */
#include "merko5Fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "frame/textUtil.h"

namespace merko5 {
namespace {

namespace fs = std::filesystem;

// One data line of a table file, with its columns by name.
class Row {
 public:
  // where is the file and line put in front of every error message; cells maps header names to
  // this line's trimmed texts.
  Row(std::string where, std::map<std::string, std::string> cells)
      : where_(std::move(where)), cells_(std::move(cells)) {}

  // A column absent from the line, unknown to the header or past its last tab, gives the fallback;
  // a present but empty column gives the empty text, not the fallback.
  std::string Text(const std::string& column, const std::string& fallback = "") const {
    auto it = cells_.find(column);
    return it == cells_.end() ? fallback : it->second;
  }
  // Missing and empty are both errors here, so the result is never empty.
  std::string Required(const std::string& column) const {
    auto it = cells_.find(column);
    if (it == cells_.end() || it->second.empty()) Fail("column \"" + column + "\" is empty");
    return it->second;
  }
  // An optional missing column reads as "0", an optional empty one returns 0 at the next check,
  // and a required one must hold text; any text TryStrToInt32 rejects throws.
  std::int32_t Int(const std::string& column, bool required = false) const {
    std::string text = required ? Required(column) : Text(column, "0");
    if (text.empty()) return 0;
    std::int32_t value = 0;
    if (!TryStrToInt32(text, value)) Fail("column \"" + column + "\" is not a whole number");
    return value;
  }
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(where_ + ": " + what);
  }

 private:
  std::string where_;
  std::map<std::string, std::string> cells_;
};

// std::getline yields no empty field after a trailing delimiter, so it is added by hand: "a\tb\t"
// gives "a", "b" and "". Each part goes through Trim.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, '\t')) parts.push_back(Trim(part));
  if (!line.empty() && line.back() == '\t') parts.emplace_back("");
  return parts;
}

// The files of one table: "<name>.tsv", then "<name>-*.tsv" by name.
std::vector<fs::path> TableFiles(const std::string& dir, const std::string& name) {
  std::vector<fs::path> files;
  // The main file goes first and is never matched again below, since it lacks the "-" after the
  // name.
  fs::path main = fs::path(dir) / (name + ".tsv");
  if (fs::exists(main)) files.push_back(main);
  std::vector<fs::path> more;
  // With an error code, a missing or unreadable folder yields no entries instead of throwing.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string file = entry.path().filename().string();
    // Requires at least one character between "<name>-" and ".tsv": for "goods" the length must
    // exceed 10, so "goods-a.tsv" (11) is taken and "goods-.tsv" (10) is not.
    if (file.size() > name.size() + 5 && file.rfind(name + "-", 0) == 0 &&
        file.substr(file.size() - 4) == ".tsv") {
      more.push_back(entry.path());
    }
  }
  // Paths compare lexicographically, which is the name order the extra files are read in.
  std::sort(more.begin(), more.end());
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

void ReadTable(const std::string& dir, const std::string& name, bool required,
               const std::function<void(const Row&)>& add) {
  std::vector<fs::path> files = TableFiles(dir, name);
  // An optional table with no file just adds no rows.
  if (files.empty() && required) {
    throw std::runtime_error("missing table " + (fs::path(dir) / (name + ".tsv")).string());
  }
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::vector<std::string> header;
    std::string line;
    // Counts every physical line, skipped ones included, so an error's location matches the line
    // shown in an editor.
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Only '#' in the very first character marks a comment; an indented '#' line is read as data
      // or header.
      if (Trim(line).empty() || line[0] == '#') continue;
      std::vector<std::string> parts = SplitTabs(line);
      // The header is the first non-blank, non-comment line of each file, so every extra file
      // needs its own header and may order its columns differently.
      if (header.empty()) {
        header = parts;
        continue;
      }
      std::map<std::string, std::string> cells;
      // Parts beyond the header are dropped and columns the line does not reach stay absent, so
      // Row falls back for them; a name repeated in the header keeps the later column.
      for (size_t i = 0; i < header.size() && i < parts.size(); ++i) cells[header[i]] = parts[i];
      add(Row(file.string() + ":" + std::to_string(number), std::move(cells)));
    }
  }
}

}  // namespace

// The folder must exist, and account, groups, units, goods and departments each need at least one
// file; the other four tables may be absent.
Fixture Fixture::Load(const std::string& dir) {
  if (!fs::is_directory(dir)) throw std::runtime_error("no fixture folder " + dir);
  Fixture f;
  bool haveAccount = false;
  // Only the first data row counts; later rows are read and ignored.
  ReadTable(dir, "account", true, [&](const Row& r) {
    if (haveAccount) return;
    f.user = r.Text("user");
    f.password = r.Text("password");
    haveAccount = true;
  });
  ReadTable(dir, "groups", true, [&](const Row& r) {
    f.groups.push_back(
        {r.Int("rid", true), r.Required("guid"), r.Required("name"), r.Int("parent_rid")});
  });
  ReadTable(dir, "units", true, [&](const Row& r) {
    f.units.push_back({r.Int("rid", true), r.Required("guid"), r.Required("name"),
                       r.Int("group_rid", true), r.Text("group_name"), r.Text("coeff", "1"),
                       r.Int("base")});
  });
  // An empty price column becomes "0", as a missing one does.
  ReadTable(dir, "goods", true, [&](const Row& r) {
    f.goods.push_back({r.Int("rid", true), r.Required("guid"), r.Required("name"),
                       r.Int("group_rid"), r.Int("unit_rid"), r.Int("department_rid"),
                       r.Text("price", "0").empty() ? "0" : r.Text("price", "0"), r.Int("error")});
  });
  ReadTable(dir, "departments", true, [&](const Row& r) {
    f.departments.push_back({r.Int("rid", true), r.Required("guid"), r.Required("name")});
  });
  ReadTable(dir, "divisions", false, [&](const Row& r) {
    f.divisions.push_back({r.Int("rid", true), r.Required("guid"), r.Required("name"),
                           r.Text("qush"), r.Int("menu_group_rid")});
  });
  ReadTable(dir, "correspondents", false, [&](const Row& r) {
    f.correspondents.push_back({r.Required("guid"), r.Required("name")});
  });
  ReadTable(dir, "saleunits", false, [&](const Row& r) {
    f.saleUnits.push_back({r.Required("guid"), r.Required("name")});
  });
  ReadTable(dir, "recipes", false, [&](const Row& r) {
    RecipeLine line{r.Int("goods_rid", true), r.Int("ingredient_rid", true),
                    r.Required("quantity")};
    f.recipes.push_back(line);
  });
  // The reference checks below look up through the indexes, so these must be built first.
  f.BuildIndexes();
  // Every reference must name something that exists, so a typo in a file
  // shows at start and not as a strange answer.
  for (const auto& g : f.groups) {
    if (g.parentRid != 0 && !f.GroupByRid(g.parentRid)) {
      throw std::runtime_error("group " + std::to_string(g.rid) + ": unknown parent_rid");
    }
  }
  // A zero reference means none; any other value must match an existing record.
  for (const auto& g : f.goods) {
    if (g.groupRid != 0 && !f.GroupByRid(g.groupRid)) {
      throw std::runtime_error("goods " + std::to_string(g.rid) + ": unknown group_rid");
    }
    if (g.unitRid != 0 && !f.UnitByRid(g.unitRid)) {
      throw std::runtime_error("goods " + std::to_string(g.rid) + ": unknown unit_rid");
    }
    if (g.departmentRid != 0 && !f.DepartmentByRid(g.departmentRid)) {
      throw std::runtime_error("goods " + std::to_string(g.rid) + ": unknown department_rid");
    }
  }
  // Recipe lines allow no zero: both dish and ingredient must be existing goods, which Expand
  // relies on when it dereferences ingredients.
  for (const auto& r : f.recipes) {
    if (!f.GoodsByRid(r.goodsRid) || !f.GoodsByRid(r.ingredientRid)) {
      throw std::runtime_error("recipe line " + std::to_string(r.goodsRid) + " -> " +
                               std::to_string(r.ingredientRid) + ": unknown goods");
    }
  }
  return f;
}

namespace {

// The record at the indexed position, or null.
template <typename Key, typename T>
const T* Find(const std::unordered_map<Key, size_t>& index, const Key& key,
              const std::vector<T>& list) {
  // The pointer addresses the element inside list, so it is valid only until that vector
  // reallocates or shrinks.
  auto it = index.find(key);
  return it == index.end() ? nullptr : &list[it->second];
}

// Indexes the rid of every record; an earlier record keeps its place.
template <typename T>
void IndexRids(const std::vector<T>& list, std::unordered_map<std::int32_t, size_t>& index) {
  // emplace keeps an existing key, so with duplicate rids the first record in file order is found,
  // as a forward walk would find it.
  index.clear();
  index.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) index.emplace(list[i].rid, i);
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Only the 26 ASCII capitals are shifted; other bytes, UTF-8 sequences included, pass
    // unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lower;
}

}  // namespace

// Every index is cleared and rebuilt, so this can run again after the lists change.
void Fixture::BuildIndexes() {
  IndexRids(groups, groupAt_);
  IndexRids(units, unitAt_);
  IndexRids(goods, goodsAt_);
  IndexRids(departments, departmentAt_);
  IndexGoodsGUIDs();
  recipeOf_.clear();
  for (const auto& line : recipes) recipeOf_[line.goodsRid].push_back(line);
}

void Fixture::IndexGoodsGUIDs() {
  goodsGUIDAt_.clear();
  goodsGUIDAt_.reserve(goods.size());
  // As with rids, the first goods of a GUID keeps the key; lower-casing makes "AB" and "ab" the
  // same key.
  for (size_t i = 0; i < goods.size(); ++i) goodsGUIDAt_.emplace(LowerAscii(goods[i].guid), i);
}

const Group* Fixture::GroupByRid(std::int32_t rid) const { return Find(groupAt_, rid, groups); }

const MeasureUnit* Fixture::UnitByRid(std::int32_t rid) const { return Find(unitAt_, rid, units); }

const Goods* Fixture::GoodsByRid(std::int32_t rid) const { return Find(goodsAt_, rid, goods); }

const Goods* Fixture::GoodsByGUID(std::string_view guid) const {
  return Find(goodsGUIDAt_, LowerAscii(guid), goods);
}

const Department* Fixture::DepartmentByRid(std::int32_t rid) const {
  return Find(departmentAt_, rid, departments);
}

const std::vector<RecipeLine>& Fixture::RecipeOf(std::int32_t goodsRid) const {
  // A function-local static empty vector lets every rid, even one without a recipe, get a
  // reference back.
  static const std::vector<RecipeLine> kNone;
  auto it = recipeOf_.find(goodsRid);
  return it == recipeOf_.end() ? kNone : it->second;
}

bool Fixture::SetGoodsGUID(std::int32_t rid, const std::string& guid) {
  auto it = goodsAt_.find(rid);
  if (it == goodsAt_.end()) return false;
  goods[it->second].guid = guid;
  // Another goods may now be the first of the old GUID, and this one the
  // first of the new.
  IndexGoodsGUIDs();
  return true;
}

}  // namespace merko5
