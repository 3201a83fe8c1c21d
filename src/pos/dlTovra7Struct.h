#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/pluginGlobalFunc.h"
#include "frame/textUtil.h"
#include "platform/clock.h"

// The orders of one report held in memory: each order with its dish lines
// (dishes, modifiers, combo components), the menu category of each line and
// the ingredient lines the inventory server decomposes the order into.

// Kind of a dish line.
enum TTovra7TypeObject { toDish = 0, toModifier = 1, toCombo = 2 };

// The menu category (menu folder) of a dish line.
struct TMenuInfo {
  std::string Name;
  std::string GUID;
  std::int32_t Ident = 0;
};

// One dish line of an order. A new one has empty texts, quantity 0, kind
// toDish and an empty menu category.
class TTovra7Dish {
 public:
  // GUID of the menu object (attribute "guid" of its element in the order).
  const std::string& GUID() const { return FGUID; }
  void SetGUID(std::string v) { FGUID = std::move(v); }
  // The same GUID as the inventory server knows it (see XorGUIDText).
  const std::string& MerkoGUID() const;
  void SetMerkoGUID(std::string v) { Later().FMerkoGUID = std::move(v); }
  const std::string& Code() const { return FCode; }
  void SetCode(std::string v) { FCode = std::move(v); }
  const std::string& Name() const { return FName; }
  void SetName(std::string v) { FName = std::move(v); }
  // Quantity in thousandths of a portion (1000 = one portion).
  float Qnt() const { return FQnt; }
  void SetQnt(float v) { FQnt = v; }
  const TMenuInfo& MenuInfo() const;
  TMenuInfo& MenuInfo() { return Later().FMenuInfo; }
  void SetMenuInfo(TMenuInfo v) { Later().FMenuInfo = std::move(v); }
  TTovra7TypeObject ObjType() const { return FType; }
  void SetObjType(TTovra7TypeObject v) { FType = v; }
  // For a modifier: GUID of the line it belongs to; empty for other kinds.
  const std::string& DishGUID() const { return FDishGUID; }
  void SetDishGUID(std::string v) { FDishGUID = std::move(v); }

 private:
  // What the menu look-ups and the GUID transformation add to a line. It is
  // made when first written, so the lines read from an order answer stay
  // small while the answer and the large menu answer are in memory.
  struct TLaterParts {
    std::string FMerkoGUID;
    TMenuInfo FMenuInfo;
  };
  TLaterParts& Later();

  std::string FGUID;
  std::string FCode;
  std::string FName;
  std::string FDishGUID;
  float FQnt = 0;
  TTovra7TypeObject FType = toDish;
  std::unique_ptr<TLaterParts> FLater;
};

// One ingredient line of an order, as the ingredient decomposition gives it.
struct TTovra7Ingredient {
  std::int32_t DishLink = 0;
  std::int32_t RID = 0;
  std::string Name;
  std::int32_t Group_RID = 0;
  std::string Group_Name;
  std::int32_t Measure_RID = 0;
  std::string Measure_Name;
  std::int64_t Measure_Count = 0;  // the value times 10000
  std::int32_t Department_RID = 0;
  std::string Department_Name;
  std::int32_t ErrCode = 0;
};

using TDishLines = std::vector<std::unique_ptr<TTovra7Dish>>;
using TIngredientLines = std::vector<std::unique_ptr<TTovra7Ingredient>>;

// One order. Its dish list may hold emptied slots (null) between a
// DishDelete without packing and the next Pack; every walk passes over them.
// Invariant: ModifierCount() is the number of toModifier lines in the list.
class TTovra7Order {
 public:
  // An order with the id AID (its number in the order list, from 1).
  explicit TTovra7Order(std::int32_t AID) : FID(AID) {}

  std::int32_t ID() const { return FID; }
  const std::string& GUID() const { return FGUID; }
  void SetGUID(std::string v) { FGUID = std::move(v); }
  const std::string& Name() const { return FName; }
  void SetName(std::string v) { FName = std::move(v); }
  // Date and time of the order as an XML date-time text.
  const std::string& RemindTime() const { return FRemindTime; }
  void SetRemindTime(std::string v) { FRemindTime = std::move(v); }
  const std::string& CategoryGUID() const { return FCategoryGUID; }
  void SetCategoryGUID(std::string v) { FCategoryGUID = std::move(v); }

  // The dish lines in the order they were added; null entries are emptied slots.
  const TDishLines& DishList() const { return FDishList; }
  // The ingredient lines; the ingredient decomposition adds to it.
  TIngredientLines& IngredientList() { return FIngredientList; }
  const TIngredientLines& IngredientList() const { return FIngredientList; }

  // Appends the line and takes ownership; null is ignored. A modifier line
  // raises the modifier count.
  void Add(std::unique_ptr<TTovra7Dish> ADish);
  // Deletes the line at position AID; nothing when the position is outside
  // the list or the slot is already empty. Without ANeedPack the slot stays
  // empty so that the positions of the other lines stay valid (delete while
  // walking backwards, then Pack once); with it the list is packed at once.
  void DishDelete(std::int32_t AID, bool ANeedPack);
  // Removes the emptied slots, keeping the order of the other lines.
  void Pack();
  // Removes every line and gives their memory back.
  void ClearDishList();
  // The line at the position; null when outside the list or emptied.
  TTovra7Dish* GetDish(std::int32_t Index) const;
  TTovra7Dish* Dish(std::int32_t Index) const { return GetDish(Index); }
  // Number of entries of the dish list, emptied slots included.
  std::int32_t DishCount() const { return static_cast<std::int32_t>(FDishList.size()); }
  std::int32_t ModifierCount() const { return FModifierCount; }
  bool ModifierExists() const { return FModifierCount > 0; }

