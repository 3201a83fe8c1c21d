#include "frame/smplLogs.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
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
  // Guards what follows, up to writeMutex.
  std::mutex mutex;
  std::FILE* file = nullptr;
  std::string fileName;
  bool showProgress = false;
  bool writeFailureReported = false;
  // Whether the file's first line was written (that one goes at once, so
  // that a file that cannot be written shows right away).
  bool firstLineFlushed = false;
  // A failure met while writing the file, reported by the next line written.
  int pendingFailure = 0;
  // The lines for the log file not written yet, as UTF-8, each ended by a
  // carriage return and line feed. The writer only appends here; converting
  // them to UTF-16 and writing them is left to whoever flushes, mostly the
  // flusher thread, so the writer's thread does not pay for it.
  std::string pendingText;

  // Held while lines are converted and written, so that they reach the file
  // in their order; taken before mutex, never while holding it. It guards
  // the buffers below and the use of file outside mutex.
  std::mutex writeMutex;
  std::string writing;  // the lines being written
  std::string utf16;    // room for a part of them as UTF-16LE
  // The file's stdio buffer: the C library takes a size only with a buffer
  // of our own. It outlives every file that uses it.
  std::unique_ptr<char[]> fileBuffer;
};

LoggerState& State() {
  static LoggerState state;
  return state;
}

void FlushLogFile(LoggerState& st);
struct PluginLogState;
PluginLogState& PluginLog();
void FlushPluginLogQuietly(bool wait);

// Flushes standard output and the log file about 100 ms after the first line
// that has not been flushed yet, so both stay live while the program waits
// for a server, without one write per line. The thread starts with the first
// line and sleeps while nothing is waiting.
class ConsoleFlusher {
 public:
  // The plugin log's state is made first, so that it is destroyed only
  // after this flusher has stopped its thread, which writes to it (also
  // when the process ends without a last flush).
  ConsoleFlusher() { PluginLog(); }
  ~ConsoleFlusher() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // A line went to standard output or waits for the log file.
  void Written() {
    if (pending_.exchange(true, std::memory_order_acq_rel)) return;
    Start();
    std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_one();
  }

  // Standard output was flushed by the writer itself.
  void Flushed() { pending_.store(false, std::memory_order_release); }

  // Much is waiting for the log file: flush now, not at the end of the wait.
  // The thread is woken once; the lines written until it flushes only add
  // to what it will write.
  void Hurry() {
    if (hurried_.exchange(true, std::memory_order_acq_rel)) return;
    Start();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      urgent_ = true;
    }
    pending_.store(true, std::memory_order_release);
    wake_.notify_one();
  }

 private:
  // Starts the thread with the first line that waits.
  void Start() {
    std::call_once(started_, [this] { thread_ = std::thread([this] { Run(); }); });
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      wake_.wait(lock, [this] { return stop_ || pending_.load(std::memory_order_acquire); });
      if (stop_) break;
      wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_ || urgent_; });
      urgent_ = false;
      hurried_.store(false, std::memory_order_release);
      if (pending_.exchange(false, std::memory_order_acq_rel)) {
        lock.unlock();
        platform::FlushStdout();
        FlushLogFile(State());
        FlushPluginLogQuietly(true);
        lock.lock();
      }
    }
  }

  std::atomic<bool> pending_{false};
  // Hurry has woken the thread, which has not flushed since.
  std::atomic<bool> hurried_{false};
  std::once_flag started_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool urgent_ = false;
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

namespace {

// The length of "[HH:NN:SS]" and a level's eight-character tag.
constexpr size_t kLinePrefix = 18;

// "[HH:NN:SS]" of now and the level's tag, appended to line.
void AppendLogPrefix(std::string& line, TLogLevel level) {
  const platform::LocalTime now = platform::Clock().Now();
  const char sep = platform::Locale().TimeSeparator();
  // "[HH:NN:SS]" and the eight-character tag, put together in place.
  char prefix[kLinePrefix];
  auto twoDigits = [](char* at, int value) {
    at[0] = static_cast<char>('0' + value / 10 % 10);
    at[1] = static_cast<char>('0' + value % 10);
  };
  prefix[0] = '[';
  twoDigits(prefix + 1, now.hour);
  prefix[3] = sep;
  twoDigits(prefix + 4, now.minute);
  prefix[6] = sep;
  twoDigits(prefix + 7, now.second);
  prefix[9] = ']';
  std::memcpy(prefix + 10, Tag(level), 8);
  line.append(prefix, sizeof prefix);
}

// FormatLogLine's text appended to line.
void AppendLogLine(std::string& line, TLogLevel level, std::string_view format,
                   std::initializer_list<FormatArg> args) {
  AppendLogPrefix(line, level);
  if (args.size() > 0) {
    line += Format(format, args);
  } else {
    line += format;
  }
}

}  // namespace

