#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testSupport.h"

// Helpers for tests that talk to the point-of-sale sandbox (tovra7_sandbox).
namespace testing_support {

std::string Tovra7SandboxPath();
// The restaurant fixture folder in the source tree.
std::string RestaurantFixtureDir();

// Starts the point-of-sale sandbox on a free loopback port with the
// restaurant fixture and the extra switches.
std::unique_ptr<BackgroundServer> StartTovra7Sandbox(
    const std::vector<std::string>& extraArgs = {});

// The interface URL of a sandbox: "<scheme>://127.0.0.1:<port>/tovra7api/v0/xmlinterface.xml".
std::string Tovra7Url(const BackgroundServer& server, const std::string& scheme = "http");

// One request as a sandbox's request record holds it.
struct RecordedRequest {
  int connection = 0;  // the number of the connection it came on, from 1
  double at = 0;       // when it arrived: seconds since 1970
  std::string requestLine;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The value of the first header of that name (letter case ignored); empty if none.
  std::string Header(const std::string& name) const;
};

// Reads a --record file; a missing file gives no requests.
std::vector<RecordedRequest> ReadRecordedRequests(const std::string& path);

// Writes a self-signed certificate and its key (PEM) with the common name cn
// and the subjectAltName san (for example "IP:127.0.0.1"), using the openssl
// command line.
void MakeSelfSignedCertificate(const std::string& certPath, const std::string& keyPath,
                               const std::string& cn, const std::string& san);

}  // namespace testing_support
