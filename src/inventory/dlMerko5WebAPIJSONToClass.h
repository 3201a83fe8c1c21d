#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frame/pluginException.h"
#include "inventory/dlMerko5WebAPI.h"
#include "inventory/dlMerko5WebAPIClasses.h"

// Reading the tables of the inventory server's answers and converting them
// into the typed lists of dlMerko5WebAPIClasses.
//
// An answer carries its data in "merkoTable", an array of tables, each with a
// code ("head"), its field names ("original") and one array of values per
// field ("values"). Numbers are kept exactly as written: 1.50 reads as the
// text "1.50".

// The error of reading and converting answers.
class EMerko5JSONConverter : public Exception {
 public:
  explicit EMerko5JSONConverter(std::string message)
      : Exception(std::move(message), "EMerko5JSONConverter") {}
};

// Cell reads of one answer table. A row is a wanted field (its position in
// the list of wanted names), a column is a record.
class IMerko5FieldGetter {
 public:
  virtual ~IMerko5FieldGetter() = default;
  // The cell's text: a string's contents, a number as written, "true",
  // "false" or "null". Empty, without error, for a position out of range.
  // Raises EMerko5JSONConverter "TMerko5FieldGetter.GetStr, Field ARow<r>,
  // ACol<c>, e.msg: ..." when the field is not in the table or the cell is
  // missing or not a value.
  virtual std::string GetStr(std::int32_t ACol, std::int32_t ARow) const = 0;
  // The leading whole number of the cell text (decimal, or hexadecimal after
  // "$" or "0x"): "1.5" gives 1; 0 when there is none.
  virtual std::int32_t GetInt(std::int32_t ACol, std::int32_t ARow) const = 0;
  // The cell as a decimal number rounded to four places: a JSON number is
  // read with ".", as JSON writes it; a text with the locale's decimal
  // separator. 0 when it is not such a number.
  virtual TCurrency GetCur(std::int32_t ACol, std::int32_t ARow) const = 0;
  // The same as a 32-bit float; 0 when it is not such a number.
  virtual float GetSng(std::int32_t ACol, std::int32_t ARow) const = 0;
  // The number of wanted field names.
  virtual std::int32_t RowCount() const = 0;
  // The number of records: the length of the first value array.
  virtual std::int32_t ColCount() const = 0;
};

class TMerko5FieldGetter : public IMerko5FieldGetter {
 public:
  // Opens the table pTableIndex (ASCII case ignored; a numeric head matches
  // its digits) of the answer AJSONData and looks up the wanted field names
  // (given with single backslashes, as the decoded JSON has them). Raises
  // EMerko5JSONConverter "TMerko5JSONConverter.InitJSONTable e.msg: <why>\r
  // stack pJSONData: \r<answer>" when the answer is not a JSON object or
  // lacks "merkoTable", the table, its "original" or "values" arrays, or when
  // "values" is empty.
  TMerko5FieldGetter(const std::string& AJSONData, const std::string& pTableIndex,
                     const std::vector<std::string>& AFieldNames);
  // The same on an answer parsed already; the getter reads AAnswer's
  // document, which must outlive it. An answer that was not parsed is parsed
  // here, as its text would be.
  TMerko5FieldGetter(const TMerko5Answer& AAnswer, const std::string& pTableIndex,
                     const std::vector<std::string>& AFieldNames);
  TMerko5FieldGetter(const TMerko5FieldGetter&) = delete;
  TMerko5FieldGetter& operator=(const TMerko5FieldGetter&) = delete;

  std::string GetStr(std::int32_t ACol, std::int32_t ARow) const override;
  std::int32_t GetInt(std::int32_t ACol, std::int32_t ARow) const override;
  TCurrency GetCur(std::int32_t ACol, std::int32_t ARow) const override;
  float GetSng(std::int32_t ACol, std::int32_t ARow) const override;
  std::int32_t RowCount() const override;
  std::int32_t ColCount() const override;

  // "FFields = nil" without wanted names, else one line per wanted field:
  // "Field[i]: name=<name> index=<position in original or -1>" and CR LF.
  std::string GetFieldList() const;

  struct TField {
    std::int32_t index;  // position in "original", -1 when the table lacks it
    std::string name;
  };

