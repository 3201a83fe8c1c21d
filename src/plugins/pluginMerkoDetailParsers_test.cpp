/*
 * Exercises the detail report's order and menu steps against answers held in memory. FakeQueries
 * stands in for the point-of-sale commands and records every request in order, while a fixed clock
 * and locale make remind times and decimal reading repeatable. Each step runs through RunStep,
 * which captures standard output and turns the THaltForTesting of a halt into an Outcome holding
 * the halt message, the user error text and the console lines. GlobalOrderList, GlobalMenuItemList
 * and ExceptionInfo are shared process state, so table tests clear them between cases. The tests
 * follow the run order: load orders, filter modifiers, fill menu idents, then name the menu
 * categories; the free readers and converters are checked on their own.
 */
#include "plugins/pluginMerkoDetailParsers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/smplLogs.h"
#include "platform/clock.h"
#include "processState.h"
#include "testSupport.h"
#include "xml/dlXMLAux.h"

namespace {

// Answers the steps' commands from memory and records the requests in order.
class FakeQueries : public IOrderQueries {
 public:
  // Each command appends its request text here before any configured failure is thrown, so a
  // failed command still counts as sent in the expected request lists.
  std::vector<std::string> requests;
  // Returned by GetOrderList whatever GUIDs are passed; the list only shapes the recorded request
  // text.
  std::string orderAnswer;
  // Looked up by the exact ident text; an ident with no entry falls back to
  // defaultOrderTypeAnswer.
  std::map<std::string, std::string> orderTypeAnswers;  // by ident
  // A successful reference with an empty Items element, so an unlisted category id resolves to an
  // empty GUID instead of failing.
  std::string defaultOrderTypeAnswer =
      R"(<Tovra7QueryResult Status="Ok"><Tovra7Reference><Items/></Tovra7Reference></Tovra7QueryResult>)";
  // The fixed answers of the three reference commands, returned unchanged on every call.
  std::string modifierAnswer;
  std::string menuAnswer;
  std::string categAnswer;
  // A command named here fails as the transport would, with this message.
  std::map<std::string, std::string> failures;

  // Joins the GUIDs with commas, e.g. {O1} and {O2} give GetOrderList({O1},{O2}); a null list
  // records GetOrderList().
  std::string GetOrderList(const std::vector<std::string>* orderList) override {
    std::string request = "GetOrderList(";
    if (orderList) {
      // The comma goes only before the second and later entries, so one GUID gives no separator.
      for (size_t i = 0; i < orderList->size(); ++i) request += (i ? "," : "") + (*orderList)[i];
    }
    return Answer("GetOrderList", request + ")", orderAnswer);
  }
  // The ident is recorded as given, so an order without OrderCategory shows up as GetOrderTypes().
  std::string GetOrderTypes(const std::string& ident) override {
    auto hit = orderTypeAnswers.find(ident);
    return Answer("GetOrderTypes", "GetOrderTypes(" + ident + ")",
                  hit == orderTypeAnswers.end() ? defaultOrderTypeAnswer : hit->second);
  }
  std::string GetModifierList() override {
    return Answer("GetModifierList", "GetModifierList", modifierAnswer);
  }
  std::string GetMenuItems() override { return Answer("GetMenuItems", "GetMenuItems", menuAnswer); }
  std::string GetCategList() override {
    return Answer("GetCategList", "GetCategList", categAnswer);
  }

 private:
  // Shared by every command: records the request, then throws Exception with the configured
  // message when the command is named in failures, otherwise returns the fixed answer.
  std::string Answer(const std::string& command, const std::string& request,
                     const std::string& answer) {
    requests.push_back(request);
    auto failure = failures.find(command);
    // Throwing only after the push_back is what lets the failure tables list the failed request
    // among the requests.
    if (failure != failures.end()) throw Exception(failure->second);
    return answer;
  }
};

// Fixes the current time, so a Session with neither remind nor print time gets a known remind
// time; Seed is fixed at 1.
class FixedClock : public platform::IClock {
 public:
  platform::LocalTime Now() const override { return {2024, 3, 9, 7, 5, 4, 0}; }
  std::uint64_t Seed() const override { return 1; }
};

// Supplies chosen decimal and thousands separators; the other fields of LocaleSettings keep their
// default values.
class FixedLocale : public platform::ILocale {
 public:
  FixedLocale(char decimal, char thousands) {
    settings_.decimalSeparator = decimal;
    settings_.thousandSeparator = thousands;
  }
  platform::LocaleSettings Settings() const override { return settings_; }

 private:
  platform::LocaleSettings settings_;
};

// What a step left behind: whether it halted, the halt message, the user
// error text, and the console lines without time stamps.
struct Outcome {
  // Set only when the step raised THaltForTesting; message then holds that halt's error text.
  bool halted = false;
  std::string message;
  // Read from ExceptionInfo after the step, whether or not it halted, so it shows what the step
  // added or took back.
  std::string userError;
  std::vector<std::string> console;
};

template <typename F>
Outcome RunStep(F step) {
  Outcome out;
  testing::internal::CaptureStdout();
  try {
    step();
  } catch (const THaltForTesting& halt) {
    out.halted = true;
    out.message = halt.error;
  } catch (...) {
    // Ends the capture before rethrowing, so stdout is restored even when the step fails with
    // something other than a halt.
    testing::internal::GetCapturedStdout();
    throw;
  }
  out.console = testing_support::ConsoleLines(testing::internal::GetCapturedStdout());
  // Taken after the capture ends, so it reflects the user error as the step left it.
  out.userError = ExceptionInfo().GetUserError();
  return out;
}

// The console lines without the [LOGX] lines of the final report.
std::vector<std::string> ProgressLines(const std::vector<std::string>& console) {
  std::vector<std::string> out;
  for (const auto& line : console) {
    // rfind(prefix, 0) == 0 tests for a prefix: lines beginning with either report marker are
    // dropped, every other line is kept in order.
    if (line.rfind("[LOGX] LOG ERROR: ", 0) != 0 && line.rfind("[ERRX]", 0) != 0) {
      out.push_back(line);
    }
  }
  return out;
}

// Wraps a body in the success envelope with Status Ok and an XML declaration, the shape every step
// accepts.
std::string Ok(const std::string& body) {
  return R"(<?xml version="1.0" encoding="utf-8"?><Tovra7QueryResult Status="Ok">)" + body +
         "</Tovra7QueryResult>";
}

// The shape the order-type and category answers must have: Items directly under Tovra7Reference.
std::string Reference(const std::string& items) {
  return Ok("<Tovra7Reference><Items>" + items + "</Items></Tovra7Reference>");
}

// The shape the modifier and menu-item answers must have, with the reference inside a
// CommandResult; the failure tables show each kind refusing the other's shape.
std::string CommandReference(const std::string& items) {
  return Ok("<CommandResult><Tovra7Reference><Items>" + items +
            "</Items></Tovra7Reference></CommandResult>");
}

// A fresh run with a fixed clock and locale.
class DetailStepsTest : public testing_support::ProcessStateTest {
 protected:
  // The base setup runs first, then the clock and the locale are replaced, with '.' as decimal and
  // ',' as thousands separator.
  void SetUp() override {
    ProcessStateTest::SetUp();
    platform::SetClockForTesting(std::make_unique<FixedClock>());
    platform::SetLocaleForTesting(std::make_unique<FixedLocale>('.', ','));
  }

