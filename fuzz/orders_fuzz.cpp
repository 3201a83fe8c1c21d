// Order answers and the menu, modifier and category look-ups: the detail
// report's steps GetDishListFromOrderbyXML, FilterModiWeight,
// FillMenuIdentByObject and FillMenuByItemMenuIdent against answers from the
// input, the indexes they use checked against the plain walks they stand for,
// and the order texts read later (dates, GUID transformation).
//
// Input: NUL-separated texts: the order GUIDs (one per line), the answers to
// GetOrderList, GetOrderTypes (every call), GetModifierList, GetMenuItems and
// GetCategList, then the locale's decimal separator ("," or anything else for
// ".").

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/textUtil.h"
#include "fuzzSupport.h"
#include "platform/codePage.h"
#include "platform/locale.h"
#include "plugins/pluginMerkoDetailParsers.h"
#include "pos/dlTovra7Struct.h"
#include "xml/dlXMLAux.h"

namespace {

class TAnswers : public IOrderQueries {
 public:
  explicit TAnswers(const std::vector<std::string>& parts) : FParts(parts) {}
  std::string GetOrderList(const std::vector<std::string>*) override { return Part(1); }
  std::string GetOrderTypes(const std::string&) override { return Part(2); }
  std::string GetModifierList() override { return Part(3); }
  std::string GetMenuItems() override { return Part(4); }
  std::string GetCategList() override { return Part(5); }

