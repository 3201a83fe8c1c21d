#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "frame/textUtil.h"

// Levels of log lines; each has an eight-character tag such as " [LOGX] ".
enum TLogLevel { llDebug, llLog, llProgress, llWarning, llError, llVerbose, llText };

// The process-wide level of the plugin log: 0 writes nothing there, 2 copies
// every console message and every error, any other value only errors.
std::uint8_t& LogsLevel();

// The console and the log file of one run.
class TSimpleLogger {
 public:
  // Stores the name, decides whether progress lines reach the console (only
  // when ShowProgress and standard output is usable), creates the file anew
  // and opens it for writing. Raises Exception when it cannot be opened. Then
  // writes "Log file '<name>' opened..." at llProgress.
  static void makeLogsFileData(const std::string& AFileName, bool ShowProgress);
  // Closes the log file; with delfile also deletes it and says so at llProgress.
  static void doneLogsFileData(bool delfile);
  // Hands the lines written so far to standard output's and the log file's
  // system files and writes the plugin log's waiting lines (before the
  // process ends abruptly); a write failure of the log file not reported yet
  // is reported, one of the plugin log is not.
  static void Flush();
  // Hands the log file's and the plugin log's waiting lines to the system
  // and reports nothing, for an end without any report.
  static void FlushFileOnly();
};

// The text of one line: "[HH:NN:SS]", the level's tag, then the text. With no
// arguments the format text is taken literally.
std::string FormatLogLine(TLogLevel level, std::string_view format,
                          std::initializer_list<FormatArg> args = {});

// Writes one line to standard output (llProgress only when the show-progress
// flag is set) and, when the log file is open, to it as UTF-16LE with CR LF,
// each converted once. The first failure to write the log file (a full disk)
// is followed by one console line "LOG ERROR: Cannot write file "<name>".
// <reason>"; later lines are still tried. Neither output is flushed after
// every line: the log file's first line and every error line are flushed at
// once (with everything before them), other lines at the latest about 100 ms
// after they were written, and everything when the process ends.
void LogWrite(TLogLevel level, std::string_view format, std::initializer_list<FormatArg> args = {});

// Lines of one level given one after another, each written exactly as
// LogWrite(level, line) writes it, but handed over together: a long list
// (dish lines, rows) then costs one lock, one clock reading and one write
// call per batch instead of per line. The lines carry the time at which the
// batch's first one was given. They go out once about 64 KB have gathered,
// at Flush and when the batch ends, so nothing written meanwhile by other
// means may come between them: flush the batch first. Not for llError, whose
// lines go out one by one, at once.
class TLogBatch {
 public:
  explicit TLogBatch(TLogLevel level) : level_(level) {}
  // Hands over what waits; a failure to (no memory) loses those lines
  // rather than ending the process.
  ~TLogBatch();
  TLogBatch(const TLogBatch&) = delete;
  TLogBatch& operator=(const TLogBatch&) = delete;

  // The text literally, as one line.
  void Add(std::string_view line);
  void Flush();

 private:
  TLogLevel level_;
  std::string prefix_;         // "[HH:NN:SS]" and the tag, read with the first line
  std::string console_;        // the lines, each ended by "\n"
  std::vector<size_t> sizes_;  // the length of each line's text
  std::string file_;           // the lines for the log file, each ended by "\r\n"
};

// Appends "[date/time]: aText" as one line to pluginLog.txt in the working
// directory, at once, after the lines waiting. Several processes may append
// at once: lines are written whole under the file's lock. The file is opened
// on the first line and kept open (opened again when the path names another
// file). Raises Exception when the file cannot be opened, locked or
// written; a failure the flusher met before is not raised here.
void WritePluginLog(const std::string& aText);

// Dates the line now and lets it wait, so that many lines cost one write.
// Waiting lines are written, in order, by the next WritePluginLog or
// FlushPluginLog, by the console's flusher about 100 ms later, when a
// megabyte waits, and when the logger is flushed at the end. The process's
// first line is written at once, so that a log that cannot be opened fails
// right away. Raises Exception like WritePluginLog for a failure met here
// or, since the last call, by the flusher.
void QueuePluginLog(const std::string& aText);
// Writes the waiting lines at once; raises Exception like WritePluginLog.
void FlushPluginLog();

// The plugin log's name, as the program passes it on.
inline constexpr const char* kPluginLogName = ".\\pluginLog.txt";
