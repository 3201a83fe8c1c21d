#include "testSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill is POSIX, declared here
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/codePage.h"

namespace testing_support {

namespace fs = std::filesystem;

std::string BinaryDir() { return TOVRA_BINARY_DIR; }
std::string SourceDir() { return TOVRA_SOURCE_DIR; }
std::string ProgramPath() { return BinaryDir() + "/tovrapluginMerkoDetail"; }

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("tovra-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::uint32_t OwnProcessId() { return static_cast<std::uint32_t>(getpid()); }

namespace {

// Reads what is available from fd into out; false at end of file.
bool Drain(int fd, std::string& out) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    out.append(buf, static_cast<size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, const std::map<std::string, std::string>& env, int outFd,
            int errFd) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    dup2(outFd, 1);
    dup2(errFd, 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    for (const auto& [k, v] : env) {
      if (v == "\x01") {
        unsetenv(k.c_str());
      } else {
        setenv(k.c_str(), v.c_str(), 1);
      }
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd, const std::map<std::string, std::string>& env,
                  double timeoutSeconds) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  auto start = std::chrono::steady_clock::now();
  pid_t pid = Spawn(program, args, cwd, env, outPipe[1], errPipe[1]);
  close(outPipe[1]);
  close(errPipe[1]);
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  ProcessResult result;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > timeoutSeconds) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    poll(fds, 2, 100);
    if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) outOpen = Drain(outPipe[0], result.out);
    if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) errOpen = Drain(errPipe[0], result.err);
  }
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.exitCode = (!result.timedOut && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

ProcessResult RunPlugin(const std::vector<std::string>& args, const std::string& cwd,
                        const std::map<std::string, std::string>& env, double timeoutSeconds) {
  std::map<std::string, std::string> all = {{"TOVRA7_CODEPAGE", "\x01"},
                                            {"LC_ALL", "\x01"},
                                            {"LANG", "\x01"},
                                            {"LC_TIME", "\x01"},
                                            {"TOVRA7_CA_FILE", "\x01"},
                                            {"TOVRA7_TLS_INSECURE", "\x01"},
                                            {"TOVRA7_PLUGIN_PASSWORD", "\x01"},
                                            // Leaks are not what these tests look for, and
                                            // the program often ends through _exit.
                                            {"ASAN_OPTIONS", "detect_leaks=0"}};
  for (const auto& [k, v] : env) all[k] = v;
  return Run(ProgramPath(), args, cwd, all, timeoutSeconds);
}

BackgroundServer::BackgroundServer(const std::string& program,
                                   const std::vector<std::string>& args) {
  int outPipe[2];
  if (pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  int devnull = open("/dev/null", O_WRONLY);
  pid_ = Spawn(program, args, "", {{"ASAN_OPTIONS", "detect_leaks=0"}}, outPipe[1],
               devnull >= 0 ? devnull : 2);
  close(outPipe[1]);
  if (devnull >= 0) close(devnull);
  outFd_ = outPipe[0];
  fcntl(outFd_, F_SETFL, O_NONBLOCK);
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    struct pollfd p = {outFd_, POLLIN, 0};
    poll(&p, 1, 100);
    if (!Drain(outFd_, output_)) break;
    size_t at = output_.find("listening on port ");
    if (at != std::string::npos) {
      size_t end = output_.find('\n', at);
      if (end != std::string::npos) {
        port_ = std::atoi(output_.c_str() + at + std::strlen("listening on port "));
        return;
      }
    }
  }
  throw std::runtime_error("server did not report its port: " + program + "\n" + output_);
}

BackgroundServer::~BackgroundServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (outFd_ >= 0) close(outFd_);
}

std::string BackgroundServer::Output() {
  Drain(outFd_, output_);
  return output_;
}

std::vector<std::string> ConsoleLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 11 && line[0] == '[' && line[9] == ']' && line[10] == ' ') line.erase(0, 11);
    lines.push_back(line);
  }
  return lines;
}

std::string Utf16LEFileToUtf8(const std::string& bytes) { return platform::Utf16LEToUtf8(bytes); }

}  // namespace testing_support