  // Loads the orders of an order answer; the run must not halt.
  void LoadOrders(const std::string& answer) {
    queries.orderAnswer = answer;
    // orderGUIDs is the fixture's two-entry list, so every load through this helper records
    // GetOrderList({O1},{O2}) first.
    Outcome out = RunStep([&] { steps.GetDishListFromOrderbyXML(&orderGUIDs); });
    // ASSERT_FALSE leaves only this helper; the calling test goes on with the failure recorded.
    ASSERT_FALSE(out.halted) << out.message;
  }

  // Throws rather than returning null, so a missing index fails the test with a message instead of
  // dereferencing null.
  TTovra7Order& Order(std::int32_t index) {
    TTovra7Order* order = GlobalOrderList().Item(index);
    if (!order) throw std::runtime_error("no order " + std::to_string(index));
    return *order;
  }

  // "kind guid qnt owner" of every line of an order, emptied slots as "-".
  std::vector<std::string> Lines(std::int32_t index) {
    std::vector<std::string> out;
    // Slots of DishList may be null, which is why they print as "-"; expected lists without "-"
    // show that removed lines leave no slot.
    for (const auto& dish : Order(index).DishList()) {
      if (!dish) {
        out.emplace_back("-");
        continue;
      }
      // The expectations read ObjType 0 as a dish, 1 as a modifier and 2 as a combo line.
      static const char* kinds[] = {"dish", "modi", "combo"};
      char qnt[32];
      // %g prints the float without trailing zeros, e.g. 1000 as 1000 and 0.5 as 0.5.
      std::snprintf(qnt, sizeof qnt, "%g", static_cast<double>(dish->Qnt()));
      // An owned line ends with "<" and its owner's GUID, e.g. modi {M1} 2000 <{D1}.
      out.push_back(std::string(kinds[dish->ObjType()]) + " " + dish->GUID() + " " + qnt +
                    (dish->DishGUID().empty() ? "" : " <" + dish->DishGUID()));
    }
    return out;
  }

  FakeQueries queries;
  // Holds queries by reference, so queries is declared first and is constructed before steps.
  TDetailOrderSteps steps{queries};
  std::vector<std::string> orderGUIDs = {"{O1}", "{O2}"};
};

// One order exercising every kind of line, names in any letter case and the
// elements that must be passed over.
const char* kOrderAnswer = R"(<?xml version="1.0" encoding="utf-8"?>
<Tovra7QueryResult Status="Ok">
  <CommandResult><order guid="{LOWER}"/></CommandResult>
  <CommandResult>
    <Order guid="{ORDER-1}" orderName="Table 5">
      <OrderCategory id="7"/>
      <OrderCategory id="8"/>
      <Session remindTime="2023-05-17T08:30:00">
        <Dish quantity="1000" guid="{D1}" code="11" name="Soup">
          <Modi count="2" guid="{M1}" code="21" name="Salt"/>
          <Modi count="0" guid="{M0}" name="None"/>
          <Extra><Modi count="1" guid="{DEEP}"/></Extra>
        </Dish>
        <Dish quantity="0" guid="{D0}" name="Nothing">
          <Modi count="1" guid="{M-OF-D0}"/>
        </Dish>
        <COMBO guid="{C}" quantity="1000">
          <Modi count="1" guid="{COMBO-MODI}"/>
          <Component count="1" guid="{K1}" name="Fries">
            <modi count="1" guid="{KM1}"/>
          </Component>
          <component count="2" guid="{K2}" name="Cola"/>
          <Component count="0" guid="{K0}"><Modi count="1" guid="{KM0}"/></Component>
        </COMBO>
        <dIsH quantity="500" guid="{D2}" name="Half"/>
        <Drink quantity="1000" guid="{UNKNOWN}"/>
      </Session>
    </Order>
  </CommandResult>
</Tovra7QueryResult>)";

TEST_F(DetailStepsTest, OrderAnswerBecomesOrdersAndLines) {
  // The first item is passed over because " 7" does not equal "7" exactly, {CAT-7} is taken as the
  // first exact match, and {LATER} is never reached.
  queries.orderTypeAnswers["7"] = Reference(
      R"(<Item Ident=" 7" GUIDString="{NOT-EXACT}"/><Item Ident="7" GUIDString="{CAT-7}"/><Item Ident="7" GUIDString="{LATER}"/>)");
  LoadOrders(kOrderAnswer);

  // Only id 7 is asked for although the order holds two OrderCategory elements; the lowercase
  // order element in the first CommandResult gives no order and no request.
  EXPECT_EQ(queries.requests,
            (std::vector<std::string>{"GetOrderList({O1},{O2})", "GetOrderTypes(7)"}));
  ASSERT_EQ(GlobalOrderList().Count(), 1);
  TTovra7Order& order = Order(0);
  EXPECT_EQ(order.ID(), 1);
  EXPECT_EQ(order.GUID(), "{ORDER-1}");
  EXPECT_EQ(order.Name(), "Table 5");
  EXPECT_EQ(order.CategoryGUID(), "{CAT-7}");
  EXPECT_EQ(order.RemindTime(), "2023-05-17T08:30:00");
  // No line comes from {M0} (count 0), {D0} or its modifier (quantity 0), {DEEP} (not a direct
  // child), the combo's own Modi, {K0} or its modifier, or the Drink; count 2 becomes 2000 and
  // quantity 500 stays 500.
  EXPECT_EQ(Lines(0), (std::vector<std::string>{
                          "dish {D1} 1000",
                          "modi {M1} 2000 <{D1}",
                          "combo {K1} 1000",
                          "modi {KM1} 1000 <{K1}",
                          "combo {K2} 2000",
                          "dish {D2} 500",
                      }));
  // The two modifier lines are {M1} and {KM1}; dishes and combo components do not count.
  EXPECT_EQ(order.ModifierCount(), 2);
  EXPECT_EQ(order.Dish(0)->Code(), "11");
  EXPECT_EQ(order.Dish(0)->Name(), "Soup");
  EXPECT_EQ(order.Dish(1)->Name(), "Salt");
  // The order reader leaves MerkoGUID empty.
  EXPECT_EQ(order.Dish(0)->MerkoGUID(), "");
  // An order was read: the user text of a missing order no longer stands.
  EXPECT_EQ(ExceptionInfo().GetUserError(), "");
}

