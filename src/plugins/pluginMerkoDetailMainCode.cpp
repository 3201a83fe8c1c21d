#include "plugins/pluginMerkoDetailMainCode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/smplLogs.h"
#include "frame/textUtil.h"
#include "inventory/dlMerko5WebAPI.h"
#include "inventory/dlMerko5WebAPIJSONToClass.h"
#include "platform/clock.h"
#include "platform/codePage.h"
#include "platform/guid.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "plugins/pluginMerkoDetailParsers.h"
#include "pos/dlTovra7Probe.h"
#include "pos/dlTovra7Struct.h"
#include "xml/dlXMLAux.h"

namespace {

const char* kClassName = "TTovraPluginMerkoDetail";

// A 32-bit floating-point value in the general form with 15 significant
// digits and the locale's decimal separator, so single-precision rounding
// digits show (0.1 is written 0.100000001490116).
std::string SingleText(float value) {
  // What "%.15g" gives, made without the printf machinery.
  char buf[64];
  const auto made = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value),
                                  std::chars_format::general, 15);
  std::string text(buf, made.ptr);
  size_t e = text.find('e');
  if (e != std::string::npos) {
    int exponent = std::atoi(text.c_str() + e + 1);
    text = text.substr(0, e) + "E" + std::to_string(exponent);
  }
  char sep = platform::Locale().Settings().decimalSeparator;
  for (char& c : text) {
    if (c == '.') c = sep;
  }
  return text;
}

// Integer text: leading blanks and a sign, then decimal digits and nothing else.
std::int32_t StrToIntOrRaise(const std::string& text) {
  std::int32_t value = 0;
  if (!TryStrToInt32(text, value)) {
    throw Exception(Format("'%s' is not a valid integer value", {text}), "EConvertError");
  }
  return value;
}

// A uniformly random integer from 0 to n - 1 (0 when n <= 0).
int RandomBelow(std::mt19937_64& rng, int n) {
  if (n <= 0) return 0;
  return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(rng));
}

}  // namespace

const std::vector<TDBFieldRec>& DetailFields() {
  static const std::vector<TDBFieldRec> fields = {
      {"ID", ftInteger},         {"OrderGUID", ftString},      {"OrderName", ftString},
      {"DetailID", ftInteger},   {"DetailName", ftString},     {"DetailQnt", ftFloat},
      {"MeasureName", ftString}, {"StartService", ftDateTime}, {"ErrCode", ftInteger},
  };
  return fields;
}

TTovraPluginMerkoDetail::TTovraPluginMerkoDetail(bool /*ADebugEnable*/)
    : FDir(platform::ProgramDir() + "/") {}

std::int32_t TTovraPluginMerkoDetail::RunPlugin(const std::string& AConfigFile) {
  ReadXMLConfig(AConfigFile, FConfig);
  if (!FConfig->DemoData) ProbeOwnerApp(FHTTP, *FConfig);
  FHTTP.SetAuthData(TConnectParam::GetDefUser(), TConnectParam::GetDefPwd());
  if (!FConfig->DemoData) {
    ReadRunParameters();
    ReadConfigParameters();
  }
  FRandom.seed(platform::Clock().Seed());
  createCubeDataDB(FCubeData, DetailFields());
  std::int32_t records = FillCubeData();
  saveCubeDataBase(FCubeData, FConfig->FileOut);
  return records;
}

std::vector<std::string> TTovraPluginMerkoDetail::ReadOrderGUIDs(const TXMLDocument& AParams) {
  std::vector<std::string> guids;
  if (!AParams) return guids;
  for (pugi::xml_node param = AParams->document_element().first_child(); param;
       param = param.next_sibling()) {
    if (param.type() != pugi::node_element) continue;
    pugi::xml_node name = TXMLAux::ChildByName(param, "fieldName");
    if (!name || !SameTextAscii(TXMLAux::NodeText(name), "orderguids")) continue;
    pugi::xml_node values = TXMLAux::ChildByName(param, "paramValue");
    if (!values) break;
    for (pugi::xml_node v = values.first_child(); v; v = v.next_sibling()) {
      if (v.type() == pugi::node_element && SameTextAscii(v.name(), "paramsLstValue")) {
        guids.push_back(TXMLAux::NodeText(v));
      }
    }
  }
  return guids;
}

