#include "frame/smplLogs.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "frame/pluginException.h"
#include "platform/clock.h"
#include "platform/codePage.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/locale.h"
#include "platform/process.h"

namespace {

struct LoggerState {
  std::FILE* file = nullptr;
  std::string fileName;
  bool showProgress = false;
  bool writeFailureReported = false;
};

LoggerState& State() {
  static LoggerState state;
  return state;
}

// Flushes standard output about 100 ms after the first line that has not
// been flushed yet, so the console stays live while the program waits for a
// server, without one write to the console per line. The thread starts with
// the first line and sleeps while nothing is waiting.
class ConsoleFlusher {
 public:
  ~ConsoleFlusher() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // A line went to standard output.
  void Written() {
    if (pending_.exchange(true, std::memory_order_acq_rel)) return;
    std::call_once(started_, [this] { thread_ = std::thread([this] { Run(); }); });
    std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_one();
  }

  // Standard output was flushed by the writer itself.
  void Flushed() { pending_.store(false, std::memory_order_release); }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      wake_.wait(lock, [this] { return stop_ || pending_.load(std::memory_order_acquire); });
      if (stop_) break;
      wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
      if (pending_.exchange(false, std::memory_order_acq_rel)) platform::FlushStdout();
    }
  }

  std::atomic<bool> pending_{false};
  std::once_flag started_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

ConsoleFlusher& Flusher() {
  static ConsoleFlusher flusher;
  return flusher;
}

const char* Tag(TLogLevel level) {
  switch (level) {
    case llDebug:
      return " [DEBX] ";
    case llLog:
      return " [LOGX] ";
    case llProgress:
      return " [PRGX] ";
    case llWarning:
      return " [WRNX] ";
    case llError:
      return " [ERRX] ";
    case llVerbose:
      return " [VERX] ";
    case llText:
      return " [TXTX] ";
  }
  return " [LOGX] ";
}

}  // namespace

std::uint8_t& LogsLevel() {
  static std::uint8_t level = 0;
  return level;
}

std::string FormatLogLine(TLogLevel level, std::string_view format,
                          std::initializer_list<FormatArg> args) {
  std::string text = args.size() > 0 ? Format(format, args) : std::string(format);
  platform::LocalTime now = platform::Clock().Now();
  char sep = platform::Locale().Settings().timeSeparator;
  char time[32];
  std::snprintf(time, sizeof time, "[%02d%c%02d%c%02d]", now.hour, sep, now.minute, sep,
                now.second);
  return std::string(time) + Tag(level) + text;
}

void LogWrite(TLogLevel level, std::string_view format, std::initializer_list<FormatArg> args) {
  LoggerState& st = State();
  // Texts from the servers may hold control characters; none reaches a
  // terminal or the log file raw.
  std::string line = ReplaceXMLForbidden(FormatLogLine(level, format, args));
  if (level != llProgress || st.showProgress) {
    platform::WriteStdout(line + '\n');
    if (level == llError) {
      platform::FlushStdout();
      Flusher().Flushed();
    } else {
      Flusher().Written();
    }
  }
  if (st.file) {
    // Each line goes to the file at once, so that a reader sees it and a
    // failure (a full disk) shows here. The first failure is reported on
    // the console; the lines after it are still tried.
    line += "\r\n";
    const std::string bytes = platform::Utf8ToUtf16LE(line);
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), st.file) == bytes.size();
    written = std::fflush(st.file) == 0 && written;
    if (!written && !st.writeFailureReported) {
      const int error = errno;
      st.writeFailureReported = true;
      const std::string report = ReplaceXMLForbidden(FormatLogLine(
          llLog, "LOG ERROR: " +
                     Format("Cannot write file \"%s\". %s", {st.fileName, std::strerror(error)})));
      platform::WriteStdout(report + '\n');
      platform::FlushStdout();
      Flusher().Flushed();
    }
  }
}

void TSimpleLogger::makeLogsFileData(const std::string& AFileName, bool ShowProgress) {
  LoggerState& st = State();
  if (st.file) {
    std::fclose(st.file);
    st.file = nullptr;
  }
  st.fileName = AFileName;
  st.showProgress = ShowProgress && platform::StdoutUsable();
  st.writeFailureReported = false;
  if (std::FILE* f = platform::OpenFile(AFileName, "wb")) std::fclose(f);
  st.file = platform::OpenFile(AFileName, "r+b");
  if (!st.file) {
    throw Exception(Format("Cannot open file \"%s\". %s", {AFileName, std::strerror(errno)}));
  }
  LogWrite(llProgress, "Log file '%S' opened...", {AFileName});
}

