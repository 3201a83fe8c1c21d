// The parent-process watchdog, with real processes: a host that ends, and one
// that stays alive.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill is POSIX, declared here
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "testSupport.h"

namespace {

using namespace testing_support;

// A loopback listener that accepts connections and never answers, so the
// program's first request to it blocks.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Without a listening port the test would silently run against nothing.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd_ >= 0) close(fd_);
      throw std::runtime_error("cannot listen on a loopback port");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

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

TEST(Watchdog, HostThatEndsEndsThePluginWithExitCodeOne) {
  TempDir dir;
  SilentServer server;
  WriteFile(dir.File("cfg.xml"), BlockingConfig(server.port()));
  // The host: a process that lives for one second.
  pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    execl("/bin/sleep", "sleep", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Reap the host as soon as it ends, as its real parent would.
  std::thread reaper([host] { waitpid(host, nullptr, 0); });
  ProcessResult r =
      RunPlugin({"parentProcID=" + std::to_string(host), "configFile=cfg.xml"}, dir.path(), {}, 30);
  reaper.join();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // It ended without a report, but the lines written before reached the console.
  EXPECT_EQ(r.out.find("[ERRX]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[LOGX] commandLine = '"), std::string::npos) << r.out;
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
    const std::string program = ProgramPath();
    execl(program.c_str(), program.c_str(), "parentProcID=0", "configFile=cfg.xml",
          static_cast<char*>(nullptr));
    _exit(127);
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
  ProcessResult r =
      RunPlugin({"parentProcID=" + std::to_string(getpid()), "configFile=cfg.xml"}, dir.path());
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
