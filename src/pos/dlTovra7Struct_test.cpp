/*
 * Exercises the in-memory order structures: the modifier count kept through Add, DishDelete and
 * Pack, and positions that stay valid until Pack. It also covers bounded look-ups, order ids, the
 * hexadecimal XOR of GUID texts, the reading of RemindTime, the ingredient search and the menu
 * writes. Each XorGUIDText case is also run through TTovra7Order::XorGUID, which reads the key
 * once for all lines, so both paths must agree. The last two tests build the same order list twice
 * and require both indexes to change the same lines, and print the same console lines, as
 * TOrderList's linear walks.
 */
#include "pos/dlTovra7Struct.h"

#include <gtest/gtest.h>

#include <random>

#include "frame/pluginException.h"
#include "processState.h"
#include "testSupport.h"

namespace {

// A dish line of the given kind with only GUID and name set; quantity and menu category keep their
// defaults.
std::unique_ptr<TTovra7Dish> Line(TTovra7TypeObject kind, const std::string& guid = "",
                                  const std::string& name = "") {
  auto dish = std::make_unique<TTovra7Dish>();
  dish->SetObjType(kind);
  dish->SetGUID(guid);
  dish->SetName(name);
  return dish;
}

// The console lines written while f runs, without their time stamps.
template <typename F>
std::vector<std::string> ConsoleOf(F f) {
  // Only what reaches stdout before f returns is captured, so an index whose console lines are
  // batched must end inside f.
  testing::internal::CaptureStdout();
  f();
  return testing_support::ConsoleLines(testing::internal::GetCapturedStdout());
}

class OrderListTest : public testing_support::ProcessStateTest {};

TEST_F(OrderListTest, ModifierCountFollowsAddAndDishDelete) {
  struct Delete {
    std::int32_t position;
    bool pack;
  };
  struct Case {
    std::string name;
    std::vector<TTovra7TypeObject> kinds;
    std::vector<Delete> deletes;
    std::int32_t modifiers;
    std::int32_t entries;
  };
  // In "same slot twice counts once", the second DishDelete finds slot 0 already empty and does
  // not lower the count again, leaving 1. In "all modifiers removed backwards", positions 4, 3 and
  // 1 are deleted without Pack, so the count reaches 0 while all 5 entries remain.
  const std::vector<Case> cases = {
      {"no lines", {}, {}, 0, 0},
      {"one modifier", {toDish, toModifier}, {}, 1, 2},
      {"modifier deleted", {toDish, toModifier}, {{1, false}}, 0, 2},
      {"modifier deleted with pack", {toDish, toModifier}, {{1, true}}, 0, 1},
      {"dish deleted keeps the count", {toDish, toModifier}, {{0, true}}, 1, 1},
      {"combo is no modifier", {toCombo, toCombo}, {}, 0, 2},
      {"same slot twice counts once", {toModifier, toModifier}, {{0, false}, {0, false}}, 1, 2},
      {"positions outside do nothing", {toModifier}, {{-1, true}, {1, true}, {99, false}}, 1, 1},
      {"all modifiers removed backwards",
       {toDish, toModifier, toDish, toModifier, toModifier},
       {{4, false}, {3, false}, {1, false}},
       0,
       5},
  };
  for (const auto& c : cases) {
    // The process-wide list is cleared for each case, so its ModifierExists sees only this case's
    // order.
    GlobalOrderList().Clear();
    auto order = std::make_unique<TTovra7Order>(GlobalOrderList().GetNewID());
    TTovra7Order* o = order.get();
    GlobalOrderList().Add(std::move(order));
    for (auto kind : c.kinds) o->Add(Line(kind));
    for (const auto& d : c.deletes) o->DishDelete(d.position, d.pack);
    EXPECT_EQ(o->ModifierCount(), c.modifiers) << c.name;
    EXPECT_EQ(o->ModifierExists(), c.modifiers > 0) << c.name;
    EXPECT_EQ(GlobalOrderList().ModifierExists(), c.modifiers > 0) << c.name;
    EXPECT_EQ(o->DishCount(), c.entries) << c.name;
  }
}

TEST(TTovra7Order, AddIgnoresNull) {
  TTovra7Order order(1);
  order.Add(nullptr);
  EXPECT_EQ(order.DishCount(), 0);
}

TEST(TTovra7Order, DeleteWithoutPackKeepsPositionsUntilPack) {
  TTovra7Order order(1);
  order.Add(Line(toDish, "A"));
  order.Add(Line(toDish, "B"));
  order.Add(Line(toDish, "C"));

  // Slot 2 is emptied but kept, so position 1 still names B. After slot 0 is emptied too, Pack
  // drops both and B moves to position 0.
  order.DishDelete(2, false);
  ASSERT_EQ(order.DishCount(), 3);
  EXPECT_EQ(order.GetDish(2), nullptr);
  EXPECT_EQ(order.GetDish(1)->GUID(), "B");

  order.DishDelete(0, false);
  EXPECT_EQ(order.GetDish(1)->GUID(), "B");
  order.Pack();
  ASSERT_EQ(order.DishCount(), 1);
  EXPECT_EQ(order.GetDish(0)->GUID(), "B");
}

TEST(TTovra7Order, DeleteWithPackKeepsOrderOfTheOthers) {
  TTovra7Order order(1);
  for (const char* g : {"A", "B", "C", "D"}) order.Add(Line(toDish, g));
  // With pack, C and D each move up one place and position 3 falls outside the list.
  order.DishDelete(1, true);
  ASSERT_EQ(order.DishCount(), 3);
  EXPECT_EQ(order.Dish(0)->GUID(), "A");
  EXPECT_EQ(order.Dish(1)->GUID(), "C");
  EXPECT_EQ(order.Dish(2)->GUID(), "D");
  EXPECT_EQ(order.Dish(3), nullptr);
  EXPECT_EQ(order.Dish(-1), nullptr);
}

TEST_F(OrderListTest, NewIDsCountFromOneAndGetOrderChecksBounds) {
  TOrderList list;
  EXPECT_EQ(list.GetNewID(), 1);
  list.Add(std::make_unique<TTovra7Order>(list.GetNewID()));
  // The null order is ignored, so the next order still takes id 2, and GetNewID then gives 3.
  list.Add(nullptr);
  list.Add(std::make_unique<TTovra7Order>(list.GetNewID()));
  EXPECT_EQ(list.GetNewID(), 3);
  EXPECT_EQ(list.GetOrder(1)->ID(), 2);
  EXPECT_EQ(list.Item(0)->ID(), 1);
  EXPECT_EQ(list.GetOrder(2), nullptr);
  EXPECT_EQ(list.GetOrder(-1), nullptr);
  EXPECT_FALSE(list.ModifierExists());
}

TEST(XorGUIDText, DigitsXorAndOtherCharactersStay) {
  struct Case {
    std::string s, key, expected;
  };
  // In the first case, digit by digit: 1^3=2, 3^1=2, A(10)^F(15)=5 and F^A=5, while braces and
  // hyphen stay, giving {22-55}.
  const std::vector<Case> cases = {
      {"{13-AF}", "{31-FA}", "{22-55}"},
      // A key equal to the text clears every upper-case digit.
      {"{2B88AFD4-47A7-414A-AEB8-5CB5BE098DEC}", "{2B88AFD4-47A7-414A-AEB8-5CB5BE098DEC}",
       "{00000000-0000-0000-0000-000000000000}"},
      {"{2B88AFD4-47A7-414A-AEB8-5CB5BE098DEC}", "{741E68B9-0017-4C67-A6E6-9C272AAB5502}",
       "{5F96C76D-47B0-0D2D-085E-C09294A2D8EE}"},
      // Lower-case letters of the text pass unchanged; of the key count as 0.
      {"{ab-12}", "{FF-33}", "{ab-21}"},
      {"{AB-12}", "{ab-cd}", "{AB-12}"},
      // Key characters outside 0-9 and A-F count as 0, text characters stay.
      {"G-1", "1-Z", "G-1"},
      {"", "", ""},
      {"{12}", "{123}", ""},
      {"12", "", ""},
      // Lengths in characters; a character whose low 8 bits are "A" is a digit,
      // one whose low 8 bits are "/" is not.
      {"\xC5\x81"
       "1",
       "F1", "50"},
      {"\xD0\xAF"
       "1",
       "01",
       "\xD0\xAF"
       "0"},
      {"\xD0\xAF"
       "1",
       "001", ""},
      // A character beyond the first eight bytes still makes the lengths count
      // in characters.
      {"{2B88AFD4-47A7-414A-AEB8-5CB5BE098DEЯ}", "{741E68B9-0017-4C67-A6E6-9C272AAB5502}",
       "{5F96C76D-47B0-0D2D-085E-C09294A2D8EЯ}"},
  };
  // In the non-ASCII cases, each two-byte sequence is one UTF-16 unit. The first one's low 8 bits
  // read as A (10), and 10^F(15)=5 gives 50. The second's low bits are a slash, so it stays; with
  // one more key character the lengths 2 and 3 differ, giving the empty text.
  for (const auto& c : cases) {
    EXPECT_EQ(XorGUIDText(c.s, c.key), c.expected) << c.s << " ^ " << c.key;
    // An order's lines, which read the key once for all of them, get the same.
    TTovra7Order order(1);
    order.Add(Line(toDish, c.s));
    order.XorGUID(c.key);
    EXPECT_EQ(order.Dish(0)->MerkoGUID(), c.expected) << c.s << " ^ " << c.key;
  }
}

TEST(TTovra7Order, XorGUIDGivesInventoryGUIDsAndModifierOwners) {
  TTovra7Order order(1);
  order.Add(Line(toDish, "{1234}"));
  auto modi = Line(toModifier, "{AAAA}");
  modi->SetDishGUID("{1234}");
  order.Add(std::move(modi));
  auto combo = Line(toCombo, "{0F0F}");
  combo->SetDishGUID("{1111}");  // not a modifier: left alone
  order.Add(std::move(combo));
  order.Add(Line(toDish, "{12}"));

  // With key {1111}, {1234} gives 0,3,2,5, A(10)^1=11 gives B, and 0^1=1 with F^1=E gives {1E1E}.
  // {12} is shorter than the key and gets the empty text. The combo's DishGUID stays, since only
  // modifiers have it transformed.
  order.XorGUID("{1111}");
  EXPECT_EQ(order.Dish(0)->MerkoGUID(), "{0325}");
  EXPECT_EQ(order.Dish(0)->DishGUID(), "");
  EXPECT_EQ(order.Dish(1)->MerkoGUID(), "{BBBB}");
  EXPECT_EQ(order.Dish(1)->DishGUID(), "{0325}");
  EXPECT_EQ(order.Dish(2)->MerkoGUID(), "{1E1E}");
  EXPECT_EQ(order.Dish(2)->DishGUID(), "{1111}");
  EXPECT_EQ(order.Dish(3)->MerkoGUID(), "");
}

TEST(TTovra7Order, RemindTimeToMerkoTime) {
  struct Case {
    std::string text;
    std::string expected;  // empty: raises
  };
  // With a space after the day the expected T is missing, so reading stops and the time fields
  // stay 0. In 2023-05-17Tab the hour has no digits and reads as 0. The fraction and zone after
  // second 59 are never read. The 23-digit year is capped at 100000000, beyond 9999, and
  // 17.05.2023 stops at the dot with month 0.
  const std::vector<Case> cases = {
      {"2023-05-17T08:30:00", "2023-05-17"},
      {"2023-05-17 08:30:00", "2023-05-17"},  // time fields then read as 0
      {"2023-05-17", "2023-05-17"},
      {"2023-5-7T8:3:0", "2023-05-07"},
      {"2023-05-17T08:30:59.999+03:00", "2023-05-17"},
      {"2023-05-17Tab", "2023-05-17"},
      {"2024-02-29T23:59:59", "2024-02-29"},
      {"0001-01-01T00:00:00", "0001-01-01"},
      {"", ""},
      {"2023-13-01T00:00:00", ""},
      {"2023-00-10T00:00:00", ""},
      {"2023-05-00T00:00:00", ""},
      {"2023-02-29T00:00:00", ""},
      {"2023-05-17T24:00:00", ""},
      {"2023-05-17T08:60:00", ""},
      {"2023-05-17T08:30:60", ""},
      {"0000-01-01T00:00:00", ""},
      {"10000-01-01", ""},
      {"99999999999999999999999-01-01", ""},
      {"yesterday", ""},
      {"17.05.2023", ""},
  };
  for (const auto& c : cases) {
    TTovra7Order order(1);
    order.SetRemindTime(c.text);
    if (c.expected.empty()) {
      try {
        order.RemindTimeToMerkoTime();
        ADD_FAILURE() << "no error for '" << c.text << "'";
      } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "EConvertError") << c.text;
        // The message must quote the text that failed.
        EXPECT_NE(e.Message().find(c.text), std::string::npos) << e.Message();
      }
    } else {
      EXPECT_EQ(order.RemindTimeToMerkoTime(), c.expected) << c.text;
    }
  }
}

