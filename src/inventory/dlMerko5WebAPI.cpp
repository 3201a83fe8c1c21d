#include "inventory/dlMerko5WebAPI.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/textUtil.h"
#include "inventory/dlMerko5QueryConstructor.h"
#include "platform/codePage.h"

namespace {

constexpr unsigned kMaxJSONDepth = 500;

// How long StartGGroups sees its request out over a new connection.
constexpr int kSendAheadMs = 100;

// Forwards the parser's events to the document and refuses nesting deeper
// than kMaxJSONDepth, so that later recursive walks stay within the stack.
template <typename Handler>
class DepthLimiter {
 public:
  explicit DepthLimiter(Handler& h, TJSONNumberTexts* numbers = nullptr)
      : h_(h), numbers_(numbers) {}
  bool Null() { return h_.Null(); }
  bool Bool(bool b) { return h_.Bool(b); }
  bool Int(int i) { return h_.Int(i); }
  bool Uint(unsigned i) { return h_.Uint(i); }
  bool Int64(int64_t i) { return h_.Int64(i); }
  bool Uint64(uint64_t i) { return h_.Uint64(i); }
  bool Double(double d) { return h_.Double(d); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
    // A kept number is handed over as a reference into the store, which is
    // what marks it as a number.
    if (numbers_) return h_.RawNumber(numbers_->Keep(s, n), n, false);
    return h_.RawNumber(s, n, copy);
  }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return h_.String(s, n, copy); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return h_.Key(s, n, copy); }
  bool StartObject() { return Enter() && h_.StartObject(); }
  bool EndObject(rapidjson::SizeType n) {
    --depth_;
    return h_.EndObject(n);
  }
  bool StartArray() { return Enter() && h_.StartArray(); }
  bool EndArray(rapidjson::SizeType n) {
    --depth_;
    return h_.EndArray(n);
  }
  bool TooDeep() const { return tooDeep_; }

 private:
  bool Enter() {
    if (++depth_ > kMaxJSONDepth) tooDeep_ = true;
    return !tooDeep_;
  }
  Handler& h_;
  TJSONNumberTexts* numbers_;
  unsigned depth_ = 0;
  bool tooDeep_ = false;
};

const char* kNoConnection = "Нет связи с сервером Merko %s";
const char* kBadAnswer = "Некорректный формат ответа от Merko.";
const char* kServerError =
    "В результате выполнения запроса к Merko есть признак наличия ошибки. Для просмотра "
    "подробностей в конфигурации плагинов включите логирование (файл лога: %s).";

[[noreturn]] void FailExchange(const std::string& AReason, const std::string& AURL) {
  ExceptionInfo().SetUserError(Format(kNoConnection, {AURL}));
  throw EMerko5WebAPI("> idHttpClient = " + AReason + "\rHost: " + AURL);
}

std::string Decimal(std::int64_t v) { return std::to_string(v); }

// A float quantity cut toward zero to a whole number; nothing (null) for a
// value that is not a number.
std::string TruncatedQuantity(float q) {
  double t = std::trunc(static_cast<double>(q));
  if (!std::isfinite(t)) return std::string();
  if (t >= 9.2e18) t = 9.2e18;
  if (t <= -9.2e18) t = -9.2e18;
  return Decimal(static_cast<std::int64_t>(t));
}

}  // namespace

std::string& LastJSONQuery() {
  static std::string query;
  return query;
}

std::unique_ptr<TMerko5WebAPI>& GlobalWebAPI() {
  static std::unique_ptr<TMerko5WebAPI> api;
  return api;
}

const char* TJSONNumberTexts::Keep(const char* s, size_t n) {
  if (FBlocks.empty() || FBlocks.back().size - FBlocks.back().used < n + 1) {
    Block block;
    block.size = std::max(n + 1, FBlocks.empty() ? size_t{4096} : 2 * FBlocks.back().size);
    block.bytes = std::make_unique<char[]>(block.size);
    FBlocks.push_back(std::move(block));
  }
  Block& block = FBlocks.back();
  char* kept = block.bytes.get() + block.used;
  std::memcpy(kept, s, n);
  kept[n] = '\0';
  block.used += n + 1;
  return kept;
}

