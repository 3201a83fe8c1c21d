#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A process opened for watching. Wait reports whether it has ended.
class IWatchedProcess {
 public:
  enum class WaitResult { kEnded, kTimeout, kError };
  virtual ~IWatchedProcess() = default;
  // Waits at most timeoutMs for the process to end. After Cancel it returns
  // kTimeout at once.
  virtual WaitResult Wait(int timeoutMs) = 0;
  // Ends a Wait in progress on another thread, and every later one, at once,
  // so that whoever watches can be stopped without waiting out a time-out.
  virtual void Cancel() = 0;
};

// Opens the process with id pid for watching; nullptr when there is no such
// process or it cannot be watched.
std::unique_ptr<IWatchedProcess> OpenProcessForWatching(std::uint32_t pid);
// The id of this process, as OpenProcessForWatching takes it.
std::uint32_t CurrentProcessId();

// Ends the whole process at once with the given code. Standard output and
// standard error are flushed first; no destructors or exit handlers run.
[[noreturn]] void TerminateProcess(int exitCode);

// Ends the whole process at once with the given code; safe to call from any
// thread. Standard output is flushed first unless another thread is writing
// to it at that moment (then it is not waited for; on Windows, not longer
// than a fraction of a second).
[[noreturn]] void ExitProcessNow(int exitCode);

// Hands what standard output has buffered to its file or pipe.
void FlushStdout();

// Has every thread take its memory from the heap the main thread uses, where
// the C library would give a new thread a heap of its own: the helper
// threads (console flusher, data file writer) allocate little, and what one
// thread frees is then there for the others, instead of a second heap adding
// to the peak. Call it once, before a second thread starts.
void ShareOneHeap();

// The program's arguments, recorded once by the entry point from what main
// received. Where the system keeps the command line in UTF-16 (Windows), the
// arguments are read from there instead, so that no character is lost to the
// 8-bit code page main's arguments come in.
void SetCommandLine(int argc, const char* const* argv);
// The arguments after the program path.
const std::vector<std::string>& Arguments();
// The whole command line as one text: the program path and the arguments,
// separated by blanks, an argument with blanks enclosed in double quotes.
std::string CommandLine();

// The folder of the running program's file, without a trailing separator.
std::string ProgramDir();

// The value of the environment variable name as UTF-8 text; nullopt when it is
// not set. On Windows it is read in UTF-16, so that no character is lost to
// the 8-bit code page.
std::optional<std::string> EnvironmentVariable(const char* name);

// True when standard output is open and is a terminal, a file or a pipe.
bool StdoutUsable();
// Reads one line from standard input (the rest of it is discarded).
void WaitForEnter();

}  // namespace platform
