#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill is POSIX, declared here
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/process.h"
#include "platform/systemServices.h"

namespace platform {
namespace {

// Watches through a process file descriptor, which becomes readable when the
// process ends, whoever its parent is.
class PidfdProcess : public IWatchedProcess {
 public:
  explicit PidfdProcess(int fd) : fd_(fd) {}
  ~PidfdProcess() override { close(fd_); }
  WaitResult Wait(int timeoutMs) override {
    struct pollfd p = {fd_, POLLIN, 0};
    int rc = poll(&p, 1, timeoutMs);
    if (rc > 0) return WaitResult::kEnded;
    if (rc == 0 || errno == EINTR) return WaitResult::kTimeout;
    return WaitResult::kError;
  }

 private:
  int fd_;
};

// Fallback for kernels without pidfd_open: asks every wait whether the
// process still exists.
class PollingProcess : public IWatchedProcess {
 public:
  explicit PollingProcess(pid_t pid) : pid_(pid) {}
  WaitResult Wait(int timeoutMs) override {
    usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    if (kill(pid_, 0) != 0 && errno == ESRCH) return WaitResult::kEnded;
    return WaitResult::kTimeout;
  }

 private:
  pid_t pid_;
};

}  // namespace

std::unique_ptr<IWatchedProcess> OpenProcessForWatching(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return nullptr;
  // Called through syscall: the C library header lacks C++ linkage guards.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd >= 0) return std::make_unique<PidfdProcess>(fd);
  if (errno == ENOSYS) {
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
      return std::make_unique<PollingProcess>(static_cast<pid_t>(pid));
    }
  }
  return nullptr;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

void TerminateProcess(int exitCode) {
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(exitCode);
}

void ExitProcessNow(int exitCode) {
  // A thread blocked in a write to standard output holds its lock; waiting
  // for it could keep the process alive for good.
  if (ftrylockfile(stdout) == 0) {
    std::fflush(stdout);
    funlockfile(stdout);
  }
  _exit(exitCode);
}

void SetCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  StoreCommandLine(argc > 0 && argv[0] ? argv[0] : "", std::move(args));
}

std::string ProgramDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) exe = std::filesystem::absolute(StoredProgramPath(), ec);
  return exe.parent_path().string();
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool StdoutUsable() {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

}  // namespace platform