 private:
  // Finds the table in ARoot (whose number texts ANumbers keeps), or in the
  // parse of ADecoded when ARoot is null.
  void InitJSONTable(const std::string& ADecoded, const rapidjson::Value* ARoot,
                     const TJSONNumberTexts* ANumbers, const std::string& pTableIndex);
  void FindFields(const std::vector<std::string>& AFieldNames);
  // "." for a cell that is a JSON number, else the locale's decimal separator.
  char DecimalSeparatorOf(std::int32_t ACol, std::int32_t ARow) const;
  // GetStr's text as a view into the document (or a constant), without a
  // copy; the same checks and failures.
  std::string_view CellText(std::int32_t ACol, std::int32_t ARow) const;

  // The parsed text, when the getter parsed it itself; the number texts are
  // declared before the document, which refers to them, so they outlive it.
  TJSONNumberTexts FOwnNumbers;
  rapidjson::Document FDoc;
  const TJSONNumberTexts* FNumbers = &FOwnNumbers;
  const rapidjson::Value* FJTable = nullptr;
  const rapidjson::Value* FJFields = nullptr;
  const rapidjson::Value* FJData = nullptr;
  std::vector<TField> FFields;
};

// Text-to-number rules of the typed reads, for a given decimal separator.
// False when the text (blanks around it allowed) is not a decimal number
// (optional sign, digits with at most one separator, optional exponent) or is
// out of the type's range.
bool TextToCurrency(std::string_view AText, char ADecimalSeparator, TCurrency& AValue);
bool TextToSingle(std::string_view AText, char ADecimalSeparator, float& AValue);

// Converts the answer of each procedure into its list; the caller owns the
// result. Every failure is raised as EMerko5JSONConverter "function <log
// name>, error:: <cause>". With the debug flag, every answer is first
// appended to the debug log (a failure to write it passes unchanged).
class TMerko5JSONConverter {
 public:
  explicit TMerko5JSONConverter(bool ADebugEnable) : FDebugEnable(ADebugEnable) {}

  std::unique_ptr<TMerko5GoodList> JSONToGoodsList(const std::string& AJSONData) const;
  std::unique_ptr<TMerko5UnitList> JSONToUnitList(const std::string& AJSONData) const;
  std::unique_ptr<TMerko5CorrespondentList> JSONToCorrespondentList(
      const std::string& AJSONData) const;
  // The ingredient lines of table "210" (ErrCode 0), then one error line per
  // record of table "221#1": the goods' RID, its name + " - ошибка: " + the
  // text of the error code, quantity 0, ErrCode the code. Every line gets
  // AOrderLink and ADishLink. Both tables must be in the answer.
  std::unique_ptr<TMerko5IngredientList> JSONToIngredientList(const std::string& AJSONData,
                                                              std::int32_t AOrderLink,
                                                              std::int32_t ADishLink) const;
  std::unique_ptr<TMerko5GroupList> JSONToGroupList(const std::string& AJSONData) const;
  // The same two from an answer parsed already: both tables of an ingredient
  // answer are read from its one document. Results and failures are those
  // of the text versions on AAnswer.text.
  std::unique_ptr<TMerko5IngredientList> JSONToIngredientList(const TMerko5Answer& AAnswer,
                                                              std::int32_t AOrderLink,
                                                              std::int32_t ADishLink) const;
  std::unique_ptr<TMerko5GroupList> JSONToGroupList(const TMerko5Answer& AAnswer) const;
  std::unique_ptr<TMerko5MUnitsList> JSONToMUnitsList(const std::string& AJSONData) const;
  std::unique_ptr<TMerko5DivisionsList> JSONToDivisionsList(const std::string& AJSONData) const;
  std::unique_ptr<TMerko5DepartList> JSONToDepartList(const std::string& AJSONData) const;
  std::unique_ptr<TMerko5GoodCostOutList> JSONToGoodsPCostExList(
      const std::string& AJSONData) const;

  // The debug log, in the current folder.
  static constexpr const char* kDebugLogName = "Merko5_Debug_JSON.log";

 private:
  // Appends an entry (separator, the request with its password masked, the
  // dated title line, the answer) to the debug log when the flag is set.
  void WriteDebugJSON(const std::string& ALogName, const std::string& AJSONData,
                      const std::string& AQuery) const;

  bool FDebugEnable;
};
