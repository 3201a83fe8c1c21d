#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>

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
