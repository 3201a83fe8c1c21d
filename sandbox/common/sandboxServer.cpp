/*
 * Runs a loopback test server for one POST path. Each request passes through Core, which records
 * it to a file, waits, checks Basic authentication and then takes the application's normal answer,
 * the application's own fault or a generic fault answer, and finally logs the status. Two engines
 * put the resulting Response on the wire. The httplib engine offers TLS, keep-alive and a worker
 * pool that numbers connections. RawEngine is a hand-written loop serving one connection at a
 * time. Serve ignores SIGPIPE and picks the engine; switch parsing, option checks and help text
 * all share the kGenericFaults table.
 */
#include "sandboxServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): SIGPIPE is POSIX, defined here
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace sandbox {
namespace {

// 8 << 30 bytes is 8 GiB, the length the "huge" fault announces.
constexpr std::uint64_t kHugeLength = std::uint64_t{8} << 30;

// Enough worker threads that a few clients holding idle kept connections do
// not keep others waiting.
constexpr size_t kWorkerThreads = 16;

// Shared by both engines: each accepted connection takes the next number, so numbering starts at 1
// because of the pre-increment from 0.
std::atomic<int> acceptedConnections{0};
// Number of the connection the current thread is serving, or 0 between connections; RecordHeadLine
// reads it on the handler's thread, which is why it is thread-local.
thread_local int currentConnection = 0;

// Counts the connections as the library hands them over, one task per
// accepted connection, and tells the worker which one it serves.
class NumberingQueue : public httplib::TaskQueue {
 public:
  // The pool holds kWorkerThreads threads, so at most that many connections are served at once.
  NumberingQueue() : pool_(kWorkerThreads) {}
  // The number is taken here, on the accepting side, before any worker runs; numbers therefore
  // follow the order of acceptance even when workers pick up tasks out of order.
  void enqueue(std::function<void()> fn) override {
    int number = ++acceptedConnections;
    pool_.enqueue([fn = std::move(fn), number] {
      currentConnection = number;
      fn();
      // Reset after the connection ends so a pooled thread never reports the number of a
      // connection it no longer serves.
      currentConnection = 0;
    });
  }
  // Stopping and idling are forwarded unchanged to the wrapped pool.
  void shutdown() override { pool_.shutdown(); }
  void on_idle() override { pool_.on_idle(); }

 private:
  httplib::ThreadPool pool_;
};

// Lowers only A–Z; all other bytes pass through, so SameAscii ignores case for ASCII letters only.
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Reason phrase for RawEngine's status line when Response.reason is empty; unlisted codes get
// "Status", e.g. 418 gives "HTTP/1.1 418 Status".
const char* StandardReason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 411:
      return "Length Required";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// The generic fault kinds with their help lines; "raw" ones need the plain
// socket engine.
struct GenericFault {
  const char* kind;
  const char* help;
  bool raw;
};
// Kinds may carry a ":ARG" placeholder, which FaultName strips; the order here is the order of the
// help lines.
const GenericFault kGenericFaults[] = {
    {"status:CODE", "answer with HTTP status CODE and a short text body", false},
    {"status-line:CODE REASON",
     "answer with the status line \"HTTP/1.1 CODE REASON\" (plain engine)", true},
    {"empty", "status 200 with an empty body", false},
    {"blank", "status 200 with a body of white space only", false},
    {"not-xml", "status 200 with a plain-text body", false},
    {"html", "status 200 with an HTML error page", false},
    {"body-file:PATH", "status 200 with the bytes of file PATH as the body", false},
    {"cut", "the normal answer, cut off half-way (the connection closes early)", false},
    {"huge", "status 200 announcing an 8 GiB body and streaming filler", false},
    {"endless", "status 200 and a chunked body of filler that never ends", false},
    {"redirect", "302 Found pointing elsewhere on this server", false},
    {"drop", "read the request, then close the connection without any answer (plain engine)", true},
};

// Text before the first colon, or the whole text when there is none (find gives npos and substr
// keeps everything), e.g. "status:CODE" gives "status".
std::string FaultName(const std::string& kindWithArg) {
  return kindWithArg.substr(0, kindWithArg.find(':'));
}

// Unknown kinds, the empty kind included, give false, so an unset fault never selects the plain
// engine.
bool IsRawFault(const std::string& kind) {
  for (const GenericFault& f : kGenericFaults) {
    if (FaultName(f.kind) == kind) return f.raw;
  }
  return false;
}

// Only the table's kinds count; an application's own kinds are not generic, which is how Core
// decides to hand them to the application.
bool IsGenericFault(const std::string& kind) {
  for (const GenericFault& f : kGenericFaults) {
    if (FaultName(f.kind) == kind) return true;
  }
  return false;
}

// Kinds for which CheckOptions rejects an empty argument.
bool NeedsArg(const std::string& kind) {
  return kind == "status" || kind == "status-line" || kind == "body-file";
}

// Parses "CODE" or "CODE REASON"; false when CODE is not a status code.
bool ParseStatus(const std::string& text, int& code, std::string& reason) {
  // "503 Busy now" gives code 503 and reason "Busy now"; "503" gives an empty reason. "099" passes
  // the digit test, sets code to 99 and returns false.
  size_t blank = text.find(' ');
  std::string number = text.substr(0, blank);
  if (number.size() != 3 || number.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  // atoi cannot overflow here: the text is exactly three digits.
  code = std::atoi(number.c_str());
  reason = blank == std::string::npos ? "" : text.substr(blank + 1);
  return code >= 100;
}

class Core {
 public:
  Core(const Options& options, IApplication& app) : options_(options), app_(app) {}

  // Recording and the delay come before the authentication check, so rejected requests are also
  // recorded and also delayed.
  Response Answer(const Request& request) {
    Record(request);
    if (options_.delayMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.delayMs));
    }
    // A failed check answers 401 without asking the application and without applying any fault.
    if (options_.checkAuth && !Authorized(request)) {
      Response r;
      r.status = 401;
      r.contentType = "text/plain";
      r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"" + options_.realm + "\"");
      r.body = "Authentication required\n";
      Log(request, r);
      return r;
    }
    Fault none;
    const Fault& fault = options_.fault;
    // The fault applies when a kind is set and either no --fault-on name was given or the
    // application says the request names it.
    bool applies = !fault.kind.empty() &&
                   (options_.faultOn.empty() || app_.Matches(request, options_.faultOn));
    Response r;
    if (!applies) {
      // An empty Fault tells the application to answer normally.
      r = app_.Answer(request, none);
    } else if (!IsGenericFault(fault.kind)) {
      // A non-generic kind reaching this point is one of the application's own kinds, because
      // CheckOptions accepts no others.
      r = app_.Answer(request, fault);
    } else {
      r = GenericAnswer(request, fault);
    }
    Log(request, r);
    return r;
  }

 private:
  // Starts from a default Response (200, text/xml) and changes only what the fault needs.
  Response GenericAnswer(const Request& request, const Fault& fault) {
    Response r;
    if (fault.kind == "status" || fault.kind == "status-line") {
      // The result is ignored because CheckOptions has already rejected bad codes. Only RawEngine
      // sends r.reason; the httplib engine copies just the status.
      ParseStatus(fault.arg, r.status, r.reason);
      r.contentType = "text/plain";
      r.body = "Sandbox fault: status " + std::to_string(r.status) + "\n";
    } else if (fault.kind == "empty") {
      // "empty" keeps status 200 and the default content type.
      r.body.clear();
    } else if (fault.kind == "blank") {
      r.body = " \r\n\t  \r\n";
    } else if (fault.kind == "not-xml") {
      r.contentType = "text/plain";
      r.body = "Service temporarily unavailable, please try again later.";
    } else if (fault.kind == "html") {
      r.contentType = "text/html; charset=utf-8";
      r.body =
          "<html><head><title>Service Unavailable</title></head>"
          "<body><h1>Service Unavailable</h1><p>The server is under maintenance.</p></body></html>";
    } else if (fault.kind == "body-file") {
      if (!ReadWholeFile(fault.arg, r.body)) {
        r.status = 500;
        r.contentType = "text/plain";
        r.body = "Sandbox: cannot read " + fault.arg + "\n";
      }
    } else if (fault.kind == "cut") {
      // Takes the application's normal answer, then cuts it.
      r = app_.Answer(request, Fault{});
      size_t full = r.body.size();
      r.body.resize(full / 2);
      // A 100-byte body is cut to 50 with 100 announced; a 0- or 1-byte body becomes empty with 1
      // announced, so the announced length always exceeds what is sent.
      r.declaredLength = std::max<std::uint64_t>(full, r.body.size() + 1);
    } else if (fault.kind == "huge") {
      // With 24-byte pieces the loop stops at 2731 pieces, a 65544-byte block that is repeated up
      // to the announced length.
      r.declaredLength = kHugeLength;
      r.repeatBody = true;
      r.body.clear();
      while (r.body.size() < 65536) r.body += "<Filler>sandbox</Filler>";
    } else if (fault.kind == "endless") {
      // The same filler block is sent as one chunk after another.
      r.endless = true;
      r.body.clear();
      while (r.body.size() < 65536) r.body += "<Filler>sandbox</Filler>";
    } else if (fault.kind == "redirect") {
      r.status = 302;
      r.contentType = "text/plain";
      // The target is "/moved" followed by the served path, e.g. "/moved/" for the default path
      // "/".
      r.headers.emplace_back("Location", "/moved" + options_.path);
      r.body = "Moved\n";
    } else if (fault.kind == "drop") {
      // Only RawEngine honours this flag; "drop" is a raw fault, so Serve always picks that engine
      // for it.
      r.dropConnection = true;
    }
    return r;
  }

  // The "Basic " prefix is matched without regard to case, and the decoded text must equal
  // "user:password"; e.g. "Basic dTpw" decodes to "u:p".
  bool Authorized(const Request& request) const {
    std::string header = request.Header("Authorization");
    const std::string prefix = "Basic ";
    if (header.size() < prefix.size() || !SameAscii(header.substr(0, prefix.size()), prefix)) {
      return false;
    }
    std::string decoded;
    if (!Base64Decode(header.substr(prefix.size()), decoded)) return false;
    return decoded == options_.user + ":" + options_.password;
  }

  // The file is reopened in append mode for each request under the mutex, so records from
  // concurrent workers never interleave and their numbers follow the order of writing.
  void Record(const Request& request) {
    if (options_.recordFile.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::ofstream out(options_.recordFile, std::ios::binary | std::ios::app);
    // recorded_ counts recorded requests from 1 across all connections.
    out << RecordHeadLine(++recorded_) << "\n"
        << request.method << " " << request.target << " " << request.version << "\n";
    for (const auto& [name, value] : request.headers) out << name << ": " << value << "\n";
    out << "=== body " << request.body.size() << "\n" << request.body << "\n";
  }

  // Shares mutex_ with Record, so log lines from different workers are written one at a time.
  void Log(const Request& request, const Response& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::cerr << request.method << " " << request.target << " -> "
              << (r.dropConnection ? std::string("dropped") : std::to_string(r.status)) << "\n";
  }

  // A reference: the Options passed to Serve must outlive the Core built from them.
  const Options& options_;
  IApplication& app_;
  std::mutex mutex_;
  int recorded_ = 0;
};

// Address entries that httplib adds to received headers; they are dropped so records show only
// what the client sent.
bool IsPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// Flushed at once because stdout is block-buffered when piped, and a caller waiting for this line
// would otherwise stall.
void PrintPort(int port) {
  std::printf("listening on port %d\n", port);
  std::fflush(stdout);
}

// Returns 2 when the server cannot start; otherwise returns only when listening ends.
int ServeHttplib(const Options& options, Core& core) {
  std::unique_ptr<httplib::Server> server;
  if (!options.tlsCert.empty()) {
    server = std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  // False when the certificate or key cannot be loaded.
  if (!server->is_valid()) {
    std::cerr << "cannot start the server (certificate or key not usable)\n";
    return 2;
  }
  PrepareServer(*server);
  // Only POST to options.path reaches Core; everything else gets the library's own answer.
  server->Post(options.path, [&core](const httplib::Request& req, httplib::Response& res) {
    Request request;
    request.method = req.method;
    request.target = req.target;
    request.version = req.version;
    for (const auto& [name, value] : req.headers) {
      if (!IsPseudoHeader(name)) request.headers.emplace_back(name, value);
    }
    request.body = req.body;
    // Held in a shared_ptr because the content-provider lambdas run after this handler returns and
    // must keep the Response alive.
    auto answer = std::make_shared<Response>(core.Answer(request));
    res.status = answer->status;
    for (const auto& [name, value] : answer->headers) res.set_header(name, value);
    if (answer->endless) {
      // Every call writes the whole block and returns the write's result, so the body continues
      // until a write fails.
      res.set_chunked_content_provider(
          answer->contentType, [answer](size_t, httplib::DataSink& sink) {
            return sink.write(answer->body.data(), answer->body.size());
          });
      return;
    }
    // The normal case: declaredLength defaults to 0, which is never above the body size.
    if (answer->declaredLength <= answer->body.size() && !answer->repeatBody) {
      res.set_content(answer->body, answer->contentType);
      return;
    }
    // Otherwise the announced length is declaredLength, and the provider either repeats the body
    // or stops short of that length.
    res.set_content_provider(static_cast<size_t>(answer->declaredLength), answer->contentType,
                             [answer](size_t offset, size_t length, httplib::DataSink& sink) {
                               const std::string& body = answer->body;
                               if (answer->repeatBody) {
                                 // E.g. with a 65544-byte body and offset 70000, the write starts
                                 // at 4456 and sends at most 61088 bytes, wrapping to the start on
                                 // the next call.
                                 size_t at = offset % body.size();
                                 size_t n = std::min(length, body.size() - at);
                                 return sink.write(body.data() + at, n);
                               }
                               // After the cut body has been written, the next call comes at
                               // offset body.size(); returning false ends the response early.
                               if (offset >= body.size())
                                 return false;  // cut: close before the announced end
                               return sink.write(body.data() + offset, body.size() - offset);
                             });
  });
  // With port 0, bind_to_any_port returns the chosen port, or a value of 0 or less on failure.
  int port = options.port;
  if (port == 0) {
    port = server->bind_to_any_port("127.0.0.1");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "cannot listen on 127.0.0.1:" << options.port << "\n";
    return 2;
  }
  PrintPort(port);
  // Blocks while serving; 0 when the server stops normally.
  return server->listen_after_bind() ? 0 : 2;
}

// The plain socket engine: one connection at a time, one request per
// connection, written by hand so it can misbehave in ways a library will not.
class RawEngine {
 public:
  explicit RawEngine(Core& core) : core_(core) {}

  // Loops forever once listening and returns only when setup fails.
  int Serve(int wantedPort) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return Fail("socket");
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(wantedPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fail("bind");
    if (::listen(fd, 16) != 0) return Fail("listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    PrintPort(ntohs(addr.sin_port));
    while (true) {
      int client = ::accept(fd, nullptr, nullptr);
      // A failed accept is skipped and the loop waits for the next client.
      if (client < 0) continue;
      // Uses the same counter as the library engine; because connections are handled in turn on
      // this thread, currentConnection is set directly.
      currentConnection = ++acceptedConnections;
      HandleConnection(client);
      ::close(client);
      currentConnection = 0;
    }
  }

 private:
  static int Fail(const char* what) {
    std::perror(what);
    return 2;
  }

  // send may write only part of the data, so it loops; MSG_NOSIGNAL turns a closed peer into an
  // error return. Gives false on an error or a zero-byte send.
  static bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Reads until the blank line that ends the head, parses the request line and headers, reads the
  // body by Content-Length, asks Core and writes the answer. Any read failure ends the connection
  // silently.
  void HandleConnection(int fd) {
    std::string data;
    char buf[65536];
    size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
      // Gives up without answering once more than 1 MiB has arrived with no end of head.
      if (data.size() > (1u << 20)) return;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    Request request;
    std::istringstream head(data.substr(0, headerEnd));
    std::string line;
    std::getline(head, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream first(line);
    // Method, target and version are split at whitespace; missing parts stay empty.
    first >> request.method >> request.target >> request.version;
    size_t contentLength = 0;
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (SameAscii(name, "Content-Length"))
        contentLength = std::strtoull(value.c_str(), nullptr, 10);
      request.headers.emplace_back(name, value);
    }
    // Bodies announced above 64 MiB close the connection without an answer.
    if (contentLength > (std::size_t{64} << 20)) return;
    // Bytes that arrived with the head beyond the blank line form the start of the body.
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < contentLength) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.body.append(buf, static_cast<size_t>(n));
    }
    Response r = core_.Answer(request);
    if (r.dropConnection) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
    // The larger of the two, so a cut answer announces declaredLength while a plain answer
    // announces its body size.
    std::uint64_t length = std::max<std::uint64_t>(r.declaredLength, r.body.size());
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " +
                      (r.reason.empty() ? StandardReason(r.status) : r.reason) + "\r\n";
    out += "Content-Type: " + r.contentType + "\r\n";
    // The chunked form sends neither Content-Length nor the Response's extra headers.
    if (r.endless) {
      out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
      if (!SendAll(fd, out.data(), out.size())) return;
      char size[32];
      // The hex size line, e.g. a 65544-byte body gives "10008\r\n".
      std::snprintf(size, sizeof size, "%zx\r\n", r.body.size());
      const std::string chunk = size + r.body + "\r\n";
      // The same chunk is sent until a send fails, i.e. until the client goes away.
      while (SendAll(fd, chunk.data(), chunk.size())) {
      }
      return;
    }
    out += "Content-Length: " + std::to_string(length) + "\r\n";
    for (const auto& [name, value] : r.headers) {
      out.append(name).append(": ").append(value).append("\r\n");
    }
    out += "Connection: close\r\n\r\n";
    if (!SendAll(fd, out.data(), out.size())) return;
    // A single pass; for a cut answer this is fewer bytes than announced before the connection
    // closes.
    if (!r.repeatBody) {
      SendAll(fd, r.body.data(), r.body.size());
      return;
    }
    // Whole blocks are sent until at least length bytes have gone; the empty-body test keeps a
    // zero-size block from looping forever.
    for (std::uint64_t sent = 0; sent < length && !r.body.empty(); sent += r.body.size()) {
      if (!SendAll(fd, r.body.data(), r.body.size())) return;
    }
  }

  Core& core_;
};

}  // namespace

