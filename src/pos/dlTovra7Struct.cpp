#include "pos/dlTovra7Struct.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "platform/codePage.h"

namespace {

// 0 to 15 for "0"-"9" and "A"-"F" judged by the low 8 bits of the code; -1
// for every other character (lower-case letters included).
struct UpperHexTable {
  signed char value[256];
  constexpr UpperHexTable() : value() {
    for (int c = 0; c < 256; ++c) {
      value[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                 : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                        : static_cast<signed char>(-1);
    }
  }
};
constexpr UpperHexTable kUpperHex;

constexpr int UpperHexValue(unsigned code) { return kUpperHex.value[code & 0xFF]; }

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsAscii(std::string_view s) {
  // Eight bytes at a time: every dish line's GUID passes here.
  std::uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    any |= w;
  }
  for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
  return (any & 0x8080808080808080ULL) == 0;
}

std::u16string ToUtf16(std::string_view utf8) {
  std::string bytes = platform::Utf8ToUtf16LE(utf8);
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

std::string FromUtf16(const std::u16string& text) {
  std::string bytes(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return platform::Utf16LEToUtf8(bytes);
}

template <typename Char>
std::basic_string<Char> XorUnits(std::basic_string_view<Char> s, std::basic_string_view<Char> key) {
  // Sized once and written in place: every dish line of a large report
  // passes here.
  std::basic_string<Char> out(s.size(), Char());
  // Code units are read unsigned, so a byte above 0x7F is never widened to a negative value.
  using Unit = std::make_unsigned_t<Char>;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned sc = static_cast<Unit>(s[i]);
    int sv = UpperHexValue(sc);
    if (sv < 0) {
      out[i] = s[i];
      continue;
    }
    int kv = UpperHexValue(static_cast<Unit>(key[i]));
    if (kv < 0) kv = 0;
    out[i] = static_cast<Char>(kHexDigits[sv ^ kv]);
  }
  return out;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

std::string XorGUIDText(std::string_view S, std::string_view Key) {
  // GUID texts are ASCII; other texts are judged by their UTF-16 units.
  if (IsAscii(S) && IsAscii(Key)) {
    if (S.size() != Key.size()) return "";
    return XorUnits(S, Key);
  }
  std::u16string s = ToUtf16(S);
  std::u16string key = ToUtf16(Key);
  if (s.size() != key.size()) return "";
  return FromUtf16(XorUnits(std::u16string_view(s), std::u16string_view(key)));
}

const std::string& TTovra7Dish::MerkoGUID() const {
  static const std::string kNone;
  return FLater ? FLater->FMerkoGUID : kNone;
}

const TMenuInfo& TTovra7Dish::MenuInfo() const {
  static const TMenuInfo kNone;
  return FLater ? FLater->FMenuInfo : kNone;
}

TTovra7Dish::TLaterParts& TTovra7Dish::Later() {
  if (!FLater) FLater = std::make_unique<TLaterParts>();
  return *FLater;
}

void TTovra7Order::Add(std::unique_ptr<TTovra7Dish> ADish) {
  if (!ADish) return;
  if (ADish->ObjType() == toModifier) ++FModifierCount;
  FDishList.push_back(std::move(ADish));
}

void TTovra7Order::DishDelete(std::int32_t AID, bool ANeedPack) {
  if (AID < 0 || AID >= DishCount()) return;
  std::unique_ptr<TTovra7Dish>& slot = FDishList[static_cast<size_t>(AID)];
  if (slot && slot->ObjType() == toModifier) --FModifierCount;
  slot.reset();
  if (ANeedPack) Pack();
}

void TTovra7Order::Pack() {
  FDishList.erase(std::remove(FDishList.begin(), FDishList.end(), nullptr), FDishList.end());
}

void TTovra7Order::ClearDishList() {
  TDishLines().swap(FDishList);
  FModifierCount = 0;
}

TTovra7Dish* TTovra7Order::GetDish(std::int32_t Index) const {
  if (Index < 0 || Index >= DishCount()) return nullptr;
  return FDishList[static_cast<size_t>(Index)].get();
}

namespace {

// What WriteMenuID does to one matching line, shared by the walk over the
// lines and by the index, so both give the same lines on the console.
void SetMenuIdent(TTovra7Dish& dish, std::int32_t AParentID, TConsoleBatch& AConsole) {
  dish.MenuInfo().Ident = AParentID;
  // " > Order.Dish.GUID[%s].MenuIdent = %d, Name = %s", put together
  // directly: a large report has a line for each of tens of thousands of
  // dish lines.
  std::string line;
  line.reserve(64 + dish.GUID().size() + dish.Name().size());
  line.append(" > Order.Dish.GUID[").append(dish.GUID()).append("].MenuIdent = ");
  line.append(std::to_string(AParentID)).append(", Name = ").append(dish.Name());
  AConsole.Out(line);
}

// What WriteMenuInfo does to one line of the category's ident.
void SetMenuCategory(TTovra7Dish& dish, const TMenuInfo& AMenuInfo) {
  dish.MenuInfo().Name = AMenuInfo.Name;
  dish.MenuInfo().GUID = AMenuInfo.GUID;
}

}  // namespace

void TTovra7Order::WriteMenuID(const std::string& AGUIDItem, std::int32_t AParentID) {
  TConsoleBatch console;
  for (const auto& dish : FDishList) {
    if (dish && SameTextAscii(dish->GUID(), AGUIDItem)) SetMenuIdent(*dish, AParentID, console);
  }
}

std::int32_t TTovra7Order::WriteMenuInfo(const TMenuInfo& AMenuInfo) {
  std::int32_t changed = 0;
  for (const auto& dish : FDishList) {
    // Read through a const line: reading must not give it a menu category.
    if (!dish || std::as_const(*dish).MenuInfo().Ident != AMenuInfo.Ident) continue;
    SetMenuCategory(*dish, AMenuInfo);
    ++changed;
  }
  return changed;
}

namespace {

// For each digit value of a key (0 to 15), what every character becomes: a
// hexadecimal digit "0"-"9", "A"-"F" its value xor the key's, as a digit;
// any other character itself.
struct XorHexTable {
  char to[16][256];
  constexpr XorHexTable() : to() {
    for (int k = 0; k < 16; ++k) {
      for (int c = 0; c < 256; ++c) {
        const int value = UpperHexValue(static_cast<unsigned>(c));
        to[k][c] = static_cast<char>(value < 0 ? c : kHexDigits[value ^ k]);
      }
    }
  }
};
constexpr XorHexTable kXorHex;

// XorGUIDText with one key for many texts: the key's digit values are read
// once, and an ASCII text is transformed in a copy of itself, a character
// at a time through the table of its key digit.
class TGUIDXor {
 public:
  explicit TGUIDXor(std::string_view AKey) : FKey(AKey), FAscii(IsAscii(AKey)) {
    if (!FAscii) return;
    FValues.reserve(AKey.size());
    for (char c : AKey) {
      const int value = UpperHexValue(static_cast<unsigned char>(c));
      FValues.push_back(static_cast<unsigned char>(value < 0 ? 0 : value));
    }
  }

  std::string Apply(std::string_view AText) const {
    if (!FAscii || !IsAscii(AText)) return XorGUIDText(AText, FKey);
    if (AText.size() != FKey.size()) return "";
    std::string out(AText);
    // Through local pointers: a store to a char may alias anything, so the
    // string's own pointers would be read again for every character.
    char* text = out.data();
    const unsigned char* key = FValues.data();
    const size_t size = out.size();
    for (size_t i = 0; i < size; ++i)
      text[i] = kXorHex.to[key[i]][static_cast<unsigned char>(text[i])];
    return out;
  }

 private:
  std::string_view FKey;
  bool FAscii;
  std::vector<unsigned char> FValues;
};

}  // namespace

void TTovra7Order::XorGUID(const std::string& AMerkoGUID) {
  const TGUIDXor key(AMerkoGUID);
  for (const auto& dish : FDishList) {
    if (!dish) continue;
    dish->SetMerkoGUID(key.Apply(dish->GUID()));
    if (dish->ObjType() == toModifier) dish->SetDishGUID(key.Apply(dish->DishGUID()));
  }
}

platform::LocalTime TTovra7Order::RemindDateTime() const {
  // year-month-dayThour:minute:second; each field is the run of digits at the
  // current place, and reading stops at the first unexpected separator.
  static const char kSeparators[] = {'-', '-', 'T', ':', ':'};
  long long fields[6] = {0, 0, 0, 0, 0, 0};
  const std::string& text = FRemindTime;
  size_t i = 0;
  for (int f = 0; f < 6; ++f) {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Any value this large is invalid anyway; keep it from overflowing.
      fields[f] = std::min(fields[f] * 10 + (text[i] - '0'), 100000000LL);
      ++i;
    }
    if (f == 5) break;
    if (i < text.size() && text[i] == kSeparators[f]) {
      ++i;
    } else {
      break;
    }
  }
  long long year = fields[0], month = fields[1], day = fields[2];
  bool valid = year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
               day <= DaysInMonth(static_cast<int>(year), static_cast<int>(month)) &&
               fields[3] < 24 && fields[4] < 60 && fields[5] < 60;
  if (!valid) {
    throw Exception(Format("'%s' is not a valid date and time", {text}), "EConvertError");
  }
  platform::LocalTime t;
  t.year = static_cast<int>(year);
  t.month = static_cast<int>(month);
  t.day = static_cast<int>(day);
  t.hour = static_cast<int>(fields[3]);
  t.minute = static_cast<int>(fields[4]);
  t.second = static_cast<int>(fields[5]);
  t.millisecond = 0;
  return t;
}

std::string TTovra7Order::RemindTimeToMerkoTime() const {
  platform::LocalTime t = RemindDateTime();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

bool TTovra7Order::SearchInIngredientList(std::int32_t ARID) const {
  for (const auto& line : FIngredientList) {
    if (line && line->RID == ARID) return true;
  }
  return false;
}

void TOrderList::Add(std::unique_ptr<TTovra7Order> AOrder) {
  if (AOrder) FOrderList.push_back(std::move(AOrder));
}

TTovra7Order* TOrderList::GetOrder(std::int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return FOrderList[static_cast<size_t>(index)].get();
}

bool TOrderList::ModifierExists() const {
  return std::any_of(FOrderList.begin(), FOrderList.end(),
                     [](const auto& order) { return order->ModifierExists(); });
}

void TOrderList::WriteMenuID(const std::string& AGUIDItem, std::int32_t AParentID) {
  for (const auto& order : FOrderList) order->WriteMenuID(AGUIDItem, AParentID);
}

std::int32_t TOrderList::WriteMenuInfo(const TMenuInfo& AMenuInfo) {
  std::int32_t total = 0;
  for (const auto& order : FOrderList) total += order->WriteMenuInfo(AMenuInfo);
  return total;
}

void TOrderList::XorGUID(const std::string& AMerkoGUID) {
  for (const auto& order : FOrderList) order->XorGUID(AMerkoGUID);
}

TOrderList& GlobalOrderList() {
  static TOrderList list;
  return list;
}

TDishGUIDIndex::TDishGUIDIndex(const TOrderList& AList) {
  size_t count = 0;
  for (const auto& order : AList.Order()) count += order->DishList().size();
  FLines.reserve(count);
  size_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  FGroups.assign(slots, TGroup{kNoEntry, kNoEntry});
  const AsciiCaseInsensitiveHash hash;
  // Orders in list order, lines in list order: the order of the linear walk,
  // which each GUID's chain keeps.
  for (const auto& order : AList.Order()) {
    for (const auto& dish : order->DishList()) {
      if (!dish) continue;
      const std::string& guid = dish->GUID();
      const auto line = static_cast<std::uint32_t>(FLines.size());
      FLines.push_back(
          {guid.data(), static_cast<std::uint32_t>(guid.size()), kNoEntry, dish.get()});
      size_t slot = hash(guid) & (slots - 1);
      for (;; slot = (slot + 1) & (slots - 1)) {
        TGroup& group = FGroups[slot];
        if (group.first == kNoEntry) {
          group = {line, line};
          break;
        }
        if (SameTextAscii({FLines[group.first].guid, FLines[group.first].size}, guid)) {
          FLines[group.last].next = line;
          group.last = line;
          break;
        }
      }
    }
  }
}

void TDishGUIDIndex::WriteMenuID(const std::string& AGUIDItem, std::int32_t AParentID) const {
  const std::string_view guid(AGUIDItem);
  const size_t mask = FGroups.size() - 1;
  for (size_t slot = AsciiCaseInsensitiveHash()(guid) & mask; FGroups[slot].first != kNoEntry;
       slot = (slot + 1) & mask) {
    const std::uint32_t first = FGroups[slot].first;
    if (!SameTextAscii({FLines[first].guid, FLines[first].size}, guid)) continue;
    for (std::uint32_t i = first; i != kNoEntry; i = FLines[i].next) {
      SetMenuIdent(*FLines[i].dish, AParentID, FConsole);
    }
    return;
  }
}

TDishIdentIndex::TDishIdentIndex(const TOrderList& AList) {
  for (const auto& order : AList.Order()) {
    for (const auto& dish : order->DishList()) {
      if (dish) FLines[std::as_const(*dish).MenuInfo().Ident].push_back(dish.get());
    }
  }
}

std::int32_t TDishIdentIndex::WriteMenuInfo(const TMenuInfo& AMenuInfo) const {
  auto hit = FLines.find(AMenuInfo.Ident);
  if (hit == FLines.end()) return 0;
  for (TTovra7Dish* dish : hit->second) SetMenuCategory(*dish, AMenuInfo);
  return static_cast<std::int32_t>(hit->second.size());
}