bool TJSONNumberTexts::IsNumber(const rapidjson::Value& AValue) const {
  if (!AValue.IsString()) return false;
  const std::less<const char*> before;
  const char* text = AValue.GetString();
  for (const Block& block : FBlocks) {
    if (!before(text, block.bytes.get()) && before(text, block.bytes.get() + block.used)) {
      return true;
    }
  }
  return false;
}

char* TJSONNumberTexts::HoldText(std::string_view AText) {
  // The parser reads whole aligned 16-byte blocks; the one that holds the
  // final NUL may reach up to 15 bytes past it. Those bytes are zeros here.
  constexpr size_t kScanSlack = 15;
  FText = std::make_unique_for_overwrite<char[]>(AText.size() + 1 + kScanSlack);
  std::memcpy(FText.get(), AText.data(), AText.size());
  std::memset(FText.get() + AText.size(), 0, 1 + kScanSlack);
  return FText.get();
}

namespace {

// Parses from stream `in` into ADoc; see ParseMerko5JSON. `size` is the
// length of the text, which must not go on after a NUL byte.
template <unsigned kFlags, typename Stream>
bool ParseJSONFrom(Stream& in, size_t size, rapidjson::Document& ADoc, std::string& AError,
                   TJSONNumberTexts* ANumbers) {
  rapidjson::Reader reader;
  bool tooDeep = false;
  auto generate = [&](rapidjson::Document& doc) {
    DepthLimiter<rapidjson::Document> limiter(doc, ANumbers);
    bool ok = !reader.Parse<kFlags>(in, limiter).IsError();
    tooDeep = limiter.TooDeep();
    return ok;
  };
  ADoc.SetNull();
  ADoc.Populate(generate);
  if (reader.HasParseError()) {
    AError =
        tooDeep ? Format("JSON nesting deeper than %d levels (offset %u)",
                         {kMaxJSONDepth, reader.GetErrorOffset()})
                : Format("%s (offset %u)", {rapidjson::GetParseError_En(reader.GetParseErrorCode()),
                                            reader.GetErrorOffset()});
    ADoc.SetNull();
    return false;
  }
  // The stream reports a NUL byte as the end of the text; the text must not
  // go on after it.
  if (in.Tell() < size) {
    AError =
        Format("The document root must not be followed by other values. (offset %u)", {in.Tell()});
    ADoc.SetNull();
    return false;
  }
  return true;
}

}  // namespace

