#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

// A small loopback server for tests: one POST path on 127.0.0.1, over HTTP
// or HTTPS, with Basic authentication, request recording and fault switches
// that make it misbehave on purpose. The answers themselves come from an
// application (one per sandbox program).
namespace sandbox {

// One request as received.
struct Request {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;

  // The first header of that name (ASCII case ignored), or empty.
  std::string Header(std::string_view name) const;
};

// One answer to send.
struct Response {
  int status = 200;
  std::string reason;  // empty: the standard reason phrase
  std::string contentType = "text/xml; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Content-Length to announce when it differs from the body: larger means
  // the body is sent and the connection closed early (a cut answer), or,
  // with repeatBody, the body is sent over and over until that length or
  // until the client goes away (a huge answer).
  std::uint64_t declaredLength = 0;
  bool repeatBody = false;
  // Send the body over and over as chunks of a chunked answer, which never
  // ends (until the client goes away).
  bool endless = false;
  // Close the connection without sending anything.
  bool dropConnection = false;
};

// A fault kind and its argument, from "--fault KIND[:ARG]".
struct Fault {
  std::string kind;
  std::string arg;
};

// The settings shared by every sandbox program.
struct Options {
  int port = 0;         // 0: any free port
  std::string tlsCert;  // with tlsKey: serve HTTPS
  std::string tlsKey;
  std::string path = "/";  // the one path answered (POST)
  std::string recordFile;  // append every request here
  bool checkAuth = true;   // Basic authentication with user and password
  std::string user;
  std::string password;
  std::string realm = "sandbox";
  int delayMs = 0;      // wait before every answer
  Fault fault;          // empty kind: behave
  std::string faultOn;  // apply the fault only to requests the application matches
  bool raw = false;     // serve with the plain socket engine (HTTP only)
};

// What a sandbox program adds: its answers and its own fault kinds.
class IApplication {
 public:
  virtual ~IApplication() = default;
  // Whether the request names `name` (a command, a procedure ...), for --fault-on.
  virtual bool Matches(const Request& request, const std::string& name) const = 0;
  // The answer; appFault is one of OwnFaults() when that fault applies, else empty.
  virtual Response Answer(const Request& request, const Fault& appFault) = 0;
  // Fault kinds that the application handles itself, each with one help line.
  virtual std::vector<std::pair<std::string, std::string>> OwnFaults() const = 0;
};

// Reads one common switch at args[i] (taking its value from args[i + 1] when
// it needs one, advancing i). Returns false when args[i] is not a common
// switch; sets error when it is one but its value is bad.
bool ParseCommonSwitch(const std::vector<std::string>& args, size_t& i, Options& options,
                       std::string& error);

// The help text of the common switches, for --help.
std::string CommonHelp(const IApplication& app);

// Checks the options against the application's faults; empty when fine.
std::string CheckOptions(const Options& options, const IApplication& app);

// Binds 127.0.0.1:port, prints "listening on port N" on standard output and
// serves until the process is ended. Returns a process exit code when it
// cannot start.
int Serve(const Options& options, IApplication& app);

// Sets up a library server for long runs of many requests, as a report run
// sends them: answers leave at once (TCP_NODELAY, no small-packet delay), a
// connection stays open for any number of requests until it has been idle for
// kKeepAliveSeconds, and accepted connections are numbered (RecordHeadLine).
// Call before binding.
inline constexpr int kKeepAliveSeconds = 10;
void PrepareServer(httplib::Server& server);

// The line that opens one request in a record file:
// "=== request N connection C at SECONDS". C is the number of the connection
// that the calling thread serves: the connections the process accepted,
// counted from 1 in the order of acceptance. SECONDS is the wall-clock time
// since 1970 with six decimals.
std::string RecordHeadLine(int requestNumber);

// Base64 (standard alphabet, with padding).
std::string Base64Encode(std::string_view bytes);
// False when text is not valid Base64; blanks and line breaks are skipped.
bool Base64Decode(std::string_view text, std::string& bytes);

// ASCII case-insensitive equality.
bool SameAscii(std::string_view a, std::string_view b);

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content);

}  // namespace sandbox