std::string FormatLogLine(TLogLevel level, std::string_view format,
                          std::initializer_list<FormatArg> args) {
  std::string line;
  line.reserve(kLinePrefix + format.size() + 2);
  AppendLogLine(line, level, format, args);
  return line;
}

namespace {

// Converts the waiting lines and hands them to the system; the caller holds
// st.writeMutex and not st.mutex. A failure is kept for the writer to report.
void FlushLogFileWriteLocked(LoggerState& st) {
  std::FILE* file = nullptr;
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    file = st.file;
    if (!file || st.pendingText.empty()) return;
    st.writing.swap(st.pendingText);
  }
  // Converted a part of whole lines at a time, so the UTF-16 text stays
  // small however much was waiting.
  constexpr size_t kPart = size_t{1} << 16;
  const std::string_view text(st.writing);
  int failure = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = pos + kPart < text.size() ? text.rfind('\n', pos + kPart) : text.size() - 1;
    if (end == std::string_view::npos || end < pos) end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size() - 1;
    const std::string_view part = text.substr(pos, end + 1 - pos);
    // The buffer only grows, so its bytes are not cleared again each time.
    const size_t room = platform::Utf16LEBound(part.size());
    if (st.utf16.size() < room) st.utf16.resize(room);
    const size_t bytes = platform::WriteUtf16LE(st.utf16.data(), part);
    if (std::fwrite(st.utf16.data(), 1, bytes, file) != bytes && failure == 0) {
      failure = errno != 0 ? errno : EIO;
    }
    pos = end + 1;
  }
  st.writing.clear();
  if (std::fflush(file) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
  if (failure != 0) {
    std::lock_guard<std::mutex> lock(st.mutex);
    if (st.pendingFailure == 0) st.pendingFailure = failure;
  }
}

// Writes every waiting line, also those added meanwhile, and returns with
// lock (on st.mutex) held, so the file can be closed with nothing waiting;
// the caller holds st.writeMutex.
void FlushAllWriteLocked(LoggerState& st, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    FlushLogFileWriteLocked(st);
    lock.lock();
    if (!st.file || st.pendingText.empty()) return;
    lock.unlock();
  }
}

// Writes the waiting lines to the log file; the caller holds no lock.
void FlushLogFile(LoggerState& st) {
  std::lock_guard<std::mutex> writeLock(st.writeMutex);
  FlushLogFileWriteLocked(st);
}

// Writes "LOG ERROR: Cannot write file ..." for the first failure of the
// log file, then never again; the caller holds st.mutex.
void ReportLogFailureLocked(LoggerState& st) {
  if (st.pendingFailure == 0) return;
  const int error = st.pendingFailure;
  st.pendingFailure = 0;
  if (st.writeFailureReported) return;
  st.writeFailureReported = true;
  const std::string report = ReplaceXMLForbidden(FormatLogLine(
      llLog,
      "LOG ERROR: " + Format("Cannot write file \"%s\". %s", {st.fileName, std::strerror(error)})));
  platform::WriteStdout(report + '\n');
  platform::FlushStdout();
  Flusher().Flushed();
}

}  // namespace