bool ParseMerko5JSON(std::string_view AText, rapidjson::Document& ADoc, std::string& AError,
                     TJSONNumberTexts* ANumbers) {
  // Numbers kept as written, no recursion.
  constexpr unsigned kFlags =
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
  if (ANumbers) {
    // With a store the text is parsed in place in a copy held there: the
    // document's strings then point into it instead of being copied one by
    // one, which is most of the parsing time of a large answer.
    rapidjson::InsituStringStream in(ANumbers->HoldText(AText));
    return ParseJSONFrom<kFlags | rapidjson::kParseInsituFlag>(in, AText.size(), ADoc, AError,
                                                               ANumbers);
  }
  rapidjson::MemoryStream bytes(AText.data(), AText.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(bytes);
  return ParseJSONFrom<kFlags>(in, AText.size(), ADoc, AError, ANumbers);
}

TMerko5WebAPI::TMerko5WebAPI(std::string pAddr, std::string pUser, std::string pPwd,
                             std::string pLogFileName)
    : FAddr(std::move(pAddr)),
      FUser(std::move(pUser)),
      FPwd(std::move(pPwd)),
      FLogFile(std::move(pLogFileName)) {}

std::string TMerko5WebAPI::GetAddrQuery(TMerko5TypeQuery pType) const {
  const char* path = "/api/merko5exec";
  switch (pType) {
    case tqInfo:
      path = "/api/merko5info";
      break;
    case tqExec:
      path = "/api/merko5exec";
      break;
    case tqAble:
      path = "/api/merko5info";
      break;
    case tqPass:
      path = "/api/merko5pass";
      break;
    case tqStruct:
      path = "/api/merko5struct";
      break;
  }
  return "http://" + FAddr + path;
}

std::string TMerko5WebAPI::HttpQuery(TMerko5TypeQuery pType, const std::string& AQuery) {
  std::string raw;
  Exchange(pType, AQuery, &raw);
  return raw;
}

TMerko5Answer TMerko5WebAPI::Exchange(TMerko5TypeQuery pType, const std::string& AQuery,
                                      std::string* ARawBody) {
  TMerko5PendingExchange pending = StartExchange(pType, AQuery);
  return FinishExchange(pending, ARawBody);
}

TMerko5PendingExchange TMerko5WebAPI::StartExchange(TMerko5TypeQuery pType, std::string AQuery) {
  TMerko5PendingExchange pending = PrepareExchange(pType, std::move(AQuery));
  SendExchange(pending);
  return pending;
}

TMerko5PendingExchange TMerko5WebAPI::PrepareExchange(TMerko5TypeQuery pType,
                                                      std::string AQuery) const {
  TMerko5PendingExchange pending;
  pending.url_ = GetAddrQuery(pType);
  pending.body_ = platform::CodePage().ToAnsi(AQuery);
  pending.query_ = std::move(AQuery);
  pending.prepared_ = true;
  return pending;
}

void TMerko5WebAPI::SendExchange(TMerko5PendingExchange& pPending) {
  THttpRequest request;
  request.url = pPending.url_;
  request.body = pPending.body_;
  try {
    FTransport.Start(request);
  } catch (const EHttpTransport& e) {
    pPending.startFailure_ = e;
  }
  // The transport keeps its own copy of what it still has to send.
  std::string().swap(pPending.body_);
  pPending.started_ = true;
}

TMerko5Answer TMerko5WebAPI::FinishExchange(TMerko5PendingExchange& pPending, std::string* ARawBody,
                                            TMerko5PendingExchange* ANext) {
  LastJSONQuery() = std::move(pPending.query_);
  const std::string& url = pPending.url_;
  THttpAnswer reply;
  try {
    pPending.started_ = false;
    if (pPending.startFailure_) throw *pPending.startFailure_;
    reply = FTransport.Finish();
  } catch (const EHttpTransport& e) {
    // An answer over the limit is reported by the limit, however it showed.
    FailExchange(e.AnswerTooLarge() ? AnswerTooLargeText() : e.Message(), url);
  }
  if (reply.status < 200 || reply.status > 299) FailExchange(Trim(reply.StatusText()), url);
  // From here on only this answer's own check can end the run.
  auto sendNext = [&] {
    if (ANext && ANext->Prepared() && !ANext->Started()) SendExchange(*ANext);
  };
  TMerko5Answer answer;
  if (reply.status != 200) {
    sendNext();
    return answer;
  }
  // The server starts on the next request while this answer is decoded and
  // parsed, when a quick look shows that the check will pass.
  if (ANext && Merko5AnswerLooksSound(reply.body)) sendNext();

  if (ARawBody) {
    answer.text = platform::SanitizeUtf8(std::string_view(reply.body));
    *ARawBody = std::move(reply.body);
  } else {
    answer.text = platform::SanitizeUtf8(std::move(reply.body));
  }
  CheckMerko5Answer(answer.text, FLogFile, answer.doc, &answer.numbers);
  answer.parsed = true;
  sendNext();
  return answer;
}

namespace {

// A strict reading of an answer for Merko5AnswerLooksSound: plain JSON
// without a NUL byte, numbers without an exponent and of at most 100 digits,
// no escaped surrogates and no escapes in the keys of the root object. Each
// of these is read by the full parse too; the others are left to it.
class TAnswerLook {
 public:
  explicit TAnswerLook(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // A JSON object, nested no deeper than the document's limit, whose first
  // "errorCode" is the text of the integer 0 and which has "errMessage".
  bool Sound() {
    SkipSpace();
    if (p_ == end_ || *p_ != '{') return false;
    if (!Value(0)) return false;
    SkipSpace();
    return p_ == end_ && codeZero_ && messageSeen_;
  }

 private:
  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // The value at p_, inside `depth` objects and arrays.
  bool Value(unsigned depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return Object(depth + 1);
      case '[':
        return Array(depth + 1);
      case '"':
        return String(nullptr);
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number(nullptr);
    }
  }

  // Steps past an opening bracket; true for an empty object or array, which
  // it then steps past too.
  bool OpenEmpty(char close) {
    ++p_;
    SkipSpace();
    if (p_ == end_ || *p_ != close) return false;
    ++p_;
    return true;
  }

  // After a member or an element: a comma goes on to the next one, the
  // closing bracket ends the object or array, anything else is an error.
  enum class TAfter { kNext, kEnd, kError };
  TAfter After(char close) {
    SkipSpace();
    if (p_ == end_ || (*p_ != ',' && *p_ != close)) return TAfter::kError;
    const TAfter after = *p_ == close ? TAfter::kEnd : TAfter::kNext;
    ++p_;
    SkipSpace();
    return after;
  }

  bool Object(unsigned depth) {
    if (depth > kMaxJSONDepth) return false;
    if (OpenEmpty('}')) return true;
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      std::string_view key;
      if (!String(&key)) return false;
      // A root key with escapes may read as one of the two names.
      if (depth == 1 && key.data() == nullptr) return false;
      SkipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      SkipSpace();
      if (depth == 1 && key == "errorCode" && !codeSeen_) {
        codeSeen_ = true;
        // The check reads a string or a number (kept as its text) as an
        // integer; any other value fails it.
        std::string_view code;
        bool read = false;
        if (p_ != end_ && *p_ == '"') {
          read = String(&code);
        } else if (p_ != end_ && (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) {
          read = Number(&code);
        } else {
          read = Value(depth);
        }
        if (!read) return false;
        std::int32_t value = -1;
        codeZero_ = code.data() != nullptr && TryStrToInt32(code, value) && value == 0;
      } else {
        if (depth == 1 && key == "errMessage") messageSeen_ = true;
        if (!Value(depth)) return false;
      }
      const TAfter after = After('}');
      if (after != TAfter::kNext) return after == TAfter::kEnd;
    }
  }

  bool Array(unsigned depth) {
    if (depth > kMaxJSONDepth) return false;
    if (OpenEmpty(']')) return true;
    for (;;) {
      if (!Value(depth)) return false;
      const TAfter after = After(']');
      if (after != TAfter::kNext) return after == TAfter::kEnd;
    }
  }

  // A string at p_ (its opening quote). Its text, when asked for, is handed
  // back only for a string without escapes; one with escapes leaves it null.
  bool String(std::string_view* text) {
    const char* first = ++p_;
    bool escaped = false;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i low = _mm_set1_epi8(0x1F);
#endif
    for (;;) {
#if defined(__SSE2__)
      // Sixteen plain bytes at a time: none a quote, a backslash or below 0x20.
      while (end_ - p_ >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
        const __m128i stop =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                         _mm_cmpeq_epi8(_mm_min_epu8(v, low), v));
        const int found = _mm_movemask_epi8(stop);
        if (found != 0) {
          // On to the first such byte, which the code below reads.
          p_ += std::countr_zero(static_cast<unsigned>(found));
          break;
        }
        p_ += 16;
      }
#endif
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c != '\\') {
        ++p_;
        continue;
      }
      escaped = true;
      if (++p_ == end_) return false;
      switch (*p_) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++p_;
          break;
        case 'u': {
          if (end_ - p_ < 5) return false;
          unsigned unit = 0;
          for (int k = 1; k <= 4; ++k) {
            const char h = p_[k];
            unit <<= 4;
            if (h >= '0' && h <= '9') {
              unit |= static_cast<unsigned>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
              unit |= static_cast<unsigned>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
              unit |= static_cast<unsigned>(h - 'A' + 10);
            } else {
              return false;
            }
          }
          // A NUL character, or half of a pair, is left to the full parse.
          if (unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF)) return false;
          p_ += 5;
          break;
        }
        default:
          return false;
      }
    }
    if (text) *text = escaped ? std::string_view() : std::string_view(first, p_ - first);
    ++p_;
    return true;
  }

  // A number at p_; its text when asked for.
  bool Number(std::string_view* text) {
    const char* first = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    auto digits = [this] {
      const char* from = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ - from;
    };
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    std::ptrdiff_t count = 0;
    if (*p_ == '0') {
      ++p_;
      count = 1;
    } else {
      count = digits();
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      const std::ptrdiff_t fraction = digits();
      if (fraction == 0) return false;
      count += fraction;
    }
    // An exponent, or very many digits, may be too large for the full parse.
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) return false;
    if (count > 100) return false;
    if (text) *text = std::string_view(first, p_ - first);
    return true;
  }

  bool Literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  const char* p_;
  const char* end_;
  bool codeSeen_ = false;
  bool codeZero_ = false;
  bool messageSeen_ = false;
};

}  // namespace

