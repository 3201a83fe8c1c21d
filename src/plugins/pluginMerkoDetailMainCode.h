#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/pluginConfigRead.h"
#include "cube/cubeDataSet.h"
#include "plugins/pluginMerkoInterface.h"
#include "pos/dlMerko5Http.h"
#include "xml/dlXMLAux.h"

class TMerko5GroupList;
class TTovra7Order;

// The cube rows and console lines of the orders' ingredient lines. An order's
// rows are made as soon as its ingredient lines are in, while the server
// works on the next order; its console lines are kept and written after the
// last order, where the report shows them.
class TOrderRows {
 public:
  // ADataFile: the data file the rows go to (none when empty); its writing
  // begins with the first order's rows (TCubeDataSet::BeginSave).
  explicit TOrderRows(TCubeDataSet& ADataSet, std::string ADataFile = "")
      : FDataSet(ADataSet), FDataFile(std::move(ADataFile)) {}
  // Appends one row per ingredient line of the order (the AIndex-th of the
  // list, counting from 1), keeps the console lines and releases the lines.
  // The rows go on to the data file as they come.
  void Add(TTovra7Order& AOrder, std::int32_t AIndex);
  // The number of orders added since the last WriteConsole.
  size_t Count() const { return FOrderLines.size(); }
  // Writes "Write Database: " and every kept line, in order, and forgets them.
  void WriteConsole();
  // Starts writing the data set's file to APath (TCubeDataSet::StartSave).
  void StartSave(const std::string& APath) { FDataSet.StartSave(APath); }

 private:
  void Keep(const std::string& ALine);
  // The console text of a quantity; rows repeat a few quantities, whose texts
  // are kept by the value's bits (a few thousand at most).
  const std::string& QuantityText(float AValue);

  TCubeDataSet& FDataSet;
  std::string FDataFile;
  bool FSaveBegun = false;
  std::unordered_map<std::uint32_t, std::string> FQuantityTexts;
  // The kept lines, each as its length (four bytes) and its bytes, one text
  // per order: small pieces that fit where the order's dish lines were given
  // back, instead of large blocks that would need new memory.
  std::vector<std::string> FOrderLines;
};

// The nine cube columns of the ingredient-detail report, in order.
const std::vector<TDBFieldRec>& DetailFields();

// The ingredient-detail report: one cube row per ingredient line of the
// orders named in the run parameters, or random rows in demo mode.
class TTovraPluginMerkoDetail : public IPluginMerko {
 public:
  explicit TTovraPluginMerkoDetail(bool ADebugEnable);
  // Runs the whole report; returns the number of cube records.
  std::int32_t RunPlugin(const std::string& AConfigFile) override;

  // Appends one row; a value a column cannot take raises Exception and leaves
  // no partial row.
  static std::int32_t AppendRow(TCubeDataSet& ADataSet, const std::vector<TCubeValue>& AValues);
  // A lower-case word of AMin + 1 to AMax letters (AMin + 1 when AMax <= AMin
  // + 1), starting with a vowel, vowels and consonants alternating.
  static std::string RandomWord(std::mt19937_64& rng, int AMin, int AMax);
  // A new random GUID text in braces, upper-case.
  static std::string NewGUIDString();
  // Appends 1 to 200 rows of made-up values to a data set with DetailFields.
  static void FillDemoData(TCubeDataSet& ADataSet, std::mt19937_64& rng);

  // The GUID of the group with RID ARID directly under the root group of
  // AGroups; empty when there is none.
  static std::string FindMenuGroupGUID(const TMerko5GroupList& AGroups, std::int32_t ARID);
  // The order GUIDs of the "orderguids" run parameter, in document order.
  static std::vector<std::string> ReadOrderGUIDs(const TXMLDocument& AParams);
  // Decodes standard Base64, skipping characters up to code 32; fewer than
  // four remaining characters give an empty result. Returns false for text
  // that is not Base64.
  static bool DecodeBase64(const std::string& AText, std::string& ABytes);
  // Writes one cube row per ingredient line of every order of the global list
  // whose rows ARows does not have yet, then the console lines of them all.
  // With a data file named, its writing starts once every row is in, while
  // the console lines are written.
  static void WriteOrderRows(TOrderRows& ARows, const std::string& ADataFile = "");

 private:
  void ReadRunParameters();
  void ReadConfigParameters();
  std::int32_t FillCubeData();
  void fillCubeLoadData();
  void PrintDishList();
  void ReplODocsPrepare(TOrderRows& ARows);

  std::string FDir;
  TCubeDataSet FCubeData;
  std::unique_ptr<TPluginConfig> FConfig;
  std::string FRIDGroupMerko;
  std::vector<std::string> FOrderList;
  THTTPExplorer FHTTP;
  std::mt19937_64 FRandom;
};
