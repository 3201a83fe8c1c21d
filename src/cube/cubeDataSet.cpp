#include "cube/cubeDataSet.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <unordered_map>

#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/textUtil.h"
#include "platform/codePage.h"
#include "platform/file.h"
#include "platform/locale.h"

namespace {

constexpr int kStringWidth = 100;
constexpr size_t kChunkBytes = size_t{1} << 20;

const char* FieldTypeName(TFieldType type) {
  switch (type) {
    case ftString:
      return "string";
    case ftInteger:
      return "i4";
    case ftFloat:
      return "r8";
    case ftDateTime:
      return "dateTime";
    case ftWideString:
      return "string.uni";
  }
  return "string";
}

bool IsStringType(TFieldType type) { return type == ftString || type == ftWideString; }

[[noreturn]] void ConversionError(const std::string& column, const char* what) {
  throw Exception(
      Format("Could not convert variant of type (%s) into field \"%s\"", {what, column}),
      "EVariantTypeCastError");
}

// Keeps the text up to its first NUL and its first width characters, in the
// 8-bit code page. Characters that the XML file could not hold become "?",
// as do those the code page lacks.
std::string StoreText(std::string_view utf8, int width) {
  // Most texts hold no such character and are converted as they are.
  std::string cleaned;
  if (!IsXMLAllowed(utf8)) {
    cleaned = ReplaceXMLForbidden(utf8);
    utf8 = cleaned;
  }
  std::string ansi = platform::CodePage().ToAnsi(utf8);
  size_t nul = ansi.find('\0');
  if (nul != std::string::npos) ansi.resize(nul);
  if (ansi.size() > static_cast<size_t>(width)) ansi.resize(width);
  return ansi;
}

std::string TextForm(const TCubeValue& value) {
  if (auto s = std::get_if<std::string>(&value)) return *s;
  if (auto n = std::get_if<std::int64_t>(&value)) return std::to_string(*n);
  if (auto d = std::get_if<double>(&value)) {
    std::string text = CubeFloatText(*d);
    char sep = platform::Locale().Settings().decimalSeparator;
    for (char& c : text) {
      if (c == '.') c = sep;
    }
    return text;
  }
  return CubeDateTimeText(std::get<TDateTime>(value));
}

TCubeDataSet::Cell Convert(const TCubeDataSet::Column& col, const TCubeValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return std::monostate{};
  switch (col.type) {
    case ftString:
    case ftWideString:
      return StoreText(TextForm(value), col.width);
    case ftInteger: {
      std::int64_t v;
      if (auto n = std::get_if<std::int64_t>(&value)) {
        v = *n;
      } else if (auto d = std::get_if<double>(&value)) {
        if (!std::isfinite(*d)) ConversionError(col.name, "Double");
        v = std::llround(*d);
      } else if (auto s = std::get_if<std::string>(&value)) {
        std::int32_t parsed;
        if (!TryStrToInt32(Trim(*s), parsed)) ConversionError(col.name, "String");
        v = parsed;
      } else {
        ConversionError(col.name, "Date");
      }
      if (v < std::numeric_limits<std::int32_t>::min() ||
          v > std::numeric_limits<std::int32_t>::max()) {
        ConversionError(col.name, "Int64");
      }
      return static_cast<std::int32_t>(v);
    }
    case ftFloat: {
      double v;
      if (auto n = std::get_if<std::int64_t>(&value)) {
        v = static_cast<double>(*n);
      } else if (auto d = std::get_if<double>(&value)) {
        v = *d;
      } else if (auto s = std::get_if<std::string>(&value)) {
        std::string text = Trim(*s);
        char sep = platform::Locale().Settings().decimalSeparator;
        for (char& c : text) {
          if (c == sep) c = '.';
        }
        size_t used = 0;
        try {
          v = std::stod(text, &used);
        } catch (...) {
          used = 0;
        }
        if (used == 0 || used != text.size()) ConversionError(col.name, "String");
      } else {
        ConversionError(col.name, "Date");
      }
      if (!std::isfinite(v)) ConversionError(col.name, "Double");
      return v;
    }
    case ftDateTime:
      if (auto t = std::get_if<TDateTime>(&value)) return *t;
      ConversionError(col.name, std::holds_alternative<std::string>(value) ? "String" : "Number");
  }
  ConversionError(col.name, "Unknown");
}

// The entity written for a character the data file escapes, or nullptr.
constexpr const char* EscapeOf(unsigned char c) {
  switch (c) {
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '&':
      return "&amp;";
    case '\'':
      return "&apos;";
    case '"':
      return "&quot;";
    case '\r':
      return "&#013;";
    case '\n':
      return "&#010;";
    case '\t':
      return "&#009;";
    case '\\':
      return "&#092;";
    default:
      return nullptr;
  }
}

struct EscapeTable {
  bool escaped[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 256; ++c) escaped[c] = EscapeOf(static_cast<unsigned char>(c)) != nullptr;
  }
};
constexpr EscapeTable kEscapes;