bool Merko5AnswerLooksSound(std::string_view AText) {
  // A NUL byte ends the full parse early; such a text is left to it.
  if (AText.find('\0') != std::string_view::npos) return false;
  return TAnswerLook(AText).Sound();
}

void CheckMerko5Answer(const std::string& ADecoded, const std::string& ALogFile) {
  rapidjson::Document doc;
  CheckMerko5Answer(ADecoded, ALogFile, doc, nullptr);
}

void CheckMerko5Answer(const std::string& ADecoded, const std::string& ALogFile,
                       rapidjson::Document& ADoc, TJSONNumberTexts* ANumbers) {
  rapidjson::Document& doc = ADoc;
  std::string parseError;
  bool parsed = ParseMerko5JSON(ADecoded, doc, parseError, ANumbers);
  if (parsed && !doc.IsObject()) {
    throw Exception("dlMerko5WebAPI.HttpQuery: the answer is not a JSON object\r" + ADecoded,
                    "ETypeConversionError");
  }
  if (!parsed || !doc.HasMember("errorCode") || !doc.HasMember("errMessage")) {
    ExceptionInfo().ClearMessages();
    ExceptionInfo().SetUserError(kBadAnswer);
    throw EMerko5WebAPI("dlMerko5WebAPI.HttpQuery: Invalid JObject\r" + ADecoded);
  }
  const rapidjson::Value& code = doc["errorCode"];
  std::int32_t errorCode = -1;
  if (!code.IsString() ||
      !TryStrToInt32(std::string_view(code.GetString(), code.GetStringLength()), errorCode)) {
    errorCode = -1;
  }
  if (errorCode == -1) {
    throw EMerko5WebAPI("dlMerko5WebAPI.HttpQuery: Invalid convert errCode to integer: \r" +
                        ADecoded);
  }
  if (errorCode != 0) {
    ExceptionInfo().ClearMessages();
    ExceptionInfo().SetUserError(Format(kServerError, {ALogFile}));
    throw EMerko5WebAPI(ADecoded);
  }
}

