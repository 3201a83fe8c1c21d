#include "testSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/codePage.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The Windows program's console text as UTF-8 with LF line ends: its C
// runtime writes each line end as CR LF and every character in the code page.
std::string WindowsConsoleToUtf8(const std::string& bytes) {
  const int codePage = ProgramCodePage();
  if (codePage == 0) {
    throw std::runtime_error(
        "TOVRA_PROGRAM_CODEPAGE must name the code page the Windows program writes (e.g. 1251)");
  }
  std::string text = CodePageToUtf8(bytes, codePage);
  std::string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  return lf;
}

}  // namespace

std::string BinaryDir() { return TOVRA_BINARY_DIR; }
std::string SourceDir() { return TOVRA_SOURCE_DIR; }

std::vector<std::string> ProgramCommand() {
  std::vector<std::string> words;
  const char* command = std::getenv("TOVRA_PROGRAM");
  std::istringstream in(command != nullptr ? command : "");
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) words.push_back(BinaryDir() + "/tovrapluginMerkoDetail");
  return words;
}

std::string ProgramPath() { return ProgramCommand().back(); }

bool ProgramIsWindows() {
  const std::string path = ProgramPath();
  return path.size() > 4 && AsciiLower(path.substr(path.size() - 4)) == ".exe";
}

int ProgramCodePage() {
  const char* value = std::getenv("TOVRA_PROGRAM_CODEPAGE");
  return value != nullptr ? std::atoi(value) : 0;
}

std::string ProgramPathAsShown() {
  std::string path = ProgramPath();
  if (!ProgramIsWindows()) return path;
  path = fs::absolute(path).lexically_normal().string();
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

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
  // Wine takes the Windows program's code page from LANG, which the run sets.
  if (ProgramIsWindows()) all.erase("LANG");
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> command = ProgramCommand();
  const std::string program = command.front();
  command.erase(command.begin());
  command.insert(command.end(), args.begin(), args.end());
  ProcessResult result = Run(program, command, cwd, all, timeoutSeconds);
  // Now and then Wine fails to start a program: the run ends with exit code
  // 1 before the program has written a byte. The program writes its command
  // line or its error first; only its watchdog could end it sooner, and no
  // test ends the host before the program's first line. So such a run did
  // not reach the program and is started once more.
  if (ProgramIsWindows() && result.exitCode == 1 && result.out.empty() && result.err.empty()) {
    std::cerr << "note: the Windows program ended with exit code 1 before writing anything "
                 "(Wine did not start it); it is run once more\n";
    result = Run(program, command, cwd, all, timeoutSeconds);
  }
  if (ProgramIsWindows()) {
    result.out = WindowsConsoleToUtf8(result.out);
    result.err = WindowsConsoleToUtf8(result.err);
  }
  return result;
}

std::vector<std::string> ConsoleLines(const std::string& out) {
  std::vector<std::string> lines;
#ifdef _WIN32
  std::istringstream in(platform::CodePage().FromAnsi(out));
#else
  std::istringstream in(out);
#endif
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
