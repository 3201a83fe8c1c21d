#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/httpTransport.h"

// Client of the point-of-sale server's XML interface. Each command builds its
// request in the explorer's buffer, posts it with Query and returns the answer
// text unparsed. One explorer serves one request at a time; it keeps its
// connection to the server open between requests, for as long as it lives.
class THTTPExplorer {
 public:
  THTTPExplorer() = default;

  // The account that every later Query sends with HTTP Basic authentication.
  void SetAuthData(const std::string& pUser, const std::string& pPwd);

  // Posts param_str to url and returns the answer decoded as UTF-8. Raises
  // Exception "THTTPExplorer.Query, url: <url>, error: <reason>" on any
  // connection, TLS or transfer failure, on an answer over kMaxAnswerBytes
  // and on every status other than 200 (then the reason is the status line
  // as received). TLS settings: see THttpTransport.
  std::string Query(const std::string& url, const std::string& param_str);
  // Exactly Query(url, pJSONData).
  std::string SendJSONQuery(const std::string& url, const std::string& pJSONData);

  // The commands; each returns the answer text of Query and raises what Query
  // raises. Argument texts are written XML-escaped, so they cannot change
  // the structure of the request.
  std::string GetFunctions(const std::string& url);
  std::string GetLinkedSystemsTypes(const std::string& url, const std::string& pGUID);
  std::string GetUsageValue(const std::string& url, std::int32_t pIdent);
  std::string GetLinkedSystemConf(const std::string& url, std::int32_t pIdent);
  std::string GetMerkoConfig(const std::string& url, const std::string& pGUIDConfig);
  // A null list (nullptr) sends nothing and returns the empty text.
  std::string GetOrderList(const std::string& url, const std::vector<std::string>* orderList);
  std::string GetOrderTypes(const std::string& url, const std::string& pOrderIdent);
  std::string GetModifierList(const std::string& url);
  std::string GetMenuItems(const std::string& url);
  std::string GetCategList(const std::string& url);

  // Send the request of GetMenuItems(url) or GetCategList(url) now and return
  // without waiting for the answer, so that the server works on it while the
  // caller reads the answer before. The next request through this explorer
  // takes that answer when it is the same request to the same URL: the
  // request goes out once, and its answer, and any failure, are returned or
  // raised by that call, as if it had been sent there. Another request drops
  // the started one. Failing to start is not reported: the request is then
  // simply sent in its turn.
  void StartMenuItems(const std::string& url);
  void StartCategList(const std::string& url);

  // The request text last built: the lines joined with CR LF, as Query sends it.
  std::string RequestText() const;

 private:
  // Fills the request buffer with the declaration, "<Tovra7Query>", the
  // command lines and "</Tovra7Query>".
  void BuildRequest(const std::string& declaration, const std::vector<std::string>& commands);
  // Fills the request buffer and sends it.
  std::string SendRequest(const std::string& url, const std::string& declaration,
                          const std::vector<std::string>& commands);
  // Fills the request buffer and starts the request.
  void StartRequest(const std::string& url, const std::string& declaration,
                    const std::vector<std::string>& commands);
  // The HTTP request that sends body (already in the code page) to url; it
  // views both, which must outlive it.
  THttpRequest MakeRequest(const std::string& url, const std::string& body) const;

  // A request started and not yet taken: its URL and text.
  struct TStarted {
    std::string url;
    std::string text;
  };

  std::string FUser;
  std::string FPwd;
  std::vector<std::string> FParam;
  std::optional<TStarted> FStarted;
  THttpTransport FTransport;
};
