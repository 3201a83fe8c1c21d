/*
 * Supports the fuzz targets. FuzzInit makes a random temporary work folder once and registers its
 * removal at exit. FuzzResetProcessState calls FuzzInit, then clears the program's global lists,
 * log level and log file and empties that folder, so each input starts from the same state.
 * TInWorkDir moves the current folder into the work folder and back. The other functions are
 * independent helpers: input splitting, message formatting, two hand-written XML character checks,
 * and a strict expat parse whose callbacks record each element with its nesting depth.
 */
#include "fuzzSupport.h"

#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>

#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/smplLogs.h"
#include "plugins/pluginMerkoDetailParsers.h"
#include "pos/dlTovra7Struct.h"

// Every UBSan report ends the run, except those the suppressions file names.
extern "C" const char* __ubsan_default_options() {
  // The suppressions path is pasted in by adjacent string literals, so the macro must expand to a
  // string literal at build time.
  return "halt_on_error=1:print_stacktrace=1:suppressions=" TOVRA_FUZZ_UBSAN_SUPPRESSIONS;
}

namespace {

std::filesystem::path& WorkDir() {
  // A function-local static, shared by FuzzInit, TInWorkDir and the exit handler.
  static std::filesystem::path dir;
  return dir;
}

}  // namespace

void FuzzInit() {
  // Later calls return at once, so the folder and the exit handler are made only on the first
  // input.
  static bool done = false;
  if (done) return;
  done = true;
  namespace fs = std::filesystem;
  std::random_device rd;
  char name[64];
  // Two random 32-bit draws, each printed as eight hex digits, give a 16-digit suffix that makes a
  // folder clash between processes unlikely.
  std::snprintf(name, sizeof name, "tovra-fuzz-%08x%08x", rd(), rd());
  fs::path dir = fs::temp_directory_path() / name;
  // No error_code is passed, so a failure here throws.
  fs::create_directories(dir);
  WorkDir() = dir;
  // The console lines are many and slow; a failing input is easier to read
  // with them, so TOVRA_FUZZ_VERBOSE=1 keeps them.
  if (!FuzzSwitch("TOVRA_FUZZ_VERBOSE")) std::cout.setstate(std::ios::badbit);
  TPluginFunc::ThrowOnHaltForTesting(true);
  std::atexit([] {
    // The error_code overload keeps a failed removal from throwing inside the exit handler.
    std::error_code ec;
    std::filesystem::remove_all(WorkDir(), ec);
  });
}

const std::filesystem::path& FuzzWorkDir() { return WorkDir(); }

TInWorkDir::TInWorkDir() : FPrevious(std::filesystem::current_path()) {
  // Throws if FuzzInit has not run, because the path is then empty.
  std::filesystem::current_path(WorkDir());
}

TInWorkDir::~TInWorkDir() {
  std::error_code ec;
  // Restoring with an error_code keeps the destructor from throwing.
  std::filesystem::current_path(FPrevious, ec);
}

