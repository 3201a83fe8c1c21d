#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The data of the sandbox inventory server, read from a folder of
// tab-separated text files (UTF-8). Each file has a header line naming its
// columns; lines starting with "#" and blank lines are skipped; columns the
// loader does not know are ignored, so files can grow. A table is read from
// "<name>.tsv" and then from every "<name>-*.tsv" in name order, so a larger
// data set can be added beside the example without editing it.
namespace merko5 {

struct Group {
  std::int32_t rid = 0;
  std::string guid;
  std::string name;
  std::int32_t parentRid = 0;  // 0 for the root
};

struct MeasureUnit {
  std::int32_t rid = 0;
  std::string guid;
  std::string name;
  std::int32_t groupRid = 0;
  std::string groupName;
  std::string coeff = "1";  // to the group's base unit, as written
  std::int32_t base = 0;    // 1 for the group's base unit
};

struct Goods {
  std::int32_t rid = 0;
  std::string guid;
  std::string name;
  std::int32_t groupRid = 0;
  std::int32_t unitRid = 0;
  std::int32_t departmentRid = 0;  // where a sold dish is written off; 0: none
  std::string price = "0";         // per unit, as written
  std::int32_t error = 0;          // a server error code reported instead of decomposing
};

struct Department {
  std::int32_t rid = 0;
  std::string guid;
  std::string name;
};

struct Division {
  std::int32_t rid = 0;
  std::string guid;
  std::string name;
  std::string qush;
  std::int32_t menuGroupRid = 0;
};

struct NamedItem {  // correspondents and places of sale
  std::string guid;
  std::string name;
};

struct RecipeLine {
  std::int32_t goodsRid = 0;
  std::int32_t ingredientRid = 0;
  std::string quantity;  // per unit of the goods, in the ingredient's unit
};

// The look-ups answer from indexes built by Load, with the answer a walk over
// the list in file order would give (the first match). Change the lists only
// through the operations here once Load has returned.
class Fixture {
 public:
  // Reads every table of the folder. Throws std::runtime_error naming the
  // file and line of the first problem.
  static Fixture Load(const std::string& dir);

  std::string user;
  std::string password;
  std::vector<Group> groups;
  std::vector<MeasureUnit> units;
  std::vector<Goods> goods;
  std::vector<Department> departments;
  std::vector<Division> divisions;
  std::vector<NamedItem> correspondents;
  std::vector<NamedItem> saleUnits;
  std::vector<RecipeLine> recipes;

  const Group* GroupByRid(std::int32_t rid) const;
  const MeasureUnit* UnitByRid(std::int32_t rid) const;
  const Goods* GoodsByRid(std::int32_t rid) const;
  // GUIDs are compared ignoring the case of ASCII letters.
  const Goods* GoodsByGUID(std::string_view guid) const;
  const Department* DepartmentByRid(std::int32_t rid) const;
  // The recipe of a goods, in file order; empty when it has none.
  const std::vector<RecipeLine>& RecipeOf(std::int32_t goodsRid) const;
  // Gives the goods with that rid a new GUID; false when there is no such goods.
  bool SetGoodsGUID(std::int32_t rid, const std::string& guid);

 private:
  void BuildIndexes();
  void IndexGoodsGUIDs();

  // Position in its list of the first record of each rid or (lower-case) GUID.
  std::unordered_map<std::int32_t, size_t> groupAt_, unitAt_, goodsAt_, departmentAt_;
  std::unordered_map<std::string, size_t> goodsGUIDAt_;
  std::unordered_map<std::int32_t, std::vector<RecipeLine>> recipeOf_;
};

}  // namespace merko5