void AppendEscaped(std::string& out, std::string_view text) {
  // The runs between characters to escape are appended whole.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kEscapes.escaped[c]) continue;
    out.append(text.data() + start, i - start);
    out += EscapeOf(c);
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
}

// The kinds of stored cells, as the packed rows mark them.
constexpr char kNull = 0;
constexpr char kText = 1;
constexpr char kInteger = 2;
constexpr char kNumber = 3;
constexpr char kDateTime = 4;

template <typename T>
void AppendBytes(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T ReadBytes(const std::string& data, size_t& pos) {
  T value;
  std::memcpy(&value, data.data() + pos, sizeof value);
  pos += sizeof value;
  return value;
}

// The temporary name of a save of target: the target's name, a point, eight
// lower-case hexadecimal digits and ".tmp".
std::string TemporaryName(const std::string& targetName, unsigned number) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%08x.tmp", number);
  return targetName + suffix;
}

bool IsTemporaryName(const std::string& name, const std::string& targetName) {
  const size_t length = targetName.size() + 13;
  if (name.size() != length || name.compare(0, targetName.size(), targetName) != 0 ||
      name[targetName.size()] != '.' || name.compare(length - 4, 4, ".tmp") != 0) {
    return false;
  }
  for (size_t i = targetName.size() + 1; i < length - 4; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Removes the temporary files of saves of target that ended before their
// rename (a run that was killed): files of that naming scheme beside the
// target, last written more than ten minutes ago. A save still in progress
// writes its file moments before renaming it, so it is never touched.
// Nothing here is an error.
void RemoveStaleTemporaries(const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string targetName = platform::PathToUtf8(target.filename());
  const auto limit = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsTemporaryName(platform::PathToUtf8(it->path().filename()), targetName)) continue;
    std::error_code entryError;
    if (!fs::is_regular_file(it->symlink_status(entryError))) continue;
    const auto written = fs::last_write_time(it->path(), entryError);
    if (!entryError && written < limit) fs::remove(it->path(), entryError);
  }
}

}  // namespace

std::string CubeFloatText(double value) {
  if (value == 0) return "0";
  // The fewest significant digits (at most 16) whose rounded form gives the
  // value back. No form shorter than the shortest one that reads back (from
  // to_chars) can, so the search starts there.
  char buf[64];
  int shortest = 0;
  const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  for (const char* p = buf; p < written.ptr && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') ++shortest;
  }
  int digits = 16;
  for (int d = std::max(shortest, 1); d <= 16; ++d) {
    std::snprintf(buf, sizeof buf, "%.*e", d - 1, value);
    if (std::strtod(buf, nullptr) == value) {
      digits = d;
      break;
    }
  }
  std::snprintf(buf, sizeof buf, "%.*e", digits - 1, value);
  std::string sci = buf;
  size_t e = sci.find('e');
  int exponent = std::atoi(sci.c_str() + e + 1);
  std::string text;
  if (exponent >= -5 && exponent < 16) {
    // Plain notation: as many decimals as the significant digits need.
    int decimals = std::max(0, digits - 1 - exponent);
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    text = buf;
    if (text.find('.') != std::string::npos) {
      while (text.back() == '0') text.pop_back();
      if (text.back() == '.') text.pop_back();
    }
  } else {
    // Exponent notation: mantissa without trailing zeros, then E and the
    // exponent without leading zeros: 1E-20, 1.5E20.
    std::string mantissa = sci.substr(0, e);
    if (mantissa.find('.') != std::string::npos) {
      while (mantissa.back() == '0') mantissa.pop_back();
      if (mantissa.back() == '.') mantissa.pop_back();
    }
    text = mantissa + "E" + std::to_string(exponent);
  }
  return text;
}

std::string CubeDateTimeText(const TDateTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day);
  std::string text = buf;
  if (t.hour != 0 || t.minute != 0 || t.second != 0 || t.millisecond != 0) {
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%05d", t.hour, t.minute,
                  t.second * 1000 + t.millisecond);
    text += buf;
  }
  return text;
}