void TTovraPluginMerkoDetail::ReadRunParameters() {
  std::vector<std::string> guids = ReadOrderGUIDs(FConfig->XMLParamList);
  FOrderList.insert(FOrderList.end(), guids.begin(), guids.end());
}

bool TTovraPluginMerkoDetail::DecodeBase64(const std::string& AText, std::string& ABytes) {
  std::string chars;
  for (char c : AText) {
    if (static_cast<unsigned char>(c) > 32) chars += c;
  }
  ABytes.clear();
  if (chars.size() < 4) return true;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Padding may only end the text.
  size_t data = chars.size();
  while (data > 0 && chars[data - 1] == '=') --data;
  if (chars.size() - data > 2) return false;
  if (chars.size() % 4 != 0 && chars.size() != data) return false;
  std::uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data; ++i) {
    int v = value(chars[i]);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      ABytes += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // A lone character after the last full byte cannot carry a byte.
  return data % 4 != 1;
}

void TTovraPluginMerkoDetail::ReadConfigParameters() {
  const std::string step = Format("%s.ReadConfigParameters", {kClassName});
  TPluginFunc::RunStep(step, "Ошибка чтения XML конфигурации ", [&] {
    std::string url = FConfig->GetTovra7HttpHostInterfacev0();
    std::string answer = FHTTP.GetLinkedSystemsTypes(url, FConfig->PluginGUID);
    TXMLDocument doc = TXMLAux::RaiseIfErrorResponseToXML(answer, "LinkedSystemsTypes");
    pugi::xml_node item = TXMLAux::CheckNodeDir(
        *doc, {"Tovra7QueryResult", "Tovra7Reference", "Items", "Item"}, true, answer);
    std::int32_t schemeIdent = TXMLAux::GetXMLAttrInt(item, "Ident", true);
    TPluginFunc::ConsoleOut("Config scheme Ident = " + std::to_string(schemeIdent));

    url = FConfig->GetTovra7HttpHostInterfacev0();
    answer = FHTTP.GetUsageValue(url, schemeIdent);
    doc = TXMLAux::RaiseIfErrorResponseToXML(answer, "");
    pugi::xml_node value =
        TXMLAux::CheckNodeDir(*doc, {"Tovra7QueryResult", "Value"}, true, answer);
    std::int32_t configIdent = TXMLAux::GetXMLAttrInt(value, "id", true);
    TPluginFunc::ConsoleOut("Ident plugin = " + std::to_string(configIdent));

    url = FConfig->GetTovra7HttpHostInterfacev0();
    answer = FHTTP.GetLinkedSystemConf(url, configIdent);
    doc = TXMLAux::RaiseIfErrorResponseToXML(answer, "GetLinkedSystemConf");
    pugi::xml_node blobNode = TXMLAux::CheckNodeDir(
        *doc, {"Tovra7QueryResult", "Tovra7Reference", "Items", "Item", "BlobData", "CONFIGRAWXML"},
        true, answer);
    const std::string blob = TXMLAux::NodeText(blobNode);

    TXMLDocument settings;
    try {
      std::string bytes;
      if (!DecodeBase64(blob, bytes)) throw Exception("Invalid Base64 text");
      if (!platform::IsValidUtf8(bytes)) throw Exception("Invalid UTF-8 text");
      settings = TXMLAux::LoadXML(bytes);
    } catch (const Exception&) {
      ExceptionInfo().SetUserError("Ошибка конвертирования конфигурации ингредиентов.");
      throw Exception(Format("Error convert Base64ToBin, text: %s", {blob}));
    }

    const std::string settingsText = TXMLAux::NodeXML(*settings);
    pugi::xml_node group = TXMLAux::CheckNodeDir(
        *settings, {"xmlConfig", "IngredientConfig", "RIDGroupMenuMerko"}, true, settingsText);
    FRIDGroupMerko = TXMLAux::NodeText(group);
    pugi::xml_node level =
        TXMLAux::CheckNodeDir(*settings, {"xmlConfig", "IngredientConfig", "LogLevel"}, false, "");
    const std::string levelText = TXMLAux::NodeText(level);
    if (level && !Trim(levelText).empty()) {
      LogsLevel() = static_cast<std::uint8_t>(StrToIntOrRaise(levelText) & 0xFF);
    }
    pugi::xml_node link = TXMLAux::CheckNodeDir(
        *settings, {"xmlConfig", "IngredientConfig", "LinkConfig"}, true, settingsText);
    const std::string linkGUID = TXMLAux::NodeText(link);

    url = FConfig->GetTovra7HttpHostInterfacev0();
    answer = FHTTP.GetMerkoConfig(url, linkGUID);
    ReadMerkoConfig(answer, FConfig->MerkoConfig);
  });
}