TEST(TTovra7Order, SearchInIngredientList) {
  TTovra7Order order(1);
  // An empty ingredient list finds no RID, not even 0.
  EXPECT_FALSE(order.SearchInIngredientList(0));
  // RID 5 appears twice; the search only reports presence, so the repeat does not matter.
  for (std::int32_t rid : {5, 7, 5}) {
    auto line = std::make_unique<TTovra7Ingredient>();
    line->RID = rid;
    order.IngredientList().push_back(std::move(line));
  }
  EXPECT_TRUE(order.SearchInIngredientList(7));
  EXPECT_TRUE(order.SearchInIngredientList(5));
  EXPECT_FALSE(order.SearchInIngredientList(6));
}

TEST_F(OrderListTest, WriteMenuIDMatchesEveryLineIgnoringCase) {
  TOrderList list;
  auto first = std::make_unique<TTovra7Order>(1);
  first->Add(Line(toDish, "{ABCD-EF}", "Soup"));
  first->Add(Line(toModifier, "{0000}", "Salt"));
  first->Add(Line(toDish, "{abcd-ef}", "Soup again"));
  auto second = std::make_unique<TTovra7Order>(2);
  second->Add(Line(toCombo, "{Abcd-Ef}", "Combo soup"));
  list.Add(std::move(first));
  list.Add(std::move(second));

  // The mixed-case key matches all three spellings across both orders, in list order, while the
  // modifier {0000} stays at ident 0.
  auto lines = ConsoleOf([&] { list.WriteMenuID("{abcd-EF}", 42); });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[LOGX]  > Order.Dish.GUID[{ABCD-EF}].MenuIdent = 42, Name = Soup",
                       "[LOGX]  > Order.Dish.GUID[{abcd-ef}].MenuIdent = 42, Name = Soup again",
                       "[LOGX]  > Order.Dish.GUID[{Abcd-Ef}].MenuIdent = 42, Name = Combo soup",
                   }));
  EXPECT_EQ(list.Item(0)->Dish(1)->MenuInfo().Ident, 0);
  EXPECT_EQ(list.Item(1)->Dish(0)->MenuInfo().Ident, 42);

  // Two empty GUIDs are equal.
  list.Item(0)->Dish(1)->SetGUID("");
  // Only Salt now has an empty GUID, so exactly one line matches the empty key and takes 7.
  auto empty = ConsoleOf([&] { list.WriteMenuID("", 7); });
  EXPECT_EQ(empty.size(), 1u);
  EXPECT_EQ(list.Item(0)->Dish(1)->MenuInfo().Ident, 7);
}

