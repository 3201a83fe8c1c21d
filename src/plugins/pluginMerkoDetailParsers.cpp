#include "plugins/pluginMerkoDetailParsers.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "platform/clock.h"
#include "xml/dlXMLAux.h"

namespace {

constexpr const char* kPluginClass = "TTovraPluginMerkoDetail";

const std::vector<std::string> kOrderRootPath = {"Tovra7QueryResult"};
const std::vector<std::string> kCommandItemsPath = {"Tovra7QueryResult", "CommandResult",
                                                    "Tovra7Reference", "Items"};
const std::vector<std::string> kReferenceItemsPath = {"Tovra7QueryResult", "Tovra7Reference",
                                                      "Items"};

std::string NowAsXMLDateTime() {
  platform::LocalTime now = platform::Clock().Now();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  return buf;
}

bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= 32; }

// A menu item's attributes, read in one pass over them instead of one search
// by name each: the same values as TXMLAux::GetXMLAttr for the texts and
// TXMLAux::GetXMLAttrInt without raising for the numbers (the first
// attribute of a name counts; a missing one is empty or 0).
void ReadMenuItem(pugi::xml_node item, TMenuItem& entry) {
  const char* name = nullptr;
  const char* guid = nullptr;
  const char* ident = nullptr;
  const char* parent = nullptr;
  const char* scheme = nullptr;
  auto take = [](const char*& slot, pugi::xml_attribute attr) {
    if (!slot) slot = attr.value();
  };
  for (pugi::xml_attribute attr = item.first_attribute(); attr; attr = attr.next_attribute()) {
    const std::string_view key = attr.name();
    if (key == "Name") {
      take(name, attr);
    } else if (key == "GUIDString") {
      take(guid, attr);
    } else if (key == "Ident") {
      take(ident, attr);
    } else if (key == "Parent") {
      take(parent, attr);
    } else if (key == "ModiScheme") {
      take(scheme, attr);
    }
  }
  auto number = [](const char* text) {
    std::int32_t value = 0;
    if (text) StrToInt32Val(text, value);
    return value;
  };
  entry.Name = name ? name : "";
  entry.GUID = guid ? guid : "";
  entry.Ident = number(ident);
  entry.Parent = number(parent);
  entry.ModiIdent = number(scheme);
}

}  // namespace

TMenuItemList& GlobalMenuItemList() {
  static TMenuItemList list;
  return list;
}

std::string TExplorerOrderQueries::GetOrderList(const std::vector<std::string>* orderList) {
  return FHTTP.GetOrderList(FURL, orderList);
}
std::string TExplorerOrderQueries::GetOrderTypes(const std::string& pOrderIdent) {
  return FHTTP.GetOrderTypes(FURL, pOrderIdent);
}
std::string TExplorerOrderQueries::GetModifierList() { return FHTTP.GetModifierList(FURL); }
std::string TExplorerOrderQueries::GetMenuItems() { return FHTTP.GetMenuItems(FURL); }
std::string TExplorerOrderQueries::GetCategList() { return FHTTP.GetCategList(FURL); }
void TExplorerOrderQueries::StartMenuItems() { FHTTP.StartMenuItems(FURL); }
void TExplorerOrderQueries::StartCategList() { FHTTP.StartCategList(FURL); }

bool NodeNameIs(pugi::xml_node node, std::string_view name) {
  if (!node) return false;
  return SameTextAscii(node.name(), name);
}

bool TryReadDecimal(std::string_view text, char decimalSeparator, double& value) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlankChar(text[b])) ++b;
  while (e > b && IsBlankChar(text[e - 1])) --e;
  std::string_view s = text.substr(b, e - b);
  // Rewritten with "." so that the reading does not depend on the C locale.
  std::string normal;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') normal += '-';
    ++i;
  }
  auto isDigit = [&s](size_t at) { return at < s.size() && s[at] >= '0' && s[at] <= '9'; };
  size_t digits = 0;
  for (; isDigit(i); ++i, ++digits) normal += s[i];
  if (i < s.size() && s[i] == decimalSeparator) {
    normal += '.';
    for (++i; isDigit(i); ++i, ++digits) normal += s[i];
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    normal += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) normal += s[i++];
    if (!isDigit(i)) return false;
    for (; isDigit(i); ++i) normal += s[i];
  }
  if (i != s.size()) return false;
  double v = 0;
  auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), v);
  if (ec != std::errc() || end != normal.data() + normal.size() || !std::isfinite(v)) {
    return false;
  }
  value = v;
  return true;
}