TEST_F(DetailStepsTest, OrdersGetIdsAndCategoryRequestsInAnswerOrder) {
  // The empty CommandResult between the two orders yields no order, so {B} gets id 2; {B} has no
  // OrderCategory, which still sends a request with an empty id.
  LoadOrders(Ok(R"(<CommandResult><Order guid="{A}"><OrderCategory id="3"/></Order></CommandResult>
                  <CommandResult/>
                  <CommandResult><Order guid="{B}"/></CommandResult>)"));
  EXPECT_EQ(queries.requests, (std::vector<std::string>{"GetOrderList({O1},{O2})",
                                                        "GetOrderTypes(3)", "GetOrderTypes()"}));
  ASSERT_EQ(GlobalOrderList().Count(), 2);
  EXPECT_EQ(Order(1).ID(), 2);
  EXPECT_EQ(Order(1).GUID(), "{B}");
  // No Session: no remind time and no lines.
  EXPECT_EQ(Order(1).RemindTime(), "");
  EXPECT_TRUE(Order(1).DishList().empty());
  // The empty id is answered by the default empty reference, so the GUID is empty without a halt.
  EXPECT_EQ(Order(1).CategoryGUID(), "");
}

TEST_F(DetailStepsTest, RemindTimeComesFromTheLastSession) {
  // Precedence per case: a non-blank remindTime, else a non-empty printTime, else the fixed
  // clock's time; of several Session elements in any letter case the last wins, and Sessions is
  // not a session.
  struct Case {
    std::string sessions;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"(<Session remindTime="2023-01-02T03:04:05" printTime="2020-01-01T00:00:00"/>)",
       "2023-01-02T03:04:05"},
      {R"(<Session remindTime="  " printTime="2020-01-01T00:00:00"/>)", "2020-01-01T00:00:00"},
      {R"(<Session/>)", "2024-03-09T07:05:04"},
      {R"(<Session printTime=""/>)", "2024-03-09T07:05:04"},
      {R"(<Session remindTime="first"/><session remindTime="second"/>)", "second"},
      {R"(<Session remindTime="kept"/><Sessions remindTime="ignored"/>)", "kept"},
  };
  for (const auto& c : cases) {
    // Cleared for each case because every load adds to the same list, and Order(0) must be this
    // case's order.
    GlobalOrderList().Clear();
    LoadOrders(Ok("<CommandResult><Order>" + c.sessions + "</Order></CommandResult>"));
    ASSERT_EQ(GlobalOrderList().Count(), 1) << c.sessions;
    EXPECT_EQ(Order(0).RemindTime(), c.expected) << c.sessions;
  }
}

