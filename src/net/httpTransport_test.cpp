#include "net/httpTransport.h"

// The plain-socket server below is test-only; the transport itself uses no
// system interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testSupport.h"
#include "tovra7Sandbox.h"

namespace {

using testing_support::TempDir;
using namespace std::string_literals;

const std::string kTooLarge = "the answer is larger than 268435456 bytes";

// A request as a test server saw it.
struct TSeen {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remotePort = 0;

  std::string Header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return "";
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& [n, v] : headers) names.push_back(n);
    return names;
  }
};

// A cpp-httplib server on a free port of 127.0.0.1, served by a thread of
// the test. Routes are added before Start.
class TLibServer {
 public:
  explicit TLibServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {}
  ~TLibServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server& server() { return *server_; }

  void Start() {
    // The library server closes a connection after five requests by default.
    server_->set_keep_alive_max_count(1000);
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing before the server runs, so wait for that.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::string Url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Adds a POST route that remembers each request and answers "ok".
  void Recording(const std::string& path) {
    server_->Post(path, [this](const httplib::Request& req, httplib::Response& res) {
      TSeen seen;
      for (const auto& [name, value] : req.headers) {
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
            name != "LOCAL_PORT") {
          seen.headers.emplace_back(name, value);
        }
      }
      seen.body = req.body;
      seen.remotePort = req.remote_port;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(std::move(seen));
      }
      res.set_content("ok", "text/plain");
    });
  }

  std::vector<TSeen> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  // How many connections the requests seen so far came over.
  size_t Connections() {
    std::set<int> ports;
    for (const TSeen& s : Seen()) ports.insert(s.remotePort);
    return ports.size();
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<TSeen> seen_;
};

// A plain-socket server for what the library server cannot do: status lines
// of its own, interim answers, closing a kept-alive connection without
// notice, dropping a request. One connection at a time; every request is
// answered by the script with the bytes to send and whether to close the
// connection afterwards (no bytes and close: the request is dropped).
class TRawServer {
 public:
  struct TReply {
    std::string bytes;
    bool close = false;
  };
  using TScript = std::function<TReply(int requestNumber)>;

  explicit TRawServer(TScript script) : script_(std::move(script)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_, 8) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~TRawServer() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    int client = client_.load();
    if (client >= 0) ::shutdown(client, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int accepted() const { return accepted_; }

  // Waits until the server has closed n connections itself.
  void WaitClosed(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    closedChanged_.wait(lock, [&] { return closed_ >= n; });
  }

 private:
  void Serve() {
    int requests = 0;
    while (!stopping_) {
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      ++accepted_;
      client_ = fd;
      bool closedByUs = false;
      std::string data;
      while (!closedByUs && ReadRequest(fd, data)) {
        TReply reply = script_(++requests);
        SendAll(fd, reply.bytes);
        closedByUs = reply.close;
      }
      client_ = -1;
      ::close(fd);
      if (closedByUs) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++closed_;
        closedChanged_.notify_all();
      }
    }
  }

  // Reads one request (headers and a Content-Length body) from the front of
  // data and the socket; false when the client closed the connection.
  static bool ReadRequest(int fd, std::string& data) {
    char buf[65536];
    auto more = [&] {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
      return true;
    };
    size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!more()) return false;
    }
    size_t length = 0;
    const std::string head = data.substr(0, end);
    size_t at = head.find("Content-Length: ");
    if (at != std::string::npos) length = std::stoul(head.substr(at + 16));
    while (data.size() < end + 4 + length) {
      if (!more()) return false;
    }
    data.erase(0, end + 4 + length);
    return true;
  }

  static void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  TScript script_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> client_{-1};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::condition_variable closedChanged_;
  int closed_ = 0;
};

