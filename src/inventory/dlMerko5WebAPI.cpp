#include "inventory/dlMerko5WebAPI.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "frame/textUtil.h"
#include "inventory/dlMerko5QueryConstructor.h"
#include "platform/codePage.h"

namespace {

constexpr unsigned kMaxJSONDepth = 500;
// How every answer is parsed: numbers kept as written, no recursion.
constexpr unsigned kMerko5ParseFlags =
    rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;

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
  FText = std::make_unique_for_overwrite<char[]>(AText.size() + 1);
  std::memcpy(FText.get(), AText.data(), AText.size());
  FText[AText.size()] = '\0';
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
  constexpr unsigned kFlags = kMerko5ParseFlags;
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

// Follows a parse for what CheckMerko5Answer asks of an answer: a JSON
// object, no deeper than the document's limit, whose first "errorCode" is
// the text of the integer 0 and which has "errMessage".
class TAnswerLook {
 public:
  bool Null() { return Value(); }
  bool Bool(bool /*b*/) { return Value(); }
  bool Int(int /*i*/) { return Value(); }
  bool Uint(unsigned /*i*/) { return Value(); }
  bool Int64(int64_t /*i*/) { return Value(); }
  bool Uint64(uint64_t /*i*/) { return Value(); }
  bool Double(double /*d*/) { return Value(); }
  // A number is kept as its text, which the check reads like a string's.
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return String(s, n, copy); }
  bool String(const char* s, rapidjson::SizeType n, bool /*copy*/) {
    std::int32_t code = -1;
    if (codeNext_) codeZero_ = TryStrToInt32(std::string_view(s, n), code) && code == 0;
    return Value();
  }
  bool Key(const char* s, rapidjson::SizeType n, bool /*copy*/) {
    if (depth_ != 1) return true;
    const std::string_view key(s, n);
    if (key == "errorCode" && !codeSeen_) {
      codeSeen_ = true;
      codeNext_ = true;
    } else if (key == "errMessage") {
      messageSeen_ = true;
    }
    return true;
  }
  bool StartObject() {
    if (depth_ == 0) rootObject_ = true;
    return Enter();
  }
  bool EndObject(rapidjson::SizeType /*n*/) {
    --depth_;
    return true;
  }
  bool StartArray() { return Enter(); }
  bool EndArray(rapidjson::SizeType /*n*/) {
    --depth_;
    return true;
  }
  bool Sound() const { return rootObject_ && codeZero_ && messageSeen_; }

 private:
  bool Value() {
    codeNext_ = false;
    return true;
  }
  bool Enter() {
    codeNext_ = false;
    return ++depth_ <= kMaxJSONDepth;
  }
  unsigned depth_ = 0;
  bool rootObject_ = false;
  bool codeSeen_ = false;
  bool codeNext_ = false;
  bool codeZero_ = false;
  bool messageSeen_ = false;
};

}  // namespace

bool Merko5AnswerLooksSound(std::string_view AText) {
  rapidjson::MemoryStream bytes(AText.data(), AText.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(bytes);
  rapidjson::Reader reader;
  TAnswerLook look;
  if (reader.Parse<kMerko5ParseFlags>(in, look).IsError()) return false;
  // A NUL byte ends the parse; the text must not go on after it.
  return in.Tell() >= AText.size() && look.Sound();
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
  TQueryConstructor query(FUser, FPwd, "ReplODocsPrepare");
  auto head = std::make_unique<TFieldConstructor>("108", merkoNone);
  head->Add("6", {"4"}, false);
  query.Add(std::move(head));
  auto lines = std::make_unique<TFieldConstructor>("222", merkoNone);
  for (const auto& r : pStruct) {
    lines->AddValue("221\\\\31", r.DateSale, true);
    lines->AddValue("210\\\\4", r.GUIDGood, true);
    lines->AddValue("221\\\\226\\\\4", r.GUIDSUint, true);
    lines->AddValue("9", TruncatedQuantity(r.Quantity), false);
    lines->AddValue("55", "0", false);
    lines->AddValue("210#1\\\\4", r.GUIDModifier, true);
  }
  query.Add(std::move(lines));
  return query.GetJsonQuery();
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

TMerko5Answer TMerko5WebAPI::GGroupsAnswer() { return Exchange(tqExec, ProcRequest("GGroups")); }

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
