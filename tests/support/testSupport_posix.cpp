/*
 * Test helpers for POSIX hosts: setting the environment, turning code-page bytes into UTF-8
 * through iconv, and running child programs with their output captured. Run and BackgroundServer
 * both start children through Spawn, which gives each child its own process group and points its
 * standard output and error at pipes that the parent reads without blocking through Drain. Run
 * waits for the child to end or for its time limit, then reaps it with wait4 for its exit code and
 * peak memory. BackgroundServer keeps its child running until its destructor and learns the port
 * from the child's output.
 */
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill is POSIX, declared here
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testSupport.h"

namespace testing_support {

void SetEnv(const std::string& name, const std::string& value) {
  // The last argument 1 replaces any value the variable already has.
  setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnv(const std::string& name) { unsetenv(name.c_str()); }

std::string CodePageToUtf8(const std::string& bytes, int codePage) {
  // The UTF-8 text of each byte of the code page, made once per code page.
  using Table = std::array<std::string, 256>;
  // One table per code page, built on first use and then reused by every caller; the mutex guards
  // the map lookup too, since try_emplace may add an entry.
  static std::mutex mutex;
  static std::map<int, Table> tables;
  std::lock_guard<std::mutex> lock(mutex);
  auto [at, added] = tables.try_emplace(codePage);
  Table& table = at->second;
  if (added) {
    // For example, codePage 1251 gives the iconv name CP1251.
    const std::string name = "CP" + std::to_string(codePage);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      // Dropping the empty entry makes a later call with this code page try iconv_open again,
      // instead of finding a table of empty strings.
      tables.erase(at);
      throw std::runtime_error("iconv does not know the code page " + name);
    }
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      char out[8];
      char* inPtr = &in;
      char* outPtr = out;
      size_t inLeft = 1, outLeft = sizeof out;
      // Resets the converter's shift state, so that each byte converts on its own.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
        // A byte that iconv cannot convert on its own becomes a fixed three-byte replacement text,
        // so every byte maps to some text.
        table[b] = "\xEF\xBF\xBD";
      } else {
        table[b].assign(out, outPtr);
      }
    }
    iconv_close(cd);
  }
  std::string text;
  text.reserve(bytes.size() * 2);
  // The byte is read as unsigned, so that values from 128 to 255 index the table instead of going
  // negative.
  for (char c : bytes) text += table[static_cast<unsigned char>(c)];
  return text;
}

namespace {

// Reads what is available from fd into out; false at end of file.
bool Drain(int fd, std::string& out) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    out.append(buf, static_cast<size_t>(n));
    return true;
  }
  // A read of 0 is end of file and gives false. EAGAIN (nothing waiting yet) and EINTR (an
  // interrupted read) keep the pipe open and give true. Any other error counts as closed.
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, const std::map<std::string, std::string>& env, int outFd,
            int errFd) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Its own process group lets Run end the child, and everything the child starts, with one kill
    // of the negative pid.
    setpgid(0, 0);
    // Exit code 127 from the child means it could not change directory or could not run the
    // program.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    dup2(outFd, 1);
    dup2(errFd, 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    for (const auto& [k, v] : env) {
      // A value of the single byte 0x01 removes the variable instead of setting it.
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
    // execv does not search PATH, so program must be a path; argv[0] is program itself.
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
  // Non-blocking reads let one loop serve both pipes. The write ends were closed above, so end of
  // file arrives once the child and its descendants close theirs.
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  ProcessResult result;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > timeoutSeconds) {
      // The negative pid reaches the whole group; the plain pid still reaches the child if it has
      // not yet run setpgid.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    // The 100 ms wait bounds how late the time limit is noticed. POLLHUP is checked as well, so
    // end of file is seen after the writer closes.
    poll(fds, 2, 100);
    if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) outOpen = Drain(outPipe[0], result.out);
    if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) errOpen = Drain(errPipe[0], result.err);
  }
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  struct rusage usage = {};
  wait4(pid, &status, 0, &usage);
  // ru_maxrss is the child's peak resident size, in kilobytes on Linux.
  result.peakMemoryKb = usage.ru_maxrss;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A timed-out run, or one ended by a signal, reports exit code -1.
  result.exitCode = (!result.timedOut && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  result.outBytes = result.out;
  return result;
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
  // Waits up to 20 seconds for a complete line, such as listening on port 40123 followed by a
  // newline, which gives port_ 40123. Waiting for the newline keeps a number split across two
  // reads from being cut short.
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    struct pollfd p = {outFd_, POLLIN, 0};
    poll(&p, 1, 100);
    // End of file means the server exited before reporting, so the loop stops and the throw below
    // shows the server's output.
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
    // Up to 50 checks 20 ms apart give the server about one second to end on SIGTERM before
    // SIGKILL.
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
  // Appends whatever the server wrote since the last read, without waiting.
  Drain(outFd_, output_);
  return output_;
}

}  // namespace testing_support
