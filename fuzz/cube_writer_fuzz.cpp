// The cube data file: rows of any values appended to the columns of either
// report, the file written, and the file read back with a strict XML 1.0
// reader: it must be valid UTF-8 without characters XML 1.0 forbids, have the
// data packet's shape, and give back every stored value. A text value is
// stored as the input up to its first NUL, with "?" in place of every
// character XML 1.0 forbids, in the 8-bit code page and cut to the column
// width; the target works that expectation out on its own.
//
// Input: bytes that choose the columns, the locale's decimal separator and
// the rows' values (texts, integers, numbers, dates and times, nulls).

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cube/cubeDataSet.h"
#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "fuzzSupport.h"
#include "platform/codePage.h"
#include "platform/locale.h"
#include "plugins/pluginMerkoDetailMainCode.h"
#include "plugins/pluginMerkoInfoMainCode.h"
#include "pos/dlTovra7Struct.h"

namespace {

// Makes a valid date and time, either through an order's parsing of a remind time taken from the
// input or, when that is not chosen or its parse throws, from fields drawn within calendar ranges.
TDateTime DateTimeFrom(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) {
    // Through the order's own reading of a remind time.
    TTovra7Order order(1);
    order.SetRemindTime(in.ConsumeRandomLengthString(32));
    try {
      return order.RemindDateTime();
    } catch (const Exception&) {
    }
  }
  // February has 28 days here, so a drawn day is valid in any year.
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  TDateTime t;
  t.year = in.ConsumeIntegralInRange(1, 9999);
  t.month = in.ConsumeIntegralInRange(1, 12);
  t.day = in.ConsumeIntegralInRange(1, kDays[t.month - 1]);
  t.hour = in.ConsumeIntegralInRange(0, 23);
  t.minute = in.ConsumeIntegralInRange(0, 59);
  t.second = in.ConsumeIntegralInRange(0, 59);
  t.millisecond = in.ConsumeIntegralInRange(0, 999);
  return t;
}

TCubeValue ValueFrom(FuzzedDataProvider& in) {
  // Picks one of seven kinds: null, a text of up to 160 bytes (longer than the 100-character
  // column width, so cutting is reached), a 64-bit integer, a value that fits 32 bits, any double,
  // a decimal with up to 8 fraction digits, or a date and time.
  switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0:
      return std::monostate{};
    case 1:
      return in.ConsumeRandomLengthString(160);
    case 2:
      return in.ConsumeIntegral<std::int64_t>();
    case 3:
      return static_cast<std::int64_t>(in.ConsumeIntegral<std::int32_t>());
    case 4:
      return in.ConsumeFloatingPoint<double>();
    case 5:
      // 12345 divided by 10 to the power 2, for example, gives 123.45.
      return static_cast<double>(in.ConsumeIntegral<std::int64_t>()) /
             std::pow(10.0, in.ConsumeIntegralInRange(0, 8));
    default:
      return DateTimeFrom(in);
  }
}

// Accepts the file's number form only: 'E' just after a single integer digit, no trailing fraction
// zero, no leading exponent zero. "-12.5" and "1.5E-7" pass, while "1.50", "12E3" and "1E07" fail.
bool FloatTextForm(const std::string& t) {
  // -?digits[.digits without a trailing 0] or -?d[.digits without a trailing 0]E-?digits
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  size_t start = i;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  if (i == start) return false;
  size_t intDigits = i - start;
  if (i < t.size() && t[i] == '.') {
    size_t fraction = ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    // i == fraction is tested first, so t[i - 1] is read only after at least one fraction digit; a
    // bare "1." fails.
    if (i == fraction || t[i - 1] == '0') return false;
  }
  if (i < t.size() && t[i] == 'E') {
    if (intDigits != 1) return false;
    ++i;
    if (i < t.size() && t[i] == '-') ++i;
    size_t exp = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    if (i == exp || t[exp] == '0') return false;
  }
  return i == t.size();
}

