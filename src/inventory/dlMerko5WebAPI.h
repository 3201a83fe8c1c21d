#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/pluginException.h"
#include "inventory/dlMerko5WebAPIClasses.h"
#include "net/httpTransport.h"

// Client of the inventory server's JSON web API. Every procedure call is one
// HTTP POST of the request text (in the 8-bit code page) to the server; the
// answer's envelope ("errorCode", "errMessage") is checked and the raw answer
// text handed back for the converter. The client keeps its connection to the
// server open between calls, for as long as it lives.

// The error of this unit: transport, envelope and error-code failures.
class EMerko5WebAPI : public Exception {
 public:
  explicit EMerko5WebAPI(std::string message) : Exception(std::move(message), "EMerko5WebAPI") {}
};

// Kind of call; each has its own endpoint.
enum TMerko5TypeQuery { tqInfo, tqExec, tqAble, tqPass, tqStruct };

// The request text of the most recent exchange (set before the exchange, so
// it is there whatever the outcome). It holds the account password: write it
// to a log only through TQueryConstructor::MaskPassword.
std::string& LastJSONQuery();

// Keeps the number texts of one parsed answer, so that a reader can tell a
// JSON number (always written with a decimal point) from a JSON string that
// holds digits, and the parsed text itself, which the document's strings
// point into. It must outlive the document that ParseMerko5JSON filled with
// it.
class TJSONNumberTexts {
 public:
  // A lasting, NUL-terminated copy of the n characters of s.
  const char* Keep(const char* s, size_t n);
  // Whether AValue is a string that refers to a text kept here, that is a number.
  bool IsNumber(const rapidjson::Value& AValue) const;
  // A lasting, NUL-terminated copy of AText that the parser may rewrite in
  // place; it replaces the one held before. It stays where it is when the
  // store is moved (with the answer that holds it), as the document's
  // strings point into it.
  char* HoldText(std::string_view AText);

 private:
  std::unique_ptr<char[]> FText;
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    size_t used = 0;
  };
  // Each block twice the size of the one before, so there are few to search.
  std::vector<Block> FBlocks;
};

// Parses an answer text (UTF-8) the way every reader of answers does: numbers
// are kept exactly as written, as strings; nesting deeper than a few hundred
// levels counts as a parse error, so no reader recurses without limit.
// With ANumbers the number texts are kept there and the document refers to
// them, so that ANumbers->IsNumber tells them apart.
// Returns false and an error text (what and where) when the text is not JSON.
bool ParseMerko5JSON(std::string_view AText, rapidjson::Document& ADoc, std::string& AError,
                     TJSONNumberTexts* ANumbers = nullptr);

// The envelope check of an answer that arrived with status 200, already
// decoded as UTF-8: returns when it is a JSON object whose "errorCode" is 0
// and that has "errMessage"; otherwise raises what TMerko5WebAPI's procedures
// document for a bad answer and sets the user error text the same way.
// ALogFile is the log that the user text of a server error points to.
void CheckMerko5Answer(const std::string& ADecoded, const std::string& ALogFile);
// The same check that keeps the parsed answer in ADoc (with its number texts
// in ANumbers, when given), so that it need not be parsed again.
void CheckMerko5Answer(const std::string& ADecoded, const std::string& ALogFile,
                       rapidjson::Document& ADoc, TJSONNumberTexts* ANumbers);
// Whether CheckMerko5Answer will pass the answer, told by reading it once
// without building a document, at a fraction of the cost. True is given
// only for a text that the check passes, also once its invalid UTF-8 is
// replaced (which leaves every quote, bracket and digit in place); false
// may also be given for texts that the check passes, which it then decides.
bool Merko5AnswerLooksSound(std::string_view AText);

// An answer of the inventory server, checked and parsed once: its text as
// UTF-8 (invalid bytes replaced), which error messages quote, its JSON
// document and the number texts the document refers to. An empty answer (a
// success status other than 200) is not parsed.
struct TMerko5Answer {
  std::string text;
  TJSONNumberTexts numbers;  // declared before the document, which it outlives
  rapidjson::Document doc;
  bool parsed = false;
};