  // Every line whose GUID equals AGUIDItem ignoring ASCII case gets
  // MenuInfo.Ident = AParentID, and one console line
  // " > Order.Dish.GUID[<GUID>].MenuIdent = <ident>, Name = <name>" is written
  // for it, in list order.
  void WriteMenuID(const std::string& AGUIDItem, std::int32_t AParentID);
  // Every line whose MenuInfo.Ident equals AMenuInfo.Ident takes its Name and
  // GUID. Returns the number of lines changed.
  std::int32_t WriteMenuInfo(const TMenuInfo& AMenuInfo);
  // Every line gets MerkoGUID = XorGUIDText(GUID, AMerkoGUID); a modifier line
  // also has its DishGUID transformed the same way.
  void XorGUID(const std::string& AMerkoGUID);
  // The date of RemindTime as "yyyy-mm-dd". Raises Exception (type
  // "EConvertError") when the text does not give a valid date and time.
  std::string RemindTimeToMerkoTime() const;
  // RemindTime read the same way, as a date and time with milliseconds 0.
  // Raises the same error.
  platform::LocalTime RemindDateTime() const;
  // True when an ingredient line has RID = ARID.
  bool SearchInIngredientList(std::int32_t ARID) const;

 private:
  std::int32_t FID;
  std::string FGUID;
  std::string FName;
  std::string FRemindTime;
  std::string FCategoryGUID;
  TDishLines FDishList;
  TIngredientLines FIngredientList;
  std::int32_t FModifierCount = 0;
};

// The orders of the report, in the order they were added; owned.
class TOrderList {
 public:
  // Appends and takes ownership; null is ignored.
  void Add(std::unique_ptr<TTovra7Order> AOrder);
  // The id for the next order: the number of orders plus 1.
  std::int32_t GetNewID() const { return Count() + 1; }
  // The order at the position; null when outside the list.
  TTovra7Order* GetOrder(std::int32_t index) const;
  TTovra7Order* Item(std::int32_t index) const { return GetOrder(index); }
  std::int32_t Count() const { return static_cast<std::int32_t>(FOrderList.size()); }
  const std::vector<std::unique_ptr<TTovra7Order>>& Order() const { return FOrderList; }

  // True when any order has a modifier line.
  bool ModifierExists() const;
  // WriteMenuID of every order, in list order. For many calls on an
  // unchanging set of lines use TDishGUIDIndex, which gives the same result.
  void WriteMenuID(const std::string& AGUIDItem, std::int32_t AParentID);
  // The sum of WriteMenuInfo of every order. For many calls use TDishIdentIndex.
  std::int32_t WriteMenuInfo(const TMenuInfo& AMenuInfo);
  // XorGUID of every order.
  void XorGUID(const std::string& AMerkoGUID);

  // Releases every order. The program never removes orders; tests reset the
  // process-wide list with it.
  void Clear() { FOrderList.clear(); }

 private:
  std::vector<std::unique_ptr<TTovra7Order>> FOrderList;
};

// The one order list of the process, empty at start.
TOrderList& GlobalOrderList();

// The dish lines of an order list by GUID, ignoring the case of ASCII letters.
// WriteMenuID gives exactly what TOrderList::WriteMenuID gives (the same lines,
// in the same order, with the same console lines) in time proportional to the
// lines it changes rather than to all lines; its console lines go out in
// batches, the last ones when the index ends, so write nothing else to the
// console while it lives. It holds pointers to the lines: build it after the
// last line was added or deleted and do not change a GUID while using it.
class TDishGUIDIndex {
 public:
  explicit TDishGUIDIndex(const TOrderList& AList);
  void WriteMenuID(const std::string& AGUIDItem, std::int32_t AParentID) const;

 private:
  // One entry per line, in list order. The GUID is viewed in the line, not
  // copied: the index costs 24 bytes a line and 16 or so for its table, and
  // it is built while a whole menu answer is in memory. The lines of one
  // GUID (ASCII case ignored) are chained by next, in list order.
  static constexpr std::uint32_t kNoEntry = UINT32_MAX;
  struct TEntry {
    const char* guid;
    std::uint32_t size;
    std::uint32_t next;
    TTovra7Dish* dish;
  };
  std::vector<TEntry> FLines;
  // The first and last line of each GUID by the GUID's case-blind hash: open
  // addressing over a power of two of slots, at most half of them taken. A
  // menu has far more items than the orders have GUIDs, and most look-ups
  // find nothing; a slot or two tells that.
  struct TGroup {
    std::uint32_t first;
    std::uint32_t last;
  };
  std::vector<TGroup> FGroups;
  // The console lines of WriteMenuID, handed over in batches; the rest go
  // out when the index ends.
  mutable TConsoleBatch FConsole;
};

// The dish lines of an order list by MenuInfo.Ident. WriteMenuInfo gives
// exactly what TOrderList::WriteMenuInfo gives. Build it after the idents are
// written (it does not follow later changes of an ident or of the lines).
class TDishIdentIndex {
 public:
  explicit TDishIdentIndex(const TOrderList& AList);
  std::int32_t WriteMenuInfo(const TMenuInfo& AMenuInfo) const;

 private:
  std::unordered_map<std::int32_t, std::vector<TTovra7Dish*>> FLines;
};

// The inventory form of a GUID text: for each position, a character of S that
// is a digit or an upper-case letter A to F becomes the upper-case hexadecimal
// digit of its value XOR the value of Key's character there (a Key character
// other than 0-9 and A-F counts as 0); every other character of S, braces,
// hyphens and lower-case letters included, stays as it is. Characters are
// UTF-16 units judged by their low 8 bits. Texts of different lengths give the
// empty text.
std::string XorGUIDText(std::string_view S, std::string_view Key);
