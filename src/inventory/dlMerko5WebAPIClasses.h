#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Typed results of the inventory server's web API, one list per answer, and
// the input records of the procedures that send tables.
//
// Every list keeps its records in the public array Item, indices from 0.
// Count() is the index of the last item (the number of items minus one, -1
// for an empty list) and LowNum() is 0, so callers walk LowNum()..Count().
// Searches go from the first item and the first match wins; texts compared
// "ignoring case" ignore the case of ASCII letters only.

// A decimal value times 10000 (four decimal places): prices and quantities.
using TCurrency = std::int64_t;

struct TMerko5Group_struct {
  std::int32_t RID = 0;
  std::string Name;
  std::string GUID;
  std::int32_t RID_Parent = 0;  // 0 for the root group
  std::string GUID_Parent;
  std::string Name_Parent;

  // RID and RID_Parent -1, the texts empty.
  void Clear();
  // "RID: %d, Name: %s, GUID: %s, RID_Parent: %d, GUID_Parent: %s".
  std::string ToString() const;
};

class TMerko5GroupList {
 public:
  std::vector<TMerko5Group_struct> Item;
  std::int32_t Count() const { return static_cast<std::int32_t>(Item.size()) - 1; }
  std::int32_t LowNum() const { return 0; }
  // The first group with that GUID (case ignored), else a cleared record.
  TMerko5Group_struct GetItemByGUID(const std::string& AGUID) const;
  // The first group with that RID, else a cleared record.
  TMerko5Group_struct GetItemByRID(std::int32_t ARID) const;
  // The first group whose RID_Parent is 0, else a cleared record.
  TMerko5Group_struct GetRootObject() const;
};

// One line of a decomposed order: an ingredient (ErrCode 0) or a goods the
// server could not decompose (ErrCode > 0, the server's error code).
struct TMerko5Ingredient_struct {
  std::int32_t OrderLink = 0;
  std::int32_t DishLink = 0;
  std::int32_t RID = 0;
  std::string Name;
  std::int32_t Group_RID = 0;
  std::string Group_Name;
  std::int32_t Measure_RID = 0;
  std::string Measure_Name;
  TCurrency Measure_Count = 0;
  std::int32_t Department_RID = 0;
  std::string Department_Name;
  std::int32_t ErrCode = 0;
};
using TMerko5IngredientItemList = std::vector<TMerko5Ingredient_struct>;

class TMerko5IngredientList {
 public:
  TMerko5IngredientItemList Item;
  std::int32_t Count() const { return static_cast<std::int32_t>(Item.size()) - 1; }
  std::int32_t LowNum() const { return 0; }
  // Appends the records of pArr in their order and returns true; false and
  // no change when pArr is empty.
  bool AddArray(const TMerko5IngredientItemList& pArr);
};

struct TMerko5Correspondent_struct {
  std::string GUID;
  std::string Name;
  void Clear();
};

class TMerko5CorrespondentList {
 public:
  std::vector<TMerko5Correspondent_struct> Item;
  std::int32_t Count() const { return static_cast<std::int32_t>(Item.size()) - 1; }
  std::int32_t LowNum() const { return 0; }
  // True when AID is an index of Item.
  bool Exists(std::int32_t AID) const;
  // The item at index AID, else a cleared record.
  TMerko5Correspondent_struct GetItem(std::int32_t AID) const;
};

struct TMerko5Units_struct {
  std::string GUID;
  std::string Name;
  void Clear();
};

class TMerko5UnitList {
 public:
  std::vector<TMerko5Units_struct> Item;
  std::int32_t Count() const { return static_cast<std::int32_t>(Item.size()) - 1; }
  std::int32_t LowNum() const { return 0; }
  bool Exists(std::int32_t AID) const;
  TMerko5Units_struct GetItem(std::int32_t AID) const;
};

struct TMerko5Good_MUnit_struct {
  std::int32_t RID = 0;
  std::string Name;
};

struct TMerko5Good_struct {
  std::string Name;
  std::int32_t RID = 0;
  std::string GUID;
  TMerko5Good_MUnit_struct MUnitBase;
  TMerko5Good_MUnit_struct MUintReport;
  TMerko5Good_MUnit_struct MUintForApp;
  TMerko5Good_MUnit_struct MUintAutoDoc;
  TMerko5Good_MUnit_struct MUnitComplect;

  // RID -1 and GUID empty; the name and the units are left as they are.
  void Clear();
};

class TMerko5GoodList {
 public:
  std::vector<TMerko5Good_struct> Item;
  std::int32_t Count() const { return static_cast<std::int32_t>(Item.size()) - 1; }
  std::int32_t LowNum() const { return 0; }
  // The first goods with that RID, else a cleared record.
  TMerko5Good_struct GetElementByRID(std::int32_t ARID) const;
};