// Server setup shared with any code that builds its own httplib server; the unlimited keep-alive
// count lets one connection carry any number of requests.
void PrepareServer(httplib::Server& server) {
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(std::numeric_limits<int>::max());
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.new_task_queue = [] { return new NumberingQueue(); };
}

// The microseconds are split into whole seconds and a six-digit fraction, e.g. 12345678 gives
// "12.345678".
std::string RecordHeadLine(int requestNumber) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  char at[32];
  std::snprintf(at, sizeof at, "%lld.%06lld", micros / 1000000, micros % 1000000);
  return "=== request " + std::to_string(requestNumber) + " connection " +
         std::to_string(currentConnection) + " at " + at;
}

// Linear scan returning the first match; a missing header gives an empty string, the same as a
// header with an empty value.
std::string Request::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (SameAscii(n, name)) return v;
  }
  return "";
}

// Different lengths are rejected before any byte is compared.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

// An empty file gives true with empty content.
bool ReadWholeFile(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  content = s.str();
  return true;
}

// Returns true for any recognised switch, even one whose value is missing, so the caller must
// still check error. The value lambda advances i past the value it takes.
bool ParseCommonSwitch(const std::vector<std::string>& args, size_t& i, Options& options,
                       std::string& error) {
  const std::string& arg = args[i];
  auto value = [&](std::string& out) {
    if (i + 1 >= args.size()) {
      error = arg + " needs a value";
      return false;
    }
    out = args[++i];
    return true;
  };
  std::string v;
  if (arg == "--port") {
    if (!value(v)) return true;
    char* end = nullptr;
    long port = std::strtol(v.c_str(), &end, 10);
    // The port is stored even when it is bad; e.g. "80x" leaves end at 'x' and sets the error.
    if (v.empty() || *end || port < 0 || port > 65535) error = "bad port: " + v;
    options.port = static_cast<int>(port);
  } else if (arg == "--tls-cert") {
    value(options.tlsCert);
  } else if (arg == "--tls-key") {
    value(options.tlsKey);
  } else if (arg == "--record") {
    value(options.recordFile);
  } else if (arg == "--user") {
    value(options.user);
  } else if (arg == "--password") {
    value(options.password);
  } else if (arg == "--no-auth") {
    options.checkAuth = false;
  } else if (arg == "--delay-ms") {
    if (!value(v)) return true;
    char* end = nullptr;
    long ms = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end || ms < 0) error = "bad delay: " + v;
    options.delayMs = static_cast<int>(ms);
  } else if (arg == "--fault") {
    if (!value(v)) return true;
    // Only the first colon splits, so "body-file:C:/x" gives kind "body-file" and arg "C:/x".
    size_t colon = v.find(':');
    options.fault.kind = v.substr(0, colon);
    options.fault.arg = colon == std::string::npos ? "" : v.substr(colon + 1);
  } else if (arg == "--fault-on") {
    value(options.faultOn);
  } else if (arg == "--raw") {
    options.raw = true;
  } else {
    return false;
  }
  return true;
}

