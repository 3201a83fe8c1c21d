#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// The lines of the golden file tests/golden/<name>, with every "${NAME}"
// replaced by the value of NAME in vars. A missing file fails the test.
std::vector<std::string> GoldenLines(const std::string& name,
                                     const std::map<std::string, std::string>& vars = {});

// Success when actual equals the lines of the golden file; otherwise the
// failure names the file and shows the first line that differs, with its
// number, the expected and the actual text, and both line counts.
::testing::AssertionResult MatchesGolden(const std::vector<std::string>& actual,
                                         const std::string& name,
                                         const std::map<std::string, std::string>& vars = {});

}  // namespace testing_support
