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
#include <mutex>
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
  DropBegunSave();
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

// The data packet's text, handed to out in pieces of about 64 KB put
// together in a buffer of their own by plain copies, without a string's
// bookkeeping for each value: the head, the rows in runs as they are
// appended, the tail.
class TCubeDataSet::PacketWriter {
 public:
  PacketWriter(const TCubeDataSet& set, std::function<void(std::string_view)> out)
      : set_(set),
        out_(std::move(out)),
        buffer_(std::make_unique_for_overwrite<char[]>(kPieceBytes)),
        at_(buffer_.get()) {
    // Each column's ' name="' once.
    openers_.reserve(set.columns_.size());
    for (const Column& column : set.columns_) openers_.push_back(" " + column.name + "=\"");
  }

  void Head() {
    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  ";
    head += "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    for (const Column& col : set_.columns_) {
      head += "<FIELD attrname=\"";
      AppendEscaped(head, col.name);
      head += "\" fieldtype=\"";
      head += FieldTypeName(col.type);
      head += '"';
      if (IsStringType(col.type)) head += " WIDTH=\"" + std::to_string(col.width) + "\"";
      head += "/>";
    }
    head += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    PutText(head);
  }

  // The rows appended since the last call.
  void Rows();

  // The tail; then every byte has been handed to out.
  void Finish() {
    PutText("</ROWDATA></DATAPACKET>");
    out_(std::string_view(buffer_.get(), static_cast<size_t>(at_ - buffer_.get())));
    at_ = buffer_.get();
  }

 private:
  static constexpr size_t kPieceBytes = size_t{1} << 16;

  void Put(const char* data, size_t size) {
    char* const first = buffer_.get();
    if (size > static_cast<size_t>(first + kPieceBytes - at_)) {
      out_(std::string_view(first, static_cast<size_t>(at_ - first)));
      at_ = first;
      if (size > kPieceBytes) {
        out_(std::string_view(data, size));
        return;
      }
    }
    std::memcpy(at_, data, size);
    at_ += size;
  }
  void PutText(std::string_view text) { Put(text.data(), text.size()); }

  const TCubeDataSet& set_;
  std::function<void(std::string_view)> out_;
  std::unique_ptr<char[]> buffer_;
  char* at_;
  std::vector<std::string> openers_;
  size_t rowsWritten_ = 0;
  // Each distinct text is looked at once, when first written. Most are
  // ASCII with nothing to escape and are written as they are stored; the
  // others are converted back to UTF-8 and escaped once, each kept in a
  // string of its own. Per text number: kUnseen, kAsStored, or the place of
  // its converted form in converted_ plus kConverted.
  static constexpr std::uint32_t kUnseen = 0;
  static constexpr std::uint32_t kAsStored = 1;
  static constexpr std::uint32_t kConverted = 2;
  std::vector<std::uint32_t> textForms_;
  std::vector<std::string> converted_;
  // Quantities repeat from row to row: float texts are kept by the value's
  // bits (so that 0 and -0 stay apart), up to a few thousand at a time.
  std::unordered_map<std::uint64_t, std::string> floats_;
  // Rows that follow each other often share a date-time (an order's rows):
  // the last one's text is kept.
  std::optional<TDateTime> lastTime_;
  std::string lastTimeText_;
};

void TCubeDataSet::PacketWriter::Rows() {
  if (textForms_.size() < set_.texts_.Size()) textForms_.resize(set_.texts_.Size(), kUnseen);
  auto sameTime = [](const TDateTime& a, const TDateTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond;
  };
  const size_t count = set_.rowStarts_.size();
  for (; rowsWritten_ < count; ++rowsWritten_) {
    const RowStart& start = set_.rowStarts_[rowsWritten_];
    const std::string& chunk = set_.chunks_[start.chunk];
    size_t pos = start.offset;
    Put("<ROW", 4);
    for (size_t c = 0; c < set_.columns_.size(); ++c) {
      const char kind = chunk[pos++];
      if (kind == kNull) continue;
      PutText(openers_[c]);
      switch (kind) {
        case kText: {
          const auto id = ReadBytes<std::uint32_t>(chunk, pos);
          const std::string_view stored = set_.Text(id);
          std::uint32_t& form = textForms_[id];
          if (form == kUnseen) {
            // The code pages agree with UTF-8 on ASCII.
            if (std::all_of(stored.begin(), stored.end(), [](char ch) {
                  const auto c = static_cast<unsigned char>(ch);
                  return c < 0x80 && !kEscapes.escaped[c];
                })) {
              form = kAsStored;
            } else {
              std::string text = platform::CodePage().FromAnsi(stored);
              std::string escaped;
              AppendEscaped(escaped, text);
              converted_.push_back(std::move(escaped));
              form = kConverted + static_cast<std::uint32_t>(converted_.size() - 1);
            }
          }
          PutText(form == kAsStored ? stored : std::string_view(converted_[form - kConverted]));
          break;
        }
        case kInteger: {
          char digits[16];
          const auto n = ReadBytes<std::int32_t>(chunk, pos);
          const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
          Put(digits, static_cast<size_t>(end - digits));
          break;
        }
        case kNumber: {
          const auto d = ReadBytes<double>(chunk, pos);
          std::uint64_t bits;
          std::memcpy(&bits, &d, sizeof bits);
          auto known = floats_.find(bits);
          if (known == floats_.end()) {
            if (floats_.size() >= 4096) floats_.clear();
            std::string text;
            AppendEscaped(text, CubeFloatText(d));
            known = floats_.emplace(bits, std::move(text)).first;
          }
          PutText(known->second);
          break;
        }
        default: {
          const auto time = ReadBytes<TDateTime>(chunk, pos);
          if (!lastTime_ || !sameTime(*lastTime_, time)) {
            lastTime_ = time;
            lastTimeText_.clear();
            AppendEscaped(lastTimeText_, CubeDateTimeText(time));
          }
          PutText(lastTimeText_);
        }
      }
      Put("\"", 1);
    }
    Put("/>", 2);
  }
}

