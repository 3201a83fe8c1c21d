// The detail report's order and menu steps on a large report: N orders of 20
// lines against a menu of 25 * N items, N categories and a modifier reference
// of 2.5 * N items, all answered from memory. Run with two sizes to see the
// cost grow linearly. The steps' console lines go to standard output, the
// figures to standard error:
//
//   orders_bench > /dev/null

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "plugins/pluginMerkoDetailParsers.h"

namespace {

// Builds a GUID-shaped text with n in hex at both ends and the kind letter between them;
// GuidOf("O", 5) gives "{00000005-0000-4000-8000-O00000000005}". The kind keeps order and category
// GUIDs apart from item GUIDs with the same n, while menu items and modifiers share "D" so that a
// modifier GUID is also a menu item GUID.
std::string GuidOf(const char* kind, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{%08X-0000-4000-8000-%s%011X}", n, kind, n);
  return buf;
}

// The answers of one report size.
struct Report {
  // Each text is a whole answer to one query, built once and handed out unchanged on every call.
  std::string orders;
  std::string orderTypes;
  std::string modifiers;
  std::string menu;
  std::string categories;
  // The GUIDs of all orders in list order, passed to the order list step as the orders asked for.
  std::vector<std::string> orderGUIDs;
};

// Builds one order count's answers once and caches them, so repetitions and the other benchmarks
// reuse them; map nodes never move, so the returned reference stays valid for MemoryQueries. With
// 1,000 orders there are 25,000 menu items, the first 2,500 of them modifiers, and 1,000
// categories.
const Report& ReportOf(int orders) {
  static std::map<int, Report> cache;
  auto hit = cache.find(orders);
  if (hit != cache.end()) return hit->second;
  Report& r = cache[orders];
  const int menuItems = 25 * orders;
  const int modifierItems = menuItems / 10;  // menu items 0 .. modifierItems-1 are modifiers
  const int categories = orders;
  auto dishGuid = [&](int n) {
    // Dishes come only from the menu items that are not modifiers: with 1,000 orders, n = 7919
    // gives item 2500 + 7919 % 22500 = 10419.
    return GuidOf("D", modifierItems + n % (menuItems - modifierItems));
  };
  auto modiGuid = [&](int n) { return GuidOf("D", n % modifierItems); };

  r.orders = R"(<?xml version="1.0" encoding="utf-8"?><Tovra7QueryResult Status="Ok">)";
  int line = 0;
  for (int o = 0; o < orders; ++o) {
    r.orderGUIDs.push_back(GuidOf("O", o));
    // Every order has category id 1, the Ident of the single order type below.
    r.orders += "<CommandResult><Order guid=\"" + GuidOf("O", o) + "\" orderName=\"Order " +
                std::to_string(o) + "\"><OrderCategory id=\"1\"/>" +
                "<Session remindTime=\"2024-03-09T12:00:00\">";
    // Four dishes with two modifiers each and a combo of four components with
    // one modifier each: 20 lines.
    for (int d = 0; d < 4; ++d) {
      // line runs on across orders, 20 per order, and the factors 7919 for dishes and 31 for
      // modifiers scatter neighbouring lines over the menu; at 2,000 orders the largest product,
      // 39,999 * 7919, still fits an int.
      r.orders += "<Dish quantity=\"1000\" guid=\"" + dishGuid(line++ * 7919) + "\" name=\"Dish\">";
      for (int m = 0; m < 2; ++m) {
        r.orders += "<Modi count=\"1\" guid=\"" + modiGuid(line++ * 31) + "\" name=\"Modi\"/>";
      }
      r.orders += "</Dish>";
    }
    r.orders += "<Combo>";
    for (int k = 0; k < 4; ++k) {
      r.orders += "<Component count=\"1\" guid=\"" + dishGuid(line++ * 7919) + "\" name=\"Part\">";
      r.orders += "<Modi count=\"1\" guid=\"" + modiGuid(line++ * 31) + "\" name=\"Modi\"/>";
      r.orders += "</Component>";
    }
    r.orders += "</Combo></Session></Order></CommandResult>";
  }
  r.orders += "</Tovra7QueryResult>";

  r.orderTypes = R"(<Tovra7QueryResult Status="Ok"><Tovra7Reference><Items>)"
                 R"(<Item Ident="1" GUIDString="{00000001-0000-4000-8000-000000000001}"/>)"
                 "</Items></Tovra7Reference></Tovra7QueryResult>";

  r.modifiers = R"(<Tovra7QueryResult Status="Ok"><CommandResult><Tovra7Reference><Items>)";
  // The modifier reference holds the same GUIDs as menu items 0 .. modifierItems-1, so each
  // modifier line of an order finds its reference item.
  for (int m = 0; m < modifierItems; ++m) {
    // Every fourth modifier has no weight and is removed.
    r.modifiers +=
        "<Item GUIDString=\"" + GuidOf("D", m) + "\" Weight=\"" + (m % 4 == 0 ? "0" : "1") + "\"/>";
  }
  r.modifiers += "</Items></Tovra7Reference></CommandResult></Tovra7QueryResult>";

  r.menu = R"(<Tovra7QueryResult Status="Ok"><CommandResult><Tovra7Reference><Items>)";
  // Item i belongs to category 1 + i % N, so each of the N categories gets 25 items; Idents from
  // 100000 up stay clear of the category Idents 1 .. N.
  for (int i = 0; i < menuItems; ++i) {
    r.menu += "<Item Name=\"Item " + std::to_string(i) + "\" GUIDString=\"" + GuidOf("D", i) +
              "\" Ident=\"" + std::to_string(100000 + i) + "\" Parent=\"" +
              std::to_string(1 + i % categories) + "\" ModiScheme=\"0\"/>";
  }
  r.menu += "</Items></Tovra7Reference></CommandResult></Tovra7QueryResult>";

  r.categories = R"(<Tovra7QueryResult Status="Ok"><Tovra7Reference><Items>)";
  for (int c = 1; c <= categories; ++c) {
    r.categories += "<Item Name=\"Category " + std::to_string(c) + "\" GUIDString=\"" +
                    GuidOf("C", c) + "\" Ident=\"" + std::to_string(c) + "\"/>";
  }
  r.categories += "</Items></Tovra7Reference></Tovra7QueryResult>";
  return r;
}

// Answers every query from one cached Report and ignores the arguments, so the steps run without a
// server; r_ is a reference and relies on ReportOf's cache outliving the object.
class MemoryQueries : public IOrderQueries {
 public:
  explicit MemoryQueries(const Report& r) : r_(r) {}
  std::string GetOrderList(const std::vector<std::string>*) override { return r_.orders; }
  std::string GetOrderTypes(const std::string&) override { return r_.orderTypes; }
  std::string GetModifierList() override { return r_.modifiers; }
  std::string GetMenuItems() override { return r_.menu; }
  std::string GetCategList() override { return r_.categories; }

