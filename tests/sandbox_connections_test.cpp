// Both sandboxes over kept connections. A report run sends thousands of
// requests, so a connection stays open for as many requests as the client
// sends, and the request record tells which connection each request came on.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/pluginHTTPAuth.h"
#include "testSupport.h"
#include "tovra7Sandbox.h"

namespace {

using namespace testing_support;

struct Sandbox {
  const char* name;
  std::vector<std::string> args;  // besides --record
  std::string path;
  std::string user;  // Basic authentication; empty: none
  std::string password;
  std::string body;
};

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// Posts body with the handle; the status and how many connections it opened.
void Post(CURL* curl, const std::string& url, const Sandbox& s, long& status, long& connects) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, s.body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  if (!s.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, s.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, s.password.c_str());
  }
  status = 0;
  connects = 0;
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK) << s.name;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
}

TEST(SandboxConnections, KeptConnectionServesManyRequestsAndTheRecordNumbersConnections) {
  const Sandbox sandboxes[] = {
      {"tovra7_sandbox",
       {"--fixture", RestaurantFixtureDir()},
       "/tovra7api/v0/xmlinterface.xml",
       TConnectParam::GetDefUser(),
       TConnectParam::GetDefPwd(),
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Tovra7Query>\r\n"
       "<Tovra7CMD CMD=\"GetFunctions\" />\r\n</Tovra7Query>\r\n"},
      {"merko5_sandbox",
       {"--fixture", SourceDir() + "/examples/restaurant/merko5", "--password", "p5"},
       "/api/merko5exec",
       "",
       "",
       R"({"username": "plugin", "password": "p5", "procname": "GGroups"})"},
  };
  const int kKept = 12;  // more than a library's usual limit of requests per connection
  for (const Sandbox& s : sandboxes) {
    TempDir dir;
    std::vector<std::string> args = s.args;
    args.insert(args.end(), {s.name == std::string("merko5_sandbox") ? "--record-all" : "--record",
                             dir.File("record.txt")});
    BackgroundServer server(BinaryDir() + "/" + s.name, args);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + s.path;

    Handle kept(curl_easy_init(), curl_easy_cleanup);
    long opened = 0;
    for (int i = 0; i < kKept; ++i) {
      long status = 0, connects = 0;
      Post(kept.get(), url, s, status, connects);
      EXPECT_EQ(status, 200) << s.name << " request " << i;
      opened += connects;
    }
    EXPECT_EQ(opened, 1) << s.name;
    Handle fresh(curl_easy_init(), curl_easy_cleanup);
    long status = 0, connects = 0;
    Post(fresh.get(), url, s, status, connects);
    EXPECT_EQ(connects, 1) << s.name;

    std::vector<int> connections;
    double previous = 0;
    for (const RecordedRequest& r : ReadRecordedRequests(dir.File("record.txt"))) {
      connections.push_back(r.connection);
      EXPECT_GE(r.at, previous) << s.name;
      previous = r.at;
    }
    std::vector<int> expected(kKept, 1);
    expected.push_back(2);
    EXPECT_EQ(connections, expected) << s.name;
  }
}

}  // namespace
