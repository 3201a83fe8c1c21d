#include "pos/dlMerko5Http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/textUtil.h"
#include "platform/codePage.h"

namespace {

// Answers beyond this size are refused rather than exhausting memory.
constexpr curl_off_t kMaxAnswerBytes = curl_off_t{256} << 20;

// TCP keep-alive probes let a connection whose peer has vanished fail instead
// of waiting forever; no time-out limits a slow but living server.
constexpr long kKeepAliveIdleSeconds = 60;
constexpr long kKeepAliveIntervalSeconds = 15;

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
constexpr const char* kDeclarationUpper = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one exchange receives.
struct TReceived {
  std::string body;
  std::string statusLine;
  bool tooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* received = static_cast<TReceived*>(user);
  size_t length = size * count;
  if (received->body.size() + length > static_cast<size_t>(kMaxAnswerBytes)) {
    received->tooLarge = true;
    return 0;  // anything but length aborts the transfer
  }
  received->body.append(data, length);
  return length;
}

// The reason phrase is not kept by curl: the status line is taken from the
// first header line of each answer (the last answer's line wins, after any
// interim 1xx answers).
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* received = static_cast<TReceived*>(user);
  size_t length = size * count;
  std::string_view line(data, length);
  if (line.substr(0, 5) == "HTTP/") {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    received->statusLine = std::string(line);
  }
  return length;
}

bool IsHttps(const std::string& url) { return SameTextAscii(url.substr(0, 8), "https://"); }

bool InsecureTlsRequested() {
  const char* value = std::getenv("TOVRA7_TLS_INSECURE");
  return value && std::string_view(value) == "1";
}

void WarnInsecureOnce() {
  static bool warned = false;
  if (warned) return;
  warned = true;
  TPluginFunc::ConsoleOut(
      "WARNING: TOVRA7_TLS_INSECURE=1: the certificate of the point-of-sale server is not "
      "verified");
}

// Escapes a value for a double-quoted XML attribute.
std::string XmlAttr(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Runs one POST; returns the curl result and fills received.
CURLcode Post(const std::string& url, const std::string& body, const std::string& user,
              const std::string& pwd, TReceived& received, std::string& error) {
  InitCurlOnce();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    error = "cannot create the HTTP client";
    return CURLE_FAILED_INIT;
  }
  curl_slist* list = nullptr;
  for (const char* line :
       {"Content-Type: text/xml; charset=utf-8", "Connection: keep-alive", "Expect:"}) {
    curl_slist* next = curl_slist_append(list, line);
    if (!next) {
      curl_slist_free_all(list);
      error = "out of memory";
      return CURLE_OUT_OF_MEMORY;
    }
    list = next;
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // straight to the server, whatever the environment says
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (!user.empty() || !pwd.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, pwd.c_str());
  }
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, kMaxAnswerBytes);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &received);

  std::string caFile;
  if (const char* value = std::getenv("TOVRA7_CA_FILE")) caFile = value;
  if (InsecureTlsRequested()) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    if (IsHttps(url)) WarnInsecureOnce();
  } else if (!caFile.empty()) {
    // Trust this file alone, not the system's certificate folder besides it.
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }

  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    if (received.tooLarge) {
      error = Format("the answer is larger than %d bytes", {std::int64_t{kMaxAnswerBytes}});
    } else {
      error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    }
    return code;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    error = received.statusLine.empty() ? Format("HTTP status %d", {std::int64_t{status}})
                                        : received.statusLine;
    return CURLE_HTTP_RETURNED_ERROR;
  }
  return CURLE_OK;
}

}  // namespace

void THTTPExplorer::SetAuthData(const std::string& pUser, const std::string& pPwd) {
  FUser = pUser;
  FPwd = pPwd;
}

std::string THTTPExplorer::Query(const std::string& url, const std::string& param_str) {
  std::string body = platform::CodePage().ToAnsi(param_str);
  TReceived received;
  std::string error;
  if (Post(url, body, FUser, FPwd, received, error) != CURLE_OK) {
    throw Exception(Format("THTTPExplorer.Query, url: %s, error: %s", {url, error}));
  }
  return platform::SanitizeUtf8(received.body);
}

std::string THTTPExplorer::SendJSONQuery(const std::string& url, const std::string& pJSONData) {
  return Query(url, pJSONData);
}