// An exchange whose request is on its way while the caller does other work
// (see TMerko5WebAPI::PrepareReploDocsPrepare).
class TMerko5PendingExchange {
 public:
  // The request is built and ready to be handed to the connection.
  bool Prepared() const { return prepared_; }
  bool Started() const { return started_; }

 private:
  friend class TMerko5WebAPI;
  std::string query_;
  std::string url_;
  std::string body_;  // the request's bytes, in the code page
  bool prepared_ = false;
  bool started_ = false;
  // A failure of the transport to take the request, raised by Finish.
  std::optional<EHttpTransport> startFailure_;
};

class TMerko5WebAPI {
 public:
  // pAddr: host and port joined by a colon (or a bare host). pLogFileName is
  // the log that the user error text points to. No connection is made.
  TMerko5WebAPI(std::string pAddr, std::string pUser, std::string pPwd, std::string pLogFileName);

  const std::string& Addr() const { return FAddr; }
  void SetAddr(const std::string& v) { FAddr = v; }
  const std::string& User() const { return FUser; }
  void SetUser(const std::string& v) { FUser = v; }
  const std::string& Password() const { return FPwd; }
  void SetPassword(const std::string& v) { FPwd = v; }

  // "http://" + address + the endpoint of the kind of call.
  std::string GetAddrQuery(TMerko5TypeQuery pType) const;

  // The procedures. Each returns the server's answer text: empty for a
  // success status other than 200. Each raises what HttpQuery raises:
  // - EMerko5WebAPI "> idHttpClient = <reason>\rHost: <url>" when the
  //   exchange fails (no connection, transport error, an answer over
  //   kMaxAnswerBytes, error status), after
  //   putting "Нет связи с сервером Merko <url>" in front of the user error;
  // - Exception of type "ETypeConversionError" when the answer is JSON but
  //   not an object;
  // - EMerko5WebAPI "dlMerko5WebAPI.HttpQuery: Invalid JObject\r<answer>"
  //   when it is not JSON or lacks "errorCode" or "errMessage" (the user error
  //   becomes "Некорректный формат ответа от Merko.");
  // - EMerko5WebAPI "dlMerko5WebAPI.HttpQuery: Invalid convert errCode to
  //   integer: \r<answer>" when "errorCode" is not an integer or is -1;
  // - EMerko5WebAPI "<answer>" for any other non-zero "errorCode" (the user
  //   error becomes the text that points to the log file).
  std::string JSONGGroups();     // "GGroups": goods groups, table "209"
  std::string JSONCorrs();       // "Corrs": correspondents, table "107"
  std::string JSONDeparts();     // "Departs": departments, table "106"
  std::string JSONDivisions();   // "Divisions": divisions, table "103"
  std::string JSONSUnits();      // "SUnits": table "226"
  std::string JSONServerInfo();  // empty procedure name
  // "Goods" of a group: pGroupRID must be a decimal number; empty sends null.
  std::string JSONGoods(const std::string& pGroupRID);
  // "MUnits" of a unit group; a negative pGroupRID sends null.
  std::string JSONMUnits(std::int32_t pGroupRID);
  // "GoodsPCostExList": one row per record.
  std::string JSONGoodsPCostEx(const TMerko5GoodCostList& pStruct);
  // "ReplODocsPrepare": the dish lines of one order; the answer holds its
  // ingredient lines (table "210") and the lines the server could not
  // decompose (table "221#1").
  std::string JSONReploDocsPrepare(const TMerko5ReplODocsPrepareList& pStruct);
  // "ReplGoodsGuid"; an empty list sends nothing and returns an empty text.
  std::string JSONReplGoodsGUID(const TMerko5ReplGoodsGUIDList& pStruct);