const TCubeDataSet::Column& TCubeDataSet::AddColumn(const std::string& name, TFieldType type) {
  DropStartedSave();
  columns_.push_back({name, type, IsStringType(type) ? kStringWidth : 0});
  return columns_.back();
}

void TCubeDataSet::AppendRow(const std::vector<TCubeValue>& values) {
  DropStartedSave();
  if (!created_)
    throw Exception("Cannot perform this operation on a closed dataset", "EDatabaseError");
  if (values.size() > columns_.size()) {
    throw Exception("List index out of bounds (" + std::to_string(columns_.size()) + ")",
                    "EListError");
  }
  if (recentTexts_.size() < columns_.size()) recentTexts_.resize(columns_.size());
  // The row's record is written as its values are converted. A text the
  // column had in one of the rows just before keeps its number; any other
  // text is converted into rowTexts_ and gets its number, written into the
  // place kept for it, only once every value has converted, so a failure
  // adds nothing.
  std::string& record = rowRecord_;
  record.clear();
  rowNewTexts_.clear();
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i >= values.size() || std::holds_alternative<std::monostate>(values[i])) {
      record.push_back(kNull);
      continue;
    }
    const Column& column = columns_[i];
    const TCubeValue& value = values[i];
    if (IsStringType(column.type)) {
      record.push_back(kText);
      if (const auto* given = std::get_if<std::string>(&value)) {
        const GivenText* repeated = nullptr;
        for (const GivenText& recent : recentTexts_[i].texts) {
          if (recent.given == *given) {
            repeated = &recent;
            break;
          }
        }
        if (repeated) {
          AppendBytes(record, repeated->id);
          continue;
        }
      }
      const size_t n = rowNewTexts_.size();
      if (rowTexts_.size() <= n) rowTexts_.emplace_back();
      const auto* text = std::get_if<std::string>(&value);
      rowTexts_[n] =
          text ? StoreText(*text, column.width) : StoreText(TextForm(value), column.width);
      rowNewTexts_.push_back({i, record.size()});
      AppendBytes(record, std::uint32_t{0});
      continue;
    }
    const Cell cell = Convert(column, value);
    if (const auto* n = std::get_if<std::int32_t>(&cell)) {
      record.push_back(kInteger);
      AppendBytes(record, *n);
    } else if (const auto* d = std::get_if<double>(&cell)) {
      record.push_back(kNumber);
      AppendBytes(record, *d);
    } else if (const auto* t = std::get_if<TDateTime>(&cell)) {
      record.push_back(kDateTime);
      AppendBytes(record, *t);
    } else {
      record.push_back(kNull);
    }
  }
  // Every value converted: the new texts are numbered and remembered.
  for (size_t k = 0; k < rowNewTexts_.size(); ++k) {
    const auto [column, offset] = rowNewTexts_[k];
    const std::uint32_t id = TextId(rowTexts_[k]);
    std::memcpy(record.data() + offset, &id, sizeof id);
    if (const auto* given = std::get_if<std::string>(&values[column])) {
      RecentTexts& recent = recentTexts_[column];
      if (recent.texts.size() < kRecentTexts) {
        recent.texts.push_back({*given, id});
      } else {
        // The entry's text is overwritten in place, in the room it has.
        GivenText& entry = recent.texts[recent.next];
        entry.given.assign(*given);
        entry.id = id;
        recent.next = (recent.next + 1) % kRecentTexts;
      }
    }
  }
  if (chunks_.empty() || chunks_.back().size() + record.size() > chunks_.back().capacity()) {
    chunks_.emplace_back().reserve(std::max(kChunkBytes, record.size()));
  }
  rowStarts_.push_back({static_cast<std::uint32_t>(chunks_.size() - 1),
                        static_cast<std::uint32_t>(chunks_.back().size())});
  chunks_.back() += record;
}

TCubeDataSet::Cell TCubeDataSet::ReadCell(const std::string& chunk, size_t& pos) const {
  switch (chunk[pos++]) {
    case kText:
      return std::string(Text(ReadBytes<std::uint32_t>(chunk, pos)));
    case kInteger:
      return ReadBytes<std::int32_t>(chunk, pos);
    case kNumber:
      return ReadBytes<double>(chunk, pos);
    case kDateTime:
      return ReadBytes<TDateTime>(chunk, pos);
    default:
      return std::monostate{};
  }
}

