#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace platform {
class IWatchedProcess;
}

// Watches the host process from a thread of its own and ends this process at
// once, with the stored exit code, when the host process has ended.
class ISuicideOrphan {
 public:
  virtual ~ISuicideOrphan() = default;
  // Starts watching the process AParentID; 0, or a process that cannot be
  // opened, leaves the watchdog idle without a message.
  virtual ISuicideOrphan& setUpTheBomb(std::uint32_t AParentID) = 0;
};

class TSuicideOrphan : public ISuicideOrphan {
 public:
  explicit TSuicideOrphan(std::uint32_t ASuicideExitCode);
  // Stops the thread, ending its current wait at once, and waits for it.
  ~TSuicideOrphan() override;
  ISuicideOrphan& setUpTheBomb(std::uint32_t AParentID) override;

 private:
  void Watch();

  std::uint32_t fSuicideExitCode;
  std::unique_ptr<platform::IWatchedProcess> fWaitHandle;
  std::atomic<bool> fStop{false};
  std::thread fSuicideThread;
};

std::unique_ptr<ISuicideOrphan> CreateSuicideOrphan(std::uint32_t ASuicideExitCode);
