// Sends the requests of sandbox record files again, to measure what the
// requests of a run cost on the wire without the program that made them:
//
//   replay --mode new|reuse [--base URL] RECORD [[--base URL] RECORD ...]
//
// RECORD is a file written by a sandbox's request record ("=== request N ...",
// the request line, the header lines, "=== body LENGTH", the body and a line
// feed). Each request is sent with its method, path, headers and body as
// recorded, to the server of its Host header, or to the base URL
// ("http://host:port") given before the file. The files are replayed one
// after the other, each in its recorded order.
//
//   --mode new     every request on a new connection of its own (a new
//                  client handle per request, closed after the answer)
//   --mode reuse   every request of one server over one kept connection
//
// The answers are only collected. Standard output gets one line per file and
// a total line, each "key=value" separated by blanks: requests, failed
// (transport errors and statuses other than 200), connections (opened by the
// replay), answer_bytes, largest_answer (bytes) and seconds (from the first
// request to the last answer, reading the files excluded). The exit code is 0
// when every request got status 200, 1 when some did not, 2 for bad usage.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct RecordFile {
  std::string path;
  std::string base;  // empty: from each request's Host header
  std::vector<RecordedRequest> requests;
};

struct Totals {
  long requests = 0;
  long failed = 0;
  long connections = 0;
  unsigned long long answerBytes = 0;
  unsigned long long largestAnswer = 0;
  double seconds = 0;

  void Add(const Totals& other) {
    requests += other.requests;
    failed += other.failed;
    connections += other.connections;
    answerBytes += other.answerBytes;
    largestAnswer = std::max(largestAnswer, other.largestAnswer);
    seconds += other.seconds;
  }
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string HeaderOf(const RecordedRequest& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (SameName(n, name)) return v;
  }
  return "";
}

bool HasHeader(const RecordedRequest& r, const std::string& name) {
  for (const auto& header : r.headers) {
    if (SameName(header.first, name)) return true;
  }
  return false;
}

// Reads a record file; false with a reason when it is not one.
bool ReadRecord(const std::string& path, std::vector<RecordedRequest>& requests,
                std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  size_t pos = 0;
  auto line = [&](std::string& out) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) return false;
    out = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  std::string l;
  while (line(l)) {
    if (l.rfind("=== request ", 0) != 0) {
      error = path + ": expected \"=== request\" at byte " + std::to_string(pos - l.size() - 1);
      return false;
    }
    RecordedRequest r;
    std::string requestLine;
    if (!line(requestLine)) {
      error = path + ": a request without its request line";
      return false;
    }
    std::istringstream words(requestLine);
    words >> r.method >> r.target >> r.version;
    bool bodyLine = false;
    while (line(l)) {
      if (l.rfind("=== body ", 0) == 0) {
        bodyLine = true;
        break;
      }
      size_t colon = l.find(": ");
      if (colon == std::string::npos) {
        r.headers.emplace_back(l, "");
      } else {
        r.headers.emplace_back(l.substr(0, colon), l.substr(colon + 2));
      }
    }
    if (!bodyLine) {
      error = path + ": a request without \"=== body\"";
      return false;
    }
    size_t length = std::strtoull(l.c_str() + 9, nullptr, 10);
    if (pos + length > text.size()) {
      error = path + ": a body longer than the file";
      return false;
    }
    r.body = text.substr(pos, length);
    pos += length + 1;
    requests.push_back(std::move(r));
  }
  return true;
}

size_t CollectAnswer(char* data, size_t size, size_t count, void* answer) {
  static_cast<std::string*>(answer)->append(data, size * count);
  return size * count;
}