std::vector<TCubeDataSet::Cell> TCubeDataSet::Row(size_t i) const {
  std::vector<Cell> cells;
  cells.reserve(columns_.size());
  const RowStart start = rowStarts_.at(i);
  size_t pos = start.offset;
  for (size_t c = 0; c < columns_.size(); ++c) cells.push_back(ReadCell(chunks_[start.chunk], pos));
  return cells;
}

template <typename Out>
void TCubeDataSet::WriteDataPacket(Out&& out) const {
  std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  ";
  head += "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
  for (const Column& col : columns_) {
    head += "<FIELD attrname=\"";
    AppendEscaped(head, col.name);
    head += "\" fieldtype=\"";
    head += FieldTypeName(col.type);
    head += '"';
    if (IsStringType(col.type)) head += " WIDTH=\"" + std::to_string(col.width) + "\"";
    head += "/>";
  }
  head += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
  out(head);

  // The rows go out in pieces of about 64 KB, put together in a buffer of
  // their own by plain copies, without a string's bookkeeping for each value.
  constexpr size_t kPieceBytes = size_t{1} << 16;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kPieceBytes);
  char* const first = buffer.get();
  char* const limit = first + kPieceBytes;
  char* at = first;
  auto put = [&](const char* data, size_t size) {
    if (size > static_cast<size_t>(limit - at)) {
      out(std::string_view(first, static_cast<size_t>(at - first)));
      at = first;
      if (size > kPieceBytes) {
        out(std::string_view(data, size));
        return;
      }
    }
    std::memcpy(at, data, size);
    at += size;
  };
  auto putText = [&](std::string_view text) { put(text.data(), text.size()); };

  // Each distinct text is converted back to UTF-8 and escaped once, when
  // first written. Each is kept in a string of its own, which fits into the
  // room the program's earlier work left free, where one buffer for all of
  // them would take new memory.
  std::vector<std::string> escaped(texts_.Size());
  std::vector<bool> ready(texts_.Size(), false);
  // Quantities repeat from row to row: float texts are kept by the value's
  // bits (so that 0 and -0 stay apart), up to a few thousand at a time.
  std::unordered_map<std::uint64_t, std::string> floats;
  // Rows that follow each other often share a date-time (an order's rows):
  // the last one's text is kept.
  std::optional<TDateTime> lastTime;
  std::string lastTimeText;
  auto sameTime = [](const TDateTime& a, const TDateTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond;
  };
  // Each column's ' name="' once.
  std::vector<std::string> openers;
  openers.reserve(columns_.size());
  for (const Column& column : columns_) openers.push_back(" " + column.name + "=\"");
  for (const RowStart& start : rowStarts_) {
    const std::string& chunk = chunks_[start.chunk];
    size_t pos = start.offset;
    put("<ROW", 4);
    for (size_t c = 0; c < columns_.size(); ++c) {
      const char kind = chunk[pos++];
      if (kind == kNull) continue;
      putText(openers[c]);
      switch (kind) {
        case kText: {
          const auto id = ReadBytes<std::uint32_t>(chunk, pos);
          if (!ready[id]) {
            std::string text = platform::CodePage().FromAnsi(Text(id));
            if (std::any_of(text.begin(), text.end(), [](char ch) {
                  return kEscapes.escaped[static_cast<unsigned char>(ch)];
                })) {
              AppendEscaped(escaped[id], text);
            } else {
              escaped[id] = std::move(text);
            }
            ready[id] = true;
          }
          putText(escaped[id]);
          break;
        }
        case kInteger: {
          char digits[16];
          const auto n = ReadBytes<std::int32_t>(chunk, pos);
          const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
          put(digits, static_cast<size_t>(end - digits));
          break;
        }
        case kNumber: {
          const auto d = ReadBytes<double>(chunk, pos);
          std::uint64_t bits;
          std::memcpy(&bits, &d, sizeof bits);
          auto known = floats.find(bits);
          if (known == floats.end()) {
            if (floats.size() >= 4096) floats.clear();
            std::string text;
            AppendEscaped(text, CubeFloatText(d));
            known = floats.emplace(bits, std::move(text)).first;
          }
          putText(known->second);
          break;
        }
        default: {
          const auto time = ReadBytes<TDateTime>(chunk, pos);
          if (!lastTime || !sameTime(*lastTime, time)) {
            lastTime = time;
            lastTimeText.clear();
            AppendEscaped(lastTimeText, CubeDateTimeText(time));
          }
          putText(lastTimeText);
        }
      }
      put("\"", 1);
    }
    put("/>", 2);
  }
  putText("</ROWDATA></DATAPACKET>");
  out(std::string_view(first, static_cast<size_t>(at - first)));
}

