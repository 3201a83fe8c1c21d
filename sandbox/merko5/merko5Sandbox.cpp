// A stand-in for the Merko5 inventory server: answers POST /api/merko5exec on
// 127.0.0.1 from a fixture folder, with switches that make it misbehave in
// the ways the client must survive.

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/textUtil.h"
#include "inventory/dlMerko5WebAPIErrors.h"
#include "merko5Fixture.h"
#include "merko5Procedures.h"
#include "platform/codePage.h"
#include "sandboxServer.h"

namespace {

// Printed verbatim by --help, after which the process exits with status 0; the option list must be
// kept in step with ParseOptions, which rejects any switch it does not handle.
const char* kHelp = R"(merko5_sandbox: a test stand-in for the Merko5 inventory server.

Serves POST /api/merko5exec on 127.0.0.1 and prints "listening on port N"
once it accepts connections. A connection stays open for any number of
requests until it has been idle for 10 seconds. The request body is read in
the 8-bit code page (Windows-1251, or the one named by TOVRA7_CODEPAGE); the
account in it must match the fixture's. Answers are UTF-8 JSON objects
  {"errorCode": 0, "errMessage": "", "merkoTable": [tables]}
with tables {"head": code, "original": [field names], "values": [[values of
the first field], ...]}.

Procedures: GGroups (209), Goods (210; input 209/1 group or null), MUnits (206;
input 205/1 group or null), Departs (106), Divisions (103), Corrs (107), SUnits
(226), GoodsPCostExList (210), ReplGoodsGuid, ReplODocsPrepare (210 ingredient
lines and 221#1 lines that could not be decomposed), "" (server information).

ReplODocsPrepare needs table 108 with field 6 = 4 and table 222 with one row
per order line. Each line's goods (field 210\4, by GUID) is decomposed through
recipes.tsv, down to goods without a recipe, in the line's quantity
(thousandths of a portion), and written off in the goods' department. A line
is reported in 221#1 instead with code 1006 (unknown GUID), 1173 (no date
"yyyy-mm-dd"), 1175 (no place of sale), the goods' own "error" column, 1092
(no department) or 1150 (recipes in a circle). A wrong account answers
errorCode 215, an unknown procedure 6, a request that cannot be read 5.

Fixture folder: account, groups, units, goods, departments (required),
divisions, correspondents, saleunits, recipes (optional), each "<name>.tsv"
plus any "<name>-*.tsv": tab-separated UTF-8, a header line of column names,
"#" comment lines.

Options:
  --port N              port to listen on (default 0: any free port)
  --fixture DIR         fixture folder (default examples/restaurant/merko5)
  --user TEXT           account user name instead of the fixture's
  --password TEXT       account password instead of the fixture's
  --record FILE         write the body of each request, byte for byte, to FILE
                        (the file holds the most recent one)
  --record-headers FILE write the header lines of each request to FILE, one
                        "Name: value" line each (the most recent request)
  --record-all FILE     append every request to FILE: "=== request N
                        connection C at SECONDS" (C numbers the accepted
                        connections from 1, SECONDS is the wall-clock time),
                        the request line, one "Name: value" line per header,
                        "=== body LENGTH", the body bytes and a line feed

Faults (all requests, or only those of --fault-proc):
  --fault-proc NAME     apply the faults below only to procedure NAME
  --fault-call N        apply them only to the Nth of those requests (from 1);
                        the others are answered normally
  --error-code JSON     answer with this "errorCode" value, written as JSON:
                        12, -1, "abc" (with the quotes) or "0"
  --error-message TEXT  the "errMessage" text with --error-code
  --omit-member NAME    leave the envelope member NAME out (errorCode,
                        errMessage or merkoTable)
  --omit-table HEAD     leave the answer table HEAD out (for example 221#1)
  --malformed           send only the first half of the answer text
  --non-object          send the answer inside a JSON array
  --answer-file FILE    send the contents of FILE as the answer body
  --status N            answer with HTTP status N (204 and 304 without a body)
  --delay-ms N          wait N milliseconds before answering
  --drop                announce the whole answer but send only its first
                        half, then close the connection
  --endless             status 200 and a chunked answer that never ends (until
                        the client goes away)
  --huge                status 200 announcing an 8 GiB answer and sending
                        filler (until the client goes away)
  --help                this text
)";

