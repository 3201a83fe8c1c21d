#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// Small text helpers shared by every unit.

// One argument of Format: a text or a number (any integer type, or a double).
struct FormatArg {
  std::variant<std::string_view, std::int64_t, double> v;
  FormatArg(std::string_view s) : v(s) {}
  FormatArg(const std::string& s) : v(std::string_view(s)) {}
  FormatArg(const char* s) : v(std::string_view(s)) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  FormatArg(T n) : v(static_cast<std::int64_t>(n)) {}
  FormatArg(double d) : v(d) {}
};

// printf-like formatting with the placeholders %s and %S (text), %d and %u
// (integer), %f, %g and %.Nf (number) and %% (a percent sign). A placeholder
// without an argument, or of a kind that does not fit, is written as it stands.
std::string Format(std::string_view format, std::initializer_list<FormatArg> args);
std::string Format(std::string_view format, const std::vector<FormatArg>& args);

// Removes leading and trailing blanks and control characters (code <= 32).
std::string Trim(std::string_view text);
// Whether Trim(text) is empty, without making it.
bool IsBlank(std::string_view text);

// Letter case of ASCII A to Z only; other bytes are left as they are.
std::string LowerAscii(std::string_view text);
// Equal when they differ only in the case of ASCII letters.
bool SameTextAscii(std::string_view a, std::string_view b);

// Hash and equality that ignore the case of ASCII letters, for indexes keyed
// by GUID or name texts.
struct AsciiCaseInsensitiveHash {
  size_t operator()(std::string_view s) const noexcept;
};
struct AsciiCaseInsensitiveEqual {
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    return SameTextAscii(a, b);
  }
};

// Replaces every occurrence of `from` by `to`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// The UTF-8 text with "?" in place of every character that an XML 1.0
// document may not hold, not even as a character reference: U+0001 to
// U+0008, U+000B, U+000C, U+000E to U+001F, U+FFFE, U+FFFF and surrogates
// (a surrogate code point written in UTF-8 form stands alone by definition).
// Tab, carriage return, line feed, NUL and all other bytes stay as they are.
// Texts from the servers pass through it before they reach a file or a
// terminal that expects text.
std::string ReplaceXMLForbidden(std::string_view text);
// ReplaceXMLForbidden on the text itself; a text without such characters is
// left as it is, without a copy.
void ReplaceXMLForbiddenInPlace(std::string& text);
// Whether ReplaceXMLForbidden would leave the text as it is.
bool IsXMLAllowed(std::string_view text);

// Strict integer conversion: optional leading blanks, an optional sign, then
// decimal digits or a hexadecimal number introduced by "$", "x", "X", "0x" or
// "0X"; nothing may follow. Returns 0 on success and stores the value; else the
// 1-based position of the first character that cannot be used (1 for an empty
// text; for an overflow the position of the digit that overflowed) and stores
// the value of the part converted before it.
int StrToInt32Val(std::string_view text, std::int32_t& value);
// True and the value when StrToInt32Val succeeds.
bool TryStrToInt32(std::string_view text, std::int32_t& value);