std::string Answer(const std::string& statusLine, const std::string& body) {
  return statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The EHttpTransport that Post raises, or nothing.
std::optional<EHttpTransport> PostError(THttpTransport& transport, const THttpRequest& request) {
  try {
    transport.Post(request);
  } catch (const EHttpTransport& e) {
    EXPECT_EQ(e.ClassName(), "EHttpTransport");
    return e;
  }
  return std::nullopt;
}

// Sets an environment variable for the lifetime of the object.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~TScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(THttpTransport, StatusLineAndBodyWhateverTheStatus) {
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string statusLine;
  };
  const std::vector<Case> cases = {
      {"/ok", 200, "Привет,\0 bytes"s, "HTTP/1.1 200 OK"},
      {"/missing", 404, "no such page", "HTTP/1.1 404 Not Found"},
      {"/failing", 500, "it broke", "HTTP/1.1 500 Internal Server Error"},
      {"/accepted", 202, "", "HTTP/1.1 202 Accepted"},
  };
  TLibServer lib;
  for (const Case& c : cases) {
    lib.server().Post(c.path, [c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/plain");
    });
  }
  lib.server().Post(
      "/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
  lib.Start();

  THttpTransport transport;
  for (const Case& c : cases) {
    THttpAnswer answer = transport.Post({lib.Url(c.path), "x"});
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(answer.statusLine, c.statusLine) << c.path;
    EXPECT_EQ(answer.StatusText(), c.statusLine) << c.path;
    EXPECT_EQ(answer.body, c.body) << c.path;
  }
  // A redirect is handed back, not followed.
  THttpAnswer moved = transport.Post({lib.Url("/moved"), "x"});
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.statusLine, "HTTP/1.1 302 Found");

  // Status lines the library server cannot write: a reason phrase of the
  // server's own, none at all, and an interim answer before the final one.
  struct RawCase {
    std::string bytes;
    int status;
    std::string statusLine;
  };
  const std::vector<RawCase> raw = {
      {Answer("HTTP/1.1 599 Sandbox Custom Reason", "b"), 599,
       "HTTP/1.1 599 Sandbox Custom Reason"},
      {Answer("HTTP/1.1 200 Fine But Not Really", "b"), 200, "HTTP/1.1 200 Fine But Not Really"},
      {Answer("HTTP/1.1 503", "b"), 503, "HTTP/1.1 503"},
      {"HTTP/1.1 100 Continue\r\n\r\n" + Answer("HTTP/1.1 201 Made", "b"), 201,
       "HTTP/1.1 201 Made"},
  };
  TRawServer server([&](int n) { return TRawServer::TReply{raw[n - 1].bytes, false}; });
  for (const RawCase& c : raw) {
    THttpAnswer answer = transport.Post({server.Url(), "x"});
    EXPECT_EQ(answer.status, c.status) << c.statusLine;
    EXPECT_EQ(answer.statusLine, c.statusLine);
    EXPECT_EQ(answer.body, "b");
  }

  THttpAnswer none;
  none.status = 200;
  EXPECT_EQ(none.StatusText(), "HTTP status 200");
}

