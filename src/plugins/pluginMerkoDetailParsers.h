#pragma once

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/textSet.h"
#include "frame/textUtil.h"
#include "platform/locale.h"
#include "pos/dlMerko5Http.h"
#include "pos/dlTovra7Struct.h"

// The detail report's first steps: loading the orders of the run from the
// point-of-sale server into GlobalOrderList and completing their lines from
// the modifier, menu-item and menu-category references.

// One item of the menu reference.
struct TMenuItem {
  std::string Name;
  std::string GUID;
  std::int32_t Ident = 0;
  std::int32_t Parent = 0;     // ident of the menu folder that holds the item
  std::int32_t ModiIdent = 0;  // the item's modifier scheme
};
using TMenuItemList = std::vector<TMenuItem>;

// The menu items that FillMenuIdentByObject read, in document order.
TMenuItemList& GlobalMenuItemList();

// The point-of-sale commands the steps send, one answer text each. The real
// one sends them through a THTTPExplorer; tests answer from memory. Each
// raises what THTTPExplorer::Query raises.
class IOrderQueries {
 public:
  virtual ~IOrderQueries() = default;
  virtual std::string GetOrderList(const std::vector<std::string>* orderList) = 0;
  virtual std::string GetOrderTypes(const std::string& pOrderIdent) = 0;
  virtual std::string GetModifierList() = 0;
  virtual std::string GetMenuItems() = 0;
  virtual std::string GetCategList() = 0;
  // Say which request comes next, so that the real one can send it now
  // while the answer before is read; its Get then takes that answer. Asking
  // from memory needs no such head start.
  virtual void StartMenuItems() {}
  virtual void StartCategList() {}
};

// Sends the commands through an explorer to one interface URL.
class TExplorerOrderQueries : public IOrderQueries {
 public:
  // AHTTP must outlive this object.
  TExplorerOrderQueries(THTTPExplorer& AHTTP, std::string AURL)
      : FHTTP(AHTTP), FURL(std::move(AURL)) {}
  std::string GetOrderList(const std::vector<std::string>* orderList) override;
  std::string GetOrderTypes(const std::string& pOrderIdent) override;
  std::string GetModifierList() override;
  std::string GetMenuItems() override;
  std::string GetCategList() override;
  void StartMenuItems() override;
  void StartCategList() override;

 private:
  THTTPExplorer& FHTTP;
  std::string FURL;
};

// The detail report's order and menu steps, in the order the run calls them:
// GetDishListFromOrderbyXML, FilterModiWeight, FillMenuIdentByObject,
// FillMenuByItemMenuIdent. They work on GlobalOrderList and
// GlobalMenuItemList. Each ends the run through TPluginFunc::HaltApp on
// failure, with a user error text set first (see each step); the messages
// name the plugin class "TTovraPluginMerkoDetail".
class TDetailOrderSteps {
 public:
  // AQueries must outlive this object.
  explicit TDetailOrderSteps(IOrderQueries& AQueries) : FQueries(AQueries) {}
  // Sends through AHTTP to the interface URL AURL.
  TDetailOrderSteps(THTTPExplorer& AHTTP, std::string AURL)
      : FOwnQueries(std::make_unique<TExplorerOrderQueries>(AHTTP, std::move(AURL))),
        FQueries(*FOwnQueries) {}

  // Sends GetOrderList for the order GUIDs and adds one order per Order
  // element of the answer to GlobalOrderList (ids 1, 2, ... in answer order),
  // each with its category GUID (one GetOrderTypes request per order) and its
  // dish, combo-component and modifier lines in document order. Sets the user
  // error "При запросе заказов вернулся пустой список. Заказ не найден в
  // системе." once the answer has arrived and takes it back as soon as an
  // order has been read, so it stays only for an answer that is an error or
  // holds no order. A null or blank list sets "Список заказов пуст. Добавьте 1
  // или несколько заказов".
  // Failures halt with "TTovraPluginMerkoDetail.GetDishListFromOrderbyXML
  // (GetOrderList), <message>".
  void GetDishListFromOrderbyXML(const std::vector<std::string>* AOrderList);

  // The GUIDString of the first order-type item whose Ident equals id
  // exactly; empty when none does. Each distinct id is asked for once: the
  // answer of an id already asked is kept and used again. Failures set "При определении GUID
  // категории по идентификатору заказа произошла ошибка" and halt with
  // "TTovraPluginMerkoDetail.GetGUIDByOrderCategoryID (GetOrderTypes(OrderID =
  // <id>)), <message>".
  std::string GetGUIDByOrderCategoryID(const std::string& id);