struct TMerko5MUnitsGroup_struct {
  std::int32_t RID = 0;
  std::string Name;
};

struct TMerko5MUnits_struct {
  std::int32_t RID = 0;
  std::string GUID;
  float Coeff = 0;
  TMerko5MUnitsGroup_struct Group;
  std::string Name;
  std::int32_t GroupValue = 0;
  std::int32_t SelfValue = 0;

  // RID, Group.RID, GroupValue and SelfValue -1, Coeff 1.0, the texts empty.
  void Clear();
};

class TMerko5MUnitsList {
 public:
  std::vector<TMerko5MUnits_struct> Item;
  std::int32_t Count() const { return static_cast<std::int32_t>(Item.size()) - 1; }
  std::int32_t LowNum() const { return 0; }
  // The first unit whose RID (not index) is ARID, else a cleared record.
  TMerko5MUnits_struct GetItem(std::int32_t ARID) const;
  // The first unit of group ARIDGroup whose GroupValue is 1 (the group's base
  // unit), else a cleared record.
  TMerko5MUnits_struct SearchBase(std::int32_t ARIDGroup) const;
};

struct TMerko5Division_struct {
  std::int32_t RID = 0;
  std::string GUID;
  std::string Name;
  std::string QushAddr;
  std::int32_t MenuExportRID = 0;
  std::string MenuExportName;
};

class TMerko5DivisionsList {
 public:
  std::vector<TMerko5Division_struct> Item;
  std::int32_t Count() const { return static_cast<std::int32_t>(Item.size()) - 1; }
  std::int32_t LowNum() const { return 0; }
};

struct TMerko5Depart_struct {
  std::int32_t RID = 0;
  std::string GUID;
  std::string Name;
  // "Name = %s, GUID = %s, RID = %d".
  std::string ToString() const;
};

class TMerko5DepartList {
 public:
  std::vector<TMerko5Depart_struct> Item;
  std::int32_t Count() const { return static_cast<std::int32_t>(Item.size()) - 1; }
  std::int32_t LowNum() const { return 0; }
  // The first department with that name (ASCII case ignored; other letters
  // must match exactly), else a record with RID -1 and empty texts.
  TMerko5Depart_struct GetItemByName(const std::string& AName) const;
  // ToString of every item, each followed by CR LF.
  std::string ToString() const;
};

struct TMerko5GoodCostOut_struct {
  std::int32_t RID = 0;
  std::string GUID;
  TCurrency Currency80 = 0;
  TCurrency Currency81 = 0;
  TCurrency Currency82 = 0;
  TCurrency Currency83 = 0;
  TCurrency Currency84 = 0;
  TCurrency Currency94 = 0;
  TCurrency Currency53 = 0;
  TCurrency Currency54 = 0;
  std::int32_t Count = 0;
  std::int32_t RID206 = 0;
  std::int32_t Coeff206 = 0;
  std::string Name206;
  std::int32_t VATRate = 0;
  std::int32_t TAXRate = 0;
};

class TMerko5GoodCostOutList {
 public:
  std::vector<TMerko5GoodCostOut_struct> Item;
};

// Input records.

// One goods line of a price request ("GoodsPCostExList").
struct TMerko5GoodCost_struct {
  std::int32_t RID = 0;
  std::string GUID;
  std::int32_t Quantity = 0;
  std::int32_t DateVal = 0;
  std::int32_t RIDQuantity = 0;
  std::int32_t RIDDepartment = 0;
  std::int32_t LinkComplect = 0;
  std::int32_t CalcMethod = 0;

  // DateVal := the number of whole days between ADate and 1 January 1980, as
  // an absolute value. ADate is read in the short date format of the locale
  // settings; a text that is not such a date raises Exception with the type
  // name "EConversionError".
  void SetDate(const std::string& ADate);
};
using TMerko5GoodCostList = std::vector<TMerko5GoodCost_struct>;

// One dish line of a decomposition request ("ReplODocsPrepare").
struct TMerko5ReplODocsPrepare_struct {
  std::string DateSale;      // "yyyy-mm-dd"
  std::string GUIDGood;      // the line's inventory goods GUID
  std::string GUIDSUint;     // the order's category GUID
  std::string GUIDModifier;  // for a modifier, the goods GUID of its line; else empty
  float Quantity = 0;        // thousandths of a portion; sent truncated
};
using TMerko5ReplODocsPrepareList = std::vector<TMerko5ReplODocsPrepare_struct>;

// One goods identity ("ReplGoodsGuid").
struct TMerko5ReplGoodsGUID_struct {
  std::int32_t RID = 0;
  std::string GUID;
  void SetData(std::int32_t ARID, const std::string& AGUID) {
    RID = ARID;
    GUID = AGUID;
  }
};
using TMerko5ReplGoodsGUIDList = std::vector<TMerko5ReplGoodsGUID_struct>;
