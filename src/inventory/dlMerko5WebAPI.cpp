#include "inventory/dlMerko5WebAPI.h"

#include <curl/curl.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cmath>
#include <mutex>

#include "frame/textUtil.h"
#include "inventory/dlMerko5QueryConstructor.h"
#include "platform/codePage.h"

namespace {

constexpr unsigned kMaxJSONDepth = 500;

// Forwards the parser's events to the document and refuses nesting deeper
// than kMaxJSONDepth, so that later recursive walks stay within the stack.
template <typename Handler>
class DepthLimiter {
 public:
  explicit DepthLimiter(Handler& h) : h_(h) {}
  bool Null() { return h_.Null(); }
  bool Bool(bool b) { return h_.Bool(b); }
  bool Int(int i) { return h_.Int(i); }
  bool Uint(unsigned i) { return h_.Uint(i); }
  bool Int64(int64_t i) { return h_.Int64(i); }
  bool Uint64(uint64_t i) { return h_.Uint64(i); }
  bool Double(double d) { return h_.Double(d); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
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
  unsigned depth_ = 0;
  bool tooDeep_ = false;
};

void EnsureCurlReady() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Keeps the last status line ("HTTP/1.1 200 OK") of the answer's headers.
size_t CollectStatusLine(char* data, size_t size, size_t count, void* user) {
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") *static_cast<std::string*>(user) = Trim(line);
  return size * count;
}

struct CurlHandles {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  ~CurlHandles() {
    if (headers) curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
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

bool ParseMerko5JSON(std::string_view AText, rapidjson::Document& ADoc, std::string& AError) {
  constexpr unsigned kFlags =
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
  rapidjson::MemoryStream bytes(AText.data(), AText.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(bytes);
  rapidjson::Reader reader;
  bool tooDeep = false;
  auto generate = [&](rapidjson::Document& doc) {
    DepthLimiter<rapidjson::Document> limiter(doc);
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
  if (in.Tell() < AText.size()) {
    AError =
        Format("The document root must not be followed by other values. (offset %u)", {in.Tell()});
    ADoc.SetNull();
    return false;
  }
  return true;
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
  LastJSONQuery() = AQuery;
  const std::string url = GetAddrQuery(pType);
  const std::string body = platform::CodePage().ToAnsi(AQuery);

  EnsureCurlReady();
  CurlHandles h;
  h.curl = curl_easy_init();
  if (!h.curl) FailExchange("cannot create the HTTP client", url);
  char errorText[CURL_ERROR_SIZE] = {0};
  std::string answer;
  std::string statusLine;
  // The program sets no header of its own; these two empty ones remove what
  // the library would add: "Expect: 100-continue" makes a large body wait for
  // an answer the server may never send, and a form content type would have
  // the server read the JSON text as form fields (some cap those in size).
  for (const char* header : {"Expect:", "Content-Type:"}) {
    curl_slist* list = curl_slist_append(h.headers, header);
    if (!list) FailExchange("cannot set the request headers", url);
    h.headers = list;
  }
  curl_easy_setopt(h.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h.curl, CURLOPT_POST, 1L);
  curl_easy_setopt(h.curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
  // Straight to the configured server, never through a proxy of the environment.
  curl_easy_setopt(h.curl, CURLOPT_PROXY, "");
  curl_easy_setopt(h.curl, CURLOPT_NOSIGNAL, 1L);
  // No time-outs: a slow answer is waited for. Keep-alive probes make a peer
  // that vanished without closing the connection end the exchange with an
  // error instead of a wait without end.
  curl_easy_setopt(h.curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h.curl, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(h.curl, CURLOPT_TCP_KEEPINTVL, 10L);
  curl_easy_setopt(h.curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h.curl, CURLOPT_HEADERFUNCTION, CollectStatusLine);
  curl_easy_setopt(h.curl, CURLOPT_HEADERDATA, &statusLine);

  CURLcode rc = curl_easy_perform(h.curl);
  if (rc != CURLE_OK) {
    FailExchange(errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc)), url);
  }
  long status = 0;
  curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    FailExchange(statusLine.empty() ? Format("HTTP status %d", {status}) : statusLine, url);
  }
  if (status != 200) return std::string();

  CheckMerko5Answer(platform::SanitizeUtf8(answer), FLogFile);
  return answer;
}

void CheckMerko5Answer(const std::string& ADecoded, const std::string& ALogFile) {
  rapidjson::Document doc;
  std::string parseError;
  bool parsed = ParseMerko5JSON(ADecoded, doc, parseError);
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
    lines->Add("221\\\\31", {r.DateSale}, true);
    lines->Add("210\\\\4", {r.GUIDGood}, true);
    lines->Add("221\\\\226\\\\4", {r.GUIDSUint}, true);
    lines->Add("9", {TruncatedQuantity(r.Quantity)}, false);
    lines->Add("55", {"0"}, false);
    lines->Add("210#1\\\\4", {r.GUIDModifier}, true);
  }
  query.Add(std::move(lines));
  return query.GetJsonQuery();
}

std::string TMerko5WebAPI::JSONReploDocsPrepare(const TMerko5ReplODocsPrepareList& pStruct) {
  return HttpQuery(tqExec, ReploDocsPrepareRequest(pStruct));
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