// The parsed switches: port, fixture, the account overrides and the three record files act on
// every run or request, while the fault members act only on the requests that main selects through
// faultProc and faultCall.
struct Options {
  int port = 0;
  std::string fixture = "examples/restaurant/merko5";
  std::optional<std::string> user, password;
  std::string record;
  std::string recordHeaders;
  std::string recordAll;
  std::string faultProc;
  int faultCall = 0;  // 0: every request that faultProc selects
  // Kept as raw JSON text rather than a number, so a quoted string or any other token can be sent;
  // when unset, the answer keeps its own numeric code.
  std::optional<std::string> errorCode;
  std::string errorMessage;
  std::vector<std::string> omitMembers;
  std::vector<std::string> omitTables;
  bool malformed = false;
  bool nonObject = false;
  std::string answerFile;
  // Applied only to selected requests; every other request is answered with 200.
  int status = 200;
  int delayMs = 0;
  bool drop = false;
  bool endless = false;
  bool huge = false;
};

// Walks argv once and accepts each switch as --name=value or as --name value. At the first unknown
// switch, missing value or bad number it returns false with a message in error, leaving o partly
// filled. A repeated switch overwrites the earlier one, except the omit lists, which grow. Flags
// such as --drop silently ignore an =value.
bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    size_t eq = arg.find('=');
    // Only arguments that start with -- are split, and only at the first '=': --fixture=a=b gives
    // the value a=b.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    // Uses the inline value if there was one; otherwise it consumes the following argument, so i
    // may advance here.
    auto next = [&](std::string& out) {
      if (hasValue) {
        out = value;
        return true;
      }
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    // Only values that TryStrToInt32 parses and that are not negative are accepted, so --status -1
    // and --port x both fail with "needs a number".
    auto number = [&](int& out) {
      std::string text;
      if (!next(text)) return false;
      std::int32_t v;
      if (!TryStrToInt32(text, v) || v < 0) {
        error = arg + " needs a number";
        return false;
      }
      out = v;
      return true;
    };
    std::string text;
    if (arg == "--help") {
      std::cout << kHelp;
      // The process exits at once, so switches after --help are never checked.
      std::exit(0);
    } else if (arg == "--port") {
      if (!number(o.port)) return false;
    } else if (arg == "--fixture") {
      if (!next(o.fixture)) return false;
    } else if (arg == "--user") {
      if (!next(text)) return false;
      // Setting the optional whenever the switch appears means an empty --user still replaces the
      // fixture's name.
      o.user = text;
    } else if (arg == "--password") {
      if (!next(text)) return false;
      o.password = text;
    } else if (arg == "--record") {
      if (!next(o.record)) return false;
    } else if (arg == "--record-headers") {
      if (!next(o.recordHeaders)) return false;
    } else if (arg == "--record-all") {
      if (!next(o.recordAll)) return false;
    } else if (arg == "--fault-proc") {
      if (!next(o.faultProc)) return false;
    } else if (arg == "--fault-call") {
      if (!number(o.faultCall)) return false;
    } else if (arg == "--error-code") {
      if (!next(text)) return false;
      o.errorCode = text;
    } else if (arg == "--error-message") {
      if (!next(o.errorMessage)) return false;
    } else if (arg == "--omit-member") {
      if (!next(text)) return false;
      // Each occurrence adds one more member name; the matching in Omitted is exact and
      // case-sensitive.
      o.omitMembers.push_back(text);
    } else if (arg == "--omit-table") {
      if (!next(text)) return false;
      o.omitTables.push_back(text);
    } else if (arg == "--malformed") {
      o.malformed = true;
    } else if (arg == "--non-object") {
      o.nonObject = true;
    } else if (arg == "--answer-file") {
      if (!next(o.answerFile)) return false;
    } else if (arg == "--status") {
      if (!number(o.status)) return false;
    } else if (arg == "--delay-ms") {
      if (!number(o.delayMs)) return false;
    } else if (arg == "--drop") {
      o.drop = true;
    } else if (arg == "--endless") {
      o.endless = true;
    } else if (arg == "--huge") {
      o.huge = true;
    } else {
      error = "unknown option " + arg + " (see --help)";
      return false;
    }
  }
  return true;
}

bool Omitted(const std::vector<std::string>& list, const std::string& name) {
  for (const auto& item : list) {
    if (item == name) return true;
  }
  return false;
}