TEST(THttpTransport, SendsOnlyWhatEachRequestSays) {
  TLibServer lib;
  lib.Recording("/record");
  lib.Start();
  const std::string url = lib.Url("/record");
  const std::string large(3 << 20, 'L');  // over the size that would ask for 100-continue
  const std::string withNul("a\0b", 3);
  struct Case {
    std::string name;
    THttpRequest request;
    std::vector<std::string> headerNames;
    std::vector<std::pair<std::string, std::string>> values;
  };
  const std::vector<Case> cases = {
      {"headers and account",
       {url,
        "<a/>",
        {"Content-Type: text/xml; charset=utf-8", "Connection: keep-alive"},
        THttpCredentials{"Plugin External", "s3cret:pwd"}},
       {"Host", "Authorization", "Accept", "Content-Type", "Connection", "Content-Length"},
       {{"Content-Type", "text/xml; charset=utf-8"},
        {"Authorization", "Basic UGx1Z2luIEV4dGVybmFsOnMzY3JldDpwd2Q="},
        {"Accept", "*/*"},
        {"Content-Length", "4"}}},
      // Nothing of the request before stays: no content type of the library's
      // own, no account.
      {"nothing but a body", {url, "{\"a\": 1}"}, {"Host", "Accept", "Content-Length"}, {}},
      {"large body, sent at once", {url, large}, {"Host", "Accept", "Content-Length"}, {}},
      {"body with a NUL byte", {url, withNul}, {"Host", "Accept", "Content-Length"}, {}},
      {"empty body and a header of the caller",
       {url, "", {"X-Probe: 1"}},
       {"Host", "Accept", "X-Probe", "Content-Length"},
       {{"Content-Length", "0"}}},
  };
  // Straight to the server, whatever proxy the environment names.
  TScopedEnv proxy("http_proxy", "http://127.0.0.1:9");
  TScopedEnv allProxy("ALL_PROXY", "http://127.0.0.1:9");
  THttpTransport transport;
  for (const Case& c : cases) {
    EXPECT_EQ(transport.Post(c.request).body, "ok") << c.name;
  }
  std::vector<TSeen> seen = lib.Seen();
  ASSERT_EQ(seen.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> names = seen[i].Names();
    std::vector<std::string> expected = cases[i].headerNames;
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << cases[i].name;
    for (const auto& [name, value] : cases[i].values) {
      EXPECT_EQ(seen[i].Header(name), value) << cases[i].name << ": " << name;
    }
    EXPECT_EQ(seen[i].body, cases[i].request.body) << cases[i].name;
  }
}

TEST(THttpTransport, RefusesAnswersOverTheLimit) {
  TLibServer lib;
  auto filler = std::make_shared<std::string>(65536, 'f');
  // The limit plus one byte announced: refused before the body arrives.
  lib.server().Post("/announced", [filler](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(static_cast<size_t>(kMaxAnswerBytes) + 1, "text/plain",
                             [filler](size_t, size_t length, httplib::DataSink& sink) {
                               return sink.write(filler->data(), std::min(length, filler->size()));
                             });
  });
  auto endless = [filler](size_t, httplib::DataSink& sink) {
    return sink.write(filler->data(), filler->size());
  };
  lib.server().Post("/chunked", [endless](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", endless);
  });
  // No length and no chunks: the answer would end when the connection does.
  lib.server().Post("/unannounced", [endless](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider("text/plain", endless);
  });
  lib.Recording("/record");
  lib.Start();

  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/announced", "Maximum file size exceeded"},
      {"/chunked", kTooLarge},
      {"/unannounced", kTooLarge},
  };
  EXPECT_EQ(AnswerTooLargeText(), kTooLarge);
  THttpTransport transport;
  for (const Case& c : cases) {
    std::optional<EHttpTransport> error = PostError(transport, {lib.Url(c.path), "x"});
    ASSERT_TRUE(error) << c.path;
    EXPECT_EQ(error->Message(), c.error) << c.path;
    EXPECT_TRUE(error->AnswerTooLarge()) << c.path;
    // The transport is still good for the next request.
    EXPECT_EQ(transport.Post({lib.Url("/record"), "x"}).body, "ok") << c.path;
  }
}

TEST(THttpTransport, KeepsOneConnectionForConsecutiveRequests) {
  TLibServer lib;
  lib.Recording("/record");
  lib.server().Post("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no", "text/plain");
  });
  lib.Start();

  THttpTransport first;
  for (int i = 0; i < 3; ++i) first.Post({lib.Url("/record"), "x"});
  // An error status does not cost the connection either.
  first.Post({lib.Url("/missing"), "x"});
  first.Post({lib.Url("/record"), "x"});
  EXPECT_EQ(lib.Seen().size(), 4u);
  EXPECT_EQ(lib.Connections(), 1u);

  // A moved transport keeps the connection; another transport has its own.
  THttpTransport moved = std::move(first);
  moved.Post({lib.Url("/record"), "x"});
  EXPECT_EQ(lib.Connections(), 1u);
  THttpTransport second;
  second.Post({lib.Url("/record"), "x"});
  EXPECT_EQ(lib.Connections(), 2u);
}