std::unique_ptr<TTovra7Dish> ReadDishNode(pugi::xml_node ANode, TTovra7TypeObject AKind,
                                          const std::string& AOwnerGUID) {
  const char separator = platform::Locale().Settings().decimalSeparator;
  const bool byCount = AKind == toModifier || AKind == toCombo;
  const std::string_view amountName = byCount ? "count" : "quantity";
  // The attributes are read in one pass over them instead of one search by
  // name each (the first attribute of a name counts; a missing one is
  // empty): a large day has tens of thousands of lines.
  const char* amount = nullptr;
  const char* guid = nullptr;
  const char* code = nullptr;
  const char* name = nullptr;
  for (pugi::xml_attribute attr = ANode.first_attribute(); attr; attr = attr.next_attribute()) {
    const std::string_view key = attr.name();
    if (key == amountName) {
      if (!amount) amount = attr.value();
    } else if (key == "guid") {
      if (!guid) guid = attr.value();
    } else if (key == "code") {
      if (!code) code = attr.value();
    } else if (key == "name") {
      if (!name) name = attr.value();
    }
  }
  // Servers write the point whatever the user's locale; the locale's own
  // separator is read as well.
  const std::string_view text = amount ? amount : "";
  double value = 0;
  if (!TryReadDecimal(text, separator, value) &&
      (separator == '.' || !TryReadDecimal(text, '.', value))) {
    value = 0;
  }
  double q = byCount ? 1000.0 * value : value;
  // A quantity beyond the range of the stored 32-bit float counts as
  // unreadable, like any other text that gives no usable number.
  if (!(q > 0) || q > FLT_MAX) return nullptr;
  auto dish = std::make_unique<TTovra7Dish>();
  dish->SetGUID(guid ? guid : "");
  dish->SetCode(code ? code : "");
  dish->SetName(name ? name : "");
  dish->SetDishGUID(AOwnerGUID);
  dish->SetObjType(AKind);
  dish->SetQnt(static_cast<float>(q));
  return dish;
}

void ReadModifiers(pugi::xml_node AElement, const TTovra7Dish* AOwner, TTovra7Order* AOrder) {
  if (!AOwner || !AOrder) return;
  for (pugi::xml_node m = AElement.first_child(); m; m = m.next_sibling()) {
    if (NodeNameIs(m, "Modi")) AOrder->Add(ReadDishNode(m, toModifier, AOwner->GUID()));
  }
}

void ReadDishElement(pugi::xml_node ADish, TTovra7Order* AOrder) {
  if (!ADish || !AOrder) return;
  std::unique_ptr<TTovra7Dish> line = ReadDishNode(ADish, toDish, "");
  if (!line) return;
  const TTovra7Dish* owner = line.get();
  AOrder->Add(std::move(line));
  ReadModifiers(ADish, owner, AOrder);
}

void ReadComboElement(pugi::xml_node ACombo, TTovra7Order* AOrder) {
  if (!ACombo || !AOrder) return;
  for (pugi::xml_node k = ACombo.first_child(); k; k = k.next_sibling()) {
    if (!NodeNameIs(k, "Component")) continue;
    std::unique_ptr<TTovra7Dish> line = ReadDishNode(k, toCombo, "");
    if (!line) continue;
    const TTovra7Dish* owner = line.get();
    AOrder->Add(std::move(line));
    ReadModifiers(k, owner, AOrder);
  }
}