// Checks run in order and the first failure is returned.
std::string CheckOptions(const Options& options, const IApplication& app) {
  if (options.tlsCert.empty() != options.tlsKey.empty()) {
    return "--tls-cert and --tls-key go together";
  }
  const Fault& f = options.fault;
  if (!f.kind.empty()) {
    bool own = false;
    // A kind listed by both the application and the table passes here, but Core still answers it
    // with GenericAnswer.
    for (const auto& [kind, help] : app.OwnFaults()) own = own || kind == f.kind;
    if (!own && !IsGenericFault(f.kind)) return "unknown fault: " + f.kind;
    if (NeedsArg(f.kind) && f.arg.empty()) return "fault " + f.kind + " needs an argument";
    int code;
    std::string reason;
    if ((f.kind == "status" || f.kind == "status-line") && !ParseStatus(f.arg, code, reason)) {
      return "bad status: " + f.arg;
    }
  }
  // The plain engine has no TLS, so a raw choice together with a certificate is refused.
  bool raw = options.raw || IsRawFault(f.kind);
  if (raw && !options.tlsCert.empty()) return "the plain engine serves HTTP only";
  return "";
}

// Kinds are padded to 24 columns, and longer ones get a single space; "status-line:CODE REASON" is
// 23 characters, so one space follows it.
std::string CommonHelp(const IApplication& app) {
  std::ostringstream s;
  s << "Server switches:\n"
       "  --port N              port on 127.0.0.1 (default 0: any free port); the server\n"
       "                        prints \"listening on port N\" once it accepts\n"
       "                        connections; a connection stays open for any number of\n"
       "                        requests until it has been idle for "
    << kKeepAliveSeconds
    << " seconds\n"
       "  --tls-cert FILE       serve HTTPS with this PEM certificate (needs --tls-key)\n"
       "  --tls-key FILE        the PEM private key of the certificate\n"
       "  --user NAME           expected Basic authentication user\n"
       "  --password TEXT       expected Basic authentication password\n"
       "  --no-auth             accept requests without checking authentication\n"
       "  --record FILE         append every request to FILE: \"=== request N connection C\n"
       "                        at SECONDS\" (C numbers the accepted connections from 1,\n"
       "                        SECONDS is the wall-clock time), the request line, one\n"
       "                        \"Name: value\" line per header, \"=== body LENGTH\", the\n"
       "                        body bytes and a line feed\n"
       "  --delay-ms N          wait N milliseconds before every answer\n"
       "  --raw                 serve with the plain socket engine (HTTP only; one\n"
       "                        connection at a time, closed after each answer)\n"
       "  --fault KIND[:ARG]    misbehave; KIND is one of:\n";
  for (const GenericFault& f : kGenericFaults) {
    std::string kind = f.kind;
    s << "      " << kind << std::string(kind.size() < 24 ? 24 - kind.size() : 1, ' ') << f.help
      << "\n";
  }
  for (const auto& [kind, help] : app.OwnFaults()) {
    s << "      " << kind << std::string(kind.size() < 24 ? 24 - kind.size() : 1, ' ') << help
      << "\n";
  }
  s << "  --fault-on NAME       apply the fault only to requests that name NAME; other\n"
       "                        requests are answered normally\n";
  return s.str();
}

