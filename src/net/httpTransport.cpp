#include "net/httpTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "frame/pluginGlobalFunc.h"
#include "frame/textUtil.h"
#include "platform/process.h"

namespace {

// TCP keep-alive probes let a connection whose peer has vanished fail instead
// of waiting forever; no time-out limits a slow but living server.
constexpr long kKeepAliveIdleSeconds = 60;
constexpr long kKeepAliveIntervalSeconds = 15;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TEasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct TSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one exchange receives.
struct TReceived {
  CURL* handle = nullptr;
  std::string body;
  std::string statusLine;
  bool tooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* received = static_cast<TReceived*>(user);
  const size_t length = size * count;
  std::string& body = received->body;
  const auto limit = static_cast<size_t>(kMaxAnswerBytes);
  if (length > limit - body.size()) {
    received->tooLarge = true;
    return 0;  // anything but length aborts the transfer
  }
  const size_t needed = body.size() + length;
  if (needed > body.capacity()) {
    // An announced length is taken at once; otherwise the buffer grows by
    // doubling, but never beyond the limit.
    curl_off_t announced = -1;
    curl_easy_getinfo(received->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    size_t wanted = std::max(needed, body.capacity() * 2);
    if (announced > 0 && static_cast<size_t>(announced) >= needed) {
      wanted = static_cast<size_t>(announced);
    }
    body.reserve(std::min(wanted, limit));
  }
  body.append(data, length);
  return length;
}

// The reason phrase is not kept by the library: the status line is taken
// from the first header line of each answer (the last answer's line wins,
// after any interim 1xx answers).
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* received = static_cast<TReceived*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (line.substr(0, 5) == "HTTP/") {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    received->statusLine = std::string(line);
  }
  return length;
}

bool IsHttps(std::string_view url) { return SameTextAscii(url.substr(0, 8), "https://"); }

bool InsecureTlsRequested() {
  const char* value = std::getenv("TOVRA7_TLS_INSECURE");
  return value && std::string_view(value) == "1";
}

// The warning goes where every console message of the run goes: the console,
// the run's log file and, at the highest logs level, the plugin log.
void WarnInsecureOnce() {
  static std::atomic<bool> warned{false};
  if (warned.exchange(true)) return;
  const std::string text =
      "WARNING: TOVRA7_TLS_INSECURE=1: the certificate of the point-of-sale server is not "
      "verified";
  TPluginFunc::ConsoleOut(text);
}

}  // namespace

std::string AnswerTooLargeText() {
  return Format("the answer is larger than %d bytes", {kMaxAnswerBytes});
}

std::string THttpAnswer::StatusText() const {
  return statusLine.empty() ? Format("HTTP status %d", {status}) : statusLine;
}