std::string TCubeDataSet::ToXMLDataPacket() const {
  std::string text;
  WriteDataPacket([&text](std::string_view piece) { text += piece; });
  return text;
}

TCubeDataSet::~TCubeDataSet() { DropStartedSave(); }

std::filesystem::path TCubeDataSet::WriteTemporary(const std::string& path) const {
  namespace fs = std::filesystem;
  if (path.empty()) throw Exception("Cannot create file \"\"", "EFCreateError");
  // A name of its own beside the target, so a half-written file never takes
  // the target's place.
  std::random_device rd;
  const fs::path target = platform::PathFromUtf8(path);
  fs::path temp = target;
  temp.replace_filename(
      platform::PathFromUtf8(TemporaryName(platform::PathToUtf8(target.filename()), rd())));
  std::ofstream file(temp, std::ios::binary | std::ios::trunc);
  if (!file) throw Exception("Cannot create file \"" + path + "\"", "EFCreateError");
  WriteDataPacket([&file](std::string_view piece) {
    if (file) file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  });
  file.flush();
  if (!file) {
    file.close();
    std::error_code ec;
    fs::remove(temp, ec);
    throw Exception("Cannot write file \"" + path + "\"", "EWriteError");
  }
  return temp;
}

void TCubeDataSet::PlaceFile(const std::filesystem::path& temp, const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target = platform::PathFromUtf8(path);
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw Exception("Cannot replace file \"" + path + "\": " + ec.message(), "EFCreateError");
  }
  RemoveStaleTemporaries(target);
}

void TCubeDataSet::SaveToFile(const std::string& path) {
  if (started_ && started_->path == path) {
    std::unique_ptr<StartedSave> save = std::move(started_);
    save->writer.join();
    if (save->failure) std::rethrow_exception(save->failure);
    PlaceFile(save->temp, path);
    return;
  }
  DropStartedSave();
  PlaceFile(WriteTemporary(path), path);
}

void TCubeDataSet::StartSave(const std::string& path) {
  DropStartedSave();
  auto save = std::make_unique<StartedSave>();
  save->path = path;
  StartedSave* state = save.get();
  try {
    save->writer = std::thread([this, state] {
      try {
        state->temp = WriteTemporary(state->path);
      } catch (...) {
        state->failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: SaveToFile writes the file itself.
    return;
  }
  started_ = std::move(save);
}

void TCubeDataSet::DropStartedSave() {
  if (!started_) return;
  std::unique_ptr<StartedSave> save = std::move(started_);
  save->writer.join();
  if (!save->temp.empty()) {
    std::error_code ignored;
    std::filesystem::remove(save->temp, ignored);
  }
}

const TCubeDataSet::Column& createTableField(TCubeDataSet& ACubeData, const std::string& AFieldName,
                                             TFieldType ADataType) {
  return ACubeData.AddColumn(AFieldName, ADataType);
}

std::int32_t createCubeDataDB(TCubeDataSet& ACubeData, const std::vector<TDBFieldRec>& AFieldList) {
  TPluginFunc::ConsoleOut("Creating data structure");
  for (const TDBFieldRec& field : AFieldList)
    createTableField(ACubeData, field.FieldName, field.FieldType);
  ACubeData.CreateTable();
  auto count = static_cast<std::int32_t>(ACubeData.Columns().size());
  TPluginFunc::ConsoleOut(Format("Data structure ready (%d fields)", {std::int64_t{count}}));
  return count;
}

std::int32_t appendDataSetROW(TCubeDataSet& aCubeData, const std::vector<TCubeValue>& aValueData) {
  try {
    aCubeData.AppendRow(aValueData);
  } catch (const Exception&) {
    // The error's own message is not part of the report.
    TPluginFunc::HaltApp(Format("%s.appendDataSetROW", {"TPluginFunc"}));
  }
  return static_cast<std::int32_t>(aValueData.size());
}

void saveCubeDataBase(TCubeDataSet& ACubeData, const std::string& AFileOut) {
  TPluginFunc::ConsoleOut(Format("Saving data file to \"%s\"", {AFileOut}));
  try {
    ACubeData.SaveToFile(AFileOut);
  } catch (const std::exception&) {
    // The report names the path, not the error.
    TPluginFunc::HaltApp(
        Format("%s.saveCubeDataBase, %s", {"TPluginFunc", "aFileOut = \"" + AFileOut + "\""}));
  }
}
