/*
 * Record types and lists for what the inventory server sends, with clearing, lookup and text
 * rendering, plus the conversion of a locale short date into a day count for cost rows. Each
 * lookup scans its list in order and returns the first match; when nothing matches it returns a
 * record whose Clear has set RID to -1 and emptied its texts, so callers test RID or GUID rather
 * than catching an error.
 */
#include "inventory/dlMerko5WebAPIClasses.h"

#include <cstdlib>

#include "frame/pluginException.h"
#include "frame/textUtil.h"
#include "platform/locale.h"

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // March-based years put the leap day at the end of the year: January and February count as
  // months of the year before, so 1980-01-01 is computed as 1979 and gives 3652 (ten years of 365
  // days plus 1972 and 1976).
  y -= m <= 2;
  // Rounds toward minus infinity for negative years, so each 400-year era of 146097 days starts on
  // a whole multiple.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: month 1 maps to 10, giving (153*10+2)/5 = 306 for 1 January.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : days[m - 1];
}

// Reads up to maxDigits digits at text[pos]; false when there is none.
bool ReadNumber(const std::string& text, size_t& pos, size_t maxDigits, int& value) {
  size_t start = pos;
  value = 0;
  // The digit limit lets formats with no separator, such as %d%m, split "0103" into 1 and 3.
  while (pos < text.size() && pos - start < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  return pos > start;
}

// Reads a date written in the strftime-style short date format (day %d or
// %e, month %m, year %Y or %y, other characters literally).
bool ParseShortDate(const std::string& text, const std::string& format, int& y, int& m, int& d) {
  // -1 marks a field the format never filled, which the range check below then rejects.
  y = m = d = -1;
  size_t pos = 0;
  for (size_t f = 0; f < format.size(); ++f) {
    if (format[f] != '%') {
      if (pos >= text.size() || text[pos] != format[f]) return false;
      ++pos;
      continue;
    }
    if (++f >= format.size()) return false;
    switch (format[f]) {
      case 'd':
      case 'e':
        // %e pads a single-digit day with a space, so one leading space is skipped.
        if (pos < text.size() && text[pos] == ' ') ++pos;
        if (!ReadNumber(text, pos, 2, d)) return false;
        break;
      case 'm':
        if (!ReadNumber(text, pos, 2, m)) return false;
        break;
      case 'Y':
        if (!ReadNumber(text, pos, 4, y)) return false;
        break;
      case 'y':
        if (!ReadNumber(text, pos, 2, y)) return false;
        // Two-digit years pivot at 50: "49" becomes 2049 and "50" becomes 1950.
        y += y < 50 ? 2000 : 1900;
        break;
      default:
        return false;
    }
  }
  // Trailing text after the format ends makes the whole date invalid.
  if (pos != text.size()) return false;
  // Rejects impossible days such as 29 February 1900 or 31 April.
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

}  // namespace

void TMerko5Group_struct::Clear() {
  RID = -1;
  Name.clear();
  GUID.clear();
  RID_Parent = -1;
  GUID_Parent.clear();
  Name_Parent.clear();
}

std::string TMerko5Group_struct::ToString() const {
  return Format("RID: %d, Name: %s, GUID: %s, RID_Parent: %d, GUID_Parent: %s",
                {RID, Name, GUID, RID_Parent, GUID_Parent});
}

TMerko5Group_struct TMerko5GroupList::GetItemByGUID(const std::string& AGUID) const {
  for (const auto& item : Item) {
    if (SameTextAscii(item.GUID, AGUID)) return item;
  }
  TMerko5Group_struct empty;
  empty.Clear();
  return empty;
}

TMerko5Group_struct TMerko5GroupList::GetItemByRID(std::int32_t ARID) const {
  for (const auto& item : Item) {
    if (item.RID == ARID) return item;
  }
  TMerko5Group_struct empty;
  empty.Clear();
  return empty;
}

TMerko5Group_struct TMerko5GroupList::GetRootObject() const {
  for (const auto& item : Item) {
    // The root is the first group whose parent RID is 0.
    if (item.RID_Parent == 0) return item;
  }
  TMerko5Group_struct empty;
  empty.Clear();
  return empty;
}

bool TMerko5IngredientList::AddArray(const TMerko5IngredientItemList& pArr) {
  // An empty array leaves the list unchanged and reports false.
  if (pArr.empty()) return false;
  Item.insert(Item.end(), pArr.begin(), pArr.end());
  return true;
}

void TMerko5Correspondent_struct::Clear() {
  GUID.clear();
  Name.clear();
}

bool TMerko5CorrespondentList::Exists(std::int32_t AID) const {
  return !Item.empty() && AID >= LowNum() && AID <= Count();
}

TMerko5Correspondent_struct TMerko5CorrespondentList::GetItem(std::int32_t AID) const {
  if (Exists(AID)) return Item[AID];
  TMerko5Correspondent_struct empty;
  empty.Clear();
  return empty;
}

void TMerko5Units_struct::Clear() {
  GUID.clear();
  Name.clear();
}

bool TMerko5UnitList::Exists(std::int32_t AID) const {
  return !Item.empty() && AID >= LowNum() && AID <= Count();
}

TMerko5Units_struct TMerko5UnitList::GetItem(std::int32_t AID) const {
  if (Exists(AID)) return Item[AID];
  TMerko5Units_struct empty;
  empty.Clear();
  return empty;
}

void TMerko5Good_struct::Clear() {
  RID = -1;
  GUID.clear();
}

TMerko5Good_struct TMerko5GoodList::GetElementByRID(std::int32_t ARID) const {
  for (const auto& item : Item) {
    if (item.RID == ARID) return item;
  }
  TMerko5Good_struct empty;
  empty.Clear();
  return empty;
}

void TMerko5MUnits_struct::Clear() {
  RID = -1;
  GUID.clear();
  Coeff = 1.0f;
  Group.RID = -1;
  Group.Name.clear();
  Name.clear();
  GroupValue = -1;
  SelfValue = -1;
}

TMerko5MUnits_struct TMerko5MUnitsList::GetItem(std::int32_t ARID) const {
  for (const auto& item : Item) {
    if (item.RID == ARID) return item;
  }
  TMerko5MUnits_struct empty;
  empty.Clear();
  return empty;
}

TMerko5MUnits_struct TMerko5MUnitsList::SearchBase(std::int32_t ARIDGroup) const {
  for (const auto& item : Item) {
    // The base unit of a group is the one whose GroupValue is 1.
    if (item.Group.RID == ARIDGroup && item.GroupValue == 1) return item;
  }
  TMerko5MUnits_struct empty;
  empty.Clear();
  return empty;
}

std::string TMerko5Depart_struct::ToString() const {
  return Format("Name = %s, GUID = %s, RID = %d", {Name, GUID, RID});
}

TMerko5Depart_struct TMerko5DepartList::GetItemByName(const std::string& AName) const {
  for (const auto& item : Item) {
    if (SameTextAscii(item.Name, AName)) return item;
  }
  TMerko5Depart_struct empty;
  // Only RID marks the miss here; the other fields keep their defaults.
  empty.RID = -1;
  return empty;
}

std::string TMerko5DepartList::ToString() const {
  std::string text;
  for (const auto& item : Item) text += item.ToString() + "\r\n";
  return text;
}

void TMerko5GoodCost_struct::SetDate(const std::string& ADate) {
  // The expected layout follows the user's locale, so a text valid on one machine may fail on
  // another.
  std::string format = platform::Locale().Settings().shortDateFormat;
  int y, m, d;
  if (!ParseShortDate(Trim(ADate), format, y, m, d)) {
    // The message quotes the text as given, before trimming.
    throw Exception(Format("'%s' is not a valid date", {ADate}), "EConversionError");
  }
  // Counts days from 1980-01-01 and keeps the magnitude, so 02.01.1980 gives 1.
  std::int64_t days = DaysFromCivil(y, m, d) - DaysFromCivil(1980, 1, 1);
  DateVal = static_cast<std::int32_t>(days < 0 ? -days : days);
}