TEST_F(DetailStepsTest, LinesOfEverySessionAreRead) {
  // Two Session elements each with a dish: lines are read from all sessions, in document order,
  // not just from the last one that sets the remind time.
  LoadOrders(Ok(R"(<CommandResult><Order>
      <Session><Dish quantity="1" guid="{A}"/></Session>
      <Session><Dish quantity="2" guid="{B}"/></Session>
    </Order></CommandResult>)"));
  EXPECT_EQ(Lines(0), (std::vector<std::string>{"dish {A} 1", "dish {B} 2"}));
}

TEST_F(DetailStepsTest, QuantitiesUseTheLocaleDecimalSeparator) {
  struct Case {
    char separator;
    std::string attribute;  // of a Dish: quantity, of a Modi: count
    std::string text;
    std::optional<float> qnt;  // none: no line
  };
  // With ',' as separator both "1,5" and "1.5" give 1.5, while with '.' "1,5" gives no line;
  // grouped forms such as "1.234,5" and "1 000" give none; modifier counts are multiplied by 1000,
  // so "0.25" gives 250.
  const std::vector<Case> cases = {
      {'.', "quantity", "1.5", 1.5f},
      {',', "quantity", "1,5", 1.5f},
      {',', "quantity", "1.5", 1.5f},
      {',', "count", "0.25", 250.f},
      {',', "quantity", "1.234,5", std::nullopt},
      {'.', "quantity", "1,5", std::nullopt},
      {'.', "count", "1.5", 1500.f},
      {',', "count", "0,25", 250.f},
      {'.', "quantity", " 2 ", 2.f},
      {'.', "quantity", "+3", 3.f},
      {'.', "quantity", ".5", 0.5f},
      {'.', "quantity", "1e3", 1000.f},
      {'.', "quantity", "-1", std::nullopt},
      {'.', "quantity", "0", std::nullopt},
      {'.', "quantity", "", std::nullopt},
      {'.', "quantity", "abc", std::nullopt},
      {'.', "quantity", "1.2.3", std::nullopt},
      {'.', "quantity", "1 000", std::nullopt},
      {'.', "quantity", "1e400", std::nullopt},
      {'.', "quantity", "1e39", std::nullopt},
      {'.', "count", "1e36", std::nullopt},
      {'.', "quantity", "nan", std::nullopt},
  };
  for (const auto& c : cases) {
    // The thousands separator is a blank here, yet "1 000" still gives no line.
    platform::SetLocaleForTesting(std::make_unique<FixedLocale>(c.separator, ' '));
    bool modifier = c.attribute == "count";
    // A one-element document whose root is the node handed to ReadDishNode; the attribute name
    // decides which quantity field is set.
    TXMLDocument doc = TXMLAux::LoadXML(std::string(modifier ? "<Modi" : "<Dish") + " " +
                                        c.attribute + "=\"" + c.text + "\" guid=\"{G}\"/>");
    // The kind follows the attribute: count is only read for a modifier, quantity only for a dish.
    auto line = ReadDishNode(doc->document_element(), modifier ? toModifier : toDish, "{OWNER}");
    if (!c.qnt) {
      EXPECT_EQ(line, nullptr) << c.separator << " " << c.text;
      continue;
    }
    ASSERT_NE(line, nullptr) << c.separator << " " << c.text;
    EXPECT_EQ(line->Qnt(), *c.qnt) << c.separator << " " << c.text;
    EXPECT_EQ(line->DishGUID(), "{OWNER}");
  }
  // An absent attribute counts as 0.
  TXMLDocument doc = TXMLAux::LoadXML(R"(<Dish count="5"/>)");
  EXPECT_EQ(ReadDishNode(doc->document_element(), toDish, ""), nullptr);
}

// A line's texts come from its attributes in any order: names are matched
// exactly, the first attribute of a name counts, a missing one is empty.
TEST_F(DetailStepsTest, DishNodeTakesItsTextsFromTheFirstAttributeOfEachName) {
  struct Case {
    const char* xml;
    const char* guid;
    const char* code;
    const char* name;
    float qnt;
  };
  const Case cases[] = {
      {R"(<Dish guid="{A}" code="7" name="Щи" quantity="2"/>)", "{A}", "7", "Щи", 2.f},
      {R"(<Dish name="Щи" quantity="2" code="7" guid="{A}"/>)", "{A}", "7", "Щи", 2.f},
      {R"(<Dish quantity="2" GUID="{X}" Name="X" guid="{A}"/>)", "{A}", "", "", 2.f},
      {R"(<Dish quantity="2" quantity="5" guid="{A}" guid="{B}"/>)", "{A}", "", "", 2.f},
      {R"(<Modi count="0.5" quantity="9" name="Сыр"/>)", "", "", "Сыр", 500.f},
  };
  for (const auto& c : cases) {
    TXMLDocument doc = TXMLAux::LoadXML(c.xml);
    const pugi::xml_node node = doc->document_element();
    // NodeNameIs chooses the kind, so the Modi case reads count "0.5" as 0.5 times 1000 = 500 and
    // its quantity of 9 plays no part.
    auto line = ReadDishNode(node, NodeNameIs(node, "Modi") ? toModifier : toDish, "");
    ASSERT_NE(line, nullptr) << c.xml;
    EXPECT_EQ(line->GUID(), c.guid) << c.xml;
    EXPECT_EQ(line->Code(), c.code) << c.xml;
    EXPECT_EQ(line->Name(), c.name) << c.xml;
    EXPECT_EQ(line->Qnt(), c.qnt) << c.xml;
  }
}

TEST_F(DetailStepsTest, ReadersIgnoreNullNodesAndOrders) {
  TTovra7Order order(1);
  TXMLDocument doc = TXMLAux::LoadXML(R"(<Dish quantity="1"><Modi count="1"/></Dish>)");
  // A null order, a null node and a null owner each add nothing, and the order built here stays
  // empty.
  ReadDishElement(doc->document_element(), nullptr);
  ReadDishElement(pugi::xml_node(), &order);
  ReadComboElement(pugi::xml_node(), &order);
  ReadModifiers(doc->document_element(), nullptr, &order);
  EXPECT_TRUE(order.DishList().empty());
  EXPECT_FALSE(NodeNameIs(pugi::xml_node(), ""));
  // NodeNameIs ignores letter case but needs the whole name, so "Dishes" does not match the Dish
  // element.
  EXPECT_TRUE(NodeNameIs(doc->document_element(), "dISH"));
  EXPECT_FALSE(NodeNameIs(doc->document_element(), "Dishes"));
}

TEST_F(DetailStepsTest, EmptyAndDeepAnswersAreNoFailure) {
  // An Ok answer without any Order loads nothing and does not halt.
  LoadOrders(Ok(""));
  EXPECT_EQ(GlobalOrderList().Count(), 0);
  ExceptionInfo().ClearMessages();
  // Starting from a known earlier text shows what the load adds to the user error or takes back
  // from it.
  ExceptionInfo().SetUserError("earlier");
  LoadOrders(Ok("<CommandResult/>text<CommandResult><Other/></CommandResult>"));
  EXPECT_EQ(GlobalOrderList().Count(), 0);
  // No order: the user text of a missing order stays for what follows.
  EXPECT_EQ(ExceptionInfo().GetUserError(),
            "При запросе заказов вернулся пустой список. Заказ не найден в системе.\rearlier");

  // Ten thousand nested modifiers: only the direct one is read.
  ExceptionInfo().ClearMessages();
  ExceptionInfo().SetUserError("earlier");
  std::string deep;
  // Modifiers are read only one level below their dish, so of the ten thousand nested Modi
  // elements only the outermost gives a line.
  for (int i = 0; i < 10000; ++i) deep += R"(<Modi count="1" guid="{N}">)";
  for (int i = 0; i < 10000; ++i) deep += "</Modi>";
  LoadOrders(Ok(R"(<CommandResult><Order><Session><Dish quantity="1" guid="{D}">)" + deep +
                "</Dish></Session></Order></CommandResult>"));
  ASSERT_EQ(GlobalOrderList().Count(), 1);
  EXPECT_EQ(Lines(0), (std::vector<std::string>{"dish {D} 1", "modi {N} 1000 <{D}"}));
  // An order was read: what was set before the step is all that stays.
  EXPECT_EQ(ExceptionInfo().GetUserError(), "earlier");
}

TEST_F(DetailStepsTest, OrderLoadingFailures) {
  // A null, empty or all-blank list halts before any request with the empty-list text; a transport
  // failure halts before the not-found text is set; every failure once an answer arrives leaves
  // the not-found or the category text.
  const std::string kPrefix = "TTovraPluginMerkoDetail.GetDishListFromOrderbyXML (GetOrderList), ";
  const std::string kEmptyList = "Список заказов пуст. Добавьте 1 или несколько заказов";
  const std::string kNotFound =
      "При запросе заказов вернулся пустой список. Заказ не найден в системе.";
  const std::string kCategory =
      "При определении GUID категории по идентификатору заказа произошла ошибка";
  const std::string kOneOrder =
      Ok(R"(<CommandResult><Order guid="{A}"><OrderCategory id="5"/></Order></CommandResult>)");
  const std::string kNoItems = Ok("<Tovra7Reference/>");
  const std::string kHtml = "<html><body>Not here</body></html>";
  struct Case {
    std::string name;
    bool nullList;
    std::vector<std::string> guids;
    std::string orderAnswer;
    std::string orderTypeAnswer;
    std::map<std::string, std::string> failures;
    std::string message;
    std::string userError;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {"null list", true, {}, "", "", {}, kPrefix + "Order list is empty.", kEmptyList, {}},
      {"empty list", false, {}, "", "", {}, kPrefix + "Order list is empty.", kEmptyList, {}},
      {"blank entries",
       false,
       {" ", "\t", ""},
       "",
       "",
       {},
       kPrefix + "Order list is empty.",
       kEmptyList,
       {}},
      {"transport",
       false,
       {"{A}"},
       "",
       "",
       {{"GetOrderList", "THTTPExplorer.Query, url: u, error: HTTP/1.1 500 Boom"}},
       kPrefix + "THTTPExplorer.Query, url: u, error: HTTP/1.1 500 Boom",
       // Nothing was set before the halt, so the report shows the message.
       kPrefix + "THTTPExplorer.Query, url: u, error: HTTP/1.1 500 Boom",
       {"GetOrderList({A})"}},
      {"server error",
       false,
       {"{A}"},
       R"(<Tovra7QueryResult Status="Error" CMD="GetOrder" ErrorText="no such order"/>)",
       "",
       {},
       kPrefix + "cmd: GetOrder, ref: , error: no such order",
       kNotFound,
       {"GetOrderList({A})"}},
      {"not XML",
       false,
       {"{A}"},
       "<Tovra7QueryResult",
       "",
       {},
       kPrefix + "Error convert Response to XML (stack): <Tovra7QueryResult, e.message: ",
       kNotFound,
       {"GetOrderList({A})"}},
      {"empty answer",
       false,
       {"{A}"},
       "  ",
       "",
       {},
       kPrefix + "Error convert Response to XML (stack):   , e.message: ref: , AHTTPResponse = nil",
       kNotFound,
       {"GetOrderList({A})"}},
      {"other root",
       false,
       {"{A}"},
       kHtml,
       "",
       {},
       kPrefix + kHtml,
       kNotFound,
       {"GetOrderList({A})"}},
      {"order type transport",
       false,
       {"{A}"},
       kOneOrder,
       "",
       {{"GetOrderTypes", "THTTPExplorer.Query, url: u, error: refused"}},
       "TTovraPluginMerkoDetail.GetGUIDByOrderCategoryID (GetOrderTypes(OrderID = 5)), "
       "THTTPExplorer.Query, url: u, error: refused",
       kCategory,
       {"GetOrderList({A})", "GetOrderTypes(5)"}},
      {"order type answer without items",
       false,
       {"{A}"},
       kOneOrder,
       kNoItems,
       {},
       "TTovraPluginMerkoDetail.GetGUIDByOrderCategoryID (GetOrderTypes(OrderID = 5)), "
       "CheckNodeDir [Tovra7QueryResult][Tovra7Reference][Items] not found, stack: " +
           kNoItems,
       kCategory,
       {"GetOrderList({A})", "GetOrderTypes(5)"}},
  };
  for (const auto& c : cases) {
    ExceptionInfo().ClearMessages();
    GlobalOrderList().Clear();
    FakeQueries fake;
    fake.orderAnswer = c.orderAnswer;
    // Only id 5 gets an answer, matching the single OrderCategory of kOneOrder.
    if (!c.orderTypeAnswer.empty()) fake.orderTypeAnswers["5"] = c.orderTypeAnswer;
    fake.failures = c.failures;
    TDetailOrderSteps caseSteps(fake);
    Outcome out =
        RunStep([&] { caseSteps.GetDishListFromOrderbyXML(c.nullList ? nullptr : &c.guids); });
    EXPECT_TRUE(out.halted) << c.name;
    // The not-XML message ends with the parser's own text, so only its beginning is compared.
    if (c.name == "not XML") {
      EXPECT_EQ(out.message.rfind(c.message, 0), 0u) << c.name << ": " << out.message;
    } else {
      EXPECT_EQ(out.message, c.message) << c.name;
    }
    EXPECT_EQ(out.userError, c.userError) << c.name;
    EXPECT_EQ(fake.requests, c.requests) << c.name;
    // An order whose category look-up failed is not added.
    EXPECT_EQ(GlobalOrderList().Count(), 0) << c.name;
  }
}

TEST_F(DetailStepsTest, OrderCategoryGUIDLookUp) {
  struct Case {
    std::string id;
    std::string items;
    std::string expected;
  };
  // Ids match by exact text, so "05" and "5 " miss "5"; an item without Ident matches the empty
  // id; a match without GUIDString gives an empty GUID, as does a reference with no items.
  const std::vector<Case> cases = {
      {"5", R"(<Item Ident="5" GUIDString="{FIVE}"/>)", "{FIVE}"},
      {"5", R"(<Item Ident="05" GUIDString="{X}"/><Item Ident="5 " GUIDString="{Y}"/>)", ""},
      {"", R"(<Item Ident="1" GUIDString="{ONE}"/><Item GUIDString="{NO-IDENT}"/>)", "{NO-IDENT}"},
      {"2", R"(<Item Ident="2"/>)", ""},
      {"2", "", ""},
  };
  for (const auto& c : cases) {
    // A run asks for an id once; each case is a run of its own.
    TDetailOrderSteps run(queries);
    // Keyed by the case's id, the empty one included, which the fake records as GetOrderTypes().
    queries.orderTypeAnswers[c.id] = Reference(c.items);
    std::string guid;
    Outcome out = RunStep([&] { guid = run.GetGUIDByOrderCategoryID(c.id); });
    EXPECT_FALSE(out.halted) << out.message;
    EXPECT_EQ(guid, c.expected) << c.items;
  }
}

TEST_F(DetailStepsTest, EachCategoryIdIsAskedOnceAndEveryOrderGetsItsGUID) {
  // Six orders with ids 1, 2, 1, 9, 9 and 2 send three order-type requests; repeats take the
  // stored GUID, including the empty one of id 9.
  queries.orderTypeAnswers["1"] = Reference(R"(<Item Ident="1" GUIDString="{HALL}"/>)");
  queries.orderTypeAnswers["2"] = Reference(R"(<Item Ident="2" GUIDString="{DELIVERY}"/>)");
  // Id 9 is unknown to the server: its empty answer is kept like any other.
  LoadOrders(Ok(R"(<CommandResult><Order guid="{A}"><OrderCategory id="1"/></Order></CommandResult>
                  <CommandResult><Order guid="{B}"><OrderCategory id="2"/></Order></CommandResult>
                  <CommandResult><Order guid="{C}"><OrderCategory id="1"/></Order></CommandResult>
                  <CommandResult><Order guid="{D}"><OrderCategory id="9"/></Order></CommandResult>
                  <CommandResult><Order guid="{E}"><OrderCategory id="9"/></Order></CommandResult>
                  <CommandResult><Order guid="{F}"><OrderCategory id="2"/></Order></CommandResult>)"));
  EXPECT_EQ(queries.requests,
            (std::vector<std::string>{"GetOrderList({O1},{O2})", "GetOrderTypes(1)",
                                      "GetOrderTypes(2)", "GetOrderTypes(9)"}));
  const std::vector<std::string> expected = {"{HALL}", "{DELIVERY}", "{HALL}",
                                             "",       "",           "{DELIVERY}"};
  ASSERT_EQ(GlobalOrderList().Count(), 6);
  for (std::int32_t i = 0; i < 6; ++i) EXPECT_EQ(Order(i).CategoryGUID(), expected[i]) << i;
}

TEST_F(DetailStepsTest, ACategoryLookUpThatFailsForARepeatedIdStillHaltsAtItsFirstOrder) {
  queries.orderTypeAnswers["1"] = Reference(R"(<Item Ident="1" GUIDString="{HALL}"/>)");
  // Id 1 is answered and stored; then the unparsable answer for id 2 halts at order {C}, so {A}
  // and {B} stay in the list and {D} is never reached.
  queries.orderTypeAnswers["2"] = "<broken";
  queries.orderAnswer =
      Ok(R"(<CommandResult><Order guid="{A}"><OrderCategory id="1"/></Order></CommandResult>
            <CommandResult><Order guid="{B}"><OrderCategory id="1"/></Order></CommandResult>
            <CommandResult><Order guid="{C}"><OrderCategory id="2"/></Order></CommandResult>
            <CommandResult><Order guid="{D}"><OrderCategory id="2"/></Order></CommandResult>)");
  Outcome out = RunStep([&] { steps.GetDishListFromOrderbyXML(&orderGUIDs); });
  ASSERT_TRUE(out.halted);
  EXPECT_EQ(out.message.rfind("TTovraPluginMerkoDetail.GetGUIDByOrderCategoryID (GetOrderTypes("
                              "OrderID = 2)), ",
                              0),
            0u)
      << out.message;
  EXPECT_EQ(queries.requests, (std::vector<std::string>{"GetOrderList({O1},{O2})",
                                                        "GetOrderTypes(1)", "GetOrderTypes(2)"}));
  EXPECT_EQ(GlobalOrderList().Count(), 2);
}

// --- modifier filter -------------------------------------------------------

TEST_F(DetailStepsTest, NoModifiersNoRequest) {
  // A load whose only line is a dish, so FilterModiWeight has no modifier to check.
  LoadOrders(Ok(
      R"(<CommandResult><Order><Session><Dish quantity="1" guid="{D}"/></Session></Order></CommandResult>)"));
  // The load's own requests are cleared, so only what the filter sends remains to be checked.
  queries.requests.clear();
  Outcome out = RunStep([&] { steps.FilterModiWeight(); });
  EXPECT_FALSE(out.halted);
  EXPECT_TRUE(queries.requests.empty());
  EXPECT_EQ(Lines(0).size(), 1u);
}

TEST_F(DetailStepsTest, ModifiersWithoutWeightAreRemovedKeepingOrder) {
  // Kept: {HEAVY} with weight 1, {mixed-case} matched ignoring case with 2, and {MALFORMED} whose
  // leading 4 counts. Removed: zero, absent, missing from the reference, negative, and {TWICE},
  // whose first item has 0 though a later case variant has 9.
  LoadOrders(Ok(R"(
    <CommandResult><Order guid="{A}"><Session>
      <Dish quantity="1" guid="{D1}">
        <Modi count="1" guid="{HEAVY}"/>
        <Modi count="1" guid="{ZERO}"/>
        <Modi count="1" guid="{no-weight}"/>
        <Modi count="1" guid="{MISSING}"/>
        <Modi count="1" guid="{mixed-case}"/>
        <Modi count="1" guid="{NEGATIVE}"/>
        <Modi count="1" guid="{MALFORMED}"/>
        <Modi count="1" guid="{TWICE}"/>
      </Dish>
      <Dish quantity="1" guid="{D2}"/>
    </Session></Order></CommandResult>
    <CommandResult><Order guid="{B}"><Session>
      <Dish quantity="1" guid="{D3}"><Modi count="1" guid="{ZERO}"/></Dish>
      <Dish quantity="1" guid="{D4}"><Modi count="1" guid="{ZERO}"/></Dish>
    </Session></Order></CommandResult>
    <CommandResult><Order guid="{C}"><Session><Dish quantity="1" guid="{D5}"/></Session></Order></CommandResult>)"));
  queries.requests.clear();
  queries.modifierAnswer = CommandReference(R"(
      <Item GUIDString="{HEAVY}" Weight="1"/>
      <Item GUIDString="{ZERO}" Weight="0"/>
      <Item GUIDString="{NO-WEIGHT}"/>
      <Item GUIDString="{MIXED-CASE}" Weight="2"/>
      <Item GUIDString="{NEGATIVE}" Weight="-3"/>
      <Item GUIDString="{MALFORMED}" Weight="4kg"/>
      <Item GUIDString="{TWICE}" Weight="0"/>
      <Item GUIDString="{twice}" Weight="9"/>)");
  Outcome out = RunStep([&] { steps.FilterModiWeight(); });
  ASSERT_FALSE(out.halted) << out.message;
  EXPECT_EQ(queries.requests, std::vector<std::string>{"GetModifierList"});
  // Kept lines keep their own GUID spelling and their place, and removed ones leave no slot
  // behind.
  EXPECT_EQ(Lines(0), (std::vector<std::string>{"dish {D1} 1", "modi {HEAVY} 1000 <{D1}",
                                                "modi {mixed-case} 1000 <{D1}",
                                                "modi {MALFORMED} 1000 <{D1}", "dish {D2} 1"}));
  EXPECT_EQ(Order(0).ModifierCount(), 3);
  EXPECT_EQ(Lines(1), (std::vector<std::string>{"dish {D3} 1", "dish {D4} 1"}));
  // Both modifier lines of order {B} are removed, so it has no modifier left; order {C} had none
  // and is unchanged.
  EXPECT_FALSE(Order(1).ModifierExists());
  EXPECT_EQ(Lines(2), (std::vector<std::string>{"dish {D5} 1"}));
  // The filter prints nothing on success.
  EXPECT_TRUE(out.console.empty());
}

TEST_F(DetailStepsTest, ModifierFilterFailures) {
  // Each failure halts with the same user text and leaves the order's single modifier line in
  // place; the Reference shape lacks the CommandResult level the modifier answer must have.
  const std::string kUser = "Не удалось получить список модификаторов от сервера.";
  const std::string kPrefix = "TTovraPluginMerkoDetail.FilterModiWeight, ";
  const std::string kNoCommand = Reference("");
  struct Case {
    std::string name;
    std::string answer;
    bool transport;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"transport", "", true, kPrefix + "THTTPExplorer.Query, url: u, error: timeout"},
      {"server error",
       R"(<Tovra7QueryResult Status="Failed" CMD="GetRefData" ErrorText="denied"/>)", false,
       kPrefix + "cmd: GetRefData, ref: Modifiers, error: denied"},
      {"path missing", kNoCommand, false,
       kPrefix +
           "CheckNodeDir [Tovra7QueryResult][CommandResult][Tovra7Reference][Items] not found, "
           "stack: " +
           kNoCommand},
  };
  for (const auto& c : cases) {
    ExceptionInfo().ClearMessages();
    GlobalOrderList().Clear();
    // The order is built by hand, so no order request runs before the filter and the modifier line
    // makes it send its request.
    auto order = std::make_unique<TTovra7Order>(1);
    auto modi = std::make_unique<TTovra7Dish>();
    modi->SetObjType(toModifier);
    order->Add(std::move(modi));
    GlobalOrderList().Add(std::move(order));
    FakeQueries fake;
    fake.modifierAnswer = c.answer;
    if (c.transport)
      fake.failures["GetModifierList"] = "THTTPExplorer.Query, url: u, error: timeout";
    TDetailOrderSteps caseSteps(fake);
    Outcome out = RunStep([&] { caseSteps.FilterModiWeight(); });
    EXPECT_TRUE(out.halted) << c.name;
    EXPECT_EQ(out.message, c.message) << c.name;
    EXPECT_EQ(out.userError, kUser) << c.name;
    EXPECT_EQ(Order(0).DishCount(), 1) << c.name;
  }
}

TEST(GetModifierWeight, FirstMatchIgnoringCaseAndTheIndexAgrees) {
  // {a} and {A} both get 3 from the first item; an absent Weight gives 0; " 12" and "12a" give 12;
  // "$10" gives 16; the empty GUID matches the item without GUIDString first, so 5, not 6; an
  // unknown GUID gives -1.
  TXMLDocument doc = TXMLAux::LoadXML(R"(<Items>
      <Item GUIDString="{A}" Weight="3"/>
      <Item GUIDString="{a}" Weight="7"/>
      <Item GUIDString="{B}"/>
      <Item GUIDString="{C}" Weight=" 12"/>
      <Item GUIDString="{D}" Weight="12a"/>
      <Item GUIDString="{E}" Weight="$10"/>
      <Item Weight="5"/>
      <Item GUIDString="" Weight="6"/>
    </Items>)");
  pugi::xml_node items = doc->document_element();
  const TModifierWeightIndex index(items);
  struct Case {
    std::string guid;
    std::int32_t weight;
  };
  const std::vector<Case> cases = {{"{a}", 3},  {"{A}", 3},  {"{B}", 0}, {"{C}", 12},
                                   {"{D}", 12}, {"{E}", 16}, {"", 5},    {"{Z}", -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(GetModifierWeight(items, c.guid), c.weight) << c.guid;
    EXPECT_EQ(index.Weight(c.guid), c.weight) << c.guid;
  }
  // A null items node has no item to match, so the answer is -1.
  EXPECT_EQ(GetModifierWeight(pugi::xml_node(), "{A}"), -1);

  // Many items, some GUIDs repeated in another letter case, with the
  // document gone before the look-ups: still the walk's answers.
  std::string many = "<Items>";
  // 3000 items over 2000 GUIDs: for i below 1000 the GUID of item i recurs at item i+2000, with x
  // or X chosen by i%3, so the first item decides, e.g. {g5X} gets 5, not 2005; GUIDs 2000 to 2099
  // are absent.
  for (int i = 0; i < 3000; ++i) {
    const std::string guid = "{G" + std::to_string(i % 2000) + (i % 3 == 0 ? "x}" : "X}");
    many += "<Item GUIDString=\"" + guid + "\" Weight=\"" + std::to_string(i) + "\"/>";
  }
  many += "</Items>";
  TXMLDocument manyDoc = TXMLAux::LoadXML(many);
  std::vector<std::int32_t> walked;
  std::vector<std::string> guids;
  for (int i = 0; i < 2100; ++i) {
    guids.push_back("{g" + std::to_string(i) + "X}");
    // The walked answers are taken while the document still exists, as the reference for the
    // index.
    walked.push_back(GetModifierWeight(manyDoc->document_element(), guids.back()));
  }
  auto manyIndex = std::make_unique<TModifierWeightIndex>(manyDoc->document_element());
  // Every index look-up below runs after the document has been freed and must still agree with the
  // walk.
  manyDoc.reset();
  for (size_t i = 0; i < guids.size(); ++i) {
    EXPECT_EQ(manyIndex->Weight(guids[i]), walked[i]) << guids[i];
  }
  EXPECT_EQ(walked[5], 5);
  EXPECT_EQ(walked[2050], -1);
}

// --- menu items --------------------------------------------------------------

TEST_F(DetailStepsTest, MenuItemsGiveTheLinesTheirFolder) {
  // {Soup} and {SALT} match lines in other letter cases; {STEAK} appears twice, Parent "x" giving
  // 0 and then "30a" giving 30; {UNLISTED} matches no item and keeps 0.
  LoadOrders(Ok(R"(
    <CommandResult><Order><Session>
      <Dish quantity="1" guid="{SOUP}" name="Soup"><Modi count="1" guid="{salt}" name="Salt"/></Dish>
      <Dish quantity="1" guid="{STEAK}" name="Steak"/>
      <Dish quantity="1" guid="{UNLISTED}" name="Unlisted"/>
    </Session></Order></CommandResult>
    <CommandResult><Order><Session><Dish quantity="1" guid="{soup}" name="Soup 2"/></Session></Order></CommandResult>)"));
  queries.requests.clear();
  queries.menuAnswer = CommandReference(R"(
      <Item Name="Soup" GUIDString="{Soup}" Ident="101" Parent="10" ModiScheme="3"/>
      <Item Name="Salt" GUIDString="{SALT}" Ident="102" Parent="20"/>
      <Item Name="Steak" GUIDString="{STEAK}" Ident="103" Parent="x"/>
      <Item Name="Steak again" GUIDString="{STEAK}" Ident="104" Parent="30a"/>
      <Item/>)");
  Outcome out = RunStep([&] { steps.FillMenuIdentByObject(); });
  ASSERT_FALSE(out.halted) << out.message;
  EXPECT_EQ(queries.requests, std::vector<std::string>{"GetMenuItems"});
  // One console line per write in menu-item order, across both orders; both {STEAK} writes appear,
  // and the later one is what stays.
  EXPECT_EQ(out.console, (std::vector<std::string>{
                             "[LOGX]  > Order.Dish.GUID[{SOUP}].MenuIdent = 10, Name = Soup",
                             "[LOGX]  > Order.Dish.GUID[{soup}].MenuIdent = 10, Name = Soup 2",
                             "[LOGX]  > Order.Dish.GUID[{salt}].MenuIdent = 20, Name = Salt",
                             "[LOGX]  > Order.Dish.GUID[{STEAK}].MenuIdent = 0, Name = Steak",
                             "[LOGX]  > Order.Dish.GUID[{STEAK}].MenuIdent = 30, Name = Steak",
                         }));
  EXPECT_EQ(Order(0).Dish(0)->MenuInfo().Ident, 10);
  EXPECT_EQ(Order(0).Dish(1)->MenuInfo().Ident, 20);
  EXPECT_EQ(Order(0).Dish(2)->MenuInfo().Ident, 30);  // the last item of a GUID wins
  EXPECT_EQ(Order(0).Dish(3)->MenuInfo().Ident, 0);
  EXPECT_EQ(Order(1).Dish(0)->MenuInfo().Ident, 10);

  const TMenuItemList& menu = GlobalMenuItemList();
  // All five items are kept, the one without attributes included, which keeps an empty name and
  // zeros.
  ASSERT_EQ(menu.size(), 5u);
  EXPECT_EQ(menu[0].Name, "Soup");
  EXPECT_EQ(menu[0].GUID, "{Soup}");
  EXPECT_EQ(menu[0].Ident, 101);
  EXPECT_EQ(menu[0].Parent, 10);
  EXPECT_EQ(menu[0].ModiIdent, 3);
  EXPECT_EQ(menu[1].ModiIdent, 0);
  EXPECT_EQ(menu[4].Name, "");
  EXPECT_EQ(menu[4].Ident, 0);
}

// The attributes of a menu item count by their exact names, the first of a
// name only, and the numbers are converted as the strict conversion does.
TEST_F(DetailStepsTest, MenuItemAttributesCountByExactNameAndTheFirstOfAName) {
  LoadOrders(Ok(
      R"(<CommandResult><Order><Session><Dish quantity="1" guid="{A}"/></Session></Order></CommandResult>)"));
  // Name takes "Upper", not the lowercase name or the second Name; Ident takes the first one,
  // "$1F", giving 31, not the later "5"; Parent " 7" gives 7 and ModiScheme "-3" gives -3.
  queries.menuAnswer = CommandReference(
      R"(<Item name="lower" Name="Upper" Name="second" GUIDString="{X}" Ident="$1F" Parent=" 7" )"
      R"(ModiScheme="-3" Ident="5"/>)");
  Outcome out = RunStep([&] { steps.FillMenuIdentByObject(); });
  ASSERT_FALSE(out.halted) << out.message;
  const TMenuItemList& menu = GlobalMenuItemList();
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].Name, "Upper");
  EXPECT_EQ(menu[0].GUID, "{X}");
  EXPECT_EQ(menu[0].Ident, 31);
  EXPECT_EQ(menu[0].Parent, 7);
  EXPECT_EQ(menu[0].ModiIdent, -3);
}

TEST_F(DetailStepsTest, EmptyMenuChangesNothing) {
  LoadOrders(Ok(
      R"(<CommandResult><Order><Session><Dish quantity="1" guid="{A}"/></Session></Order></CommandResult>)"));
  // The earlier entry shows that the step empties the list before reading the answer.
  GlobalMenuItemList().push_back({"old", "{OLD}", 1, 2, 3});
  queries.menuAnswer = CommandReference("");
  Outcome out = RunStep([&] { steps.FillMenuIdentByObject(); });
  EXPECT_FALSE(out.halted);
  EXPECT_TRUE(out.console.empty());
  EXPECT_TRUE(GlobalMenuItemList().empty());
  EXPECT_EQ(Order(0).Dish(0)->MenuInfo().Ident, 0);
}

TEST_F(DetailStepsTest, MenuItemTransportFailureReachesTheCaller) {
  GlobalMenuItemList().push_back({"old", "{OLD}", 1, 2, 3});
  // A transport failure is not turned into a halt: the Exception leaves the step as raised, no
  // user text is set, and the list is already empty.
  queries.failures["GetMenuItems"] = "THTTPExplorer.Query, url: u, error: refused";
  try {
    // RunStep rethrows anything other than a halt, so the Exception reaches the catch below.
    RunStep([&] { steps.FillMenuIdentByObject(); });
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "THTTPExplorer.Query, url: u, error: refused");
  }
  EXPECT_EQ(ExceptionInfo().GetUserError(), "");
  EXPECT_TRUE(GlobalMenuItemList().empty());
}

TEST_F(DetailStepsTest, MenuItemAnswerFailures) {
  // Answer failures, unlike transport ones, halt with the step's user text; no orders are loaded
  // here, and the Reference shape lacks the CommandResult level the menu answer must have.
  const std::string kUser =
      "При вызове функции \"Определение категории меню по GUID блюда\" произошла ошибка.";
  const std::string kPrefix = "TTovraPluginMerkoDetail.FillMenuIdentByObject (GetMenuItems), ";
  const std::string kWrongPath = Reference(R"(<Item GUIDString="{A}"/>)");
  struct Case {
    std::string answer;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"(<Tovra7QueryResult Status="no" CMD="GetRefData" ErrorText="bad"/>)",
       kPrefix + "cmd: GetRefData, ref: , error: bad"},
      {kWrongPath,
       kPrefix +
           "CheckNodeDir [Tovra7QueryResult][CommandResult][Tovra7Reference][Items] not found, "
           "stack: " +
           kWrongPath},
  };
  for (const auto& c : cases) {
    ExceptionInfo().ClearMessages();
    queries.menuAnswer = c.answer;
    Outcome out = RunStep([&] { steps.FillMenuIdentByObject(); });
    EXPECT_TRUE(out.halted);
    EXPECT_EQ(out.message, c.message);
    EXPECT_EQ(out.userError, kUser);
  }
}