void CheckCell(const TCubeDataSet::Column& column, const TCubeDataSet::Cell& cell,
               const std::string& text) {
  const std::string what = "column " + column.name + " value \"" + Printable(text) + "\"";
  // The file holds UTF-8 but a stored text is in the 8-bit code page, so the stored side is
  // converted before the comparison.
  if (auto s = std::get_if<std::string>(&cell)) {
    FUZZ_CHECK(text == platform::CodePage().FromAnsi(*s), what + " is not the stored text");
  } else if (auto n = std::get_if<std::int32_t>(&cell)) {
    FUZZ_CHECK(text == std::to_string(*n), what + " is not the stored integer");
  } else if (auto d = std::get_if<double>(&cell)) {
    FUZZ_CHECK(FloatTextForm(text), what + " is not in the number form");
    // The text must read back either as the stored double exactly or as its 16-significant-digit
    // rounding, which is what %.15e produces.
    double back = std::strtod(text.c_str(), nullptr);
    char sixteen[40];
    std::snprintf(sixteen, sizeof sixteen, "%.15e", *d);
    FUZZ_CHECK(back == *d || back == std::strtod(sixteen, nullptr),
               what + " does not give the stored number back");
  } else if (auto t = std::get_if<TDateTime>(&cell)) {
    TDateTime r;
    int ms = 0;
    // Seconds and milliseconds are read as one five-digit number: 12:34:56.789 appears as
    // "12:34:56789", so ms must be 56 * 1000 + 789 = 56789. A midnight value is written as the
    // eight-digit date alone, which leaves n at 3.
    int n = std::sscanf(text.c_str(), "%4d%2d%2dT%2d:%2d:%5d", &r.year, &r.month, &r.day, &r.hour,
                        &r.minute, &ms);
    bool midnight = t->hour == 0 && t->minute == 0 && t->second == 0 && t->millisecond == 0;
    FUZZ_CHECK(n == (midnight ? 3 : 6) && text.size() == (midnight ? 8u : 20u),
               what + " is not in the date-time form");
    FUZZ_CHECK(r.year == t->year && r.month == t->month && r.day == t->day &&
                   (midnight || (r.hour == t->hour && r.minute == t->minute &&
                                 ms == t->second * 1000 + t->millisecond)),
               what + " is not the stored date and time");
  }
}

void CheckFile(const TCubeDataSet& data, const std::string& bytes) {
  // The bytes on disk must equal the packet text in memory, so every later check on the bytes also
  // holds for ToXMLDataPacket.
  FUZZ_CHECK(bytes == data.ToXMLDataPacket(), "the file differs from the data packet text");
  const std::string declaration =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  <DATAPACKET";
  FUZZ_CHECK(bytes.compare(0, declaration.size(), declaration) == 0, "the file starts wrongly");
  FUZZ_CHECK(bytes.find_first_of("\r\n") == std::string::npos, "the file has a line break");

  // Characters are checked before parsing, so a forbidden character is reported as such and not as
  // a parse error.
  const std::string problem = XmlCharProblem(bytes);
  FUZZ_CHECK(problem.empty(), "the cube file holds a " + problem);
  std::vector<TXmlElement> elements;
  std::string error;
  FUZZ_CHECK(StrictXmlParse(bytes, elements, error),
             "the cube file is not well-formed XML 1.0: " + error);

  const auto& columns = data.Columns();
  size_t next = 0;
  // expect walks the parser's flat element list in document order and checks each name and nesting
  // depth as next advances, so the whole tree must appear in exactly this order.
  auto expect = [&](const char* name, int depth) -> const TXmlElement& {
    FUZZ_CHECK(
        next < elements.size() && elements[next].name == name && elements[next].depth == depth,
        std::string("element ") + name + " expected");
    return elements[next++];
  };
  const TXmlElement& packet = expect("DATAPACKET", 0);
  FUZZ_CHECK(packet.attributes.size() == 1 && packet.attributes[0].second == "2.0",
             "DATAPACKET needs only Version 2.0");
  expect("METADATA", 1);
  expect("FIELDS", 2);
  // There is one FIELD per column, in column order, with the column's name as its first attribute.
  for (const auto& column : columns) {
    const TXmlElement& field = expect("FIELD", 3);
    FUZZ_CHECK(field.attributes.at(0).second == column.name, "FIELD names another column");
  }
  expect("PARAMS", 2);
  expect("ROWDATA", 1);
  // There is one ROW per record; a null cell has no attribute, the other cells appear in column
  // order, and a counts the attributes used so far.
  for (size_t r = 0; r < data.RecordCount(); ++r) {
    const TXmlElement& row = expect("ROW", 2);
    const auto& cells = data.Row(r);
    size_t a = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (std::holds_alternative<std::monostate>(cells[c])) continue;
      FUZZ_CHECK(a < row.attributes.size() && row.attributes[a].first == columns[c].name,
                 "ROW attribute of column " + columns[c].name + " missing or out of order");
      CheckCell(columns[c], cells[c], row.attributes[a].second);
      ++a;
    }
    // Any attribute left over would stand for a null cell or for a column that does not exist.
    FUZZ_CHECK(a == row.attributes.size(), "ROW has attributes for null cells");
  }
  // Nothing may follow the last ROW.
  FUZZ_CHECK(next == elements.size(), "elements after the last row");
}

