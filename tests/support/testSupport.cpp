#include "testSupport.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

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
