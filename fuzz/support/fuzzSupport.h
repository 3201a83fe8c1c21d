#pragma once

// Shared pieces of the fuzz targets: a work folder of their own, a process
// state reset between inputs, checks that stop the run with a clear message,
// and a strict XML 1.0 reader for the files and requests the program writes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Prepares the process once: makes a fresh temporary work folder (removed at
// the end), silences the console lines unless TOVRA_FUZZ_VERBOSE is set, and
// makes the final report throw THaltForTesting instead of ending the process.
void FuzzInit();

// The temporary work folder FuzzInit made.
const std::filesystem::path& FuzzWorkDir();

// While it lives, the current folder is the work folder, so files the program
// writes under relative names (the plugin log, the debug log) land there.
// The fuzzer itself reads and writes the corpus with the folder it started in,
// so only the calls into the program run inside it.
class TInWorkDir {
 public:
  TInWorkDir();
  ~TInWorkDir();
  TInWorkDir(const TInWorkDir&) = delete;
  TInWorkDir& operator=(const TInWorkDir&) = delete;

 private:
  std::filesystem::path FPrevious;
};

// Brings the process-wide state back to where a run starts (user error text,
// plugin log level 0, order and menu lists, the log file closed) and empties
// the work folder. Targets call it at the start of every input.
void FuzzResetProcessState();

// Stops the run with "FUZZ CHECK FAILED: <what>" on standard error, so the
// fuzzer keeps the input as a crash.
[[noreturn]] void FuzzFail(const std::string& what);

#define FUZZ_CHECK(cond, what)                                                                     \
  do {                                                                                             \
    if (!(cond))                                                                                   \
      FuzzFail(std::string(__FILE__) + ":" + std::to_string(__LINE__) + ": " + std::string(what)); \
  } while (0)

// True when the environment variable is set to 1.
bool FuzzSwitch(const char* name);

// The input cut at every NUL byte: the targets that need several texts (one
// answer per request, say) take them in this order.
std::vector<std::string> SplitAtNul(const std::uint8_t* data, size_t size);
// A text cut at every line feed (an empty text gives one empty line).
std::vector<std::string> Lines(const std::string& text);

// Text for a failure message: at most 200 bytes, control bytes as \xNN.
std::string Printable(std::string_view text);

// Empty when the bytes are UTF-8 made only of characters that XML 1.0 allows
// (tab, line feed, carriage return, U+0020 to U+D7FF, U+E000 to U+FFFD,
// U+10000 to U+10FFFF); otherwise what is wrong and at which byte offset.
std::string XmlCharProblem(std::string_view bytes);

// The text with "?" in place of each character XML 1.0 forbids: the control
// characters other than NUL, tab, line feed and carriage return, the surrogate
// code points U+D800 to U+DFFF and U+FFFE and U+FFFF. Bytes that are not such
// a character, valid UTF-8 or not, stay as they are. Worked out here on its
// own, as the expectation for what the program writes.
std::string XmlAllowedOnly(std::string_view text);

// One element as a strict reader reports it.
struct TXmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order
  int depth = 0;                                                // 0 for the root
};

// Parses the bytes as an XML 1.0 document with a strict, validating-free
// reader (well-formedness, legal characters, UTF-8). True with the elements
// in document order; false with the reader's message.
bool StrictXmlParse(std::string_view bytes, std::vector<TXmlElement>& elements, std::string& error);