void TSimpleLogger::doneLogsFileData(bool delfile) {
  LoggerState& st = State();
  if (st.file) {
    std::fclose(st.file);
    st.file = nullptr;
  }
  if (delfile && !st.fileName.empty()) {
    std::error_code ec;
    std::filesystem::remove(platform::PathFromUtf8(st.fileName), ec);
    LogWrite(llProgress, "Log file '%S' deleted", {st.fileName});
  }
  st.fileName.clear();
}

void TSimpleLogger::Flush() {
  if (State().file) std::fflush(State().file);
}

namespace {

enum class LogEncoding { kAnsi, kUtf8, kUtf16LE, kUtf16BE };

struct ExistingLog {
  LogEncoding encoding = LogEncoding::kAnsi;
  bool endsWithLineBreak = true;
};

// Looks at the start and the end of the plugin log through its open handle:
// its byte-order mark, if any, and whether its last line is ended. Reads a
// few bytes whatever the size of the file.
ExistingLog InspectLog(platform::ISharedAppendFile& file) {
  ExistingLog log;
  const std::int64_t size = file.Size();
  if (size <= 0) return log;
  unsigned char head[3] = {0, 0, 0};
  size_t headLen = file.ReadAt(0, reinterpret_cast<char*>(head), size < 3 ? size : 3);
  std::int64_t bomLen = 0;
  if (headLen >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    log.encoding = LogEncoding::kUtf8;
    bomLen = 3;
  } else if (headLen >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
    log.encoding = LogEncoding::kUtf16LE;
    bomLen = 2;
  } else if (headLen >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
    log.encoding = LogEncoding::kUtf16BE;
    bomLen = 2;
  }
  const std::int64_t unit =
      (log.encoding == LogEncoding::kUtf16LE || log.encoding == LogEncoding::kUtf16BE) ? 2 : 1;
  if (size > bomLen) {
    // The last character: a line feed or carriage return ends the last line.
    unsigned char tail[2] = {0, 0};
    if (file.ReadAt(size - unit, reinterpret_cast<char*>(tail), unit) ==
        static_cast<size_t>(unit)) {
      unsigned code = unit == 1                               ? tail[0]
                      : log.encoding == LogEncoding::kUtf16LE ? (tail[0] | (tail[1] << 8))
                                                              : ((tail[0] << 8) | tail[1]);
      log.endsWithLineBreak = code == '\n' || code == '\r';
    }
  }
  return log;
}

// The plugin log, opened on its first line and kept open for the run.
std::unique_ptr<platform::ISharedAppendFile>& PluginLogFile() {
  static std::unique_ptr<platform::ISharedAppendFile> file;
  return file;
}

std::string Encode(const std::string& utf8, LogEncoding encoding) {
  switch (encoding) {
    case LogEncoding::kAnsi:
      return platform::CodePage().ToAnsi(utf8);
    case LogEncoding::kUtf8:
      return utf8;
    case LogEncoding::kUtf16LE:
      return platform::Utf8ToUtf16LE(utf8);
    case LogEncoding::kUtf16BE: {
      std::string le = platform::Utf8ToUtf16LE(utf8);
      for (size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
      return le;
    }
  }
  return utf8;
}

}  // namespace

void WritePluginLog(const std::string& aText) {
  // The log only grows, so the new line is appended; the result is the same
  // as reading every line and writing them all back with the new one. Other
  // runs may append at the same time: looking at the end and appending
  // happen under the file's lock, and the line goes out in one write.
  const char* path = "pluginLog.txt";
  platform::LocalTime now = platform::Clock().Now();
  platform::LocaleSettings loc = platform::Locale().Settings();
  std::string line = Format("[%s/%s]: %s\r\n", {platform::FormatTime(loc.shortDateFormat, now),
                                                platform::FormatTime(loc.longTimeFormat, now),
                                                ReplaceXMLForbidden(aText)});
  std::unique_ptr<platform::ISharedAppendFile>& file = PluginLogFile();
  std::string error;
  for (int attempt = 0;; ++attempt) {
    if (!file) file = platform::OpenSharedAppendFile(path, error);
    if (!file) throw Exception(Format("Cannot open file \"%s\". %s", {path, error}));
    if (!file->Lock(error)) {
      file.reset();
      throw Exception(Format("Cannot lock file \"%s\". %s", {path, error}));
    }
    // A log deleted or replaced since it was opened (or a new working
    // folder) is opened again.
    if (attempt > 0 || file->StillAtPath()) break;
    file->Unlock();
    file.reset();
  }
  ExistingLog log = InspectLog(*file);
  if (!log.endsWithLineBreak) line = "\r\n" + line;
  const bool written = file->Append(Encode(line, log.encoding), error);
  file->Unlock();
  if (!written) throw Exception(Format("Cannot write file \"%s\". %s", {path, error}));
}
