#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "testSupport.h"

namespace testing_support {

// A test of code that reads or changes the process-wide state of a run.
// Before and after each test the state is put back to how a run starts: no
// user error text, LogsLevel 0, DebugEnable off, no log file open, empty
// GlobalOrderList and GlobalMenuItemList, no GlobalWebAPI, no LastJSONQuery,
// the real clock and locale. While the test runs, HaltApp throws
// THaltForTesting (after its report) instead of ending the process.
class ProcessStateTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The error text HaltApp was called with when f ended the run; nullopt when
  // f returned.
  static std::optional<std::string> HaltText(const std::function<void()>& f);
};

// The same, with the test running in a fresh working folder (where the plugin
// log and relative log files land); the previous folder is restored after it.
class ProcessStateInFolderTest : public ProcessStateTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  TempDir dir_;

 private:
  std::filesystem::path previous_;
};

}  // namespace testing_support