void TDetailOrderSteps::GetDishListFromOrderbyXML(const std::vector<std::string>* AOrderList) {
  const std::string step = Format("%s.GetDishListFromOrderbyXML (GetOrderList)", {kPluginClass});
  TPluginFunc::RunStep(step, [&] {
    std::string joined;
    if (AOrderList) {
      for (const std::string& guid : *AOrderList) joined += guid + "\r\n";
    }
    if (!AOrderList || Trim(joined).empty()) {
      ExceptionInfo().SetUserError("Список заказов пуст. Добавьте 1 или несколько заказов");
      throw Exception("Order list is empty.");
    }
    std::string answer = FQueries.GetOrderList(AOrderList);
    // The text explains a failure of this answer; once an order has been
    // read it no longer holds, and a later failure must not show it.
    const std::string userErrorBefore = ExceptionInfo().GetUserError();
    ExceptionInfo().SetUserError(
        "При запросе заказов вернулся пустой список. Заказ не найден в системе.");
    bool orderRead = false;
    TXMLDocument doc = TXMLAux::RaiseIfErrorResponseToXML(answer, "");
    pugi::xml_node root = TXMLAux::CheckNodeDir(*doc, kOrderRootPath, true, answer);
    // The text is quoted only by the checks above; the document holds the rest.
    std::string().swap(answer);
    pugi::xml_node next;
    for (pugi::xml_node result = root.first_child(); result; result = next) {
      next = result.next_sibling();
      pugi::xml_node o = TXMLAux::CheckNodeDir(result, {"Order"}, false, "");
      if (!o) {
        root.remove_child(result);
        continue;
      }
      if (!orderRead) {
        orderRead = true;
        ExceptionInfo().FUserError = userErrorBefore;
      }
      const std::string categoryID =
          TXMLAux::GetXMLAttr(TXMLAux::ChildByName(o, "OrderCategory"), "id");
      auto order = std::make_unique<TTovra7Order>(GlobalOrderList().GetNewID());
      order->SetGUID(TXMLAux::GetXMLAttr(o, "guid"));
      order->SetName(TXMLAux::GetXMLAttr(o, "orderName"));
      order->SetCategoryGUID(GetGUIDByOrderCategoryID(categoryID));
      TTovra7Order* current = order.get();
      GlobalOrderList().Add(std::move(order));
      for (pugi::xml_node session = o.first_child(); session; session = session.next_sibling()) {
        if (!NodeNameIs(session, "Session")) continue;
        std::string time = TXMLAux::GetXMLAttr(session, "remindTime");
        if (Trim(time).empty()) time = TXMLAux::GetXMLAttr(session, "printTime");
        if (Trim(time).empty()) time = NowAsXMLDateTime();
        current->SetRemindTime(time);
        for (pugi::xml_node d = session.first_child(); d; d = d.next_sibling()) {
          if (NodeNameIs(d, "Dish")) {
            ReadDishElement(d, current);
          } else if (NodeNameIs(d, "Combo")) {
            ReadComboElement(d, current);
          }
        }
      }
      // Each answer element is read once: its nodes go back to the document
      // at once, so the dish lines built from the answer take the memory the
      // answer held instead of coming on top of it.
      root.remove_child(result);
    }
  });
}

std::string TDetailOrderSteps::GetGUIDByOrderCategoryID(const std::string& id) {
  // Orders of a day share a few categories; the server's answer for one id
  // does not change during the run.
  auto known = FCategoryGUIDs.find(id);
  if (known != FCategoryGUIDs.end()) return known->second;
  std::string result;
  const std::string step =
      Format("%s.GetGUIDByOrderCategoryID (GetOrderTypes(OrderID = %s))", {kPluginClass, id});
  const char* userError =
      "При определении GUID категории по идентификатору заказа произошла ошибка";
  TPluginFunc::RunStep(step, userError, [&] {
    const std::string answer = FQueries.GetOrderTypes(id);
    TXMLDocument doc = TXMLAux::RaiseIfErrorResponseToXML(answer, "");
    pugi::xml_node items = TXMLAux::CheckNodeDir(*doc, kReferenceItemsPath, true, answer);
    for (pugi::xml_node item = items.first_child(); item; item = item.next_sibling()) {
      if (TXMLAux::GetXMLAttr(item, "Ident") == id) {
        result = TXMLAux::GetXMLAttr(item, "GUIDString");
        break;
      }
    }
  });
  FCategoryGUIDs.emplace(id, result);
  return result;
}

