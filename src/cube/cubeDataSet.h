#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "frame/textSet.h"
#include "platform/clock.h"

// A date and time of day with milliseconds, as the cube stores it.
using TDateTime = platform::LocalTime;

// Column types, with the codes the plugins' column tables use.
enum TFieldType { ftString = 1, ftInteger = 3, ftFloat = 6, ftDateTime = 11, ftWideString = 24 };

// One column definition.
struct TDBFieldRec {
  std::string FieldName;
  TFieldType FieldType;
};

// One value handed to a row: nothing (null), text, integer, number or date-time.
using TCubeValue = std::variant<std::monostate, std::string, std::int64_t, double, TDateTime>;

// The in-memory table of one report: typed columns, rows in the order they
// were appended. String values are held in the 8-bit code page, cut after a
// NUL and at the column width. A report has hundreds of thousands of rows
// that repeat a few texts (the order's GUID and name on every ingredient
// line), so rows are kept packed in one buffer and every distinct text once.
class TCubeDataSet {
 public:
  TCubeDataSet();
  // A save started with StartSave refers to this object: it is neither
  // copied nor moved.
  TCubeDataSet(const TCubeDataSet&) = delete;
  TCubeDataSet& operator=(const TCubeDataSet&) = delete;
  // Waits for a started save that was never finished and removes its file.
  ~TCubeDataSet();

  struct Column {
    std::string name;
    TFieldType type;
    int width;  // characters for string columns, 0 otherwise
  };
  // A stored cell: null, 8-bit text, integer, number or date-time.
  using Cell = std::variant<std::monostate, std::string, std::int32_t, double, TDateTime>;

  // Defines one more column (before CreateTable); returns its definition.
  const Column& AddColumn(const std::string& name, TFieldType type);
  // Makes the table ready for rows.
  void CreateTable() { created_ = true; }

  // Appends one row from the values, converted to the column types by
  // position. Raises Exception when a value cannot be converted or there are
  // more values than columns; then no row is added.
  void AppendRow(const std::vector<TCubeValue>& values);

  const std::vector<Column>& Columns() const { return columns_; }
  size_t RecordCount() const { return rowStarts_.size(); }
  // The cells of row i (i < RecordCount()), one per column.
  std::vector<Cell> Row(size_t i) const;

  // The whole data file: one line of UTF-8 text, the XML data packet.
  std::string ToXMLDataPacket() const;

  // Writes the data file to path through a temporary file in the same folder
  // ("<name>.<8 hex digits>.tmp") that replaces the target only when it is
  // complete. The text is written as it is made, a piece at a time, never
  // held whole. Raises Exception on failure; the previous file at path is
  // then left as it was. After a successful save, temporary files of that
  // scheme for the same target that are older than ten minutes (left by runs
  // that were killed) are removed.
  // A save started by StartSave for the same path is waited for and
  // finished here, with the same outcome.
  void SaveToFile(const std::string& path);
  // Starts writing the temporary file of SaveToFile(path) on a thread of its
  // own, so the caller can go on (with other work than changing the table)
  // meanwhile. Nothing is reported here: SaveToFile(path) reports what the
  // writing met. A change of the rows or columns before then drops the
  // started save, and SaveToFile writes the file again. Without a thread it
  // does nothing.
  void StartSave(const std::string& path);
  // Begins the file of SaveToFile(path) before the last row is in, so that
  // its writing is spread over the time the rows come: the temporary file is
  // made at once with the rows appended so far, and WriteNewRows adds those
  // appended since. StartSave and SaveToFile for the same path then write
  // only the rest. Nothing is reported here: a failure drops the early file,
  // and SaveToFile writes the whole file as it would have and reports. An
  // early end of the process while the file is open (HaltApp, or the
  // watchdog when the host is gone) removes it (THaltWork).
  void BeginSave(const std::string& path);
  void WriteNewRows();