// A stored text must be the value up to its first NUL, with "?" for the
// characters XML 1.0 forbids, in the code page and cut to 100 characters.
// Only the code page's own conversion is taken from the program: it decides
// which other letters the file can hold.
void CheckStoredText(const TCubeValue& value, const TCubeDataSet::Cell& cell) {
  const std::string* text = std::get_if<std::string>(&value);
  const std::string* stored = std::get_if<std::string>(&cell);
  // Cells that do not hold text are not checked here.
  if (!stored) return;
  FUZZ_CHECK(stored->size() <= 100, "a stored text longer than the column width");
  FUZZ_CHECK(stored->find('\0') == std::string::npos, "a stored text holds a NUL");
  // A value that was not a text gets only the width and NUL checks.
  if (!text) return;
  // When there is no NUL, find returns npos and substr keeps the whole text.
  const std::string upToNul = text->substr(0, text->find('\0'));
  // An 8-bit code page has one byte per character, so cutting at 100 bytes cuts at 100 characters.
  const std::string expected = platform::CodePage().ToAnsi(XmlAllowedOnly(upToNul)).substr(0, 100);
  FUZZ_CHECK(*stored == expected, "text \"" + Printable(*text) + "\" is stored as \"" +
                                      Printable(*stored) + "\", not as \"" + Printable(expected) +
                                      "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  // Each input starts from a reset process state, so an earlier input cannot affect this one's
  // results.
  FuzzResetProcessState();
  FuzzedDataProvider in(data, size);
  platform::LocaleSettings settings;
  // Half the inputs run with a comma decimal separator, but FloatTextForm still demands '.', so
  // the file's numbers must not follow the locale.
  if (in.ConsumeBool()) {
    settings.decimalSeparator = ',';
    settings.thousandSeparator = ' ';
  }
  platform::SetLocaleForTesting(settings);
  const std::vector<TDBFieldRec>& fields = in.ConsumeBool() ? InfoFields() : DetailFields();

  TCubeDataSet cube;
  createCubeDataDB(cube, fields);
  const int rows = in.ConsumeIntegralInRange(0, 24);
  for (int r = 0; r < rows && in.remaining_bytes() > 0; ++r) {
    // A row may carry one value more than there are columns, to test long rows; a row with fewer
    // values leaves its remaining columns null.
    std::vector<TCubeValue> values(in.ConsumeIntegralInRange<size_t>(0, fields.size() + 1));
    for (auto& value : values) value = ValueFrom(in);
    const size_t before = cube.RecordCount();
    try {
      // Both ways of adding a row are exercised and whatever they throw is caught; a halt must
      // carry exactly appendDataSetROW's report, and the checks below use the record count to tell
      // whether the row went in.
      if (in.ConsumeBool()) {
        appendDataSetROW(cube, values);
      } else {
        cube.AppendRow(values);
      }
    } catch (const THaltForTesting& halt) {
      FUZZ_CHECK(halt.error == "TPluginFunc.appendDataSetROW", "unexpected final report");
    } catch (const Exception&) {
    }
    if (cube.RecordCount() == before) continue;
    FUZZ_CHECK(values.size() <= fields.size(), "a row with more values than columns was added");
    const auto& cells = cube.Row(cube.RecordCount() - 1);
    for (size_t c = 0; c < fields.size(); ++c) {
      // Columns past the given values count as null.
      const TCubeValue& value = c < values.size() ? values[c] : TCubeValue{};
      FUZZ_CHECK(std::holds_alternative<std::monostate>(value) ==
                     std::holds_alternative<std::monostate>(cells[c]),
                 "a null and a value swapped places");
      CheckStoredText(value, cells[c]);
    }
  }

  const std::string path = (FuzzWorkDir() / "cube.xml").string();
  // The file is read back as raw bytes, so the checks see exactly what was written.
  saveCubeDataBase(cube, path);
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  CheckFile(cube, bytes.str());
  return 0;
}