std::string TMerko5WebAPI::ProcRequest(const std::string& AProcName) const {
  return TQueryConstructor(FUser, FPwd, AProcName).GetJsonQuery();
}

std::string TMerko5WebAPI::QueryProc(const std::string& AProcName, TMerko5TypeQuery pType) {
  return HttpQuery(pType, ProcRequest(AProcName));
}

std::string TMerko5WebAPI::JSONGGroups() { return QueryProc("GGroups", tqExec); }
std::string TMerko5WebAPI::JSONCorrs() { return QueryProc("Corrs", tqExec); }
std::string TMerko5WebAPI::JSONDeparts() { return QueryProc("Departs", tqExec); }
std::string TMerko5WebAPI::JSONDivisions() { return QueryProc("Divisions", tqExec); }
std::string TMerko5WebAPI::JSONSUnits() { return QueryProc("SUnits", tqExec); }
std::string TMerko5WebAPI::JSONServerInfo() { return QueryProc("", tqExec); }

std::string TMerko5WebAPI::GoodsRequest(const std::string& pGroupRID) const {
  TQueryConstructor query(FUser, FPwd, "Goods");
  auto table = std::make_unique<TFieldConstructor>("209", merkoNone);
  table->Add("1", {pGroupRID}, false);
  query.Add(std::move(table));
  return query.GetJsonQuery();
}

