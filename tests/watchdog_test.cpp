// The parent-process watchdog, with real processes: a host that ends, and one
// that stays alive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill is POSIX, declared here
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "closedPort.h"
#include "testSupport.h"
#include "tovra7Sandbox.h"

namespace {

using namespace testing_support;

// A loopback listener that accepts connections and never answers, so the
// program's first request to it blocks.
class SilentServer {
 public:
  SilentServer() : fd_(BindLoopbackSocket(port_)) {
    // Without a listening port the test would silently run against nothing.
    if (listen(fd_, 16) != 0) {
      close(fd_);
      throw std::runtime_error("cannot listen on a loopback port");
    }
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int port_ = 0;
  int fd_;
};

// Replaces this (forked) process with the command's first word, run with
// the other words as its arguments.
[[noreturn]] void ExecCommand(std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// The host application of the Windows program: a Windows process started from
// TOVRA_WINDOWS_HOST (for example "/usr/lib/wine/wine64 /abs/windows_host.exe"),
// which prints its Windows process id and lives until its standard input
// closes. A Linux process id means nothing to the Windows program.
class WindowsHost {
 public:
  WindowsHost() {
    std::vector<std::string> words;
    std::istringstream command(std::getenv("TOVRA_WINDOWS_HOST"));
    for (std::string word; command >> word;) words.push_back(word);
    // Only the host may hold its input open, not the program started later.
    int in[2], out[2];
    if (words.empty() || pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("cannot start the Windows host");
    }
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      ExecCommand(words);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    // The first line is the Windows process id.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    id_ = std::strtoul(line.c_str(), nullptr, 10);
    if (id_ == 0) {
      End();
      throw std::runtime_error("the Windows host printed no process id: " + line);
    }
  }
  ~WindowsHost() { End(); }
  WindowsHost(const WindowsHost&) = delete;
  WindowsHost& operator=(const WindowsHost&) = delete;

  unsigned long id() const { return id_; }

  // Closes the host's standard input, so that it ends, and waits for it.
  void End() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  unsigned long id_ = 0;
};

bool HaveWindowsHost() {
  const char* command = std::getenv("TOVRA_WINDOWS_HOST");
  return command != nullptr && *command != '\0';
}

constexpr const char* kNeedsWindowsHost =
    "the Windows program watches a Windows host: set TOVRA_WINDOWS_HOST";

std::string BlockingConfig(int port) {
  return "<pluginConfig><cube>{741E68B9-0017-4C67-A6E6-9C272AAB5502}</cube>"
         "<internal><logsFile>run.log</logsFile></internal>"
         "<callback><secureHTTPat>http://127.0.0.1:" +
         std::to_string(port) +
         "</secureHTTPat></callback>"
         "<runParam><dataFile>out.xml</dataFile></runParam>"
         "<configInfo><pluginGUID>{00000000-0000-0000-0000-000000000001}</pluginGUID></configInfo>"
         "</pluginConfig>";
}

// Runs the program in dir with cfg.xml under a host process that ends as
// soon as ready() holds (checked every 20 ms, for at most 30 s).
ProcessResult RunWithHostEndingWhen(const TempDir& dir, const std::function<bool()>& ready) {
  auto waitUntilReady = [&ready] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  const std::vector<std::string> config = {"configFile=cfg.xml"};
  if (ProgramIsWindows()) {
    WindowsHost host;
    std::thread ender([&] {
      waitUntilReady();
      host.End();
    });
    ProcessResult r =
        RunPlugin({"parentProcID=" + std::to_string(host.id()), config[0]}, dir.path(), {}, 30);
    ender.join();
    return r;
  }
  // The host: a process that would live for a minute.
  pid_t host = fork();
  if (host < 0) throw std::runtime_error("cannot start the host process");
  if (host == 0) {
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ended and reaped as soon as ready() holds, as its real parent would.
  std::thread ender([&] {
    waitUntilReady();
    kill(host, SIGKILL);
    waitpid(host, nullptr, 0);
  });
  ProcessResult r =
      RunPlugin({"parentProcID=" + std::to_string(host), config[0]}, dir.path(), {}, 30);
  ender.join();
  return r;
}

TEST(Watchdog, HostThatEndsEndsThePluginWithExitCodeOne) {
  TempDir dir;
  SilentServer server;
  WriteFile(dir.File("cfg.xml"), BlockingConfig(server.port()));
  if (ProgramIsWindows() && !HaveWindowsHost()) GTEST_SKIP() << kNeedsWindowsHost;
  // The host ends once the program watches it: the run's log file opens
  // after the watchdog has taken hold of the host process.
  ProcessResult r = RunWithHostEndingWhen(dir, [&dir] { return FileExists(dir.File("run.log")); });
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // It ended without a report, but the lines written before reached the console.
  EXPECT_EQ(r.out.find("[ERRX]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[LOGX] commandLine = '"), std::string::npos) << r.out;
}

// The ingredient report begins its data file with the first order's rows; a
// host that ends while the report waits for a later order takes that file
// with it, as a halted run does.
TEST(Watchdog, HostThatEndsDuringTheOrdersLeavesNoDataFileBehind) {
  if (ProgramIsWindows() && !HaveWindowsHost()) GTEST_SKIP() << kNeedsWindowsHost;
  TempDir dir;
  const std::string restaurant = SourceDir() + "/examples/restaurant";
  // The inventory server answers the second order only after a minute.
  BackgroundServer merko(BinaryDir() + "/merko5_sandbox",
                         {"--fixture", restaurant + "/merko5", "--fault-proc", "ReplODocsPrepare",
                          "--fault-call", "2", "--delay-ms", "60000"});
  BackgroundServer pos(Tovra7SandboxPath(), {"--fixture", restaurant + "/tovra7", "--var",
                                             "MERKO5_PORT=" + std::to_string(merko.port()), "--var",
                                             "MERKO5_PASSWORD=Пароль-5"});
  std::string config = ReadFile(SourceDir() + "/examples/config/detail-live.xml");
  const std::string port = "${TOVRA7_PORT}";
  for (size_t at; (at = config.find(port)) != std::string::npos;) {
    config.replace(at, port.size(), std::to_string(pos.port()));
  }
  WriteFile(dir.File("cfg.xml"), config);
  auto dataFiles = [&dir] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("detail-live.xml", 0) == 0) names.push_back(name);
    }
    return names;
  };
  // The host ends once the data file has been begun.
  ProcessResult r = RunWithHostEndingWhen(dir, [&] { return !dataFiles().empty(); });
  EXPECT_FALSE(r.timedOut);
  // Ended by the watchdog (a halt ends with 0), the file begun and gone.
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(dataFiles(), std::vector<std::string>{});
}

// The console is not flushed after every line, yet a line written before a
// long wait is on the console during the wait, not only when the program ends.
TEST(Console, LinesAppearWhileTheProgramWaitsForAServer) {
  TempDir dir;
  SilentServer server;
  WriteFile(dir.File("cfg.xml"), BlockingConfig(server.port()));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    std::vector<std::string> words = ProgramCommand();
    words.insert(words.end(), {"parentProcID=0", "configFile=cfg.xml"});
    ExecCommand(words);
  }
  close(out[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (text.find("commandLine = '") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  // The program still waits for the silent server.
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(out[0]);
  EXPECT_NE(text.find("[LOGX] commandLine = '"), std::string::npos) << text;
}

TEST(Watchdog, HostThatStaysAliveIsNotDisturbed) {
  TempDir dir;
  WriteFile(dir.File("cfg.xml"), "<pluginConfig><cube>{unknown}</cube></pluginConfig>");
  std::unique_ptr<WindowsHost> windowsHost;
  if (ProgramIsWindows()) {
    if (!HaveWindowsHost()) GTEST_SKIP() << kNeedsWindowsHost;
    windowsHost = std::make_unique<WindowsHost>();
  }
  const unsigned long host = windowsHost ? windowsHost->id() : static_cast<unsigned long>(getpid());
  ProcessResult r =
      RunPlugin({"parentProcID=" + std::to_string(host), "configFile=cfg.xml"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("[ERRX] TPluginFunc.CreatePluginMerko"), std::string::npos) << r.out;
}

TEST(Watchdog, HostThatDoesNotExistLeavesThePluginUnwatched) {
  TempDir dir;
  WriteFile(dir.File("cfg.xml"), "<pluginConfig><cube>{unknown}</cube></pluginConfig>");
  ProcessResult r = RunPlugin({"parentProcID=2147483000", "configFile=cfg.xml"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("[ERRX] TPluginFunc.CreatePluginMerko"), std::string::npos) << r.out;
}

}  // namespace
