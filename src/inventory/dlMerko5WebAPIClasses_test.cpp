/*
 * Checks the web API list classes against hand-built items: Count and LowNum on empty and filled
 * lists, first-match searches, the cleared records returned on a miss, the ToString formats,
 * AddArray, and SetDate. SetDate is tested under a fixed short date format that is installed
 * through platform::SetLocaleForTesting before each call. That testing locale is removed again at
 * the end.
 */
#include "inventory/dlMerko5WebAPIClasses.h"

#include <gtest/gtest.h>

#include "frame/pluginException.h"
#include "platform/locale.h"

namespace {

// Only RID, GUID, RID_Parent and a name built as "G" plus the RID are set. The parent GUID and
// parent name stay empty.
TMerko5Group_struct Group(std::int32_t rid, std::string guid, std::int32_t parent) {
  TMerko5Group_struct g;
  g.RID = rid;
  g.GUID = std::move(guid);
  g.Name = "G";
  g.Name += std::to_string(rid);
  g.RID_Parent = parent;
  return g;
}

TEST(TMerko5GroupList, CountsAndSearches) {
  TMerko5GroupList list;
  EXPECT_EQ(list.Count(), -1);
  EXPECT_EQ(list.LowNum(), 0);
  TMerko5Group_struct none = list.GetRootObject();
  EXPECT_EQ(none.RID, -1);
  EXPECT_EQ(none.RID_Parent, -1);

  // Two GUIDs differ only in ASCII case and two groups have RID_Parent 0, so each search can only
  // pass if it returns the first match in the array.
  list.Item = {Group(5, "{aa-bb}", 1), Group(1, "{cc}", 0), Group(6, "{AA-BB}", 0)};
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetRootObject().RID, 1);           // the first root wins
  EXPECT_EQ(list.GetItemByGUID("{AA-bb}").RID, 5);  // ASCII case ignored, first match
  EXPECT_EQ(list.GetItemByRID(6).GUID, "{AA-BB}");
  EXPECT_EQ(list.GetItemByRID(7).RID, -1);
  EXPECT_EQ(list.GetItemByGUID("{dd}").GUID, "");

  list.Item = {Group(2, "x", 3)};
  EXPECT_EQ(list.GetRootObject().RID_Parent, -1);  // no root
}

TEST(TMerko5Group_struct, ToStringLeavesOutTheParentName) {
  TMerko5Group_struct g = Group(3, "{G}", 1);
  g.Name = "Напитки";
  g.GUID_Parent = "{P}";
  g.Name_Parent = "Корень";
  EXPECT_EQ(g.ToString(), "RID: 3, Name: Напитки, GUID: {G}, RID_Parent: 1, GUID_Parent: {P}");
}

// Three default items are already present, so the appended records must land at indices 3 and 4
// and the existing ones must stay.
TEST(TMerko5IngredientList, AddArray) {
  TMerko5IngredientList list;
  list.Item.resize(3);
  // An empty array leaves the list alone and returns false, so Count stays 3 - 1 = 2.
  EXPECT_FALSE(list.AddArray({}));
  EXPECT_EQ(list.Count(), 2);
  TMerko5IngredientItemList more(2);
  more[0].RID = 10;
  more[1].RID = 11;
  EXPECT_TRUE(list.AddArray(more));
  ASSERT_EQ(list.Item.size(), 5u);
  EXPECT_EQ(list.Item[3].RID, 10);
  EXPECT_EQ(list.Item[4].RID, 11);
}

TEST(TMerko5UnitList, IndexAccess) {
  TMerko5UnitList units;
  EXPECT_FALSE(units.Exists(0));
  units.Item = {{"g0", "n0"}, {"g1", "n1"}};
  // Indices 0 and 1 exist. Index 2 (one past the end) and -1 must both give a cleared record with
  // empty texts, so Name is empty exactly when the index is missing.
  struct Case {
    std::int32_t id;
    bool exists;
    std::string guid;
  };
  for (const Case& c :
       {Case{0, true, "g0"}, Case{1, true, "g1"}, Case{2, false, ""}, Case{-1, false, ""}}) {
    EXPECT_EQ(units.Exists(c.id), c.exists) << c.id;
    EXPECT_EQ(units.GetItem(c.id).GUID, c.guid) << c.id;
    EXPECT_EQ(units.GetItem(c.id).Name.empty(), !c.exists) << c.id;
  }
  TMerko5CorrespondentList corrs;
  corrs.Item = {{"c0", "Поставщик"}};
  EXPECT_EQ(corrs.GetItem(0).Name, "Поставщик");
  EXPECT_EQ(corrs.GetItem(1).GUID, "");
}