std::string TMerko5WebAPI::JSONGoods(const std::string& pGroupRID) {
  return HttpQuery(tqExec, GoodsRequest(pGroupRID));
}

std::string TMerko5WebAPI::MUnitsRequest(std::int32_t pGroupRID) const {
  TQueryConstructor query(FUser, FPwd, "MUnits");
  auto table = std::make_unique<TFieldConstructor>("205", merkoNone);
  table->Add("1", {pGroupRID >= 0 ? Decimal(pGroupRID) : std::string()}, false);
  query.Add(std::move(table));
  return query.GetJsonQuery();
}

std::string TMerko5WebAPI::JSONMUnits(std::int32_t pGroupRID) {
  return HttpQuery(tqExec, MUnitsRequest(pGroupRID));
}

std::string TMerko5WebAPI::GoodsPCostExRequest(const TMerko5GoodCostList& pStruct) const {
  TQueryConstructor query(FUser, FPwd, "GoodsPCostExList");
  auto table = std::make_unique<TFieldConstructor>("210", merkoNone);
  for (const auto& r : pStruct) {
    table->Add("1", {Decimal(r.RID)}, false);
    table->Add("4", {r.GUID}, true);
    table->Add("9", {Decimal(r.Quantity)}, false);
    table->Add("61", {Decimal(r.DateVal)}, false);
    table->Add("206\\\\1", {Decimal(r.RIDQuantity)}, false);
    table->Add("106\\\\1", {Decimal(r.RIDDepartment)}, false);
    table->Add("42", {Decimal(r.LinkComplect)}, false);
    table->Add("38", {Decimal(r.CalcMethod)}, false);
  }
  query.Add(std::move(table));
  return query.GetJsonQuery();
}

std::string TMerko5WebAPI::JSONGoodsPCostEx(const TMerko5GoodCostList& pStruct) {
  return HttpQuery(tqExec, GoodsPCostExRequest(pStruct));
}