TEST_F(OrderListTest, WriteMenuInfoNamesTheLinesOfTheIdent) {
  TOrderList list;
  auto order = std::make_unique<TTovra7Order>(1);
  order->Add(Line(toDish, "A"));
  order->Add(Line(toDish, "B"));
  order->Add(Line(toDish, "C"));
  order->Dish(0)->MenuInfo().Ident = 5;
  order->Dish(2)->MenuInfo().Ident = 5;
  list.Add(std::move(order));

  // No line has ident 6, so nothing is named and 0 is returned.
  EXPECT_EQ(list.WriteMenuInfo({"Nothing", "{N}", 6}), 0);
  EXPECT_EQ(list.Item(0)->Dish(0)->MenuInfo().Name, "");
  EXPECT_EQ(list.WriteMenuInfo({"Soups", "{S}", 5}), 2);
  const TMenuInfo& info = list.Item(0)->Dish(2)->MenuInfo();
  EXPECT_EQ(info.Name, "Soups");
  EXPECT_EQ(info.GUID, "{S}");
  EXPECT_EQ(info.Ident, 5);
  // A line no menu item reached keeps ident 0 and takes a category with ident 0.
  EXPECT_EQ(list.WriteMenuInfo({"Root", "{R}", 0}), 1);
  EXPECT_EQ(list.Item(0)->Dish(1)->MenuInfo().Name, "Root");
}