std::int32_t TTovraPluginMerkoDetail::FillCubeData() {
  if (FConfig->DemoData) {
    FillDemoData(FCubeData, FRandom);
  } else {
    fillCubeLoadData();
  }
  auto count = static_cast<std::int32_t>(FCubeData.RecordCount());
  TPluginFunc::ConsoleOut(Format("Fill cube data done (%d records)", {count}));
  return count;
}

std::string TTovraPluginMerkoDetail::FindMenuGroupGUID(const TMerko5GroupList& AGroups,
                                                       std::int32_t ARID) {
  TMerko5Group_struct root = AGroups.GetRootObject();
  for (const TMerko5Group_struct& group : AGroups.Item) {
    if (group.RID_Parent == root.RID && group.RID == ARID) return group.GUID;
  }
  return "";
}

void TTovraPluginMerkoDetail::fillCubeLoadData() {
  try {
    TPluginFunc::ConsoleOut("TTovraPluginMerkoDetail.Run:");
    TMerko5JSONConverter converter(DebugEnable());
    const TConnectParam& merko = FConfig->MerkoConfig;
    GlobalWebAPI() =
        std::make_unique<TMerko5WebAPI>(merko.host(), merko.user(), merko.pass(), kPluginLogName);
    TPluginFunc::ConsoleOut("TTovraPluginMerkoDetail.fillCubeLoadData: Merko Connect config " +
                            merko.ToStr(DebugEnable()));
    // The inventory server builds the goods groups while the orders and the
    // menu are read from the point-of-sale server.
    GlobalWebAPI()->StartGGroups();

    TDetailOrderSteps steps(FHTTP, FConfig->GetTovra7HttpHostInterfacev0());
    steps.GetDishListFromOrderbyXML(&FOrderList);
    steps.FilterModiWeight();
    steps.FillMenuIdentByObject();
    steps.FillMenuByItemMenuIdent();
    // The look-ups are done: nothing reads the menu items again.
    TMenuItemList().swap(GlobalMenuItemList());

    TPluginFunc::ConsoleOut("TTovraPluginMerkoDetail.JSONToGroupList");
    std::unique_ptr<TMerko5GroupList> groups =
        converter.JSONToGroupList(GlobalWebAPI()->GGroupsAnswer());
    std::string menuGroupGUID = FindMenuGroupGUID(*groups, StrToIntOrRaise(FRIDGroupMerko));
    TPluginFunc::ConsoleOut("Merko Root ( " + groups->GetRootObject().ToString() + ")");
    GlobalOrderList().XorGUID(menuGroupGUID);
    PrintDishList();

    TPluginFunc::ConsoleOut("HTTP GET: Merko->MerkoReplODocsPrepare");
    TOrderRows rows(FCubeData, FConfig->FileOut);
    ReplODocsPrepare(rows);
    if (GlobalOrderList().Count() == 0) {
      ExceptionInfo().SetUserError(
          "Это блюдо не может быть разбито на ингредиенты. Возможно не указан склад списания у "
          "блюда в Merko");
      TPluginFunc::HaltApp("There are no items to write to the database (ItemList is null)");
    }
    WriteOrderRows(rows, FConfig->FileOut);
  } catch (const EMerko5JSONConverter& e) {
    TPluginFunc::HaltApp(e.Message());
  }
}

