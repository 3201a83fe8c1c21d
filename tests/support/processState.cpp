/*
 * Puts the process-wide globals back to their start-of-run values around each test and turns
 * HaltApp into an exception while the test runs. The folder variant also moves the whole process
 * into a fresh temporary folder and back.
 */
#include "processState.h"

#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/smplLogs.h"
#include "inventory/dlMerko5WebAPI.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "plugins/pluginMerkoDetailParsers.h"
#include "pos/dlTovra7Struct.h"

namespace testing_support {
namespace {

void ResetProcessState() {
  ExceptionInfo().ClearMessages();
  LogsLevel() = 0;
  DebugEnable() = false;
  TSimpleLogger::doneLogsFileData(false);
  GlobalOrderList().Clear();
  GlobalMenuItemList().clear();
  GlobalWebAPI().reset();
  LastJSONQuery().clear();
  platform::SetClockForTesting(nullptr);
  platform::SetLocaleForTesting(nullptr);
}

}  // namespace

void ProcessStateTest::SetUp() {
  ResetProcessState();
  // Halting throws only after the reset, and the throwing mode is switched off before the closing
  // reset.
  TPluginFunc::ThrowOnHaltForTesting(true);
}

void ProcessStateTest::TearDown() {
  TPluginFunc::ThrowOnHaltForTesting(false);
  ResetProcessState();
}

// Any exception other than THaltForTesting passes through to the test.
std::optional<std::string> ProcessStateTest::HaltText(const std::function<void()>& f) {
  try {
    f();
  } catch (const THaltForTesting& halt) {
    return halt.error;
  }
  return std::nullopt;
}

// The folder changes before the base SetUp, so anything opened during the test lands in dir_.
void ProcessStateInFolderTest::SetUp() {
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  ProcessStateTest::SetUp();
}

void ProcessStateInFolderTest::TearDown() {
  // The log file closes before its folder goes.
  ProcessStateTest::TearDown();
  std::filesystem::current_path(previous_);
}

}  // namespace testing_support
