#include "plugins/pluginMerkoDetailMainCode.h"

#include "frame/textUtil.h"
#include "platform/clock.h"
#include "platform/guid.h"
#include "platform/process.h"

namespace {

// A uniformly random integer from 0 to n - 1 (0 when n <= 0).
int RandomBelow(std::mt19937_64& rng, int n) {
  if (n <= 0) return 0;
  return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(rng));
}

}  // namespace

const std::vector<TDBFieldRec>& DetailFields() {
  static const std::vector<TDBFieldRec> fields = {
      {"ID", ftInteger},          {"OrderGUID", ftString},   {"OrderName", ftString},
      {"DetailID", ftInteger},    {"DetailName", ftString},  {"DetailQnt", ftFloat},
      {"MeasureName", ftString},  {"StartService", ftDateTime}, {"ErrCode", ftInteger},
  };
  return fields;
}

TTovraPluginMerkoDetail::TTovraPluginMerkoDetail(bool /*ADebugEnable*/)
    : FDir(platform::ProgramDir() + "/") {}

std::int32_t TTovraPluginMerkoDetail::RunPlugin(const std::string& AConfigFile) {
  TPluginFunc::ReadXMLConfig(AConfigFile, FConfig);
  FHTTP.SetAuthData(TConnectParam::GetDefUser(), TConnectParam::GetDefPwd());
  if (!FConfig->DemoData) {
    TPluginFunc::HaltApp(
        "TTovraPluginMerkoDetail.RunPlugin, the live ingredient-detail report is not available "
        "yet; use the demo mode");
  }
  FRandom.seed(platform::Clock().Seed());
  TPluginFunc::createCubeDataDB(FCubeData, DetailFields());
  std::int32_t records = FillCubeData();
  TPluginFunc::saveCubeDataBase(FCubeData, FConfig->FileOut);
  return records;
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

void TTovraPluginMerkoDetail::fillCubeLoadData() {}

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