namespace {

// Hands whole lines to standard output (llProgress only when the
// show-progress flag is set) and to the log file when it is open: console
// holds them each ended by "\n", file the same lines each ended by "\r\n".
void HandOverLines(TLogLevel level, std::string_view console, std::string_view file) {
  // Lines waiting for the log file beyond which the flusher thread is woken
  // at once, and beyond which the writer writes them itself.
  constexpr size_t kHurryBytes = size_t{1} << 20;
  constexpr size_t kWriteBytes = size_t{4} << 20;
  LoggerState& st = State();
  bool waiting = false;
  if (level != llProgress || st.showProgress) {
    platform::WriteStdout(console);
    if (level == llError) {
      platform::FlushStdout();
      Flusher().Flushed();
    } else {
      waiting = true;
    }
  }
  bool writeNow = false;
  bool hurry = false;
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    if (st.file) {
      // The lines wait, as UTF-8, to be converted once and written with the
      // console's next flush. An error line and the file's first line are
      // written at once. The first failure is reported on the console; the
      // lines after it are still tried.
      st.pendingText += file;
      if (level == llError || !st.firstLineFlushed || st.pendingText.size() >= kWriteBytes) {
        st.firstLineFlushed = true;
        writeNow = true;
      } else {
        waiting = true;
        hurry = st.pendingText.size() >= kHurryBytes;
      }
    }
    if (!writeNow) ReportLogFailureLocked(st);
  }
  if (writeNow) {
    FlushLogFile(st);
    std::lock_guard<std::mutex> lock(st.mutex);
    ReportLogFailureLocked(st);
  }
  if (hurry) {
    Flusher().Hurry();
  } else if (waiting) {
    Flusher().Written();
  }
}

}  // namespace

void LogWrite(TLogLevel level, std::string_view format, std::initializer_list<FormatArg> args) {
  // The most room the line buffers keep for the next line.
  constexpr size_t kKeptLineBytes = size_t{64} << 10;
  // Texts from the servers may hold control characters; none reaches a
  // terminal or the log file raw.
  // Each thread puts its lines together in buffers of its own, kept for the
  // next line, so that a line costs no allocation.
  thread_local std::string line;
  thread_local std::string fileLine;
  line.clear();
  AppendLogLine(line, level, format, args);
  ReplaceXMLForbiddenInPlace(line);
  fileLine.assign(line).append("\r\n");
  line += '\n';
  HandOverLines(level, line, fileLine);
  // A very long line (a whole answer quoted in an error) is not kept.
  if (line.capacity() > kKeptLineBytes) {
    std::string().swap(line);
    std::string().swap(fileLine);
  }
}

void TLogBatch::Add(std::string_view line) {
  constexpr size_t kBatchBytes = size_t{64} << 10;
  if (console_.empty()) {
    prefix_.clear();
    AppendLogPrefix(prefix_, level_);
  }
  console_ += prefix_;
  console_ += line;
  console_ += '\n';
  sizes_.push_back(line.size());
  if (console_.size() >= kBatchBytes) Flush();
}

TLogBatch::~TLogBatch() {
  try {
    Flush();
  } catch (...) {
    // See the declaration.
  }
}

void TLogBatch::Flush() {
  if (console_.empty()) return;
  // The lines are looked over together; the rare batch with a character to
  // replace is put together again line by line (the times, tags and line
  // ends need none).
  if (!IsXMLAllowed(console_)) {
    std::string clean;
    clean.reserve(console_.size());
    size_t pos = 0;
    for (size_t& size : sizes_) {
      const std::string text =
          ReplaceXMLForbidden(std::string_view(console_).substr(pos + prefix_.size(), size));
      clean.append(console_, pos, prefix_.size()).append(text) += '\n';
      pos += prefix_.size() + size + 1;
      size = text.size();
    }
    console_.swap(clean);
  }
  file_.clear();
  file_.reserve(console_.size() + 2 * sizes_.size());
  size_t pos = 0;
  for (const size_t size : sizes_) {
    file_.append(console_, pos, prefix_.size() + size).append("\r\n");
    pos += prefix_.size() + size + 1;
  }
  HandOverLines(level_, console_, file_);
  console_.clear();
  file_.clear();
  sizes_.clear();
}

void TSimpleLogger::makeLogsFileData(const std::string& AFileName, bool ShowProgress) {
  LoggerState& st = State();
  {
    std::lock_guard<std::mutex> writeLock(st.writeMutex);
    std::unique_lock<std::mutex> lock(st.mutex, std::defer_lock);
    // The lines of a file opened before go to that file.
    FlushAllWriteLocked(st, lock);
    if (st.file) {
      std::fclose(st.file);
      st.file = nullptr;
    }
    st.fileName = AFileName;
    st.showProgress = ShowProgress && platform::StdoutUsable();
    st.writeFailureReported = false;
    st.firstLineFlushed = false;
    st.pendingFailure = 0;
    if (std::FILE* f = platform::OpenFile(AFileName, "wb")) std::fclose(f);
    st.file = platform::OpenFile(AFileName, "r+b");
    if (!st.file) {
      throw Exception(Format("Cannot open file \"%s\". %s", {AFileName, std::strerror(errno)}));
    }
    // Large enough that the flusher thread, not the writer, hands most of
    // a long report to the system.
    constexpr std::size_t kFileBuffer = std::size_t{1} << 20;
    // Left unfilled: only the part a long log uses is ever touched.
    if (!st.fileBuffer) st.fileBuffer = std::make_unique_for_overwrite<char[]>(kFileBuffer);
    std::setvbuf(st.file, st.fileBuffer.get(), _IOFBF, kFileBuffer);
  }
  LogWrite(llProgress, "Log file '%S' opened...", {AFileName});
}

