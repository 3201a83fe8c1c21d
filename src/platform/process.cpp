/*
 * Keeps the program path and arguments that the platform's SetCommandLine hands over in
 * function-static storage, and rebuilds one command-line text from them. It also flushes standard
 * output and reads a line from standard input.
 */
#include "platform/process.h"

#include <cstdio>
#include <iostream>

#include "platform/systemServices.h"

namespace platform {
namespace {

std::vector<std::string>& Args() {
  static std::vector<std::string> args;
  return args;
}
std::string& ProgramPath() {
  static std::string path;
  return path;
}

}  // namespace

void StoreCommandLine(std::string program, std::vector<std::string> args) {
  ProgramPath() = std::move(program);
  Args() = std::move(args);
}

const std::string& StoredProgramPath() { return ProgramPath(); }

const std::vector<std::string>& Arguments() { return Args(); }

void FlushStdout() { std::fflush(stdout); }

std::string CommandLine() {
  // For example, program "a b" with argument "x" gives "a b" in double quotes followed by " x".
  auto quote = [](const std::string& s) {
    return s.find(' ') == std::string::npos ? s : "\"" + s + "\"";
  };
  std::string line = quote(ProgramPath());
  for (const auto& a : Args()) {
    line += ' ';
    line += quote(a);
  }
  return line;
}

void WaitForEnter() {
  std::string line;
  std::getline(std::cin, line);
}

}  // namespace platform