void FuzzResetProcessState() {
  // Because of this call, targets need not call FuzzInit themselves.
  FuzzInit();
  ExceptionInfo().ClearMessages();
  LogsLevel() = 0;
  DebugEnable() = false;
  GlobalOrderList().Clear();
  GlobalMenuItemList().clear();
  TSimpleLogger::doneLogsFileData(false);
  std::error_code ec;
  // Entries are removed one by one so the folder itself remains for the next input; errors are
  // ignored.
  for (const auto& entry : std::filesystem::directory_iterator(WorkDir(), ec)) {
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

void FuzzFail(const std::string& what) {
  std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n", what.c_str());
  std::fflush(stderr);
  // abort, not exit, so the fuzzer records a crash; atexit handlers do not run, and the work
  // folder stays.
  std::abort();
}

bool FuzzSwitch(const char* name) {
  const char* value = std::getenv(name);
  // Only the exact text 1 counts; true or 10 do not.
  return value && std::string_view(value) == "1";
}

std::vector<std::string> SplitAtNul(const std::uint8_t* data, size_t size) {
  // Starts with one part, so parts[0] always exists; n NUL bytes give n+1 parts, e.g. a\0\0b gives
  // a, an empty part, and b.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  return parts;
}

std::vector<std::string> Lines(const std::string& text) {
  // Carriage returns stay in the lines, and a trailing line feed gives a final empty line.
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

std::string Printable(std::string_view text) {
  std::string out;
  // Bytes from 0x80 up pass through; 300 bytes give the first 200, then "...".
  for (size_t i = 0; i < text.size() && i < 200; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > 200) out += "...";
  return out;
}

std::string XmlCharProblem(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    long cp;
    int len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      len = 4;
    } else {
      char buf[80];
      std::snprintf(buf, sizeof buf, "byte 0x%02X at offset %zu does not start a UTF-8 character",
                    c, i);
      return buf;
    }
    // Checked before the continuations are read, so no byte past the end is touched.
    if (i + len > bytes.size()) return "UTF-8 character cut short at offset " + std::to_string(i);
    for (int k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return "bad UTF-8 continuation at offset " + std::to_string(i + k);
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by length; e.g. E0 80 80 decodes to 0, below 0x800, so it is overlong.
    static const long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len]) return "overlong UTF-8 form at offset " + std::to_string(i);
    // Surrogates from ED A0 80 to ED BF BF fall between D7FF and E000 and are refused; F4 90 80 80
    // and above exceed 10FFFF.
    bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                   (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!allowed) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "character U+%04lX, which XML 1.0 forbids, at offset %zu", cp,
                    i);
      return buf;
    }
    i += len;
  }
  return "";
}

std::string XmlAllowedOnly(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto byte = [&text](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char c = byte(i);
    // 0x7F is not below 0x20, so it is copied unchanged.
    if (c < 0x20 && c != 0 && c != '\t' && c != '\n' && c != '\r') {
      out += '?';
      ++i;
      continue;
    }
    // A three-byte UTF-8 form: lead 1110xxxx and two 10xxxxxx bytes.
    if ((c & 0xF0) == 0xE0 && i + 2 < text.size() && (byte(i + 1) & 0xC0) == 0x80 &&
        (byte(i + 2) & 0xC0) == 0x80) {
      // Only three-byte forms can encode surrogates, U+FFFE or U+FFFF; e.g. EF BF BE is U+FFFE and
      // becomes a single ?.
      const unsigned cp =
          ((c & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
      if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) {
        out += '?';
        i += 3;
        continue;
      }
    }
    // Any other byte, including a lead byte whose continuations are missing, is copied alone, and
    // the next byte is examined on its own.
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

namespace {

// Reaches the expat callbacks through the user-data pointer; depth counts elements that are open
// and not yet closed.
struct ParseState {
  std::vector<TXmlElement>* elements;
  int depth = 0;
};

void OnStart(void* user, const XML_Char* name, const XML_Char** attrs) {
  auto* st = static_cast<ParseState*>(user);
  TXmlElement element;
  element.name = name;
  // Post-increment, so the root gets depth 0 and its children get depth 1.
  element.depth = st->depth++;
  // expat passes attributes as a null-terminated array of alternating names and values.
  for (int i = 0; attrs[i]; i += 2) element.attributes.emplace_back(attrs[i], attrs[i + 1]);
  st->elements->push_back(std::move(element));
}

void OnEnd(void* user, const XML_Char*) { --static_cast<ParseState*>(user)->depth; }

}  // namespace

bool StrictXmlParse(std::string_view bytes, std::vector<TXmlElement>& elements,
                    std::string& error) {
  elements.clear();
  // Naming UTF-8 here overrides any encoding declaration in the document.
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (!parser) {
    error = "cannot create the XML reader";
    return false;
  }
  // state lives on this stack frame; the parser is freed before the function returns.
  ParseState state{&elements};
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  // The whole input goes in one call marked final, so an unclosed root is an error.
  bool ok = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) != XML_STATUS_ERROR;
  if (!ok) {
    // expat counts lines from 1 and columns from 0.
    error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
            std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
            std::to_string(XML_GetCurrentColumnNumber(parser));
  }
  XML_ParserFree(parser);
  // On failure, elements keeps what was read before the error, since it is cleared only at the
  // start.
  return ok;
}
