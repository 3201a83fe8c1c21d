/*
 * Generates a hundred GUIDs and checks each one for the braced uppercase shape and for repeats.
 */
#include "platform/guid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

TEST(NewGUIDString, RandomGUIDsInBracesAndCapitals) {
  // The fixed 4 and the [89AB] digit are the version and variant digits of a random GUID.
  const std::regex shape(
      "\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string guid = platform::NewGUIDString();
    EXPECT_TRUE(std::regex_match(guid, shape)) << guid;
    EXPECT_TRUE(seen.insert(guid).second) << "repeated: " << guid;
  }
}

}  // namespace
