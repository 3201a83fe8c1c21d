#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// Helpers shared by the tests: temporary folders, files, running the program
// and the sandbox servers as real processes.
namespace testing_support {

// The build folder (where the program and the sandboxes are) and the source tree.
std::string BinaryDir();
std::string SourceDir();

// The plugin program the tests run. The environment variable TOVRA_PROGRAM,
// when set, names it as a command of words separated by blanks, for example
// "/usr/lib/wine/wine64 /abs/build-windows/tovrapluginMerkoDetail.exe": the
// last word is the program file, the words before it start it. Unset, it is
// the Linux program of this build.
std::vector<std::string> ProgramCommand();
std::string ProgramPath();  // the program file: the command's last word
// True when the program file is a Windows program (its name ends in ".exe").
bool ProgramIsWindows();
// The code page of the Windows program's console output, from
// TOVRA_PROGRAM_CODEPAGE (for example 1251); 0 when it is not given.
int ProgramCodePage();
// The program file as the program's own command line names it: for the
// Windows program under Wine the Linux path on drive Z:
// ("Z:\abs\build-windows\tovrapluginMerkoDetail.exe").
std::string ProgramPathAsShown();

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Sets or removes a variable of this process's environment. On Windows an
// empty value removes the variable, as the C runtime keeps no empty ones.
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

// The outcome of a finished process.
struct ProcessResult {
  int exitCode = -1;  // -1 when it was killed by a signal or timed out
  bool timedOut = false;
  std::string out;  // standard output
  std::string err;  // standard error
  // Standard output exactly as the process wrote it. RunPlugin converts the
  // Windows program's output, which comes in its code page with CR LF line
  // ends, into UTF-8 with LF line ends in out and err; elsewhere this equals out.
  std::string outBytes;
  double seconds = 0;     // how long it ran
  long peakMemoryKb = 0;  // the most memory it held at once (resident), in KiB
};

// Starting the program and the sandbox servers as processes (Run, RunPlugin,
// BackgroundServer) works on Linux only so far: the sandboxes are Linux
// programs. A test that needs them begins with SKIP_ON_WINDOWS(kNeedsLinuxProcesses).
inline constexpr const char* kNeedsLinuxProcesses =
    "starts the sandbox servers or the program, which only a Linux test can start";
#ifdef _WIN32
#define SKIP_ON_WINDOWS(reason) GTEST_SKIP() << (reason)
#else
#define SKIP_ON_WINDOWS(reason) static_cast<void>(reason)
#endif

// Runs program with args in folder cwd (empty: the current one), with env
// added to the environment (a value of "\x01" removes the variable), and
// waits at most timeoutSeconds before killing it.
ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd = "", const std::map<std::string, std::string>& env = {},
                  double timeoutSeconds = 60);

// Runs the plugin program; the usual environment for tests is added: the
// code page and locale settings left at their defaults. The Windows program
// keeps LANG, from which Wine takes its code page (and its regional settings).
ProcessResult RunPlugin(const std::vector<std::string>& args, const std::string& cwd,
                        const std::map<std::string, std::string>& env = {},
                        double timeoutSeconds = 60);

// A server process started in the background: it must print a line
// "listening on port <n>" on standard output once it accepts connections.
class BackgroundServer {
 public:
  // Starts program with args; waits up to 20 s for the port line.
  BackgroundServer(const std::string& program, const std::vector<std::string>& args);
  ~BackgroundServer();  // stops the process (SIGTERM, then SIGKILL)
  BackgroundServer(const BackgroundServer&) = delete;
  BackgroundServer& operator=(const BackgroundServer&) = delete;
  int port() const { return port_; }
  int pid() const { return pid_; }
  // Everything the server printed so far on standard output.
  std::string Output();

 private:
  int pid_ = -1;
  int port_ = 0;
  int outFd_ = -1;
  std::string output_;
};

// The console lines of a run with the "[HH:NN:SS]" time removed, so tests can
// compare them: "[LOGX] Log version: 1". The text is UTF-8; standard output
// captured inside a Windows test (a file, not a console) holds the host's
// 8-bit code page and is converted first.
std::vector<std::string> ConsoleLines(const std::string& out);

// Text of an 8-bit Windows code page (1251, 1252, ...) to UTF-8; a byte the
// code page does not define becomes U+FFFD.
std::string CodePageToUtf8(const std::string& bytes, int codePage);

// Decodes a UTF-16LE file body (as the log file is written) to UTF-8.
std::string Utf16LEFileToUtf8(const std::string& bytes);

}  // namespace testing_support
