#pragma once

#include <string>
#include <string_view>

namespace platform {

// Conversion between the program's UTF-8 text and the host's 8-bit code page.
// The code page is Windows-1251 unless the setting TOVRA7_CODEPAGE names
// another one that iconv knows. Characters the code page cannot represent
// become "?"; invalid UTF-8 input bytes become "?" as well.
class ICodePage {
 public:
  virtual ~ICodePage() = default;
  // The name of the 8-bit code page in use, for example "CP1251".
  virtual std::string Name() const = 0;
  // UTF-8 text to bytes of the 8-bit code page.
  virtual std::string ToAnsi(std::string_view utf8) const = 0;
  // Bytes of the 8-bit code page to UTF-8 text.
  virtual std::string FromAnsi(std::string_view ansi) const = 0;
};

// The process-wide code page, created on first use.
const ICodePage& CodePage();

// UTF-8 text to UTF-16 little-endian bytes, no byte-order mark. Invalid UTF-8
// bytes become U+FFFD.
std::string Utf8ToUtf16LE(std::string_view utf8);
// The same, appended to out.
void AppendUtf16LE(std::string& out, std::string_view utf8);
// The most bytes Utf8ToUtf16LE gives for a text of utf8Size bytes: two per
// ASCII byte, at most four per sequence otherwise.
constexpr size_t Utf16LEBound(size_t utf8Size) { return utf8Size * 2 + 2; }
// The same, written to dst, which has room for Utf16LEBound(utf8.size())
// bytes; returns how many were written.
size_t WriteUtf16LE(char* dst, std::string_view utf8);
// UTF-16 little-endian bytes to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16LEToUtf8(std::string_view utf16);
// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string SanitizeUtf8(std::string_view text);
// The same; a text that is valid already is handed back without a copy.
std::string SanitizeUtf8(std::string&& text);
// True when the text is valid UTF-8 (SanitizeUtf8 would leave it as it is).
bool IsValidUtf8(std::string_view text);

}  // namespace platform