void TTovraPluginMerkoDetail::PrintDishList() {
  TConsoleBatch console;
  console.Out("Query dish list:");
  std::int32_t k = 0;
  for (const auto& order : GlobalOrderList().Order()) {
    console.Out(Format("Order[%d], name=%s", {++k, order->Name()}));
    std::int32_t j = 0;
    // " Dish[%d], name=%s, GUID-Tovra7[%s], GUID-Merko[%s]", put together
    // directly: a large report has a line for each of tens of thousands of
    // dish lines.
    std::string line;
    for (const auto& dish : order->DishList()) {
      if (!dish) continue;
      line.assign(" Dish[").append(std::to_string(++j)).append("], name=").append(dish->Name());
      line.append(", GUID-Tovra7[").append(dish->GUID()).append("], GUID-Merko[");
      line.append(dish->MerkoGUID()).append("]");
      console.Out(line);
    }
  }
  console.Out("Data prepare the end.");
  console.Out("");
}

void TTovraPluginMerkoDetail::ReplODocsPrepare(TOrderRows& ARows) {
  const char* userError = "При составлении списка ингредиентов произошла критическая ошибка.";
  TPluginFunc::RunStep("ReplODocsPrepare", userError, [&] {
    TMerko5JSONConverter converter(DebugEnable());
    // The request of an order, built from its dish lines, which nothing
    // reads afterwards.
    auto requestOf = [](TTovra7Order& order) {
      TMerko5ReplODocsPrepareList request;
      request.reserve(order.DishList().size());
      // Every line of the order carries the order's date; an order without
      // lines never reads its remind time.
      std::string dateSale;
      for (const auto& dish : order.DishList()) {
        if (!dish) continue;
        if (request.empty()) dateSale = order.RemindTimeToMerkoTime();
        TMerko5ReplODocsPrepare_struct line;
        line.DateSale = dateSale;
        line.GUIDGood = dish->MerkoGUID();
        line.GUIDSUint = order.CategoryGUID();
        line.GUIDModifier = dish->DishGUID();
        line.Quantity = dish->Qnt();
        request.push_back(std::move(line));
      }
      order.ClearDishList();
      return request;
    };
    TMerko5WebAPI& api = *GlobalWebAPI();
    const auto& orders = GlobalOrderList().Order();
    // The next order's request is built while the server works on this
    // order's and goes out as soon as this order's answer has come and cannot
    // end the run, so the server works on it while this answer is parsed and
    // read. It is sent only when the order before it was answered, as one
    // request after the other would be;
    // a request that cannot be built ahead is built in its order's turn, and
    // fails there.
    std::optional<TMerko5ReplODocsPrepareList> nextRequest;
    TMerko5PendingExchange next;
    std::int32_t k = 0;
    for (size_t index = 0; index < orders.size(); ++index) {
      const auto& order = orders[index];
      ++k;
      try {
        TMerko5PendingExchange pending = std::move(next);
        next = TMerko5PendingExchange();
        if (!pending.Prepared()) {
          TMerko5ReplODocsPrepareList request =
              nextRequest ? std::move(*nextRequest) : requestOf(*order);
          nextRequest.reset();
          pending = api.PrepareReploDocsPrepare(request);
        }
        if (!pending.Started()) api.SendReploDocsPrepare(pending);
        if (index + 1 < orders.size()) {
          try {
            nextRequest = requestOf(*orders[index + 1]);
            next = api.PrepareReploDocsPrepare(*nextRequest);
            nextRequest.reset();
          } catch (const std::exception&) {
            next = TMerko5PendingExchange();
          }
        }
        TPluginFunc::ConsoleOut(Format("Order[%d], Name:%s", {k, order->Name()}));
        TPluginFunc::ConsoleOut("> ReplODocsPrepare - processing");
        const TMerko5Answer answer = api.FinishReploDocsPrepare(pending, next);
        std::unique_ptr<TMerko5IngredientList> lines =
            converter.JSONToIngredientList(answer, order->ID(), -1);
        TPluginFunc::ConsoleOut("> ReplODocsPrepare - completed.");

        TPluginFunc::ConsoleOut("> Write ingredients information...");
        // The RIDs the order's lines already have, so an error line for goods
        // already listed is found without a search through all earlier lines.
        std::unordered_set<std::int32_t> rids;
        for (const auto& line : order->IngredientList()) rids.insert(line->RID);
        for (TMerko5Ingredient_struct& rec : lines->Item) {
          if (rec.ErrCode > 0 && rids.count(rec.RID) > 0) continue;
          auto ingredient = std::make_unique<TTovra7Ingredient>();
          // The rows need the goods, its measure, quantity and error code; the
          // group and department names are left out, which nothing reads.
          ingredient->RID = rec.RID;
          ingredient->Name = std::move(rec.Name);
          ingredient->Group_RID = rec.Group_RID;
          ingredient->Measure_RID = rec.Measure_RID;
          ingredient->Measure_Name = std::move(rec.Measure_Name);
          ingredient->Measure_Count = rec.Measure_Count;
          ingredient->Department_RID = rec.Department_RID;
          ingredient->DishLink = rec.DishLink;
          ingredient->ErrCode = rec.ErrCode;
          rids.insert(rec.RID);
          order->IngredientList().push_back(std::move(ingredient));
        }
        TPluginFunc::ConsoleOut("> Write ingredients - completed.");
      } catch (const EMerko5JSONConverter& e) {
        TPluginFunc::ConsoleOut("EMerko5JSONConverter: " + e.Message());
      }
      // The order's rows are made now, while the server works on the next
      // order's request.
      ARows.Add(*order, k);
    }
    TPluginFunc::ConsoleOut("");
    TPluginFunc::ConsoleOut("Answer ready.");
  });
}