struct TMultiCleanup {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

struct THttpTransport::TImpl {
  ~TImpl() {
    if (added) curl_multi_remove_handle(multi.get(), handle.get());
  }
  // The header list and the body are declared before the handles so that
  // they outlive them; the transfer runs through the multi handle, which
  // keeps the open connections from one request to the next.
  std::unique_ptr<curl_slist, TSlistFree> headers;
  std::string body;
  std::unique_ptr<CURL, TEasyCleanup> handle;
  std::unique_ptr<CURLM, TMultiCleanup> multi;
  bool added = false;  // a transfer is under way
  char errorText[CURL_ERROR_SIZE] = {0};
  TReceived received;
};

THttpTransport::THttpTransport() = default;
THttpTransport::~THttpTransport() = default;
THttpTransport::THttpTransport(THttpTransport&&) noexcept = default;
THttpTransport& THttpTransport::operator=(THttpTransport&&) noexcept = default;

THttpAnswer THttpTransport::Post(const THttpRequest& request) {
  Start(request);
  return Finish();
}

void THttpTransport::Start(const THttpRequest& request) {
  if (!FImpl) FImpl = std::make_unique<TImpl>();
  TImpl& s = *FImpl;
  if (!s.handle) {
    InitCurlOnce();
    s.handle.reset(curl_easy_init());
    s.multi.reset(curl_multi_init());
    if (!s.handle || !s.multi) throw EHttpTransport("cannot create the HTTP client");
  }
  CURL* h = s.handle.get();
  if (s.added) {
    curl_multi_remove_handle(s.multi.get(), h);
    s.added = false;
  }
  // Back to the library's defaults: only the open connections, the TLS
  // session and the name cache stay from the requests before.
  curl_easy_reset(h);
  s.headers.reset();
  s.errorText[0] = '\0';
  s.received = TReceived{};
  s.received.handle = h;

  // The caller's lines, then empty ones that keep the library from adding
  // its own: "Expect: 100-continue" makes a large body wait for an interim
  // answer the server may never send, and a form content type would have a
  // server read the body as form fields.
  std::vector<std::string> lines = request.headers;
  const bool hasContentType = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return SameTextAscii(std::string_view(l).substr(0, 13), "Content-Type:");
  });
  if (!hasContentType) lines.emplace_back("Content-Type:");
  lines.emplace_back("Expect:");
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) {
      curl_slist_free_all(list);
      throw EHttpTransport("cannot set the request headers");
    }
    list = next;
  }
  s.headers.reset(list);

  const std::string url(request.url);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, s.errorText);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // straight to the server, whatever the environment says
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // The body is sent after Start returns: it is kept here until then.
  s.body.assign(request.body);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, s.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, s.headers.get());
  if (request.basicAuth) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, request.basicAuth->user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, request.basicAuth->password.c_str());
  }
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &s.received);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &s.received);

  const std::string caFile = platform::EnvironmentVariable("TOVRA7_CA_FILE").value_or("");
  if (InsecureTlsRequested()) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    if (IsHttps(url)) WarnInsecureOnce();
  } else if (!caFile.empty()) {
    // Trust this file alone, not the system's certificate folder besides it.
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  } else {
#ifdef _WIN32
    // Windows keeps the trusted certificates in its own store, not in files
    // the TLS library would find by itself.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  }

  if (curl_multi_add_handle(s.multi.get(), h) != CURLM_OK) {
    throw EHttpTransport("cannot start the HTTP request");
  }
  s.added = true;
  // Over an open connection this sends the request at once; whatever must
  // wait (a new connection, a large body) goes on in Finish.
  int running = 0;
  curl_multi_perform(s.multi.get(), &running);
}

void THttpTransport::Push(int waitMs) {
  if (!FImpl || !FImpl->added) return;
  TImpl& s = *FImpl;
  CURL* h = s.handle.get();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    // The request's bytes are counted once they have been written to the
    // connection. The exchange's end is left to Finish to read.
    long sent = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
    int running = 0;
    if (sent > 0 || curl_multi_perform(s.multi.get(), &running) != CURLM_OK || running == 0) {
      return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    curl_multi_poll(s.multi.get(), nullptr, 0, static_cast<int>(left.count()), nullptr);
  }
}

THttpAnswer THttpTransport::Finish() {
  if (!FImpl || !FImpl->added) throw EHttpTransport("no HTTP request was started");
  TImpl& s = *FImpl;
  CURL* h = s.handle.get();
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    const CURLMcode performed = curl_multi_perform(s.multi.get(), &running);
    if (performed != CURLM_OK) {
      code = CURLE_OUT_OF_MEMORY;
      break;
    }
    bool done = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(s.multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
        code = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    curl_multi_poll(s.multi.get(), nullptr, 0, 1000, nullptr);
  }
  curl_multi_remove_handle(s.multi.get(), h);
  s.added = false;
  std::string().swap(s.body);
  if (code != CURLE_OK) {
    s.received.body = std::string();  // give the memory back at once
    if (s.received.tooLarge) throw EHttpTransport(AnswerTooLargeText(), true);
    throw EHttpTransport(s.errorText[0] ? s.errorText : curl_easy_strerror(code),
                         code == CURLE_FILESIZE_EXCEEDED);
  }
  THttpAnswer answer;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.statusLine = std::move(s.received.statusLine);
  answer.body = std::move(s.received.body);
  return answer;
}