// A data file being written: its target, its temporary file and the text
// written so far.
struct TCubeDataSet::OpenSave {
  std::string path;
  std::filesystem::path temp;
  std::ofstream file;
  std::unique_ptr<PacketWriter> writer;
  // Held while rows are written and while the file is discarded: a halt or
  // the watchdog may discard it from another thread.
  std::mutex lock;
  // Discards the file if the process ends early while it is open; declared
  // last, so it goes before the rest.
  std::unique_ptr<THaltWork> onHalt;

  // Writes the rows appended since; false when the file can take no more.
  bool WriteRows() {
    std::lock_guard<std::mutex> hold(lock);
    if (!file.is_open()) return false;
    writer->Rows();
    return static_cast<bool>(file);
  }

  // Writes the rows not written yet and the tail and closes the file; on
  // failure removes it and raises Exception.
  void Finish() {
    onHalt.reset();
    try {
      if (!file.is_open()) throw Exception("Cannot write file \"" + path + "\"", "EWriteError");
      writer->Rows();
      writer->Finish();
    } catch (...) {
      Discard();
      throw;
    }
    file.flush();
    if (!file) {
      Discard();
      throw Exception("Cannot write file \"" + path + "\"", "EWriteError");
    }
    file.close();
  }

  // Closes and removes the temporary file.
  void Discard() {
    std::lock_guard<std::mutex> hold(lock);
    file.close();
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  }
};

std::string TCubeDataSet::ToXMLDataPacket() const {
  std::string text;
  PacketWriter writer(*this, [&text](std::string_view piece) { text += piece; });
  writer.Head();
  writer.Rows();
  writer.Finish();
  return text;
}

// Defined here, where the save's parts are complete types.
TCubeDataSet::TCubeDataSet() = default;

TCubeDataSet::~TCubeDataSet() {
  DropStartedSave();
  DropBegunSave();
}

std::unique_ptr<TCubeDataSet::OpenSave> TCubeDataSet::OpenTemporary(const std::string& path) const {
  namespace fs = std::filesystem;
  if (path.empty()) throw Exception("Cannot create file \"\"", "EFCreateError");
  // A name of its own beside the target, so a half-written file never takes
  // the target's place.
  std::random_device rd;
  const fs::path target = platform::PathFromUtf8(path);
  auto save = std::make_unique<OpenSave>();
  save->path = path;
  save->temp = target;
  save->temp.replace_filename(
      platform::PathFromUtf8(TemporaryName(platform::PathToUtf8(target.filename()), rd())));
  save->file.open(save->temp, std::ios::binary | std::ios::trunc);
  if (!save->file) throw Exception("Cannot create file \"" + path + "\"", "EFCreateError");
  std::ofstream* file = &save->file;
  save->writer = std::make_unique<PacketWriter>(*this, [file](std::string_view piece) {
    if (*file) file->write(piece.data(), static_cast<std::streamsize>(piece.size()));
  });
  save->writer->Head();
  return save;
}

std::filesystem::path TCubeDataSet::WriteTemporary(const std::string& path) const {
  std::unique_ptr<OpenSave> save = OpenTemporary(path);
  save->Finish();
  return save->temp;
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
  if (begun_ && begun_->path == path) {
    std::unique_ptr<OpenSave> save = std::move(begun_);
    save->Finish();
    PlaceFile(save->temp, path);
    return;
  }
  DropBegunSave();
  PlaceFile(WriteTemporary(path), path);
}

void TCubeDataSet::StartSave(const std::string& path) {
  DropStartedSave();
  auto save = std::make_unique<StartedSave>();
  save->path = path;
  if (begun_ && begun_->path == path) {
    save->begun = std::move(begun_);
    // From here on the thread owns the file; a halt while it writes leaves
    // it as a halt during a whole-file save would.
    save->begun->onHalt.reset();
  } else {
    DropBegunSave();
  }
  StartedSave* state = save.get();
  try {
    save->writer = std::thread([this, state] {
      try {
        if (state->begun) {
          state->begun->Finish();
          state->temp = state->begun->temp;
        } else {
          state->temp = WriteTemporary(state->path);
        }
      } catch (...) {
        state->failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: SaveToFile writes the file itself.
    begun_ = std::move(save->begun);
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

void TCubeDataSet::BeginSave(const std::string& path) {
  if (started_ || (begun_ && begun_->path == path)) return;
  DropBegunSave();
  std::unique_ptr<OpenSave> save;
  try {
    save = OpenTemporary(path);
    OpenSave* open = save.get();
    save->onHalt = std::make_unique<THaltWork>([open] { open->Discard(); });
  } catch (const std::exception&) {
    // SaveToFile writes the file as if nothing had begun, and reports.
    if (save) save->Discard();
    return;
  }
  begun_ = std::move(save);
  WriteNewRows();
}

void TCubeDataSet::WriteNewRows() {
  if (!begun_) return;
  bool written = false;
  try {
    written = begun_->WriteRows();
  } catch (const std::exception&) {
    written = false;
  }
  // A failed write drops the early file: SaveToFile writes it all again.
  if (!written) DropBegunSave();
}

void TCubeDataSet::DropBegunSave() {
  if (!begun_) return;
  std::unique_ptr<OpenSave> save = std::move(begun_);
  // No early end can reach the file any more once this is gone.
  save->onHalt.reset();
  save->Discard();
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