// The indexes must give what the linear walks give: the same lines changed,
// the same winner among repeated GUIDs, the same console lines in order.
TEST_F(OrderListTest, IndexesGiveTheSameResultAsTheWalks) {
  std::mt19937 random(12345);
  const std::vector<std::string> guids = {"{AA}", "{aa}", "{Aa}", "{BB}",
                                          "{bb}", "{CC}", "",     "{DD}"};
  // The generator is taken by value, so two lists built from the same seed get identical lines,
  // kinds, deletions and emptied slots.
  auto build = [&](TOrderList& list, std::mt19937 r) {
    for (int o = 0; o < 6; ++o) {
      auto order = std::make_unique<TTovra7Order>(list.GetNewID());
      int n = static_cast<int>(r() % 6);
      for (int i = 0; i < n; ++i) {
        order->Add(Line(static_cast<TTovra7TypeObject>(r() % 3), guids[r() % guids.size()],
                        "line" + std::to_string(i)));
      }
      // With more than one line, one random position is deleted and either packed or left as an
      // emptied slot, so both the walk and the index must pass over null entries.
      if (n > 1) order->DishDelete(static_cast<std::int32_t>(r() % n), r() % 2 == 0);
      list.Add(std::move(order));
    }
  };
  struct Item {
    std::string guid;
    std::int32_t parent;
  };
  std::vector<Item> items;
  items.reserve(20);
  for (int i = 0; i < 20; ++i) {
    items.push_back({guids[random() % guids.size()], static_cast<std::int32_t>(random() % 4)});
  }

  TOrderList walked, indexed;
  build(walked, std::mt19937(7));
  build(indexed, std::mt19937(7));
  auto walkedLines = ConsoleOf([&] {
    for (const auto& item : items) walked.WriteMenuID(item.guid, item.parent);
  });
  auto indexedLines = ConsoleOf([&] {
    // The index is built after every deletion and ends inside the captured call, so its last
    // batched console lines are captured too.
    TDishGUIDIndex index(indexed);
    for (const auto& item : items) index.WriteMenuID(item.guid, item.parent);
  });
  EXPECT_EQ(walkedLines, indexedLines);
  EXPECT_FALSE(walkedLines.empty());

  // Built only after WriteMenuID has written the idents, since it does not follow later changes.
  // Parents run from 0 to 3, so ident 4 finds nothing on either side, and the repeated 1 checks a
  // second write of the same category.
  TDishIdentIndex identIndex(indexed);
  for (std::int32_t ident : {0, 1, 2, 3, 4, 1}) {
    TMenuInfo info{"group" + std::to_string(ident), "{G" + std::to_string(ident) + "}", ident};
    EXPECT_EQ(walked.WriteMenuInfo(info), identIndex.WriteMenuInfo(info)) << ident;
  }
  for (std::int32_t o = 0; o < walked.Count(); ++o) {
    ASSERT_EQ(walked.Item(o)->DishCount(), indexed.Item(o)->DishCount());
    for (std::int32_t d = 0; d < walked.Item(o)->DishCount(); ++d) {
      const TTovra7Dish* a = walked.Item(o)->Dish(d);
      const TTovra7Dish* b = indexed.Item(o)->Dish(d);
      // Emptied slots must sit at the same positions in both lists.
      ASSERT_EQ(a == nullptr, b == nullptr);
      if (!a) continue;
      EXPECT_EQ(a->MenuInfo().Ident, b->MenuInfo().Ident);
      EXPECT_EQ(a->MenuInfo().Name, b->MenuInfo().Name);
      EXPECT_EQ(a->MenuInfo().GUID, b->MenuInfo().GUID);
    }
  }
}