std::string THTTPExplorer::RequestText() const {
  std::string text;
  for (const std::string& line : FParam) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string THTTPExplorer::SendRequest(const std::string& url, const std::string& declaration,
                                       const std::vector<std::string>& commands) {
  FParam.clear();
  FParam.push_back(declaration);
  FParam.emplace_back("<Tovra7Query>");
  FParam.insert(FParam.end(), commands.begin(), commands.end());
  FParam.emplace_back("</Tovra7Query>");
  return Query(url, RequestText());
}

std::string THTTPExplorer::GetFunctions(const std::string& url) {
  return SendRequest(url, kDeclaration, {"<Tovra7CMD CMD=\"GetFunctions\" />"});
}

std::string THTTPExplorer::GetLinkedSystemsTypes(const std::string& url, const std::string& pGUID) {
  return SendRequest(
      url, kDeclaration,
      {Format("<Tovra7CMD CMD=\"GetRefData\" RefName=\"LinkedSystemsTypes\" RefItemGUID=\"%s\"/>",
              {XmlAttr(pGUID)})});
}

std::string THTTPExplorer::GetUsageValue(const std::string& url, std::int32_t pIdent) {
  return SendRequest(
      url, kDeclaration,
      {Format("<Tovra7CMD CMD=\"GetUsageValue\" name=\"Plugins configurations\" param=\"%d\"/>",
              {pIdent})});
}

std::string THTTPExplorer::GetLinkedSystemConf(const std::string& url, std::int32_t pIdent) {
  return SendRequest(url, kDeclaration,
                     {Format("<Tovra7CMD CMD=\"GetRefData\" RefName=\"LinkedSystemsConfs\" "
                             "RefItemIdent=\"%d\" WithBlobsData=\"true\"/>",
                             {pIdent})});
}

std::string THTTPExplorer::GetMerkoConfig(const std::string& url, const std::string& pGUIDConfig) {
  return SendRequest(url, kDeclaration,
                     {Format("<Tovra7CMD CMD=\"GetRefData\" RefName=\"MERKOCONFIGS\" "
                             "RefItemGUID=\"%s\" OnlyActive=\"1\"/>",
                             {XmlAttr(pGUIDConfig)})});
}

std::string THTTPExplorer::GetOrderList(const std::string& url,
                                        const std::vector<std::string>* orderList) {
  if (!orderList) return "";
  std::vector<std::string> commands;
  commands.reserve(orderList->size());
  for (const std::string& guid : *orderList) {
    commands.push_back(Format(
        "<Tovra7Command CMD=\"GetOrder\"><Order guid=\"%s\"/></Tovra7Command>", {XmlAttr(guid)}));
  }
  return SendRequest(url, kDeclarationUpper, commands);
}

std::string THTTPExplorer::GetOrderTypes(const std::string& url, const std::string& pOrderIdent) {
  return SendRequest(url, kDeclaration,
                     {Format("<Tovra7CMD CMD=\"GetRefData\" RefName=\"UNCHANGEABLEORDERTYPES\" "
                             "RefItemIdent=\"%s\"/>",
                             {XmlAttr(pOrderIdent)})});
}

std::string THTTPExplorer::GetModifierList(const std::string& url) {
  return SendRequest(url, kDeclaration,
                     {"<Tovra7Command CMD=\"GetRefData\" RefName=\"Modifiers\" "
                      "PropMask=\"items.(name,GUIDString,ident,Weight)\"/>"});
}

std::string THTTPExplorer::GetMenuItems(const std::string& url) {
  return SendRequest(url, kDeclaration,
                     {"<Tovra7Command CMD=\"GetRefData\" RefName=\"MenuItems\" IgnoreEnums=\"1\" "
                      "WithChildItems=\"2\" WithMacroProp=\"1\" MacroPropTags=\"1\" "
                      "PropMask=\"items.(name,parent,GUIDString,ident,ModiScheme)\"/>"});
}

std::string THTTPExplorer::GetCategList(const std::string& url) {
  return SendRequest(url, kDeclaration,
                     {"<Tovra7CMD CMD=\"GetRefData\" RefName=\"CategList\" IgnoreEnums=\"1\" "
                      "WithChildItems=\"2\" WithMacroProp=\"1\" MacroPropTags=\"1\" "
                      "PropMask=\"items.(name,ident,GUIDString)\"/>"});
}
