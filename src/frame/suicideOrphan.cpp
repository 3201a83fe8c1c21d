#include "frame/suicideOrphan.h"

#include "frame/pluginGlobalFunc.h"
#include "frame/smplLogs.h"
#include "platform/process.h"

namespace {
constexpr int kWaitMs = 500;
}

TSuicideOrphan::TSuicideOrphan(std::uint32_t ASuicideExitCode)
    : fSuicideExitCode(ASuicideExitCode) {}

TSuicideOrphan::~TSuicideOrphan() {
  fStop = true;
  // Ends the thread's current wait at once: the process ends without
  // waiting out a wait of half a second.
  if (fWaitHandle) fWaitHandle->Cancel();
  if (fSuicideThread.joinable()) fSuicideThread.join();
}

ISuicideOrphan& TSuicideOrphan::setUpTheBomb(std::uint32_t AParentID) {
  if (AParentID == 0 || fSuicideThread.joinable()) return *this;
  fWaitHandle = platform::OpenProcessForWatching(AParentID);
  if (!fWaitHandle) return *this;
  try {
    fSuicideThread = std::thread([this] { Watch(); });
  } catch (...) {
    // Without a thread the program simply runs unwatched.
  }
  return *this;
}

void TSuicideOrphan::Watch() {
  try {
    while (!fStop) {
      auto result = fWaitHandle->Wait(kWaitMs);
      if (result == platform::IWatchedProcess::WaitResult::kEnded) {
        // The host is gone: end at once, without any report; the log file
        // keeps the lines written so far, and a data file begun early is
        // removed.
        THaltWork::RunAll();
        TSimpleLogger::FlushFileOnly();
        platform::ExitProcessNow(static_cast<int>(fSuicideExitCode));
      }
    }
  } catch (...) {
    // An error ends the watching quietly; the process goes on.
  }
}

std::unique_ptr<ISuicideOrphan> CreateSuicideOrphan(std::uint32_t ASuicideExitCode) {
  return std::make_unique<TSuicideOrphan>(ASuicideExitCode);
}