  // The same exchanges as JSONGGroups and JSONReploDocsPrepare, with the
  // answer handed back parsed, so that the converter reads its tables from
  // the document instead of parsing the text again.
  TMerko5Answer GGroupsAnswer();
  // Hands the request of GGroupsAnswer to the connection and returns at
  // once, so that the server builds the goods groups while the caller reads
  // the point-of-sale answers; the next GGroupsAnswer then waits for this
  // answer instead of asking again, and raises what it would have raised.
  // Nothing else may use this client in between.
  void StartGGroups();
  TMerko5Answer ReploDocsPrepareAnswer(const TMerko5ReplODocsPrepareList& pStruct);
  // ReploDocsPrepareAnswer in three steps, so that the server works on the
  // next order while the caller reads the answer before it: Prepare builds
  // the request and sends nothing (so it can be built while the server still
  // works on the one before); Send hands it to the connection and returns at
  // once; Finish waits for the answer and then does all the rest, raising
  // what the whole call raises. A prepared exchange that was never sent is
  // simply dropped. Nothing else may use this client between Send and Finish.
  TMerko5PendingExchange PrepareReploDocsPrepare(const TMerko5ReplODocsPrepareList& pStruct);
  void SendReploDocsPrepare(TMerko5PendingExchange& pPending);
  TMerko5Answer FinishReploDocsPrepare(TMerko5PendingExchange& pPending);
  // Finish, which also sends pNext (when prepared and not sent yet) as soon
  // as this answer cannot end the run: when it has arrived and looks sound
  // (Merko5AnswerLooksSound), before it is decoded and parsed, else once it
  // has been checked. An answer that raises leaves pNext unsent.
  TMerko5Answer FinishReploDocsPrepare(TMerko5PendingExchange& pPending,
                                       TMerko5PendingExchange& pNext);

  // The request texts the procedures above send.
  std::string ProcRequest(const std::string& AProcName) const;
  std::string GoodsRequest(const std::string& pGroupRID) const;
  std::string MUnitsRequest(std::int32_t pGroupRID) const;
  std::string GoodsPCostExRequest(const TMerko5GoodCostList& pStruct) const;
  std::string ReploDocsPrepareRequest(const TMerko5ReplODocsPrepareList& pStruct) const;
  std::string ReplGoodsGUIDRequest(const TMerko5ReplGoodsGUIDList& pStruct) const;

 private:
  std::string QueryProc(const std::string& AProcName, TMerko5TypeQuery pType);
  // The raw answer text of Exchange.
  std::string HttpQuery(TMerko5TypeQuery pType, const std::string& AQuery);
  // Posts the request and checks the answer's envelope (see the procedures
  // above); the answer comes back parsed. ARawBody, when given, receives the
  // answer's bytes as they arrived.
  TMerko5Answer Exchange(TMerko5TypeQuery pType, const std::string& AQuery,
                         std::string* ARawBody = nullptr);
  // Exchange in two halves: the request goes out, then the answer is
  // waited for and checked.
  TMerko5PendingExchange StartExchange(TMerko5TypeQuery pType, std::string AQuery);
  TMerko5PendingExchange PrepareExchange(TMerko5TypeQuery pType, std::string AQuery) const;
  void SendExchange(TMerko5PendingExchange& pPending);
  // With ANext, sends it as FinishReploDocsPrepare says.
  TMerko5Answer FinishExchange(TMerko5PendingExchange& pPending, std::string* ARawBody,
                               TMerko5PendingExchange* ANext = nullptr);

  std::string FAddr;
  std::string FUser;
  std::string FPwd;
  std::string FLogFile;
  THttpTransport FTransport;
  // The exchange StartGGroups began, until GGroupsAnswer finishes it.
  std::optional<TMerko5PendingExchange> FGGroups;
};

// The detail plugin's client, created by the plugin when it has read the
// inventory connection and kept until the process ends; empty before.
std::unique_ptr<TMerko5WebAPI>& GlobalWebAPI();