TEST(TMerko5MUnitsList, GetItemAndSearchBase) {
  TMerko5MUnitsList units;
  // The list is empty, so this is the cleared record, and the checks pin every value Clear sets.
  TMerko5MUnits_struct cleared = units.GetItem(1);
  EXPECT_EQ(cleared.RID, -1);
  EXPECT_EQ(cleared.Coeff, 1.0f);
  EXPECT_EQ(cleared.Group.RID, -1);
  EXPECT_EQ(cleared.GroupValue, -1);
  EXPECT_EQ(cleared.SelfValue, -1);

  auto unit = [](std::int32_t rid, std::int32_t group, std::int32_t groupValue) {
    TMerko5MUnits_struct u;
    u.RID = rid;
    u.Group.RID = group;
    u.GroupValue = groupValue;
    return u;
  };
  // Indices 0..2 hold RIDs 7, 3 and 9. Group 1 has a unit with GroupValue 0 ahead of its base
  // unit.
  units.Item = {unit(7, 1, 0), unit(3, 1, 1), unit(9, 2, 1)};
  EXPECT_EQ(units.GetItem(3).RID, 3);  // by RID, not by index
  // Index 2 exists, but no unit has RID 2, so the search must miss.
  EXPECT_EQ(units.GetItem(2).RID, -1);
  EXPECT_EQ(units.SearchBase(1).RID, 3);  // skips the unit with GroupValue 0
  EXPECT_EQ(units.SearchBase(5).RID, -1);
}

TEST(TMerko5GoodList, GetElementByRIDKeepsNameOfClearedRecord) {
  TMerko5GoodList goods;
  goods.Item.resize(1);
  goods.Item[0].RID = 4;
  goods.Item[0].GUID = "{G}";
  EXPECT_EQ(goods.GetElementByRID(4).GUID, "{G}");
  // RID 5 is absent, so the record comes back with RID -1 and an empty GUID.
  TMerko5Good_struct none = goods.GetElementByRID(5);
  EXPECT_EQ(none.RID, -1);
  EXPECT_EQ(none.GUID, "");
}

TEST(TMerko5DepartList, NameSearchIgnoresOnlyASCIICase) {
  TMerko5DepartList departs;
  // An empty list gives an empty text, with no CR LF.
  EXPECT_EQ(departs.ToString(), "");
  departs.Item = {{1, "{A}", "Kitchen"}, {2, "{B}", "Бар"}};
  EXPECT_EQ(departs.GetItemByName("KITCHEN").RID, 1);
  EXPECT_EQ(departs.GetItemByName("Бар").RID, 2);
  TMerko5Depart_struct none = departs.GetItemByName("бар");  // Cyrillic case differs
  EXPECT_EQ(none.RID, -1);
  EXPECT_EQ(none.Name, "");
  EXPECT_EQ(departs.ToString(),
            "Name = Kitchen, GUID = {A}, RID = 1\r\nName = Бар, GUID = {B}, RID = 2\r\n");
}

// A locale whose Settings returns the given settings unchanged, so SetDate sees only the short
// date format chosen by each case.
class FixedLocale : public platform::ILocale {
 public:
  explicit FixedLocale(platform::LocaleSettings s) : s_(std::move(s)) {}
  platform::LocaleSettings Settings() const override { return s_; }

 private:
  platform::LocaleSettings s_;
};

TEST(TMerko5GoodCost_struct, SetDateCountsDaysFrom1980) {
  struct Case {
    std::string format, date;
    std::int32_t days;
  };
  // 2024-03-01 is 44 years after 1980 with 11 leap days (16071 days), plus 31 + 29 days into 2024,
  // which gives 16131. "1/2/80" shows one-digit fields and a two-digit year read as 1980.
  const Case cases[] = {
      {"%d.%m.%Y", "02.01.1980", 1},     {"%d.%m.%Y", "31.12.1979", 1},    // an absolute value
      {"%d.%m.%Y", "01.01.1980", 0},     {"%d.%m.%Y", "01.01.1981", 366},  // 1980 is a leap year
      {"%Y-%m-%d", "2024-03-01", 16131}, {"%m/%d/%y", "1/2/80", 1},
  };
  for (const auto& c : cases) {
    platform::LocaleSettings s;
    s.shortDateFormat = c.format;
    platform::SetLocaleForTesting(std::make_unique<FixedLocale>(s));
    TMerko5GoodCost_struct cost;
    cost.SetDate(c.date);
    EXPECT_EQ(cost.DateVal, c.days) << c.date;
  }
  // Empty text, a day the month lacks, another layout, a missing year and trailing text must each
  // raise EConversionError.
  for (const char* bad : {"", "31.02.2020", "2020-01-02", "1.1", "01.01.1980x"}) {
    platform::LocaleSettings s;
    s.shortDateFormat = "%d.%m.%Y";
    platform::SetLocaleForTesting(std::make_unique<FixedLocale>(s));
    TMerko5GoodCost_struct cost;
    try {
      cost.SetDate(bad);
      ADD_FAILURE() << "no error for " << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassName(), "EConversionError");
    }
  }
  // Removes the testing locale installed above.
  platform::SetLocaleForTesting(nullptr);
}

}  // namespace