// Headers the client sets itself, and the ones the server's library adds to
// what it records, which never were on the wire.
bool LeftToClient(const std::string& name) {
  for (const char* n : {"Host", "Content-Length", "Transfer-Encoding", "Expect", "REMOTE_ADDR",
                        "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
    if (SameName(name, n)) return true;
  }
  return false;
}

class Replayer {
 public:
  explicit Replayer(bool reuse) : reuse_(reuse) {}
  ~Replayer() {
    for (auto& [base, handle] : kept_) curl_easy_cleanup(handle);
  }
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  // Sends one request and adds its outcome to totals.
  void Send(const std::string& base, const RecordedRequest& r, Totals& totals) {
    CURL* handle = Handle(base);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        curl_slist_free_all);
    auto add = [&headers](const std::string& line) {
      headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    for (const auto& [name, value] : r.headers) {
      if (LeftToClient(name)) continue;
      std::string line = name;
      add(line.append(": ").append(value));
    }
    // The client's own defaults that the recorded request did not carry.
    if (!HasHeader(r, "Accept")) add("Accept:");
    if (!HasHeader(r, "Content-Type")) add("Content-Type:");
    add("Expect:");

    std::string url = base + r.target;
    answer_.clear();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION,
                     r.version == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    if (r.method == "GET" && r.body.empty()) {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      if (r.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, CollectAnswer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer_);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);

    CURLcode result = curl_easy_perform(handle);
    long status = 0;
    long connects = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects);
    if (result != CURLE_OK || status != 200) {
      ++totals.failed;
      if (totals.failed <= 3) {
        std::cerr << "replay: " << url << ": "
                  << (result != CURLE_OK ? curl_easy_strerror(result)
                                         : "status " + std::to_string(status))
                  << "\n";
      }
    }
    ++totals.requests;
    totals.connections += connects;
    totals.answerBytes += answer_.size();
    totals.largestAnswer = std::max<unsigned long long>(totals.largestAnswer, answer_.size());
    if (!reuse_) {
      curl_easy_cleanup(handle);
    } else {
      // The next request sets its own options; the kept connection stays.
      curl_easy_reset(handle);
    }
  }

 private:
  CURL* Handle(const std::string& base) {
    if (!reuse_) return curl_easy_init();
    CURL*& handle = kept_[base];
    if (!handle) handle = curl_easy_init();
    return handle;
  }

  bool reuse_;
  std::map<std::string, CURL*> kept_;  // by base URL
  std::string answer_;
};

void PrintTotals(const std::string& label, const Totals& t) {
  std::printf(
      "%s requests=%ld failed=%ld connections=%ld answer_bytes=%llu largest_answer=%llu "
      "seconds=%.6f\n",
      label.c_str(), t.requests, t.failed, t.connections, t.answerBytes, t.largestAnswer,
      t.seconds);
}

int Usage(const std::string& problem) {
  std::cerr << "replay: " << problem
            << "\nusage: replay --mode new|reuse [--base URL] RECORD [[--base URL] RECORD ...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode;
  std::vector<RecordFile> files;
  std::string base;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--mode" || arg == "--base") && i + 1 >= argc) return Usage(arg + " needs a value");
    if (arg == "--mode") {
      mode = argv[++i];
    } else if (arg == "--base") {
      base = argv[++i];
      while (!base.empty() && base.back() == '/') base.pop_back();
    } else if (arg == "--help" || arg == "-h") {
      return Usage("replays sandbox request records");
    } else if (arg.rfind("--", 0) == 0) {
      return Usage("unknown switch " + arg);
    } else {
      files.push_back({arg, base, {}});
      base.clear();
    }
  }
  if (mode != "new" && mode != "reuse") return Usage("--mode must be new or reuse");
  if (files.empty()) return Usage("no record file");
  for (RecordFile& f : files) {
    std::string error;
    if (!ReadRecord(f.path, f.requests, error)) {
      std::cerr << "replay: " << error << "\n";
      return 2;
    }
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  Totals all;
  {
    Replayer replayer(mode == "reuse");
    for (const RecordFile& f : files) {
      Totals totals;
      auto start = std::chrono::steady_clock::now();
      for (const RecordedRequest& r : f.requests) {
        std::string to = f.base.empty() ? "http://" + HeaderOf(r, "Host") : f.base;
        replayer.Send(to, r, totals);
      }
      totals.seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      PrintTotals("file=" + f.path, totals);
      all.Add(totals);
    }
  }
  PrintTotals("total", all);
  curl_global_cleanup();
  return all.failed == 0 ? 0 : 1;
}