std::int32_t GetModifierWeight(pugi::xml_node AItems, const std::string& AGUID) {
  for (pugi::xml_node item = AItems.first_child(); item; item = item.next_sibling()) {
    if (SameTextAscii(TXMLAux::GetXMLAttr(item, "GUIDString"), AGUID)) {
      return TXMLAux::GetXMLAttrInt(item, "Weight", false);
    }
  }
  return -1;
}

TModifierWeightIndex::TModifierWeightIndex(pugi::xml_node AItems) {
  size_t count = 0;
  for (pugi::xml_node item = AItems.first_child(); item; item = item.next_sibling()) ++count;
  FGUIDs.Reserve(count);
  FWeights.reserve(count);
  // The first item of a GUID wins, as in the walk of GetModifierWeight.
  for (pugi::xml_node item = AItems.first_child(); item; item = item.next_sibling()) {
    pugi::xml_attribute attr = item.attribute("GUIDString");
    bool added = false;
    FGUIDs.Add(attr ? attr.value() : "", &added);
    if (added) FWeights.push_back(TXMLAux::GetXMLAttrInt(item, "Weight", false));
  }
}

std::int32_t TModifierWeightIndex::Weight(const std::string& AGUID) const {
  const std::uint32_t id = FGUIDs.Find(AGUID);
  return id == FGUIDs.kNone ? -1 : FWeights[id];
}

void TDetailOrderSteps::FilterModiWeight() {
  if (!GlobalOrderList().ModifierExists()) return;
  const std::string step = Format("%s.FilterModiWeight", {kPluginClass});
  TPluginFunc::RunStep(step, "Не удалось получить список модификаторов от сервера.", [&] {
    std::string answer = FQueries.GetModifierList();
    // The server builds the large menu answer while this one is read.
    FQueries.StartMenuItems();
    TXMLDocument doc = TXMLAux::RaiseIfErrorResponseToXML(answer, "Modifiers");
    pugi::xml_node items = TXMLAux::CheckNodeDir(*doc, kCommandItemsPath, true, answer);
    // The text is quoted only by the checks above; the document holds the rest.
    std::string().swap(answer);
    const TModifierWeightIndex weights(items);
    for (const auto& order : GlobalOrderList().Order()) {
      if (!order->ModifierExists()) continue;
      for (std::int32_t pos = order->DishCount() - 1; pos >= 0; --pos) {
        const TTovra7Dish* line = order->GetDish(pos);
        if (line && line->ObjType() == toModifier && weights.Weight(line->GUID()) < 1) {
          order->DishDelete(pos, false);
        }
      }
      order->Pack();
    }
  });
}

void TDetailOrderSteps::FillMenuIdentByObject() {
  TMenuItemList& menu = GlobalMenuItemList();
  menu.clear();
  // A transport failure of this request reaches the caller unchanged.
  std::string answer = FQueries.GetMenuItems();
  // The server builds the category answer while the menu is read.
  FQueries.StartCategList();
  const std::string step = Format("%s.FillMenuIdentByObject (GetMenuItems)", {kPluginClass});
  const char* userError =
      "При вызове функции \"Определение категории меню по GUID блюда\" произошла ошибка.";
  TPluginFunc::RunStep(step, userError, [&] {
    TXMLDocument doc = TXMLAux::RaiseIfErrorResponseToXML(answer, "");
    pugi::xml_node items = TXMLAux::CheckNodeDir(*doc, kCommandItemsPath, true, answer);
    // The text is quoted only by the checks above; the document holds the rest.
    std::string().swap(answer);
    size_t count = 0;
    for (pugi::xml_node item = items.first_child(); item; item = item.next_sibling()) ++count;
    menu.resize(count);
    const TDishGUIDIndex lines(GlobalOrderList());
    size_t i = 0;
    pugi::xml_node next;
    for (pugi::xml_node item = items.first_child(); item; item = next, ++i) {
      next = item.next_sibling();
      TMenuItem& entry = menu[i];
      ReadMenuItem(item, entry);
      lines.WriteMenuID(entry.GUID, entry.Parent);
      // The item is read: its nodes make room for the texts of the next items.
      items.remove_child(item);
    }
  });
}

