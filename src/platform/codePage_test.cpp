#include "platform/codePage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Invalid bytes at every place the validity check may look at them: inside
// and after runs of ASCII longer than eight bytes, at the very end, and in
// cut or overlong sequences. The check, the copying cleanup and the cleanup
// that hands a valid text back must all agree.
TEST(CodePage, Utf8CheckAndCleanupAgree) {
  struct Case {
    const char* what;
    std::string text;
    std::string cleaned;
  };
  const std::string ascii = "0123456789abcdefXYZ";
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII longer than a block", ascii, ascii},
      {"Cyrillic between ASCII", ascii + "Свёкла" + ascii, ascii + "Свёкла" + ascii},
      {"four-byte character", ascii + "\xF0\x9F\x8D\xB2", ascii + "\xF0\x9F\x8D\xB2"},
      {"stray byte inside a block",
       "0123\x80"
       "5678",
       "0123\xEF\xBF\xBD"
       "5678"},
      {"stray byte after a block", ascii.substr(0, 8) + "\xFF",
       ascii.substr(0, 8) + "\xEF\xBF\xBD"},
      {"sequence cut at the end", ascii + "\xD0", ascii + "\xEF\xBF\xBD"},
      {"overlong slash", "a\xC0\xAF", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::IsValidUtf8(c.text), c.text == c.cleaned) << c.what;
    EXPECT_EQ(platform::SanitizeUtf8(std::string_view(c.text)), c.cleaned) << c.what;
    EXPECT_EQ(platform::SanitizeUtf8(std::string(c.text)), c.cleaned) << c.what;
  }
}

}  // namespace