TEST(THttpTransport, ReconnectsWhenTheServerClosedTheConnection) {
  struct Case {
    std::string name;
    std::string firstAnswer;
  };
  const std::vector<Case> cases = {
      {"closed without notice", Answer("HTTP/1.1 200 OK", "one")},
      {"closed with notice",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRawServer server([&](int n) {
      if (n == 1) return TRawServer::TReply{c.firstAnswer, true};
      return TRawServer::TReply{Answer("HTTP/1.1 200 OK", "again"), false};
    });
    THttpTransport transport;
    EXPECT_EQ(transport.Post({server.Url(), "x"}).body, "one");
    server.WaitClosed(1);
    EXPECT_EQ(transport.Post({server.Url(), "x"}).body, "again");
    EXPECT_EQ(transport.Post({server.Url(), "x"}).body, "again");
    EXPECT_EQ(server.accepted(), 2);
  }
}

TEST(THttpTransport, ExchangeFailures) {
  std::string closedUrl;
  std::string closedPort;
  {
    TLibServer gone;
    gone.Start();
    closedUrl = gone.Url("/");
    closedPort = closedUrl.substr(17, closedUrl.size() - 18);
  }  // stopped: its port refuses connections
  TLibServer lib;
  lib.server().Post("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      return sink.write("0123456789", 10);
    });
  });
  lib.Start();
  TRawServer dropping([](int) { return TRawServer::TReply{"", true}; });

  struct Case {
    std::string url;
    std::string start;  // of the message
    std::string part;   // somewhere in it
  };
  const std::vector<Case> cases = {
      {closedUrl, "Failed to connect to 127.0.0.1 port " + closedPort + " ",
       "Couldn't connect to server"},
      {dropping.Url(), "Empty reply from server", ""},
      {lib.Url("/cut"), "transfer closed with 90 bytes remaining to read", ""},
      {"/no/scheme", "URL using bad/illegal format or missing URL", ""},
      {"file:///etc/hostname", "Protocol \"file\" not supported", ""},
      {"ftp://127.0.0.1/", "Protocol \"ftp\" not supported", ""},
  };
  THttpTransport transport;
  for (const Case& c : cases) {
    std::optional<EHttpTransport> error = PostError(transport, {c.url, "x"});
    ASSERT_TRUE(error) << c.url;
    const std::string& message = error->Message();
    EXPECT_EQ(message.substr(0, c.start.size()), c.start) << message;
    EXPECT_NE(message.find(c.part), std::string::npos) << message;
    EXPECT_FALSE(error->AnswerTooLarge()) << message;
  }
}

TEST(THttpTransport, VerifiesTheServerCertificate) {
  TempDir dir;
  const std::string cert = dir.File("cert.pem"), key = dir.File("key.pem");
  testing_support::MakeSelfSignedCertificate(cert, key, "127.0.0.1", "IP:127.0.0.1");
  TLibServer lib(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
  lib.Recording("/record");
  lib.Start();
  const std::string url = lib.Url("/record", "https");
  TScopedEnv noInsecure("TOVRA7_TLS_INSECURE", "0");

  THttpTransport transport;
  {
    TScopedEnv noCa("TOVRA7_CA_FILE", "");
    std::optional<EHttpTransport> error = PostError(transport, {url, "x"});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message().rfind("SSL certificate problem", 0), 0u) << error->Message();
  }
  TScopedEnv ca("TOVRA7_CA_FILE", cert);
  // Trusted, but not for that host name.
  std::string byName = url;
  byName.replace(byName.find("127.0.0.1"), 9, "localhost");
  std::optional<EHttpTransport> error = PostError(transport, {byName, "x"});
  ASSERT_TRUE(error);
  EXPECT_NE(error->Message().find("no alternative certificate subject name matches"),
            std::string::npos)
      << error->Message();

  // Trusted: one TLS connection carries all requests.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(transport.Post({url, "x"}).body, "ok");
  EXPECT_EQ(lib.Seen().size(), 3u);
  EXPECT_EQ(lib.Connections(), 1u);
}

}  // namespace