  // Deletes the modifier lines whose modifier has no Weight of 1 or more in
  // the modifier reference; sends nothing when no order has a modifier line.
  // The menu-item request, which comes next, is started as soon as the
  // modifier answer is in, so a run that halts here has sent it too.
  // Failures set "Не удалось получить список модификаторов от сервера." and
  // halt with "TTovraPluginMerkoDetail.FilterModiWeight, <message>".
  void FilterModiWeight();

  // Reads the menu-item reference into GlobalMenuItemList and writes each
  // item's Parent into the MenuInfo.Ident of the lines with its GUID (the
  // last item of a GUID wins), with one console line per line written. A
  // transport failure of the request raises its Exception unchanged; other
  // failures set "При вызове функции \"Определение категории меню по GUID
  // блюда\" произошла ошибка." and halt with
  // "TTovraPluginMerkoDetail.FillMenuIdentByObject (GetMenuItems), <message>".
  // The menu-category request, which comes next, is started as soon as the
  // menu answer is in, so a run that halts here has sent it too.
  void FillMenuIdentByObject();

  // Reads the menu-category reference and writes each category's name and
  // GUID into the lines that carry its ident, printing
  // "TTovraPluginMerkoDetail.FillMenuByItemMenuIdent.GroupMenu = <name>
  // (exists <n>)" per category. Failures (a category Ident that is no number
  // included) set "При вызове функции \"Заполнение информации о группе меню по
  // идентификатору\" произошла ошибка." and halt with
  // "TTovraPluginMerkoDetail.FillMenuByItemMenuIdent (GetCategList), <message>".
  void FillMenuByItemMenuIdent();

 private:
  std::unique_ptr<IOrderQueries> FOwnQueries;
  IOrderQueries& FQueries;
  // The category GUIDs found so far, by category id.
  std::unordered_map<std::string, std::string> FCategoryGUIDs;
};

// The element readers of the order answer.

// False for a null node; otherwise whether its name equals name ignoring the
// case of ASCII letters.
bool NodeNameIs(pugi::xml_node node, std::string_view name);

// One line from one element, or null when its quantity is not positive: for
// toDish the "quantity" attribute, for toModifier and toCombo 1000 times
// "count", read with "." or the locale's decimal separator (absent or
// unreadable: 0). GUID, Code and Name from "guid", "code", "name"; DishGUID = AOwnerGUID.
std::unique_ptr<TTovra7Dish> ReadDishNode(pugi::xml_node ANode, TTovra7TypeObject AKind,
                                          const std::string& AOwnerGUID);
// Adds the dish line of a Dish element and then its modifiers.
void ReadDishElement(pugi::xml_node ADish, TTovra7Order* AOrder);
// Adds one line per Component child of a Combo element, each followed by its
// modifiers; the Combo element itself gives no line.
void ReadComboElement(pugi::xml_node ACombo, TTovra7Order* AOrder);
// Adds one modifier line per direct Modi child of AElement, owned by AOwner
// (its DishGUID is AOwner's GUID); nothing when AOwner is null.
void ReadModifiers(pugi::xml_node AElement, const TTovra7Dish* AOwner, TTovra7Order* AOrder);

// A decimal number with the given decimal separator: optional blanks around
// it, an optional sign, digits with at most one separator, an optional
// exponent. False for anything else and for values out of range.
bool TryReadDecimal(std::string_view text, char decimalSeparator, double& value);

// The Weight of the first item under AItems whose GUIDString equals AGUID
// ignoring ASCII case (0 when absent, the leading number when malformed); -1
// when no item matches.
std::int32_t GetModifierWeight(pugi::xml_node AItems, const std::string& AGUID);

// GetModifierWeight for many GUIDs against one reference: the items are read
// once, when it is built; it keeps no reference to the document.
class TModifierWeightIndex {
 public:
  explicit TModifierWeightIndex(pugi::xml_node AItems);
  // Exactly GetModifierWeight(AItems, AGUID).
  std::int32_t Weight(const std::string& AGUID) const;

 private:
  // The GUIDs of the items, ASCII case ignored, and by each GUID's number the
  // weight of its first item. A reference has tens of thousands of items.
  TTextSet<AsciiCaseInsensitiveHash, AsciiCaseInsensitiveEqual> FGUIDs;
  std::vector<std::int32_t> FWeights;
};

// The lenient conversion of a category "Ident": leading blanks, "(" and "+"
// passed over and each "-" flipping the sign; the locale's decimal and
// thousands separators taken as swapped when the text shows they are; every
// character but digits and the decimal separator dropped; the rest read as a
// decimal number and cut toward zero (empty: 0). Raises Exception (type
// "EConvertError") when the rest holds more than one decimal separator or the
// value does not fit 32 bits.
std::int32_t LenientIdentToInt(std::string_view text, const platform::LocaleSettings& locale);
