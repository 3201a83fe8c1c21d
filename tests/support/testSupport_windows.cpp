/*
 * Windows versions of the same helpers. Only the environment setters work, through _putenv_s;
 * running processes, code-page conversion and starting a server throw a runtime_error that names
 * kNeedsLinuxProcesses.
 */
#include <cstdlib>
#include <stdexcept>

#include "testSupport.h"

namespace testing_support {

void SetEnv(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

// _putenv_s with an empty value removes the variable.
void UnsetEnv(const std::string& name) { _putenv_s(name.c_str(), ""); }

namespace {
[[noreturn]] void NotOnWindows() {
  throw std::runtime_error(std::string("not available on Windows: ") + kNeedsLinuxProcesses);
}
}  // namespace

ProcessResult Run(const std::string&, const std::vector<std::string>&, const std::string&,
                  const std::map<std::string, std::string>&, double) {
  NotOnWindows();
}

std::string CodePageToUtf8(const std::string&, int) { NotOnWindows(); }

BackgroundServer::BackgroundServer(const std::string&, const std::vector<std::string>&) {
  NotOnWindows();
}

BackgroundServer::~BackgroundServer() = default;

// output_ stays empty here, because the constructor always throws.
std::string BackgroundServer::Output() { return output_; }

}  // namespace testing_support