 private:
  class PacketWriter;
  struct OpenSave;
  // A new temporary file beside path, open, with the data packet's head
  // written. Raises Exception when it cannot be made.
  std::unique_ptr<OpenSave> OpenTemporary(const std::string& path) const;
  // Writes the data file to a new temporary file beside path and returns
  // it; on failure removes it and raises Exception.
  std::filesystem::path WriteTemporary(const std::string& path) const;
  // Puts the complete temporary file in the place of path.
  static void PlaceFile(const std::filesystem::path& temp, const std::string& path);
  // Waits for a started save and removes what it wrote.
  void DropStartedSave();
  // Closes and removes the file BeginSave made.
  void DropBegunSave();
  // The number of the text, adding it when it is new.
  std::uint32_t TextId(std::string_view text) { return texts_.Add(text); }
  // The bytes of the text with that number.
  std::string_view Text(std::uint32_t id) const { return texts_.Text(id); }
  // Decodes the cell at chunk[pos] and moves pos past it.
  Cell ReadCell(const std::string& chunk, size_t& pos) const;

  struct RowStart {
    std::uint32_t chunk;
    std::uint32_t offset;
  };

  std::vector<Column> columns_;
  // Rows one after another in chunks of about a megabyte (so that growing
  // never copies the whole table); per column a kind byte (null, text,
  // integer, number, date-time) and the value: a text by its number, the
  // others as their bytes. A row never spans two chunks.
  std::vector<std::string> chunks_;
  std::vector<RowStart> rowStarts_;
  // The distinct texts, each once, by number.
  TTextSet<std::hash<std::string_view>, std::equal_to<std::string_view>> texts_;
  // Per column, the last few texts given as they came and their numbers:
  // rows repeat the texts of the rows just before (an order's texts, a
  // group's field names), which then need no second conversion.
  struct GivenText {
    std::string given;
    std::uint32_t id = 0;
  };
  static constexpr size_t kRecentTexts = 8;
  struct RecentTexts {
    std::vector<GivenText> texts;
    size_t next = 0;  // the entry replaced next once all are used
  };
  std::vector<RecentTexts> recentTexts_;
  // AppendRow's working buffers, kept between rows: the record, the row's
  // texts new to their columns, and for each its column and its place in
  // the record.
  std::string rowRecord_;
  std::vector<std::string> rowTexts_;
  struct NewText {
    size_t column;
    size_t offset;
  };
  std::vector<NewText> rowNewTexts_;
  bool created_ = false;
  // The save StartSave began: the target path, the writing thread, and once
  // it has ended the temporary file or the failure.
  // A file BeginSave made goes on in begun, the started save finishes it.
  struct StartedSave {
    std::string path;
    std::unique_ptr<OpenSave> begun;
    std::thread writer;
    std::filesystem::path temp;
    std::exception_ptr failure;
  };
  std::unique_ptr<StartedSave> started_;
  // The file BeginSave made, while nothing has finished it.
  std::unique_ptr<OpenSave> begun_;
};

// Text forms of the data file, exposed for tests.
std::string CubeFloatText(double value);
std::string CubeDateTimeText(const TDateTime& t);

// The cube operations the plugins use.

// Defines the columns in order and creates the empty table; returns the
// number of columns. Writes "Creating data structure" and "Data structure
// ready (<n> fields)". Errors reach the caller.
std::int32_t createCubeDataDB(TCubeDataSet& ACubeData, const std::vector<TDBFieldRec>& AFieldList);
// Defines one column (string columns 100 characters wide); returns it.
const TCubeDataSet::Column& createTableField(TCubeDataSet& ACubeData, const std::string& AFieldName,
                                             TFieldType ADataType);
// Appends one row; a value that cannot be stored drops the row and ends the
// run through HaltApp with "TPluginFunc.appendDataSetROW". Returns the
// number of values.
std::int32_t appendDataSetROW(TCubeDataSet& aCubeData, const std::vector<TCubeValue>& aValueData);
// Writes the data file; a failure ends the run through HaltApp with
// "TPluginFunc.saveCubeDataBase, aFileOut = \"<path>\"".
void saveCubeDataBase(TCubeDataSet& ACubeData, const std::string& AFileOut);
