#include "platform/codePage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/systemServices.h"

namespace {

using platform::OpenCodePage;

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Utf16, BothDirections) {
  struct Case {
    const char* name;
    std::string utf8, utf16le;
  };
  const Case cases[] = {
      {"ASCII", "Az", std::string("A\0z\0", 4)},
      {"Cyrillic", "Жя", "\x16\x04\x4F\x04"},
      {"outside the basic plane", "\xF0\x9F\x98\x80", std::string("\x3D\xD8\x00\xDE", 4)},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(platform::Utf8ToUtf16LE(c.utf8)), Hex(c.utf16le)) << c.name;
    EXPECT_EQ(platform::Utf16LEToUtf8(c.utf16le), c.utf8) << c.name;
    EXPECT_EQ(platform::Utf16ToUtf8(platform::Utf8ToUtf16(c.utf8)), c.utf8) << c.name;
  }
}

// Runs of ASCII are converted in blocks of sixteen and eight bytes: texts
// that mix longer and shorter runs with other characters and broken bytes at
// every offset give what the code-unit conversion gives.
TEST(Utf16, LittleEndianBytesMatchTheCodeUnitsForMixedTexts) {
  const std::string pieces[] = {"Ж",        "\xC2\x80я", "\xDF\xBF", "\xF0\x9F\x98\x80",
                                "\xFF",     "\xC0\x80",  "\xC1\xBF", "\xD0",
                                "\xD0\xD0", "\xE2\x82"};
  for (const std::string& piece : pieces) {
    for (size_t run = 0; run <= 41; ++run) {
      std::string text(run, 'a');
      text.append(piece).append(run % 19, 'b').append(piece).append(run / 3, 'c');
      std::string expected;
      for (char16_t unit : platform::Utf8ToUtf16(text)) {
        expected += static_cast<char>(unit & 0xFF);
        expected += static_cast<char>(unit >> 8);
      }
      EXPECT_EQ(Hex(platform::Utf8ToUtf16LE(text)), Hex(expected)) << text;
      std::string appended = "\x01";
      platform::AppendUtf16LE(appended, text);
      EXPECT_EQ(Hex(appended), Hex('\x01' + expected)) << text;
    }
  }
}

TEST(Utf16, BrokenInputBecomesReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  // Every invalid UTF-8 byte is one U+FFFD.
  EXPECT_EQ(Hex(platform::Utf8ToUtf16LE("a\xFF\x62")), "61 00 FD FF 62 00");
  EXPECT_EQ(Hex(platform::Utf8ToUtf16LE("\xC0\x80")), "FD FF FD FF");
  struct Case {
    const char* name;
    std::string utf16le, utf8;
  };
  const Case cases[] = {
      {"lone high surrogate", std::string("\x3D\xD8\x61\0", 4), replacement + "a"},
      {"lone low surrogate at the end", std::string("\x00\xDE", 2), replacement},
      {"odd trailing byte is dropped", std::string("a\0b", 3), "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::Utf16LEToUtf8(c.utf16le), c.utf8) << c.name;
}

TEST(SanitizeUtf8, ReplacesOnlyInvalidSequences) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Привет \xF0\x9F\x98\x80", "Привет \xF0\x9F\x98\x80"},
      {"a\xFF\x62", "a" + r + "b"},
      {"\xC0\x80", r + r},                  // an overlong NUL
      {"\xED\xA0\x80", r + r + r},          // an encoded surrogate
      {"\xD0", r},                          // cut off at the end
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SanitizeUtf8(c.in), c.out) << Hex(c.in);
}

TEST(CodePage, NamedPagesConvertBothWays) {
  struct Case {
    const char* name;
    std::string utf8, ansi;
  };
  const Case cases[] = {
      {"CP1251", "Привет, мир! €№", "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \x88\xB9"},
      {"cp1251", "Ёё", "\xA8\xB8"},
      {"CP866", "Жж", "\x86\xA6"},
      {"KOI8-R", "Жж", "\xF6\xD6"},
      {"ISO-8859-5", "Жж", "\xB6\xD6"},
  };
  for (const auto& c : cases) {
    auto page = OpenCodePage(c.name);
    EXPECT_EQ(page->Name(), c.name);
    EXPECT_EQ(Hex(page->ToAnsi(c.utf8)), Hex(c.ansi)) << c.name;
    EXPECT_EQ(page->FromAnsi(c.ansi), c.utf8) << c.name;
  }
}

