#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "merko5Fixture.h"

// The server procedures of the sandbox inventory server: the request is read
// into plain records, the procedure runs on the fixture, and the answer comes
// back as tables in the server's column-oriented layout.
namespace merko5 {

// One cell of a table: a text, a number (written as it stands) or null.
struct Cell {
  enum Kind { kText, kNumber, kNull };
  Kind kind = kNull;
  std::string text;

  static Cell Text(std::string t) { return {kText, std::move(t)}; }
  static Cell Number(std::string t) { return {kNumber, std::move(t)}; }
  static Cell Int(std::int64_t v) { return {kNumber, std::to_string(v)}; }
  static Cell Null() { return {kNull, ""}; }
};

// A table of a request or an answer: its code, field names and records.
struct Table {
  std::string head;
  std::vector<std::string> fields;
  std::vector<std::vector<Cell>> records;  // one cell per field

  // Position of a field (exact name as the decoded JSON has it), or -1.
  int FieldIndex(const std::string& name) const;
  // The cell of a record, null when the field or the cell is missing.
  Cell Get(size_t record, const std::string& field) const;
};

struct Request {
  std::string user;
  std::string password;
  std::string procname;
  std::vector<Table> input;

  const Table* InputTable(const std::string& head) const;
};

struct Answer {
  std::int32_t errorCode = 0;
  std::string errMessage;
  std::vector<Table> tables;
};

// Error codes the sandbox answers with.
inline constexpr std::int32_t kBadParameter = 5;  // malformed request or input table
inline constexpr std::int32_t kUnknownProcedure = 6;
inline constexpr std::int32_t kNoRights = 215;  // wrong user name or password
inline constexpr std::int32_t kGoodsNotFound = 1006;
inline constexpr std::int32_t kNoDepartment = 1092;  // the dish has no write-off department
inline constexpr std::int32_t kRecipeCycle = 1150;
inline constexpr std::int32_t kNoDate = 1173;
inline constexpr std::int32_t kNoSalePlace = 1175;

// Reads a request body (already UTF-8). False and a reason when it is not a
// request: not a JSON object, texts where texts belong, tables of the
// layout {"head", "original", "values"}.
bool ParseRequest(const std::string& body, Request& request, std::string& error);

// Runs the request's procedure. Checks the account first.
Answer Execute(Fixture& fixture, const Request& request);

// The JSON text of an answer table: {"head": ..., "original": [...],
// "values": [[...], ...]}, one value array per field, even without records.
std::string TableJSON(const Table& table);

// A JSON string literal of a UTF-8 text.
std::string JSONString(const std::string& text);

}  // namespace merko5