std::string TMerko5WebAPI::ReploDocsPrepareRequest(
    const TMerko5ReplODocsPrepareList& pStruct) const {
  // The text the query constructor makes of the table "108" (field "6" = 4)
  // and the table "222" of one row per line, written directly: a large
  // report sends one such request per order.
  std::string out;
  out.reserve(256 + FUser.size() + FPwd.size() + pStruct.size() * 160);
  out += "{\"username\": \"";
  AppendJSONEscaped(out, FUser);
  out += "\", \"password\": \"";
  AppendJSONEscaped(out, FPwd);
  out +=
      "\", \"procname\": \"ReplODocsPrepare\", \"Input\": [{\"head\": \"108\", \"original\": "
      "[\"6\"], \"values\": [[4]]}, {\"head\": \"222\", \"original\": [";
  if (!pStruct.empty()) {
    out += R"("221\\31", "210\\4", "221\\226\\4", "9", "55", "210#1\\4")";
  }
  out += "], \"values\": [";
  if (!pStruct.empty()) {
    // The table is written field by field: each field's values of all lines.
    auto field = [&](auto&& value, bool needQuotes, bool first) {
      if (!first) out += ", ";
      out += '[';
      for (size_t i = 0; i < pStruct.size(); ++i) {
        if (i > 0) out += ", ";
        AppendRequestValue(out, value(pStruct[i]), needQuotes);
      }
      out += ']';
    };
    using TLine = TMerko5ReplODocsPrepare_struct;
    field([](const TLine& r) -> std::string_view { return r.DateSale; }, true, true);
    field([](const TLine& r) -> std::string_view { return r.GUIDGood; }, true, false);
    field([](const TLine& r) -> std::string_view { return r.GUIDSUint; }, true, false);
    std::string quantity;
    field(
        [&quantity](const TLine& r) -> std::string_view {
          quantity = TruncatedQuantity(r.Quantity);
          return quantity;
        },
        false, false);
    field([](const TLine&) -> std::string_view { return "0"; }, false, false);
    field([](const TLine& r) -> std::string_view { return r.GUIDModifier; }, true, false);
  }
  out += "]}]}";
  return out;
}

std::string TMerko5WebAPI::JSONReploDocsPrepare(const TMerko5ReplODocsPrepareList& pStruct) {
  return HttpQuery(tqExec, ReploDocsPrepareRequest(pStruct));
}

TMerko5Answer TMerko5WebAPI::ReploDocsPrepareAnswer(const TMerko5ReplODocsPrepareList& pStruct) {
  return Exchange(tqExec, ReploDocsPrepareRequest(pStruct));
}

TMerko5PendingExchange TMerko5WebAPI::PrepareReploDocsPrepare(
    const TMerko5ReplODocsPrepareList& pStruct) {
  return PrepareExchange(tqExec, ReploDocsPrepareRequest(pStruct));
}

void TMerko5WebAPI::SendReploDocsPrepare(TMerko5PendingExchange& pPending) {
  SendExchange(pPending);
}

TMerko5Answer TMerko5WebAPI::FinishReploDocsPrepare(TMerko5PendingExchange& pPending) {
  return FinishExchange(pPending, nullptr);
}

TMerko5Answer TMerko5WebAPI::FinishReploDocsPrepare(TMerko5PendingExchange& pPending,
                                                    TMerko5PendingExchange& pNext) {
  return FinishExchange(pPending, nullptr, &pNext);
}

TMerko5Answer TMerko5WebAPI::GGroupsAnswer() {
  if (!FGGroups) return Exchange(tqExec, ProcRequest("GGroups"));
  TMerko5PendingExchange pending = std::move(*FGGroups);
  FGGroups.reset();
  return FinishExchange(pending, nullptr);
}

void TMerko5WebAPI::StartGGroups() {
  if (FGGroups) return;
  FGGroups = StartExchange(tqExec, ProcRequest("GGroups"));
  // The first request of a client also makes the connection: it is seen
  // out, but for a short while only, so a slow network costs no more here.
  if (!FGGroups->startFailure_) FTransport.Push(kSendAheadMs);
}

std::string TMerko5WebAPI::ReplGoodsGUIDRequest(const TMerko5ReplGoodsGUIDList& pStruct) const {
  if (pStruct.empty()) return std::string();
  TQueryConstructor query(FUser, FPwd, "ReplGoodsGuid");
  auto table = std::make_unique<TFieldConstructor>("210", merkoNone);
  table->AddParamList({"1", "4"});
  for (const auto& r : pStruct) {
    table->AddParamData("1", Decimal(r.RID), false);
    table->AddParamData("4", r.GUID, true);
  }
  query.Add(std::move(table));
  return query.GetJsonQuery();
}

std::string TMerko5WebAPI::JSONReplGoodsGUID(const TMerko5ReplGoodsGUIDList& pStruct) {
  if (pStruct.empty()) return std::string();
  return HttpQuery(tqExec, ReplGoodsGUIDRequest(pStruct));
}
