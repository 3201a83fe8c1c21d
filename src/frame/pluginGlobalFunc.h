#pragma once

#include <functional>
#include <string>

#include "frame/smplLogs.h"

// The process-wide debug switch; false in every run.
bool& DebugEnable();

// The frame's console services: progress lines, the final report and the one
// way a run ends on failure.
class TPluginFunc {
 public:
  // Writes one llLog line (the text literally); with LogsLevel 2 also appends
  // it to the plugin log.
  static void ConsoleOut(const std::string& aMesgText);

  // Writes the final report for aError (blank: "Completed successfully";
  // otherwise the user error line and "LOG ERROR: " line, and the plugin log
  // copy when LogsLevel is not 0) and ends the process with exit code 0.
  [[noreturn]] static void HaltApp(const std::string& aError, int aIndex = 0);

  // Runs aStep, one step of a run. When it raises Exception or any other
  // std::exception, puts aUserError (when not empty) into the user error text
  // and ends the run through HaltApp with "<aPrefix>, <the error's message>".
  // aPrefix names the failing operation, such as "TPluginFunc.ReadXMLConfig".
  static void RunStep(const std::string& aPrefix, const std::function<void()>& aStep);
  static void RunStep(const std::string& aPrefix, const std::string& aUserError,
                      const std::function<void()>& aStep);

  // Tests: HaltApp throws THaltForTesting after its report instead of ending
  // the process.
  static void ThrowOnHaltForTesting(bool enable);
};

// Work done before the process ends early, for as long as this object
// lives: by HaltApp, and by the watchdog when the host is gone. Both end the
// process without unwinding the stack, so what a destructor would tidy up (a
// temporary file still being written) is tidied up here. The work runs at
// most once, on the ending thread, possibly while another thread uses what
// it tidies (it locks what it needs), and must neither halt nor throw.
class THaltWork {
 public:
  explicit THaltWork(std::function<void()> AWork);
  ~THaltWork();
  THaltWork(const THaltWork&) = delete;
  THaltWork& operator=(const THaltWork&) = delete;

  // Runs every registered work that has not run yet.
  static void RunAll();

 private:
  std::function<void()> FWork;
  bool FDone = false;
};

// ConsoleOut for many lines in a row: the console and the log file get them
// in batches (see TLogBatch), the plugin log at LogsLevel 2 each one as
// ConsoleOut sends it. Nothing else may be written while lines wait: Flush
// first, or let the batch end.
class TConsoleBatch {
 public:
  void Out(const std::string& aMesgText);
  void Flush() { FBatch.Flush(); }

 private:
  TLogBatch FBatch{llLog};
};

// Thrown by HaltApp in tests that asked for it; carries the error text. It is
// no std::exception, so no step's error handling catches it.
struct THaltForTesting {
  std::string error;
};