TEST(CodePage, UnrepresentableAndInvalidTextBecomesQuestionMarks) {
  auto page = OpenCodePage("CP1251");
  struct Case {
    const char* name;
    std::string utf8, ansi;
  };
  const Case cases[] = {
      {"characters the page lacks", "a日本b", "a??b"},
      {"one mark per character outside the basic plane", "\xF0\x9F\x98\x80", "?"},
      {"invalid UTF-8 bytes", "x\xFF\xFEy", "x??y"},
      {"a look-alike is not substituted", "é", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(page->ToAnsi(c.utf8), c.ansi) << c.name;
}

// ASCII runs are copied by blocks of eight bytes and two-byte sequences are
// decoded on a short path: both must give what one character at a time gives,
// at every offset and next to broken sequences.
TEST(CodePage, BlocksAndShortSequencesConvertLikeSingleCharacters) {
  auto page = OpenCodePage("CP1251");
  struct Case {
    const char* what;
    std::string utf8, ansi;
  };
  const std::string ascii = "0123456789abcdefXYZ";
  const Case cases[] = {
      {"ASCII longer than a block", ascii, ascii},
      {"letters between blocks", ascii + "Ёж" + ascii.substr(0, 9) + "я",
       ascii + "\xA8\xE6" + ascii.substr(0, 9) + "\xFF"},
      {"letter inside a block", "0123Ж567",
       "0123\xC6"
       "567"},
      {"lead byte cut at the end", ascii + "\xD0", ascii + "?"},
      {"lead byte before ASCII",
       "\xD0"
       "ab",
       "?ab"},
      {"overlong two-byte slash", "a\xC0\xAF", "a??"},
      {"stray continuation byte",
       "a\x80"
       "b",
       "a?b"},
      {"three-byte character", "\xE2\x84\x96", "\xB9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(page->ToAnsi(c.utf8)), Hex(c.ansi)) << c.what;
    if (c.utf8.find('?') == std::string::npos && c.ansi.find('?') == std::string::npos) {
      EXPECT_EQ(page->FromAnsi(c.ansi), c.utf8) << c.what;
    }
  }
}

TEST(CodePage, EveryDefinedByteSurvivesTheRoundTrip) {
  for (const char* name : {"CP1251", "CP866", "KOI8-R"}) {
    auto page = OpenCodePage(name);
    for (int b = 1; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const std::string utf8 = page->FromAnsi(byte);
      if (utf8 == "?" && b != '?') continue;  // a byte the page leaves undefined
      EXPECT_EQ(Hex(page->ToAnsi(utf8)), Hex(byte)) << name << " byte " << b;
    }
  }
}

TEST(CodePage, UnknownNameFallsBackToTheDefaultPage) {
  auto page = OpenCodePage("NO-SUCH-PAGE");
  EXPECT_EQ(page->Name(), platform::SystemDefaultCodePage());
  auto fallback = OpenCodePage(platform::SystemDefaultCodePage());
  EXPECT_EQ(page->ToAnsi("Привет"), fallback->ToAnsi("Привет"));
  EXPECT_EQ(page->ToAnsi("plain ASCII"), "plain ASCII");
}

// Invalid bytes at every place the validity check may look at them: inside
// and after runs of ASCII longer than eight bytes, at the very end, and in
// cut or overlong sequences. The check, the copying cleanup and the cleanup
// that hands a valid text back must all agree.
TEST(SanitizeUtf8, ValidityCheckAndBothCleanupsAgree) {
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
      {"stray byte in a run of 32", ascii + "\xFF" + ascii, ascii + "\xEF\xBF\xBD" + ascii},
      {"stray byte after a run of 32", ascii + ascii + "\x80", ascii + ascii + "\xEF\xBF\xBD"},
      {"overlong slash", "a\xC0\xAF", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::IsValidUtf8(c.text), c.text == c.cleaned) << c.what;
    EXPECT_EQ(platform::SanitizeUtf8(std::string_view(c.text)), c.cleaned) << c.what;
    EXPECT_EQ(platform::SanitizeUtf8(std::string(c.text)), c.cleaned) << c.what;
  }
}

// Blocks of ASCII and two-byte sequences are checked 16 bytes at a time.
// Each kind of byte, valid or not, placed at every offset of a text of
// Cyrillic and ASCII (so across and at the edges of those blocks), gives the
// answer of the byte-wise cleanup.
TEST(SanitizeUtf8, ValidityCheckAgreesAtEveryOffset) {
  struct Insert {
    const char* what;
    std::string bytes;
  };
  const Insert inserts[] = {
      {"nothing", ""},
      {"two-byte letter", "\xD0\x96"},
      {"three-byte character", "\xE2\x82\xAC"},
      {"four-byte character", "\xF0\x9F\x8D\xB2"},
      {"stray continuation byte", "\x80"},
      {"first byte without its continuation", "\xD0"},
      {"two first bytes", "\xD0\xD0\x96"},
      {"overlong two-byte sequence", "\xC1\xBF"},
      {"byte that never starts a sequence", "\xFF"},
  };
  const std::string base = "ab Свёкла, \"x\"=1 Соус № Щи ";
  for (const Insert& insert : inserts) {
    for (size_t at = 0; at <= 40; ++at) {
      std::string text = base + base;
      // Inserted before a character, never inside one.
      size_t place = std::min(at, text.size());
      while (place < text.size() && (static_cast<unsigned char>(text[place]) & 0xC0) == 0x80) {
        ++place;
      }
      text.insert(place, insert.bytes);
      const bool valid = platform::SanitizeUtf8(std::string_view(text)) == text;
      EXPECT_EQ(platform::IsValidUtf8(text), valid) << insert.what << " at " << place;
      // Cut at every seventh length too, so that a sequence may end the text.
      for (size_t cut = 0; cut <= text.size(); cut += 7) {
        const std::string_view part(text.data(), cut);
        EXPECT_EQ(platform::IsValidUtf8(part), platform::SanitizeUtf8(part) == part)
            << insert.what << " at " << place << " cut at " << cut;
      }
    }
  }
}

}  // namespace
