#include "frame/suicideOrphan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/process.h"

namespace {

// Watching a process that stays alive never ends this process, and stopping
// the watchdog ends its wait at once.
TEST(SuicideOrphan, LivingHostIsNeverDisturbedAndStopIsPrompt) {
  auto watchdog = CreateSuicideOrphan(1);
  watchdog->setUpTheBomb(platform::CurrentProcessId());
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto start = std::chrono::steady_clock::now();
  watchdog.reset();
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::seconds(3));  // a generous bound: it must not hang
}

// A watchdog armed on no process must stay idle: were it to take a missing
// process for one that ended, it would end this test process within a wait.
TEST(SuicideOrphan, NoProcessOrIdZeroLeavesItIdle) {
  std::vector<std::unique_ptr<ISuicideOrphan>> watchdogs;
  for (std::uint32_t id : {0u, 0x7FFFFFF0u, 0xFFFFFFFFu}) {
    watchdogs.push_back(CreateSuicideOrphan(1));
    watchdogs.back()->setUpTheBomb(id);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  watchdogs.clear();
  SUCCEED() << "still running after more than one wait";
}

}  // namespace