// --- menu categories ---------------------------------------------------------

TEST_F(DetailStepsTest, CategoriesNameTheLinesOfTheirIdent) {
  LoadOrders(Ok(R"(<CommandResult><Order><Session>
      <Dish quantity="1" guid="{A}"/><Dish quantity="1" guid="{B}"/><Dish quantity="1" guid="{C}"/>
    </Session></Order></CommandResult>)"));
  // Menu idents are set by hand, so the category step runs without FillMenuIdentByObject before
  // it.
  Order(0).Dish(0)->MenuInfo().Ident = 12;
  Order(0).Dish(1)->MenuInfo().Ident = -12;
  queries.requests.clear();
  // " 12 " matches the line with 12, "-12" the line with -12, and the item without Ident counts as
  // 0, naming the line no menu item reached; "exists" shows 0 for 99, which no line carries.
  queries.categAnswer = Reference(R"(
      <Item Name="Soups" GUIDString="{SOUPS}" Ident=" 12 "/>
      <Item Name="Empty" GUIDString="{EMPTY}" Ident="99"/>
      <Item Name="Minus" GUIDString="{MINUS}" Ident="-12"/>
      <Item Name="Root" GUIDString="{ROOT}"/>)");
  Outcome out = RunStep([&] { steps.FillMenuByItemMenuIdent(); });
  ASSERT_FALSE(out.halted) << out.message;
  EXPECT_EQ(queries.requests, std::vector<std::string>{"GetCategList"});
  EXPECT_EQ(
      out.console,
      (std::vector<std::string>{
          "[LOGX] TTovraPluginMerkoDetail.FillMenuByItemMenuIdent.GroupMenu = Soups (exists 1)",
          "[LOGX] TTovraPluginMerkoDetail.FillMenuByItemMenuIdent.GroupMenu = Empty (exists 0)",
          "[LOGX] TTovraPluginMerkoDetail.FillMenuByItemMenuIdent.GroupMenu = Minus (exists 1)",
          "[LOGX] TTovraPluginMerkoDetail.FillMenuByItemMenuIdent.GroupMenu = Root (exists 1)",
      }));
  EXPECT_EQ(Order(0).Dish(0)->MenuInfo().Name, "Soups");
  EXPECT_EQ(Order(0).Dish(0)->MenuInfo().GUID, "{SOUPS}");
  EXPECT_EQ(Order(0).Dish(1)->MenuInfo().Name, "Minus");
  EXPECT_EQ(Order(0).Dish(2)->MenuInfo().Name, "Root");  // no menu item reached it
  // Only the name and GUID are written, so the ident stays as the menu step left it.
  EXPECT_EQ(Order(0).Dish(2)->MenuInfo().Ident, 0);
}

TEST_F(DetailStepsTest, CategoryFailures) {
  // Every failure halts with the same user text; a server error without CMD shows an empty cmd; an
  // Ident that cannot be converted halts after the categories before it were printed.
  const std::string kUser =
      "При вызове функции \"Заполнение информации о группе меню по идентификатору\" произошла "
      "ошибка.";
  const std::string kPrefix = "TTovraPluginMerkoDetail.FillMenuByItemMenuIdent (GetCategList), ";
  const std::string kCommandShape = CommandReference("");
  struct Case {
    std::string name;
    std::string answer;
    bool transport;
    std::string message;
    std::vector<std::string> console;
  };
  const std::vector<Case> cases = {
      {"transport", "", true, kPrefix + "THTTPExplorer.Query, url: u, error: reset", {}},
      {"server error",
       R"(<Tovra7QueryResult Status="err" ErrorText="x"/>)",
       false,
       kPrefix + "cmd: , ref: CategList, error: x",
       {}},
      {"empty answer",
       "",
       false,
       kPrefix + "Error convert Response to XML (stack): , e.message: ref: CategList, "
                 "AHTTPResponse = nil",
       {}},
      {"path missing",
       kCommandShape,
       false,
       kPrefix + "CheckNodeDir [Tovra7QueryResult][Tovra7Reference][Items] not found, stack: " +
           kCommandShape,
       {}},
      {"ident not a number",
       Reference(R"(<Item Name="Good" Ident="1"/><Item Name="Bad" Ident=".1.2"/>)"),
       false,
       kPrefix + "Could not convert \".1.2\" to an integer",
       {"[LOGX] TTovraPluginMerkoDetail.FillMenuByItemMenuIdent.GroupMenu = Good (exists 0)"}},
  };
  for (const auto& c : cases) {
    ExceptionInfo().ClearMessages();
    FakeQueries fake;
    fake.categAnswer = c.answer;
    if (c.transport) fake.failures["GetCategList"] = "THTTPExplorer.Query, url: u, error: reset";
    TDetailOrderSteps caseSteps(fake);
    Outcome out = RunStep([&] { caseSteps.FillMenuByItemMenuIdent(); });
    EXPECT_TRUE(out.halted) << c.name;
    EXPECT_EQ(out.message, c.message) << c.name;
    EXPECT_EQ(out.userError, kUser) << c.name;
    // Only the GroupMenu lines printed before the failing item remain here to be compared, e.g.
    // the Good line ahead of ".1.2".
    EXPECT_EQ(ProgressLines(out.console), c.console) << c.name;
  }
}

TEST(LenientIdentToInt, BlanksSignsSeparatorsAndFailures) {
  struct Case {
    char decimal;
    char thousands;
    std::string text;
    std::optional<std::int32_t> value;  // none: raises
  };
  // Traces: "--12" flips the sign twice to 12; "(+12)" drops "(", "+" and ")"; "1,234" drops the
  // comma to 1234; in "1.000,5" the separators are taken as swapped, giving 1000.5 cut to 1000;
  // "-0.5" cuts to 0; ".1.2" holds two decimal separators and raises.
  const std::vector<Case> cases = {
      {'.', ',', "12", 12},
      {'.', ',', "  12  ", 12},
      {'.', ',', "-12", -12},
      {'.', ',', " - 12", -12},
      {'.', ',', "--12", 12},
      {'.', ',', "(+12)", 12},
      {'.', ',', "+-12", -12},
      {'.', ',', "12.9", 12},
      {'.', ',', "-12.9", -12},
      {'.', ',', "-0.5", 0},
      {'.', ',', "", 0},
      {'.', ',', "abc", 0},
      {'.', ',', "1a2b", 12},
      {'.', ',', "1,234", 1234},
      {'.', ',', "1,5", 15},
      // Separators that the text shows to be swapped.
      {'.', ',', "1.000,5", 1000},
      {'.', ',', "1.234.567", 1234567},
      {'.', ',', ",5", 0},
      {',', '.', "1.234,9", 1234},
      {',', ' ', "1 234,5", 1234},
      {'.', ',', ".", 0},
      {'.', ',', "5.", 5},
      {'.', ',', "2147483647", 2147483647},
      {'.', ',', "-2147483648", INT32_MIN},
      {'.', ',', ".1.2", std::nullopt},
      {'.', ',', "1.5,3,4", std::nullopt},
      {'.', ',', "2147483648", std::nullopt},
      {'.', ',', "99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    // The locale is passed directly to the conversion; no locale is installed for this test.
    platform::LocaleSettings locale;
    locale.decimalSeparator = c.decimal;
    locale.thousandSeparator = c.thousands;
    if (c.value) {
      EXPECT_EQ(LenientIdentToInt(c.text, locale), *c.value) << "'" << c.text << "'";
    } else {
      EXPECT_THROW(LenientIdentToInt(c.text, locale), Exception) << "'" << c.text << "'";
    }
  }
}

}  // namespace