void TDetailOrderSteps::FillMenuByItemMenuIdent() {
  const std::string step = Format("%s.FillMenuByItemMenuIdent (GetCategList)", {kPluginClass});
  const char* userError =
      "При вызове функции \"Заполнение информации о группе меню по идентификатору\" произошла "
      "ошибка.";
  TPluginFunc::RunStep(step, userError, [&] {
    std::string answer = FQueries.GetCategList();
    TXMLDocument doc = TXMLAux::RaiseIfErrorResponseToXML(answer, "CategList");
    pugi::xml_node items = TXMLAux::CheckNodeDir(*doc, kReferenceItemsPath, true, answer);
    // The text is quoted only by the checks above; the document holds the rest.
    std::string().swap(answer);
    const platform::LocaleSettings locale = platform::Locale().Settings();
    const TDishIdentIndex lines(GlobalOrderList());
    for (pugi::xml_node item = items.first_child(); item; item = item.next_sibling()) {
      TMenuInfo info;
      info.Name = TXMLAux::GetXMLAttr(item, "Name");
      info.GUID = TXMLAux::GetXMLAttr(item, "GUIDString");
      info.Ident = LenientIdentToInt(TXMLAux::GetXMLAttr(item, "Ident"), locale);
      const std::int32_t n = lines.WriteMenuInfo(info);
      TPluginFunc::ConsoleOut(Format("%s.FillMenuByItemMenuIdent.GroupMenu = %s (exists %d)",
                                     {kPluginClass, info.Name, n}));
    }
  });
}

std::int32_t LenientIdentToInt(std::string_view text, const platform::LocaleSettings& locale) {
  const char dec = locale.decimalSeparator;
  const char thou = locale.thousandSeparator;
  size_t first = 0;
  bool negative = false;
  while (first < text.size()) {
    char c = text[first];
    if (c == '-') {
      negative = !negative;
    } else if (c != ' ' && c != '(' && c != '+') {
      break;
    }
    ++first;
  }

  std::string s(text);
  const size_t decPos = s.find(dec);
  const size_t thouPos = s.find(thou);
  const auto decCount = std::count(s.begin(), s.end(), dec);
  const bool swapped = (first < s.size() && s[first] == thou) ||
                       (decPos != std::string::npos && decPos > first &&
                        (decCount > 1 || (thouPos != std::string::npos && decPos < thouPos)));
  if (swapped) {
    for (char& c : s) {
      if (c == dec) {
        c = thou;
      } else if (c == thou) {
        c = dec;
      }
    }
  }

  std::string rest;
  for (char c : s) {
    if ((c >= '0' && c <= '9') || c == dec) rest += c;
  }
  if (rest.empty()) return 0;
  if (rest.front() == dec) rest.insert(rest.begin(), '0');
  if (rest.back() == dec) rest += '0';
  if (std::count(rest.begin(), rest.end(), dec) > 1) {
    throw Exception(Format("Could not convert \"%s\" to an integer", {text}), "EConvertError");
  }
  // Cutting toward zero keeps the digits before the separator.
  std::int64_t value = 0;
  for (char c : rest) {
    if (c == dec) break;
    value = value * 10 + (c - '0');
    if (value > 2147483648LL) break;
  }
  if (negative) value = -value;
  if (value > 2147483647LL || value < -2147483648LL) {
    throw Exception(Format("Ident \"%s\" is out of the integer range", {text}), "EConvertError");
  }
  return static_cast<std::int32_t>(value);
}
