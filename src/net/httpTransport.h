#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/pluginException.h"

// The program's one HTTP client, shared by the point-of-sale and the inventory
// clients. A transport posts one request at a time over HTTP/1.1 (http or
// https only, never through a proxy, redirects not followed, no time-outs)
// and keeps its connection open between requests, so that a client that
// holds one transport talks to its server over one kept-alive connection
// (and one TLS session). A connection that the server has closed meanwhile
// is replaced by a new one without the caller noticing.
//
// TLS: the server certificate and host name are verified against the
// system's trusted certificates (on Windows, those of its certificate store);
// the setting TOVRA7_CA_FILE names a certificate file (PEM) to trust instead,
// and TOVRA7_TLS_INSECURE=1 switches verification off, with one warning line
// per process on the console (and in the run's logs) the first time an https
// URL is used that way. Both settings are read at every request.

// Answers larger than this many bytes are refused, so that an answer that
// never ends cannot exhaust memory.
inline constexpr std::int64_t kMaxAnswerBytes = std::int64_t{256} << 20;

// A failure of the exchange itself: no connection, TLS, transfer, or an answer
// over kMaxAnswerBytes. The message is the reason in plain words.
class EHttpTransport : public Exception {
 public:
  explicit EHttpTransport(std::string message, bool answerTooLarge = false)
      : Exception(std::move(message), "EHttpTransport"), FAnswerTooLarge(answerTooLarge) {}
  // True when the answer was refused for its size (announced or received).
  bool AnswerTooLarge() const { return FAnswerTooLarge; }

 private:
  bool FAnswerTooLarge;
};

// "the answer is larger than 268435456 bytes": the reason for an answer that
// grew over kMaxAnswerBytes.
std::string AnswerTooLargeText();

// The account of HTTP Basic authentication, sent with the request itself.
struct THttpCredentials {
  std::string user;
  std::string password;
};

// One POST. The views must stay valid during Post.
struct THttpRequest {
  std::string_view url;
  std::string_view body;  // sent byte for byte
  // Header lines "Name: value", sent in this order. Nothing else is added but
  // Host, Accept: */*, Content-Length and Authorization: in particular no
  // content type unless one is given here, and no "Expect: 100-continue".
  std::vector<std::string> headers = {};
  std::optional<THttpCredentials> basicAuth = std::nullopt;
};

// What came back: the status of the final answer and its body, whatever the
// status.
struct THttpAnswer {
  long status = 0;
  // The status line as received ("HTTP/1.1 404 Not Found"), without its line
  // end; empty when the server sent none.
  std::string statusLine;
  std::string body;

  // The status line, or "HTTP status <code>" when there was none.
  std::string StatusText() const;
};

class THttpTransport {
 public:
  // No connection is made and no library state is touched until the first Post.
  THttpTransport();
  ~THttpTransport();
  THttpTransport(THttpTransport&&) noexcept;
  THttpTransport& operator=(THttpTransport&&) noexcept;
  THttpTransport(const THttpTransport&) = delete;
  THttpTransport& operator=(const THttpTransport&) = delete;

  // Posts the request and returns the answer, whatever its status code.
  // Nothing of an earlier request (headers, body, authentication) carries
  // over, only the open connection. Raises EHttpTransport when the exchange
  // fails; the message is the library's error text (for example "Failed to
  // connect to 127.0.0.1 port 8080 after 0 ms: Couldn't connect to server",
  // "Empty reply from server", "SSL certificate problem: ..."). An answer
  // over kMaxAnswerBytes fails with AnswerTooLarge() set: with the message
  // "Maximum file size exceeded" when the server announced that size, with
  // AnswerTooLargeText() when the body grew past it.
  THttpAnswer Post(const THttpRequest& request);
  // Post in two halves, so that the caller can work while the server does:
  // Start hands the request to the connection and returns without waiting
  // (what cannot be sent at once goes out in Finish); Finish waits for the
  // answer and returns or raises what Post would. A Start while another
  // request is unfinished drops that one.
  void Start(const THttpRequest& request);
  THttpAnswer Finish();
  // Goes on with the started request for at most waitMs milliseconds, until
  // it has gone out to the server (over a new connection, once that is made)
  // or the exchange has ended; the rest goes on in Finish, as after Start.
  void Push(int waitMs);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
