/*
 * Checks GetSwitchValue with the settings RunProgram uses: first a table of argument lists with
 * their expected values, then the case-sensitive and untrimmed modes.
 */
#include "app/tovrapluginMerkoDetail.h"

#include <gtest/gtest.h>

namespace {

TEST(GetSwitchValue, FindsTheFirstMatchingSwitch) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string expected;
  };
  // Every case looks up "configFile" with "=" as separator and "-/" as switch characters; its
  // description is printed when the case fails.
  const Case cases[] = {
      {"plain", {"configFile=a.xml"}, "a.xml"},
      {"any letter case", {"CONFIGFILE=a.xml"}, "a.xml"},
      {"one hyphen", {"-configFile=a.xml"}, "a.xml"},
      {"one slash", {"/configFile=a.xml"}, "a.xml"},
      {"two hyphens are not a switch character", {"--configFile=a.xml"}, ""},
      {"nothing after the separator", {"configFile="}, ""},
      {"bare word is its own value", {"configFile"}, "configFile"},
      {"bare word keeps its switch character", {"-configFile"}, "-configFile"},
      {"only the first separator splits", {"configFile=a=b.xml"}, "a=b.xml"},
      {"first of two counts", {"configFile=first.xml", "configFile=second.xml"}, "first.xml"},
      {"value trimmed", {"configFile=  a b.xml \t"}, "a b.xml"},
      {"name trimmed", {" configFile =a.xml"}, "a.xml"},
      {"other switches ignored", {"parentProcID=12", "x", "configFile=c.xml"}, "c.xml"},
      {"prefix of the name does not match", {"configFileX=a.xml"}, ""},
      {"absent", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetSwitchValue(c.args, "configFile", "=", false, true, "-/"), c.expected) << c.what;
  }
}

TEST(GetSwitchValue, CaseSensitiveAndUntrimmedWhenAsked) {
  // With case sensitivity on, the upper-case name no longer matches, so the result is empty.
  EXPECT_EQ(GetSwitchValue({"CONFIGFILE=a"}, "configFile", "=", true, true, "-/"), "");
  // With ATrim off, the blanks after the separator stay in the value.
  EXPECT_EQ(GetSwitchValue({"configFile= a "}, "configFile", "=", true, false, "-/"), " a ");
}

}  // namespace