 private:
  // The explorer hands out every answer decoded as UTF-8, bad bytes replaced.
  std::string Part(size_t i) const {
    return platform::SanitizeUtf8(i < FParts.size() ? FParts[i] : std::string());
  }
  const std::vector<std::string>& FParts;
};

// Runs one step; false when it ended the run through the final report,
// whose text must name the step (loading the orders also looks up each
// order's category, which reports under its own name).
template <typename Step>
bool RunStep(const char* name, Step step) {
  try {
    step();
    return true;
  } catch (const THaltForTesting& halt) {
    auto names = [&halt](const std::string& operation) {
      std::string prefix = "TTovraPluginMerkoDetail." + operation;
      return halt.error.compare(0, prefix.size(), prefix) == 0;
    };
    bool category =
        std::string(name) == "GetDishListFromOrderbyXML" && names("GetGUIDByOrderCategoryID");
    FUZZ_CHECK(names(name) || category,
               "final report \"" + Printable(halt.error) + "\" does not name " + name);
    FUZZ_CHECK(!Trim(ExceptionInfo().GetUserError()).empty(), "halt without a user error text");
    return false;
  }
}

void CheckOrderModel(const TOrderList& list) {
  for (const auto& order : list.Order()) {
    std::int32_t modifiers = 0;
    const TTovra7Dish* owner = nullptr;
    for (const auto& line : order->DishList()) {
      FUZZ_CHECK(line, "an emptied slot is left after packing");
      // A positive quantity too small for a 32-bit float is stored as 0.
      FUZZ_CHECK(line->Qnt() >= 0, "a line with a negative quantity");
      if (line->ObjType() == toModifier) {
        ++modifiers;
        FUZZ_CHECK(owner && line->DishGUID() == owner->GUID(),
                   "a modifier line does not follow the line it belongs to");
      } else {
        owner = line.get();
        FUZZ_CHECK(line->DishGUID().empty(), "a dish or component line has an owner GUID");
      }
    }
    FUZZ_CHECK(modifiers == order->ModifierCount(), "the modifier count is wrong");
  }
}

// The lines of both lists, side by side, must carry the same menu info.
void CheckSameMenuInfo(const TOrderList& indexed, const TOrderList& walked, const char* step) {
  FUZZ_CHECK(indexed.Count() == walked.Count(), "order counts differ");
  for (std::int32_t o = 0; o < indexed.Count(); ++o) {
    const TTovra7Order* a = indexed.GetOrder(o);
    const TTovra7Order* b = walked.GetOrder(o);
    FUZZ_CHECK(a->DishCount() == b->DishCount(), "line counts differ");
    for (std::int32_t d = 0; d < a->DishCount(); ++d) {
      const TMenuInfo& x = a->GetDish(d)->MenuInfo();
      const TMenuInfo& y = b->GetDish(d)->MenuInfo();
      FUZZ_CHECK(x.Ident == y.Ident && x.Name == y.Name && x.GUID == y.GUID,
                 std::string(step) + " with the index differs from the plain walk");
    }
  }
}

void CheckModifierIndex(const std::string& answer) {
  TXMLDocument doc;
  try {
    doc = TXMLAux::RaiseIfErrorResponseToXML(answer, "Modifiers");
  } catch (const Exception&) {
    return;
  }
  pugi::xml_node items = TXMLAux::CheckNodeDir(
      *doc, {"Tovra7QueryResult", "CommandResult", "Tovra7Reference", "Items"}, false, "");
  if (!items) return;
  const TModifierWeightIndex index(items);
  std::vector<std::string> guids = {""};
  for (pugi::xml_node item = items.first_child(); item; item = item.next_sibling()) {
    std::string guid = TXMLAux::GetXMLAttr(item, "GUIDString");
    guids.push_back(guid);
    guids.push_back(LowerAscii(guid));
  }
  for (const std::string& guid : guids) {
    FUZZ_CHECK(index.Weight(guid) == GetModifierWeight(items, guid),
               "the modifier weight index differs from the walk for \"" + Printable(guid) + "\"");
  }
}

void CheckOrderTexts(const TOrderList& list) {
  for (const auto& order : list.Order()) {
    try {
      platform::LocalTime t = order->RemindDateTime();
      std::string date = order->RemindTimeToMerkoTime();
      char buf[32];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
      FUZZ_CHECK(date == buf, "the two readings of the remind time disagree");
      FUZZ_CHECK(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour < 24 &&
                     t.minute < 60 && t.second < 60,
                 "remind time out of range");
    } catch (const Exception&) {
    }
    // Texts of other alphabets are judged by the low byte of each UTF-16
    // unit, so only ASCII texts must come back unchanged.
    auto ascii = [](const std::string& s) {
      for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
      }
      return true;
    };
    for (const auto& line : order->DishList()) {
      const std::string& key = order->CategoryGUID();
      if (!ascii(line->GUID()) || !ascii(key)) continue;
      std::string once = XorGUIDText(line->GUID(), key);
      if (once.empty()) continue;
      FUZZ_CHECK(XorGUIDText(once, key) == line->GUID(),
                 "the GUID transformation applied twice does not give the GUID back");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FuzzResetProcessState();
  const std::vector<std::string> parts = SplitAtNul(data, size);
  platform::LocaleSettings settings;
  if (parts.size() > 6 && !parts[6].empty() && parts[6][0] == ',') {
    settings.decimalSeparator = ',';
    settings.thousandSeparator = '.';
  }
  platform::SetLocaleForTesting(settings);
  const std::vector<std::string> guids = Lines(parts[0]);
  TAnswers answers(parts);
  TDetailOrderSteps steps(answers);

  // The orders are loaded twice: one copy runs the steps, which use indexes,
  // the other gets the plain walks the indexes stand for.
  auto load = [&] {
    return RunStep("GetDishListFromOrderbyXML", [&] { steps.GetDishListFromOrderbyXML(&guids); }) &&
           RunStep("FilterModiWeight", [&] { steps.FilterModiWeight(); });
  };
  if (!load()) return 0;
  CheckOrderModel(GlobalOrderList());
  TOrderList walked = std::move(GlobalOrderList());
  GlobalOrderList().Clear();
  FUZZ_CHECK(load(), "loading the same answers again failed");

  if (!RunStep("FillMenuIdentByObject", [&] { steps.FillMenuIdentByObject(); })) return 0;
  for (const TMenuItem& item : GlobalMenuItemList()) walked.WriteMenuID(item.GUID, item.Parent);
  CheckSameMenuInfo(GlobalOrderList(), walked, "FillMenuIdentByObject");

  if (!RunStep("FillMenuByItemMenuIdent", [&] { steps.FillMenuByItemMenuIdent(); })) return 0;
  // The step succeeded, so the answer is good and every Ident converts.
  TXMLDocument doc =
      TXMLAux::RaiseIfErrorResponseToXML(platform::SanitizeUtf8(parts[5]), "CategList");
  pugi::xml_node items =
      TXMLAux::CheckNodeDir(*doc, {"Tovra7QueryResult", "Tovra7Reference", "Items"}, true, "");
  for (pugi::xml_node item = items.first_child(); item; item = item.next_sibling()) {
    TMenuInfo info;
    info.Name = TXMLAux::GetXMLAttr(item, "Name");
    info.GUID = TXMLAux::GetXMLAttr(item, "GUIDString");
    info.Ident = LenientIdentToInt(TXMLAux::GetXMLAttr(item, "Ident"), settings);
    walked.WriteMenuInfo(info);
  }
  CheckSameMenuInfo(GlobalOrderList(), walked, "FillMenuByItemMenuIdent");

  CheckModifierIndex(platform::SanitizeUtf8(parts.size() > 3 ? parts[3] : ""));
  CheckOrderTexts(GlobalOrderList());
  return 0;
}
