#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill is POSIX, declared here
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "platform/process.h"
#include "platform/systemServices.h"

namespace platform {
namespace {

// Watches through a process file descriptor, which becomes readable when the
// process ends, whoever its parent is. Cancel writes to a pipe that every
// wait also looks at.
class PidfdProcess : public IWatchedProcess {
 public:
  PidfdProcess(int fd, int cancelRead, int cancelWrite)
      : fd_(fd), cancelRead_(cancelRead), cancelWrite_(cancelWrite) {}
  ~PidfdProcess() override {
    close(fd_);
    close(cancelRead_);
    close(cancelWrite_);
  }
  PidfdProcess(const PidfdProcess&) = delete;
  PidfdProcess& operator=(const PidfdProcess&) = delete;
  WaitResult Wait(int timeoutMs) override {
    struct pollfd p[2] = {{fd_, POLLIN, 0}, {cancelRead_, POLLIN, 0}};
    int rc = poll(p, 2, timeoutMs);
    if (rc > 0 && p[1].revents != 0) return WaitResult::kTimeout;
    if (rc > 0) return WaitResult::kEnded;
    if (rc == 0 || errno == EINTR) return WaitResult::kTimeout;
    return WaitResult::kError;
  }
  void Cancel() override {
    // The byte stays unread: the pipe remains readable for every later wait.
    const char byte = 1;
    while (write(cancelWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  int fd_;
  int cancelRead_;
  int cancelWrite_;
};

// Fallback for kernels without pidfd_open: asks every wait whether the
// process still exists.
class PollingProcess : public IWatchedProcess {
 public:
  explicit PollingProcess(pid_t pid) : pid_(pid) {}
  WaitResult Wait(int timeoutMs) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                         [this] { return cancelled_; })) {
        return WaitResult::kTimeout;
      }
    }
    if (kill(pid_, 0) != 0 && errno == ESRCH) return WaitResult::kEnded;
    return WaitResult::kTimeout;
  }
  void Cancel() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
    }
    wake_.notify_all();
  }

 private:
  pid_t pid_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
};

}  // namespace

std::unique_ptr<IWatchedProcess> OpenProcessForWatching(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return nullptr;
  // Called through syscall: the C library header lacks C++ linkage guards.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd >= 0) {
    int cancel[2] = {-1, -1};
    if (pipe2(cancel, O_CLOEXEC) != 0) {
      close(fd);
      return nullptr;
    }
    return std::make_unique<PidfdProcess>(fd, cancel[0], cancel[1]);
  }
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

void ShareOneHeap() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace platform