void TOrderRows::Add(TTovra7Order& AOrder, std::int32_t AIndex) {
  FOrderLines.emplace_back();
  Keep(Format("Order Name:%s, Index:%d", {AOrder.Name(), AIndex}));
  // One row of values for all the order's rows: the order's texts are put
  // in once, the line's values over the previous line's.
  std::vector<TCubeValue> values(9);
  std::optional<TDateTime> remind;
  std::string kept;
  std::int32_t j = 0;
  for (const auto& line : AOrder.IngredientList()) {
    const double count = static_cast<double>(line->Measure_Count) / 10000.0;
    // "id=%d, item[%d].DetailName = %s, Qnt = %s, %s, ErrCode = %s ",
    // put together directly: a large report has tens of thousands of them.
    kept.assign("id=").append(std::to_string(j + 1)).append(", item[").append(std::to_string(j));
    kept.append("].DetailName = ").append(line->Name).append(", Qnt = ");
    kept.append(QuantityText(static_cast<float>(count))).append(", ").append(line->Measure_Name);
    kept.append(", ErrCode = ").append(std::to_string(line->ErrCode)).append(" ");
    Keep(kept);
    // The quantity in portions to four decimal places: Measure_Count holds
    // the value times 10000, so Measure_Count / 1000 rounded is the result
    // times 10000, exactly.
    const double portions = std::round(static_cast<double>(line->Measure_Count) / 1000.0) / 10000.0;
    // The order's date is read at its first row, as each row would read it.
    if (!remind) {
      remind = AOrder.RemindDateTime();
      values[1] = AOrder.GUID();
      values[2] = AOrder.Name();
      values[7] = *remind;
    }
    values[0] = std::int64_t{j + 1};
    values[3] = std::int64_t{j};
    values[4] = line->Name;
    values[5] = portions;
    values[6] = line->Measure_Name;
    values[8] = std::int64_t{line->ErrCode};
    TTovraPluginMerkoDetail::AppendRow(FDataSet, values);
    ++j;
  }
  // The order's rows are made: its lines are not read again.
  TIngredientLines().swap(AOrder.IngredientList());
  FOrderLines.back().shrink_to_fit();
  // The rows' text goes to the data file now, while the inventory server
  // works on the next order, instead of all of it after the last order.
  if (FSaveBegun) {
    FDataSet.WriteNewRows();
  } else if (!FDataFile.empty()) {
    FDataSet.BeginSave(FDataFile);
    FSaveBegun = true;
  }
}

