#include "pos/dlMerko5Http.h"

#include <string_view>

#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/textUtil.h"
#include "platform/codePage.h"

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
constexpr const char* kDeclarationUpper = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr const char* kMenuItemsCommand =
    "<Tovra7Command CMD=\"GetRefData\" RefName=\"MenuItems\" IgnoreEnums=\"1\" "
    "WithChildItems=\"2\" WithMacroProp=\"1\" MacroPropTags=\"1\" "
    "PropMask=\"items.(name,parent,GUIDString,ident,ModiScheme)\"/>";
constexpr const char* kCategListCommand =
    "<Tovra7CMD CMD=\"GetRefData\" RefName=\"CategList\" IgnoreEnums=\"1\" "
    "WithChildItems=\"2\" WithMacroProp=\"1\" MacroPropTags=\"1\" "
    "PropMask=\"items.(name,ident,GUIDString)\"/>";

// Escapes a value for a double-quoted XML attribute; characters that XML
// cannot hold at all become "?".
std::string XmlAttr(std::string_view text) {
  const std::string value = ReplaceXMLForbidden(text);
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

}  // namespace

void THTTPExplorer::SetAuthData(const std::string& pUser, const std::string& pPwd) {
  FUser = pUser;
  FPwd = pPwd;
}

THttpRequest THTTPExplorer::MakeRequest(const std::string& url, const std::string& body) const {
  THttpRequest request;
  request.url = url;
  request.body = body;
  request.headers = {"Content-Type: text/xml; charset=utf-8", "Connection: keep-alive"};
  if (!FUser.empty() || !FPwd.empty()) request.basicAuth = THttpCredentials{FUser, FPwd};
  return request;
}

std::string THTTPExplorer::Query(const std::string& url, const std::string& param_str) {
  // The same request already started is not sent again: its answer is taken.
  const bool started = FStarted && FStarted->url == url && FStarted->text == param_str;
  FStarted.reset();
  std::string error;
  try {
    THttpAnswer answer;
    if (started) {
      answer = FTransport.Finish();
    } else {
      const std::string body = platform::CodePage().ToAnsi(param_str);
      answer = FTransport.Post(MakeRequest(url, body));
    }
    if (answer.status == 200) return platform::SanitizeUtf8(std::move(answer.body));
    error = answer.StatusText();
  } catch (const EHttpTransport& e) {
    error = e.Message();
  }
  throw Exception(Format("THTTPExplorer.Query, url: %s, error: %s", {url, error}));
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

void THTTPExplorer::BuildRequest(const std::string& declaration,
                                 const std::vector<std::string>& commands) {
  FParam.clear();
  FParam.push_back(declaration);
  FParam.emplace_back("<Tovra7Query>");
  FParam.insert(FParam.end(), commands.begin(), commands.end());
  FParam.emplace_back("</Tovra7Query>");
}

std::string THTTPExplorer::SendRequest(const std::string& url, const std::string& declaration,
                                       const std::vector<std::string>& commands) {
  BuildRequest(declaration, commands);
  return Query(url, RequestText());
}

void THTTPExplorer::StartRequest(const std::string& url, const std::string& declaration,
                                 const std::vector<std::string>& commands) {
  BuildRequest(declaration, commands);
  FStarted.reset();
  std::string text = RequestText();
  try {
    const std::string body = platform::CodePage().ToAnsi(text);
    FTransport.Start(MakeRequest(url, body));
  } catch (const std::exception&) {
    // Sent in its turn instead, which reports the failure where it belongs.
    return;
  }
  FStarted = TStarted{url, std::move(text)};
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
  return SendRequest(url, kDeclaration, {kMenuItemsCommand});
}

std::string THTTPExplorer::GetCategList(const std::string& url) {
  return SendRequest(url, kDeclaration, {kCategListCommand});
}

void THTTPExplorer::StartMenuItems(const std::string& url) {
  StartRequest(url, kDeclaration, {kMenuItemsCommand});
}

void THTTPExplorer::StartCategList(const std::string& url) {
  StartRequest(url, kDeclaration, {kCategListCommand});
}