void TSimpleLogger::doneLogsFileData(bool delfile) {
  LoggerState& st = State();
  {
    std::lock_guard<std::mutex> writeLock(st.writeMutex);
    std::unique_lock<std::mutex> lock(st.mutex, std::defer_lock);
    FlushAllWriteLocked(st, lock);
    if (st.file) {
      ReportLogFailureLocked(st);
      std::fclose(st.file);
      st.file = nullptr;
    }
  }
  if (delfile && !st.fileName.empty()) {
    std::error_code ec;
    std::filesystem::remove(platform::PathFromUtf8(st.fileName), ec);
    LogWrite(llProgress, "Log file '%S' deleted", {st.fileName});
  }
  st.fileName.clear();
}

void TSimpleLogger::FlushFileOnly() {
  FlushLogFile(State());
  FlushPluginLogQuietly(false);
}

void TSimpleLogger::Flush() {
  LoggerState& st = State();
  FlushLogFile(st);
  FlushPluginLogQuietly(true);
  std::lock_guard<std::mutex> lock(st.mutex);
  ReportLogFailureLocked(st);
  platform::FlushStdout();
  Flusher().Flushed();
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
ExistingLog InspectLog(platform::ISharedAppendFile& file, std::int64_t size) {
  ExistingLog log;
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

// The plugin log, opened on its first line and kept open for the run, and
// where this process's last line ended: while the file still ends there, no
// other process wrote since, and its encoding is known without a look.
// Lines wait here, as UTF-8, until they are written together: one lock, one
// look at the file's end and one write for all of them.
struct PluginLogState {
  // Guards everything here; held while the waiting lines are written, so
  // that they reach the file in their order.
  std::mutex mutex;
  std::unique_ptr<platform::ISharedAppendFile> file;
  std::int64_t ownEnd = -1;
  LogEncoding encoding = LogEncoding::kAnsi;
  // The waiting lines, each ended by CR LF, and whether any line was
  // written by this process (the first one goes at once).
  std::string pending;
  bool anyWritten = false;
  // A failure met by the flusher thread, raised by the next caller.
  std::string failure;
  // The "[date/time]: " text of the last second a line was dated with, and
  // the formats it was made with.
  std::int64_t stampSecond = -1;
  std::string stamp;
  std::string stampDateFormat;
  std::string stampTimeFormat;
};

PluginLogState& PluginLog() {
  static PluginLogState state;
  return state;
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

// Writes the waiting lines to the plugin log in one write under the file's
// lock; the caller holds state.mutex. The lines are dropped either way.
// Returns the failure's message, empty on success.
std::string WritePendingLocked(PluginLogState& state) {
  if (state.pending.empty()) return std::string();
  // The log only grows, so the lines are appended; the result is the same
  // as reading every line and writing them all back with the new ones.
  // Other runs may append at the same time: looking at the end and
  // appending happen under the file's lock, and the lines go out in one
  // write.
  const char* path = "pluginLog.txt";
  std::string lines;
  lines.swap(state.pending);
  state.anyWritten = true;
  std::unique_ptr<platform::ISharedAppendFile>& file = state.file;
  std::string error;
  std::int64_t size = -1;
  for (int attempt = 0;; ++attempt) {
    if (!file) {
      file = platform::OpenSharedAppendFile(path, error);
      state.ownEnd = -1;
    }
    if (!file) return Format("Cannot open file \"%s\". %s", {path, error});
    if (!file->Lock(error)) {
      file.reset();
      return Format("Cannot lock file \"%s\". %s", {path, error});
    }
    // A log deleted or replaced since it was opened (or a new working
    // folder) is opened again.
    if (file->StillAtPath(size) || attempt > 0) break;
    file->Unlock();
    file.reset();
  }
  ExistingLog log;
  if (size >= 0 && size == state.ownEnd) {
    log.encoding = state.encoding;
  } else {
    log = InspectLog(*file, size);
  }
  if (!log.endsWithLineBreak) lines.insert(0, "\r\n");
  const std::string bytes = Encode(lines, log.encoding);
  const bool written = file->Append(bytes, error);
  state.ownEnd = written && size >= 0 ? size + static_cast<std::int64_t>(bytes.size()) : -1;
  state.encoding = log.encoding;
  file->Unlock();
  if (!written) return Format("Cannot write file \"%s\". %s", {path, error});
  return std::string();
}

// Raises a failure met by the flusher thread, once; the caller holds
// state.mutex.
void RaiseStoredFailureLocked(PluginLogState& state) {
  if (state.failure.empty()) return;
  std::string failure;
  failure.swap(state.failure);
  throw Exception(failure);
}

// Writes the waiting lines for the flusher thread and the end of the
// process; a failure is kept for the next caller. Without wait, lines that
// another thread is writing meanwhile are left to it: an end forced by the
// watchdog must not wait behind another process's lock on the file.
void FlushPluginLogQuietly(bool wait) {
  PluginLogState& state = PluginLog();
  std::unique_lock<std::mutex> lock(state.mutex, std::defer_lock);
  if (wait) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return;
  }
  std::string failure = WritePendingLocked(state);
  if (!failure.empty() && state.failure.empty()) state.failure = std::move(failure);
}

// Adds "[date/time]: text" to the waiting lines, dated now; the caller holds
// state.mutex.
void AddLineLocked(PluginLogState& state, const std::string& text, const platform::LocalTime& now,
                   const platform::LocaleSettings& loc) {
  const std::int64_t second =
      ((((static_cast<std::int64_t>(now.year) * 13 + now.month) * 32 + now.day) * 24 + now.hour) *
           60 +
       now.minute) *
          60 +
      now.second;
  if (second != state.stampSecond || loc.shortDateFormat != state.stampDateFormat ||
      loc.longTimeFormat != state.stampTimeFormat) {
    // The date and time texts change once a second at most.
    state.stamp = Format("[%s/%s]: ", {platform::FormatTime(loc.shortDateFormat, now),
                                       platform::FormatTime(loc.longTimeFormat, now)});
    state.stampSecond = second;
    state.stampDateFormat = loc.shortDateFormat;
    state.stampTimeFormat = loc.longTimeFormat;
  }
  state.pending += state.stamp;
  state.pending += text;
  state.pending += "\r\n";
}

}  // namespace

void QueuePluginLog(const std::string& aText) {
  // Lines waiting beyond which the caller writes them itself.
  constexpr size_t kWriteBytes = size_t{1} << 20;
  PluginLogState& state = PluginLog();
  const platform::LocalTime now = platform::Clock().Now();
  const std::string text = ReplaceXMLForbidden(aText);
  const platform::LocaleSettings loc = platform::Locale().Settings();
  std::lock_guard<std::mutex> lock(state.mutex);
  RaiseStoredFailureLocked(state);
  AddLineLocked(state, text, now, loc);
  if (!state.anyWritten || state.pending.size() >= kWriteBytes) {
    const std::string failure = WritePendingLocked(state);
    if (!failure.empty()) throw Exception(failure);
  } else {
    Flusher().Written();
  }
}

void FlushPluginLog() {
  PluginLogState& state = PluginLog();
  std::lock_guard<std::mutex> lock(state.mutex);
  RaiseStoredFailureLocked(state);
  const std::string failure = WritePendingLocked(state);
  if (!failure.empty()) throw Exception(failure);
}

void WritePluginLog(const std::string& aText) {
  PluginLogState& state = PluginLog();
  const platform::LocalTime now = platform::Clock().Now();
  const std::string text = ReplaceXMLForbidden(aText);
  const platform::LocaleSettings loc = platform::Locale().Settings();
  std::lock_guard<std::mutex> lock(state.mutex);
  // This line is tried whatever became of the lines before it: an error
  // line must not be lost to an earlier failure that has passed.
  state.failure.clear();
  AddLineLocked(state, text, now, loc);
  const std::string failure = WritePendingLocked(state);
  if (!failure.empty()) throw Exception(failure);
}