// Reads in binary mode so the answer file reaches the client byte for byte; a file that cannot be
// opened yields an empty body rather than an error.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The answer text: the envelope members in order, with the faults that
// change its content applied.
std::string AnswerText(const merko5::Answer& answer, const Options& o, bool faults) {
  // Members are gathered as pairs of name and already-encoded JSON value, so --omit-member can
  // drop any of them while the separators still come out right.
  std::vector<std::pair<std::string, std::string>> members;
  std::string code = std::to_string(answer.errorCode);
  std::string message = answer.errMessage;
  if (faults && o.errorCode) {
    // The text replaces the code as is, so "abc" with its quotes gives a JSON string and -1 gives
    // a number.
    code = *o.errorCode;
    std::int32_t numeric;
    // Drops the first and last characters when the text starts with a quote, so the code "\"0\""
    // is looked up as 0.
    std::string bare =
        code.size() >= 2 && code.front() == '"' ? code.substr(1, code.size() - 2) : code;
    // An explicit --error-message wins; otherwise a code that reads as a number takes the text
    // FindAPIError gives it, and anything else, such as abc, gets "sandbox fault".
    message = !o.errorMessage.empty()        ? o.errorMessage
              : TryStrToInt32(bare, numeric) ? FindAPIError(numeric).Text
                                             : "sandbox fault";
  }
  members.emplace_back("errorCode", code);
  // The message is escaped through JSONString, while the code above goes in unescaped.
  members.emplace_back("errMessage", merko5::JSONString(message));
  std::string tables;
  for (const auto& t : answer.tables) {
    // Tables are matched by their head text, for example 221#1, and a skipped table leaves no
    // stray comma.
    if (faults && Omitted(o.omitTables, t.head)) continue;
    if (!tables.empty()) tables += ", ";
    tables += merko5::TableJSON(t);
  }
  members.emplace_back("merkoTable", "[" + tables + "]");
  std::string text = "{";
  bool first = true;
  // first tracks whether a separator is due, so omitting errorCode still yields {"errMessage":
  // ..., "merkoTable": [...]}.
  for (const auto& [name, value] : members) {
    if (faults && Omitted(o.omitMembers, name)) continue;
    if (!first) text += ", ";
    text.append("\"").append(name).append("\": ").append(value);
    first = false;
  }
  text += "}";
  // The array wrapping comes before the cut, so --non-object together with --malformed sends the
  // first half of "[{...}]".
  if (faults && o.nonObject) text = "[" + text + "]";
  // The cut counts bytes: a 40-byte text sends its first 20 bytes.
  if (faults && o.malformed) text = text.substr(0, text.size() / 2);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    std::cerr << "merko5_sandbox: " << error << "\n";
    return 2;
  }
  merko5::Fixture fixture;
  try {
    // Load reports failure by throwing, and only the exception's message is printed.
    fixture = merko5::Fixture::Load(options.fixture);
  } catch (const std::exception& e) {
    std::cerr << "merko5_sandbox: " << e.what() << "\n";
    return 2;
  }
  // The overrides are applied after loading, so they replace the fixture's account for every
  // request.
  if (options.user) fixture.user = *options.user;
  if (options.password) fixture.password = *options.password;

  std::mutex lock;   // requests run one at a time, as on a single-threaded server
  int received = 0;  // requests so far
  int selected = 0;  // requests so far that --fault-proc selects
  httplib::Server server;
  sandbox::PrepareServer(server);
  // httplib may run this handler on several worker threads; the guard below serialises them, so
  // the counters and the record files see one request at a time.
  server.Post("/api/merko5exec", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(lock);
    // Recording comes before parsing, so unreadable bodies are kept too; trunc leaves only the
    // latest request in the file.
    if (!options.record.empty()) {
      std::ofstream out(options.record, std::ios::binary | std::ios::trunc);
      out << req.body;
    }
    if (!options.recordHeaders.empty()) {
      std::ofstream out(options.recordHeaders, std::ios::binary | std::ios::trunc);
      for (const auto& [name, value] : req.headers) out << name << ": " << value << "\n";
    }
    // received is counted before --record-all writes, so the first request is numbered 1.
    ++received;
    if (!options.recordAll.empty()) {
      std::ofstream out(options.recordAll, std::ios::binary | std::ios::app);
      out << sandbox::RecordHeadLine(received) << "\n"
          << req.method << " " << req.target << " " << req.version << "\n";
      for (const auto& [name, value] : req.headers) out << name << ": " << value << "\n";
      out << "=== body " << req.body.size() << "\n" << req.body << "\n";
    }
    merko5::Request request;
    merko5::Answer answer;
    std::string reason;
    // The body is converted with the platform code page's FromAnsi before parsing; a parse failure
    // becomes a kBadParameter answer with the parser's reason appended to its text.
    if (merko5::ParseRequest(platform::CodePage().FromAnsi(req.body), request, reason)) {
      answer = merko5::Execute(fixture, request);
    } else {
      answer.errorCode = merko5::kBadParameter;
      answer.errMessage = std::string(FindAPIError(merko5::kBadParameter).Text) + ": " + reason;
    }
    std::cerr << "merko5_sandbox: \"" << request.procname << "\" -> " << answer.errorCode << "\n";
    // With --fault-proc Goods --fault-call 2, selected counts only Goods requests: the second
    // Goods request gets the faults, and a GGroups request in between neither counts nor faults.
    // Without --fault-proc, every request counts.
    bool faults = options.faultProc.empty() || options.faultProc == request.procname;
    if (faults) ++selected;
    if (options.faultCall > 0 && selected != options.faultCall) faults = false;
    // The delay comes before every fault path, including --drop, --endless and --huge.
    if (faults && options.delayMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.delayMs));
    }
    // An answer file replaces AnswerText entirely, so --malformed, --non-object and the omit
    // switches do not touch it. It is read again on each selected request, so it can change
    // between requests.
    std::string body = faults && !options.answerFile.empty() ? ReadWholeFile(options.answerFile)
                                                             : AnswerText(answer, options, faults);
    if (faults && options.drop) {
      // The provider runs after the handler returns, so the shared pointer keeps the body alive;
      // the announced length is the full size while only half is written.
      auto shared = std::make_shared<std::string>(std::move(body));
      res.set_content_provider(shared->size(), "application/json; charset=utf-8",
                               [shared](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(shared->data(), shared->size() / 2);
                                 return false;  // ends the exchange: the connection is closed
                               });
      return;
    }
    // --drop is checked first and wins over these two; between them, --endless wins over --huge.
    if (faults && (options.endless || options.huge)) {
      // An envelope whose table list goes on for ever.
      auto head = std::make_shared<std::string>(
          "{\"errorCode\": 0, \"errMessage\": \"\", \"merkoTable\": [");
      // The filler is built up to at least 64 KiB of empty tables, so each write sends a large
      // piece.
      auto filler = std::make_shared<std::string>();
      while (filler->size() < 65536) *filler += "{\"head\": \"209\"}, ";
      // The first call, at offset 0, sends the opening of the envelope and every later call sends
      // filler, so the JSON is never closed. The provider returns what sink.write returns, so it
      // stops once a write fails.
      auto write = [head, filler](size_t offset, httplib::DataSink& sink) {
        const std::string& piece = offset == 0 ? *head : *filler;
        return sink.write(piece.data(), piece.size());
      };
      if (options.endless) {
        res.set_chunked_content_provider(
            "application/json; charset=utf-8",
            [write](size_t offset, httplib::DataSink& sink) { return write(offset, sink); });
      } else {
        // 8 << 30 is 8589934592 bytes, announced as the length though the filler never reaches a
        // proper end.
        res.set_content_provider(std::size_t{8} << 30, "application/json; charset=utf-8",
                                 [write](size_t offset, size_t, httplib::DataSink& sink) {
                                   return write(offset, sink);
                                 });
      }
      return;
    }
    // Selected requests take --status; the rest get 200 even when --status is set.
    res.status = faults ? options.status : 200;
    // A 204 or 304 answer returns before any content is set, so the built body is thrown away.
    if (res.status == 204 || res.status == 304) return;
    res.set_content(body, "application/json; charset=utf-8");
  });

  int port = options.port;
  if (port == 0) {
    // With port 0 the system picks a free port, and the chosen number is what gets printed.
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      std::cerr << "merko5_sandbox: cannot listen on 127.0.0.1\n";
      return 1;
    }
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    std::cerr << "merko5_sandbox: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  // The socket is listening now; connections wait until listen_after_bind
  // accepts them.
  std::cout << "listening on port " << port << std::endl;
  // Blocks while the server runs; main returns 0 only after it stops.
  server.listen_after_bind();
  return 0;
}
