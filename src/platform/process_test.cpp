#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testSupport.h"

namespace {

TEST(OpenProcessForWatching, NoProcessGivesNothing) {
  for (std::uint32_t pid : {0u, 0x7FFFFFF0u}) {
    EXPECT_EQ(platform::OpenProcessForWatching(pid), nullptr) << pid;
  }
}

TEST(OpenProcessForWatching, LivingProcessTimesOut) {
  auto self = platform::OpenProcessForWatching(platform::CurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->Wait(20), platform::IWatchedProcess::WaitResult::kTimeout);
}

// Cancel ends a long wait already under way on another thread, and every
// later wait returns at once. Without it the waits below would take ten
// minutes each.
TEST(OpenProcessForWatching, CancelEndsWaitsAtOnce) {
  using Clock = std::chrono::steady_clock;
  constexpr int kLongWaitMs = 600000;
  auto self = platform::OpenProcessForWatching(platform::CurrentProcessId());
  ASSERT_NE(self, nullptr);
  auto result = platform::IWatchedProcess::WaitResult::kError;
  const auto start = Clock::now();
  std::thread waiter([&] { result = self->Wait(kLongWaitMs); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  self->Cancel();
  waiter.join();
  EXPECT_EQ(result, platform::IWatchedProcess::WaitResult::kTimeout);
  EXPECT_EQ(self->Wait(kLongWaitMs), platform::IWatchedProcess::WaitResult::kTimeout);
  EXPECT_LT(Clock::now() - start, std::chrono::minutes(1));  // a generous bound: no hang
}

// The arguments as this test program received them, read from the system's
// own record of the command line where there is one.
TEST(SetCommandLine, ArgumentsOfThisProcess) {
  const std::vector<std::string> argvs = testing::internal::GetArgvs();
  std::vector<const char*> argv;
  argv.reserve(argvs.size());
  for (const auto& a : argvs) argv.push_back(a.c_str());
  platform::SetCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(platform::Arguments(), std::vector<std::string>(argvs.begin() + 1, argvs.end()));
  EXPECT_NE(platform::CommandLine().find(argvs[0]), std::string::npos) << platform::CommandLine();
}

TEST(ProgramDir, IsTheFolderOfThisTestProgram) {
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::equivalent(platform::ProgramDir(), testing_support::BinaryDir(), ec))
      << platform::ProgramDir() << " " << ec.message();
}

TEST(EnvironmentVariable, SetAndUnset) {
  const char* name = "TOVRA_PROCESS_TEST_VARIABLE";
  testing_support::UnsetEnv(name);
  EXPECT_EQ(platform::EnvironmentVariable(name), std::nullopt);
  testing_support::SetEnv(name, "C:\\certs\\ca file.pem");
  EXPECT_EQ(platform::EnvironmentVariable(name), "C:\\certs\\ca file.pem");
  testing_support::UnsetEnv(name);
  EXPECT_EQ(platform::EnvironmentVariable(name), std::nullopt);
}

TEST(StdoutUsable, StandardOutputOfATestIsUsable) { EXPECT_TRUE(platform::StdoutUsable()); }

}  // namespace
