/*
 * Loads a golden file from the source tree, fills its placeholders and splits it into lines, then
 * compares a test's output lines against it as a gtest assertion. MatchesGolden builds its
 * expected lines through GoldenLines, so a missing golden file both adds a failure and is compared
 * as an empty list.
 */
#include "golden.h"

#include <algorithm>
#include <sstream>

#include "testSupport.h"

namespace testing_support {

std::vector<std::string> GoldenLines(const std::string& name,
                                     const std::map<std::string, std::string>& vars) {
  const std::string path = SourceDir() + "/tests/golden/" + name;
  if (!FileExists(path)) {
    ADD_FAILURE() << "no golden file " << path;
    return {};
  }
  std::string text = ReadFile(path);
  // Keys are filled in map order, so a value holding a later key's placeholder is filled too.
  for (const auto& [key, value] : vars) {
    const std::string placeholder = "${" + key + "}";
    for (size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos;) {
      text.replace(at, placeholder.size(), value);
      // Searching resumes after the inserted value, so a value that contains its own placeholder
      // (key X, value "${X}") cannot loop forever.
      at += value.size();
    }
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops line ends, so "a\nb\n" and "a\nb" both give {"a", "b"}; a CR stays in its line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

::testing::AssertionResult MatchesGolden(const std::vector<std::string>& actual,
                                         const std::string& name,
                                         const std::map<std::string, std::string>& vars) {
  const std::vector<std::string> expected = GoldenLines(name, vars);
  if (actual == expected) return ::testing::AssertionSuccess();
  const size_t common = std::min(actual.size(), expected.size());
  size_t i = 0;
  while (i < common && actual[i] == expected[i]) ++i;
  auto shown = [](const std::vector<std::string>& lines, size_t at) {
    return at < lines.size() ? "\"" + lines[at] + "\"" : std::string("(no more lines)");
  };
  return ::testing::AssertionFailure()
         << "output differs from tests/golden/" << name << " at line " << i + 1 << "\n"
         << "  expected: " << shown(expected, i) << "\n"
         << "  actual:   " << shown(actual, i) << "\n"
         << "  (" << expected.size() << " lines expected, " << actual.size() << " actual)";
}

}  // namespace testing_support
