#include "frame/pluginGlobalFunc.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include "frame/pluginException.h"
#include "frame/smplLogs.h"
#include "frame/textUtil.h"
#include "platform/process.h"

namespace {
bool& ThrowOnHalt() {
  static bool enabled = false;
  return enabled;
}

// The living THaltWork objects. The works run under the lock, which a work
// may take again to end its own object; an object ended on another thread
// waits until the works have run.
struct THaltWorks {
  std::recursive_mutex mutex;
  std::vector<THaltWork*> works;
};
THaltWorks& HaltWorks() {
  static THaltWorks registry;
  return registry;
}
}  // namespace

THaltWork::THaltWork(std::function<void()> AWork) : FWork(std::move(AWork)) {
  THaltWorks& registry = HaltWorks();
  std::lock_guard<std::recursive_mutex> lock(registry.mutex);
  registry.works.push_back(this);
}

THaltWork::~THaltWork() {
  THaltWorks& registry = HaltWorks();
  std::lock_guard<std::recursive_mutex> lock(registry.mutex);
  auto& works = registry.works;
  works.erase(std::remove(works.begin(), works.end(), this), works.end());
}

void THaltWork::RunAll() {
  THaltWorks& registry = HaltWorks();
  std::lock_guard<std::recursive_mutex> lock(registry.mutex);
  // The next work is looked up anew each time: a work may end objects.
  for (;;) {
    auto next = std::find_if(registry.works.begin(), registry.works.end(),
                             [](const THaltWork* w) { return !w->FDone; });
    if (next == registry.works.end()) return;
    (*next)->FDone = true;
    // A copy: the work may end its own object.
    const std::function<void()> work = (*next)->FWork;
    try {
      work();
    } catch (...) {
      // Nothing may keep the ending process alive.
    }
  }
}

bool& DebugEnable() {
  static bool enabled = false;
  return enabled;
}

void TPluginFunc::ConsoleOut(const std::string& aMesgText) {
  LogWrite(llLog, aMesgText);
  if (LogsLevel() == 2) QueuePluginLog(aMesgText);
}

void TConsoleBatch::Out(const std::string& aMesgText) {
  FBatch.Add(aMesgText);
  if (LogsLevel() == 2) QueuePluginLog(aMesgText);
}

void TPluginFunc::HaltApp(const std::string& aError, int /*aIndex*/) {
  if (Trim(aError).empty()) {
    LogWrite(llText, "Completed successfully");
  } else {
    if (Trim(ExceptionInfo().GetUserError()).empty()) ExceptionInfo().SetUserError(aError);
    LogWrite(llError, ReplaceAll(ExceptionInfo().GetUserError(), "\r", " "));
    LogWrite(llLog, "LOG ERROR: " + ReplaceAll(aError, "\r", " "));
    if (LogsLevel() != 0) {
      try {
        WritePluginLog("ERROR: " + aError);
      } catch (const std::exception&) {
        // The report has been written to the console and the log file; a
        // plugin log that cannot be written must not keep the process alive.
      }
    }
  }
  if (DebugEnable()) {
    LogWrite(llLog, "Press any key to exit program.");
    platform::WaitForEnter();
  }
  THaltWork::RunAll();
  TSimpleLogger::Flush();
  if (ThrowOnHalt()) throw THaltForTesting{aError};
  platform::TerminateProcess(0);
}

void TPluginFunc::ThrowOnHaltForTesting(bool enable) { ThrowOnHalt() = enable; }

void TPluginFunc::RunStep(const std::string& aPrefix, const std::function<void()>& aStep) {
  RunStep(aPrefix, "", aStep);
}

void TPluginFunc::RunStep(const std::string& aPrefix, const std::string& aUserError,
                          const std::function<void()>& aStep) {
  std::string failure;
  try {
    aStep();
    // The step's plugin log lines are written before it counts as done, so
    // that a log that cannot be written fails the step that wrote to it.
    FlushPluginLog();
    return;
  } catch (const std::exception& e) {
    // Exception is a std::exception whose what() is its message.
    failure = e.what();
  }
  if (!aUserError.empty()) ExceptionInfo().SetUserError(aUserError);
  HaltApp(Format("%s, %s", {aPrefix, failure}));
}
