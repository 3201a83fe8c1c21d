/*
 * Helpers for tests against the point-of-sale sandbox: where its program and fixture live,
 * starting it as a BackgroundServer, building its URL, reading its request-record files, and
 * making a test certificate with openssl.
 */
#include "tovra7Sandbox.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace testing_support {

std::string Tovra7SandboxPath() { return BinaryDir() + "/tovra7_sandbox"; }

std::string RestaurantFixtureDir() { return SourceDir() + "/examples/restaurant/tovra7"; }

std::unique_ptr<BackgroundServer> StartTovra7Sandbox(const std::vector<std::string>& extraArgs) {
  // Port 0 lets the sandbox pick a free port, which BackgroundServer learns from its output; the
  // extra switches follow the fixed ones.
  std::vector<std::string> args = {"--port", "0", "--fixture", RestaurantFixtureDir()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  return std::make_unique<BackgroundServer>(Tovra7SandboxPath(), args);
}

std::string Tovra7Url(const BackgroundServer& server, const std::string& scheme) {
  return scheme + "://127.0.0.1:" + std::to_string(server.port()) +
         "/tovra7api/v0/xmlinterface.xml";
}

std::string RecordedRequest::Header(const std::string& name) const {
  auto lower = [](std::string s) {
    for (char& c : s) {
      // Only ASCII capitals are lowered (by adding 32), so other letters must match exactly; the
      // first matching header wins.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return s;
  };
  for (const auto& [n, v] : headers) {
    if (lower(n) == lower(name)) return v;
  }
  return "";
}

std::vector<RecordedRequest> ReadRecordedRequests(const std::string& path) {
  std::vector<RecordedRequest> requests;
  std::string text = ReadFile(path);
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
    // Each record is a header line, then the request line, then lines of the form name: value,
    // then a line '=== body N', then N body bytes and one newline.
    if (l.rfind("=== request ", 0) != 0) throw std::runtime_error("bad record file: " + l);
    RecordedRequest r;
    int number = 0;
    if (std::sscanf(l.c_str(), "=== request %d connection %d at %lf", &number, &r.connection,
                    &r.at) != 3) {
      throw std::runtime_error("bad record file: " + l);
    }
    if (!line(r.requestLine)) throw std::runtime_error("bad record file: no request line");
    // A header line without ': ' keeps the whole line as its name, with an empty value.
    while (line(l) && l.rfind("=== body ", 0) != 0) {
      size_t colon = l.find(": ");
      r.headers.emplace_back(l.substr(0, colon),
                             colon == std::string::npos ? "" : l.substr(colon + 2));
    }
    // 9 is the length of '=== body ', so the line '=== body 5' gives length 5, and pos skips those
    // 5 bytes plus their newline.
    size_t length = std::strtoull(l.c_str() + 9, nullptr, 10);
    r.body = text.substr(pos, length);
    pos += length + 1;
    requests.push_back(std::move(r));
  }
  return requests;
}

void MakeSelfSignedCertificate(const std::string& certPath, const std::string& keyPath,
                               const std::string& cn, const std::string& san) {
  // Makes a P-256 key without a passphrase and a certificate valid for 2 days; a nonzero exit
  // throws with openssl's standard error.
  ProcessResult r =
      Run("/usr/bin/openssl",
          {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-days", "2", "-subj", "/CN=" + cn, "-addext", "subjectAltName=" + san, "-keyout",
           keyPath, "-out", certPath});
  if (r.exitCode != 0) throw std::runtime_error("openssl failed: " + r.err);
}

}  // namespace testing_support