// With SIGPIPE ignored, writing to a closed connection returns an error instead of ending the
// process, which matters when clients abandon "huge" or "endless" answers.
int Serve(const Options& options, IApplication& app) {
  ::signal(SIGPIPE, SIG_IGN);
  Core core(options, app);
  if (options.raw || IsRawFault(options.fault.kind)) return RawEngine(core).Serve(options.port);
  return ServeHttplib(options, core);
}

// Each 3 bytes become 4 characters; a trailing byte gives 2 characters and "==", two trailing
// bytes give 3 characters and "="; e.g. "a" gives "YQ==" and "u:p" gives "dTpw".
std::string Base64Encode(std::string_view bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                      (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Every character adds 6 bits, and a byte is emitted whenever 8 are available; leftover bits at
// the end are dropped. E.g. "YQ==": 24 then 16 give 12 bits, and (1552 >> 4) & 0xFF is 97, 'a'.
bool Base64Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  std::uint32_t acc = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 32) continue;
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else if (c == '=') {
      ++padding;
      continue;
    } else {
      return false;
    }
    // Any data character after a '=' makes the text invalid; more than two '=' are refused at the
    // end.
    if (padding > 0) return false;
    // Older high bits shift out of the 32-bit accumulator, but only the low bits just above the
    // pending count are ever read.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return padding <= 2;
}

}  // namespace sandbox