 private:
  const Report& r_;
};

// Clearing the global order list first keeps a load from adding its orders to those of the
// previous iteration.
void LoadOrders(const Report& r) {
  GlobalOrderList().Clear();
  MemoryQueries queries(r);
  TDetailOrderSteps(queries).GetDishListFromOrderbyXML(&r.orderGUIDs);
}

// Counts the lines that the last load left in the global list and reports them once per benchmark
// as a check on the size.
std::int64_t LineCount() {
  std::int64_t n = 0;
  for (const auto& order : GlobalOrderList().Order()) n += order->DishCount();
  return n;
}

void BM_GetDishListFromOrderbyXML(benchmark::State& state) {
  const Report& r = ReportOf(static_cast<int>(state.range(0)));
  for (auto _ : state) LoadOrders(r);
  state.counters["lines"] = static_cast<double>(LineCount());
  // Passes the order count to the oN fit declared with each benchmark, which compares the two
  // sizes.
  state.SetComplexityN(state.range(0));
}

void BM_FilterModiWeight(benchmark::State& state) {
  const Report& r = ReportOf(static_cast<int>(state.range(0)));
  MemoryQueries queries(r);
  for (auto _ : state) {
    // The reload is kept out of the timing, so each timed filter pass starts from freshly loaded
    // orders and only the filter is measured.
    state.PauseTiming();
    LoadOrders(r);
    state.ResumeTiming();
    TDetailOrderSteps(queries).FilterModiWeight();
  }
  state.counters["lines"] = static_cast<double>(LineCount());
  state.SetComplexityN(state.range(0));
}

void BM_FillMenuIdentByObject(benchmark::State& state) {
  const Report& r = ReportOf(static_cast<int>(state.range(0)));
  MemoryQueries queries(r);
  // Setup runs once, untimed, in the report's order: load, then the weight filter, and only then
  // the timed menu step.
  LoadOrders(r);
  TDetailOrderSteps(queries).FilterModiWeight();
  for (auto _ : state) TDetailOrderSteps(queries).FillMenuIdentByObject();
  state.counters["menu"] = static_cast<double>(GlobalMenuItemList().size());
  state.SetComplexityN(state.range(0));
}

void BM_FillMenuByItemMenuIdent(benchmark::State& state) {
  const Report& r = ReportOf(static_cast<int>(state.range(0)));
  MemoryQueries queries(r);
  // This step needs both earlier steps and the menu idents filled once before the timing starts.
  LoadOrders(r);
  TDetailOrderSteps(queries).FilterModiWeight();
  TDetailOrderSteps(queries).FillMenuIdentByObject();
  for (auto _ : state) TDetailOrderSteps(queries).FillMenuByItemMenuIdent();
  state.SetComplexityN(state.range(0));
}

// Sizes: half and full report (1,000 and 2,000 orders).
BENCHMARK(BM_GetDishListFromOrderbyXML)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_FilterModiWeight)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_FillMenuIdentByObject)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_FillMenuByItemMenuIdent)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) {
  // Initialize takes the benchmark library's own flags out of argc and argv before the runs.
  benchmark::Initialize(&argc, argv);
  // The steps print their console lines on standard output; the figures go
  // to standard error so that they can be read apart.
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
