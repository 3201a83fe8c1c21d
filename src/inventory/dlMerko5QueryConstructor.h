#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Builds the JSON request text of the inventory server's web API: the account,
// the procedure name and a list of column-oriented input tables. The text is
// put together by hand so its bytes are exactly those the server expects.
//
// Texts that the code passes as plain text (user name, password, procedure
// name, quoted values) are written as JSON strings, so a double quote,
// backslash or control character in them is escaped and cannot change the
// structure of the request. Field names and table codes are written exactly as
// given: callers pass them already in JSON form ("206\\1" for the server field
// 206\1).

// Row status of an input table.
enum TMerkoAction { merkoNone, merkoInsert, merkoModify, merkoDelete };

// Appends item to a list text: the item alone when the list is blank, else
// ", " and the item.
void AppendListItem(std::string& AList, std::string_view AItem);

// AText as the contents of a JSON string (without the enclosing quotes): a
// double quote, a backslash and characters below 32 are escaped; every other
// byte is kept.
std::string JSONEscape(std::string_view AText);
// JSONEscape appended to out.
void AppendJSONEscaped(std::string& out, std::string_view AText);
// One value of an input table appended to out as TFieldRecord::AddData
// writes it: null when AData is blank; with NeedQuotes a JSON string of
// AData; otherwise AData itself when it is a JSON number (white space around
// it kept), and a JSON string of AData when it is not.
void AppendRequestValue(std::string& out, std::string_view AData, bool NeedQuotes);

// One field of an input table with its values, already in JSON form.
class TFieldRecord {
 public:
  explicit TFieldRecord(std::string AParamName) : FName(std::move(AParamName)) {}

  // Appends one value: null when AData is blank; with NeedQuotes a JSON
  // string of AData; otherwise AData itself when it is a JSON number (white
  // space around it kept), and a JSON string of AData when it is not.
  void AddData(std::string_view AData, bool NeedQuotes);
  // The values joined by ", ".
  const std::string& GetData() const { return FData; }
  const std::string& Name() const { return FName; }
  // The number of values added.
  std::int32_t Count() const { return FCount; }

 private:
  std::string FName;
  std::string FData;
  std::int32_t FCount = 0;
};

// One input table: a code ("head"), its fields in the order they were first
// added, and a row status.
class TFieldConstructor {
 public:
  explicit TFieldConstructor(std::string AHead, TMerkoAction Action = merkoNone)
      : FHead(std::move(AHead)), FAction(Action) {}

  void SetHead(const std::string& AHeadName) { FHead = AHeadName; }
  const std::string& Head() const { return FHead; }

  // False, and nothing changes, when the trimmed name is empty; otherwise
  // true, after adding the field unless one of that name (ASCII case ignored)
  // exists already.
  bool AddParam(const std::string& AParamName);
  void AddParamList(const std::vector<std::string>& AParamNameList);
  // Adds a value to the named field; silently nothing when there is none.
  void AddParamData(const std::string& AParamName, const std::string& AData, bool NeedQuotes);
  void AddParamDataList(const std::string& AParamName, const std::vector<std::string>& ADataList,
                        bool NeedQuotes);
  // AddParam, then, when it accepted the name, AddParamDataList.
  void Add(const std::string& AParamName, const std::vector<std::string>& ADataList,
           bool NeedQuotes);
  // Add with the list of the one value AData, without making the list.
  void AddValue(std::string_view AParamName, std::string_view AData, bool NeedQuotes);
  // The values of the named field joined by ", "; empty when there is none.
  std::string GetData(const std::string& AParamName) const;

  // ", \"status\": [...]" with the status word repeated AParamCount times, or
  // an empty text for merkoNone or a count of 0.
  std::string ActionToString(std::int32_t AParamCount) const;
  // {"head": ..., "original": [...], "values": [[...], ...]} and the status.
  std::string GetTableJsonQuery() const;
  // Writes GetTableJsonQuery as one line (CR LF, 8-bit code page) to a new
  // file. Raises Exception when the file cannot be written.
  void SaveFieldToFile(const std::string& AFileName) const;

 private:
  // Position of the first field of that name (ASCII case ignored), or -1.
  int IndexOfParam(std::string_view AParamName) const;

  std::string FHead;
  std::vector<TFieldRecord> FParamList;
  // The field AddValue added to last.
  size_t FLastParam = 0;
  TMerkoAction FAction;
};

// A whole request: account, procedure and the owned input tables.
class TQueryConstructor {
 public:
  TQueryConstructor(std::string AUser, std::string APassword, std::string AProcedure)
      : FUser(std::move(AUser)), FPassword(std::move(APassword)), FProc(std::move(AProcedure)) {}

  // Appends a table; the request owns it.
  void Add(std::unique_ptr<TFieldConstructor> AFieldConstructor);
  // The request text. The tables of AFieldList (only read) come first, then
  // the owned ones; without any table there is no "Input" member.
  std::string GetJsonQuery(const std::vector<const TFieldConstructor*>& AFieldList = {}) const;
  // Writes GetJsonQuery() as one line (CR LF, 8-bit code page) to a new file.
  // Raises Exception when the file cannot be written.
  void SaveQueryToFile(const std::string& AFileName) const;

  // A request text of this class with the password's value replaced by five
  // asterisks, for logs. A text of another shape is returned unchanged.
  static std::string MaskPassword(const std::string& AQuery);

 private:
  std::string FUser;
  std::string FPassword;
  std::string FProc;
  std::vector<std::unique_ptr<TFieldConstructor>> FFields;
};