const std::string& TOrderRows::QuantityText(float AValue) {
  constexpr size_t kMostTexts = 4096;
  std::uint32_t bits = 0;
  std::memcpy(&bits, &AValue, sizeof bits);
  auto known = FQuantityTexts.find(bits);
  if (known != FQuantityTexts.end()) return known->second;
  if (FQuantityTexts.size() >= kMostTexts) FQuantityTexts.clear();
  return FQuantityTexts.emplace(bits, SingleText(AValue)).first->second;
}

void TOrderRows::Keep(const std::string& ALine) {
  const auto length = static_cast<std::uint32_t>(std::min<size_t>(ALine.size(), UINT32_MAX));
  std::string& kept = FOrderLines.back();
  kept.append(reinterpret_cast<const char*>(&length), sizeof length);
  kept.append(ALine, 0, length);
}

void TOrderRows::WriteConsole() {
  TConsoleBatch console;
  console.Out("Write Database: ");
  std::string line;
  for (std::string& kept : FOrderLines) {
    size_t pos = 0;
    while (pos < kept.size()) {
      std::uint32_t length = 0;
      std::memcpy(&length, kept.data() + pos, sizeof length);
      pos += sizeof length;
      line.assign(kept, pos, length);
      pos += length;
      console.Out(line);
    }
    // Each order's lines are given back as soon as they are written.
    std::string().swap(kept);
  }
  std::vector<std::string>().swap(FOrderLines);
}

void TTovraPluginMerkoDetail::WriteOrderRows(TOrderRows& ARows, const std::string& ADataFile) {
  const auto& orders = GlobalOrderList().Order();
  for (size_t index = ARows.Count(); index < orders.size(); ++index) {
    ARows.Add(*orders[index], static_cast<std::int32_t>(index + 1));
  }
  // Every row is in: the data file is written while the rows' console lines
  // are, and the save at the end of the run puts it in place.
  if (!ADataFile.empty()) ARows.StartSave(ADataFile);
  ARows.WriteConsole();
}

std::int32_t TTovraPluginMerkoDetail::AppendRow(TCubeDataSet& ADataSet,
                                                const std::vector<TCubeValue>& AValues) {
  ADataSet.AppendRow(AValues);
  return static_cast<std::int32_t>(AValues.size());
}

std::string TTovraPluginMerkoDetail::RandomWord(std::mt19937_64& rng, int AMin, int AMax) {
  static const char kVowels[] = "aeiouy";
  static const char kConsonants[] = "bcdfghjklmnpqrstvwxyz";
  int m = AMin + RandomBelow(rng, AMax - AMin);
  std::string word;
  for (int i = 0; i <= m; ++i) {
    word += (i % 2 == 0) ? kVowels[RandomBelow(rng, 6)] : kConsonants[RandomBelow(rng, 21)];
  }
  return word;
}

std::string TTovraPluginMerkoDetail::NewGUIDString() { return platform::NewGUIDString(); }

void TTovraPluginMerkoDetail::FillDemoData(TCubeDataSet& ADataSet, std::mt19937_64& rng) {
  int n = RandomBelow(rng, 200);
  for (int i = 0; i <= n; ++i) {
    // Each row draws from a generator seeded anew from the clock.
    rng.seed(platform::Clock().Seed() + static_cast<std::uint64_t>(i));
    std::string orderGuid = NewGUIDString();
    std::string orderName = RandomWord(rng, 3, 7);
    std::int64_t detailId = 10 + RandomBelow(rng, 100);
    std::string detailName = RandomWord(rng, 3, 7);
    std::int64_t quantity = 1 + RandomBelow(rng, 100);
    std::string measure = RandomWord(rng, 3, 4);
    AppendRow(ADataSet, {std::int64_t{i}, orderGuid, orderName, detailId, detailName, quantity,
                         measure, platform::Clock().Now(), std::int64_t{0}});
  }
}
