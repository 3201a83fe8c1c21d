/*
 * Runs ProbeOwnerApp against a sandbox server started as a separate process and checks what it
 * writes into the configuration. A full sandbox must yield appMidServer, and one lacking the
 * GetOrderList function must yield appRefServer, each from a single recorded GetFunctions request.
 * A sandbox fault must end the run with the configuration reader's message and leave OwnerApp at
 * appUnknown.
 */
#include "pos/dlTovra7Probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "processState.h"
#include "tovra7Sandbox.h"

namespace {

using testing_support::ReadRecordedRequests;
using testing_support::StartTovra7Sandbox;

class Probe : public testing_support::ProcessStateInFolderTest {};

// A configuration as the reader leaves it for a live run against server.
TPluginConfig LiveConfig(const testing_support::BackgroundServer& server) {
  TPluginConfig config;
  config.Tovra7Config.setHost("http://127.0.0.1:" + std::to_string(server.port()));
  return config;
}

TEST_F(Probe, TellsTheServerKindWithOneRequestOfThePluginAccount) {
  // The sandbox runs as a child process, so the test is skipped on Windows.
  SKIP_ON_WINDOWS(testing_support::kNeedsLinuxProcesses);
  struct Case {
    std::vector<std::string> sandboxArgs;
    TOwnerApp owner;
  };
  const std::vector<Case> cases = {
      {{}, appMidServer},
      {{"--without-function", "GetOrderList"}, appRefServer},
  };
  for (const auto& c : cases) {
    const std::string record = dir_.File("requests.txt");
    std::vector<std::string> args = {"--record", record};
    args.insert(args.end(), c.sandboxArgs.begin(), c.sandboxArgs.end());
    // The recording path comes first, then the case's own sandbox arguments.
    auto server = StartTovra7Sandbox(args);
    TPluginConfig config = LiveConfig(*server);
    THTTPExplorer http;
    ProbeOwnerApp(http, config);
    EXPECT_EQ(config.OwnerApp, c.owner);
    // The sandbox checks the account; a request it refused would have halted.
    const auto requests = ReadRecordedRequests(record);
    // Exactly one request: the server kind is told from the function list alone.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("<Tovra7CMD CMD=\"GetFunctions\" />"), std::string::npos);
    // The record file is removed after each case so it does not carry into the next one.
    std::filesystem::remove(record);
  }
}

TEST_F(Probe, FailuresEndTheRunAsTheConfigurationReaderDoes) {
  SKIP_ON_WINDOWS(testing_support::kNeedsLinuxProcesses);
  struct Case {
    std::vector<std::string> sandboxArgs;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--fault", "no-result"},
       "TPluginFunc.ReadXMLConfig, <?xml version=\"1.0\" encoding=\"utf-8\"?><Tovra7Answer "
       "Status=\"Ok\"><Message>No result element</Message></Tovra7Answer>"},
      {{"--fault", "error-status"},
       "TPluginFunc.ReadXMLConfig, cmd: GetFunctions, ref: , error: Sandbox fault: the server "
       "reports an error"},
  };
  for (const auto& c : cases) {
    auto server = StartTovra7Sandbox(c.sandboxArgs);
    TPluginConfig config = LiveConfig(*server);
    THTTPExplorer http;
    // HaltText runs the probe and returns the text it halts with; config is captured by reference,
    // so its OwnerApp can be checked afterwards.
    EXPECT_EQ(HaltText([&] { ProbeOwnerApp(http, config); }), c.message);
    EXPECT_EQ(config.OwnerApp, appUnknown);
  }
}

}  // namespace