// Look-ups that only nearly match: a prefix of a GUID, a GUID with more after
// it, letters of another case, bytes above ASCII (never case-folded), a zero
// byte, texts that differ only after their first eight bytes and the empty
// text. The index must find exactly the lines the walk finds.
TEST_F(OrderListTest, GUIDIndexMatchesOnlyWholeTextsIgnoringASCIICase) {
  // The length is given so the zero byte stays in the text instead of ending it.
  const std::string zero("{A\0B}", 5);
  // {12345678-AB} and {12345678-ac} differ only after their first eight bytes, and {1234567 is
  // shorter than eight.
  const std::vector<std::string> lineGUIDs = {"{AB}",          "{ab}x",         "{A",      "",
                                              "{Ж}",           "{z}",           "{AB}",    zero,
                                              "{12345678-AB}", "{12345678-ac}", "{1234567"};
  const std::vector<std::string> keys = {"{A",
                                         "{AB",
                                         "{ab}",
                                         "{aB}X",
                                         "{Ж}",
                                         "{ж}",
                                         "{Z}",
                                         "",
                                         "{ZZ}",
                                         "{AB}x!",
                                         "{",
                                         zero,
                                         std::string("{A\0", 3),
                                         "{a}",
                                         "{12345678-aB}",
                                         "{12345678-AC}",
                                         "{12345678-A",
                                         "{12345678",
                                         "{1234567",
                                         "{12345678-AD}"};
  // Two orders with the same GUIDs make each GUID's chain run from one order into the next; the
  // names, 0 to 10 and 100 to 110, show on the console which line was changed.
  auto build = [&](TOrderList& list) {
    for (int o = 0; o < 2; ++o) {
      auto order = std::make_unique<TTovra7Order>(list.GetNewID());
      for (size_t i = 0; i < lineGUIDs.size(); ++i) {
        order->Add(Line(toDish, lineGUIDs[i], std::to_string(o * 100 + static_cast<int>(i))));
      }
      list.Add(std::move(order));
    }
  };
  TOrderList walked, indexed;
  build(walked);
  build(indexed);
  for (size_t k = 0; k < keys.size(); ++k) {
    // Each key writes a different ident, so a line reached by the wrong key shows in the console
    // lines.
    const auto ident = static_cast<std::int32_t>(k + 1);
    auto walkedLines = ConsoleOf([&] { walked.WriteMenuID(keys[k], ident); });
    // The index's last lines go out when it ends.
    auto indexedLines = ConsoleOf([&] { TDishGUIDIndex(indexed).WriteMenuID(keys[k], ident); });
    EXPECT_EQ(walkedLines, indexedLines) << "key '" << keys[k] << "'";
  }
}

}  // namespace
