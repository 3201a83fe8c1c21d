#include "frame/textUtil.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
std::string FormatArgs(std::string_view format, const FormatArg* first, const FormatArg* last);
}

std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
  return FormatArgs(format, args.begin(), args.end());
}

std::string Format(std::string_view format, const std::vector<FormatArg>& args) {
  return FormatArgs(format, args.data(), args.data() + args.size());
}

namespace {
std::string FormatArgs(std::string_view format, const FormatArg* first, const FormatArg* last) {
  std::string out;
  out.reserve(format.size() + 32);
  const FormatArg* next = first;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      // The text up to the next placeholder, in one piece.
      size_t end = format.find('%', i);
      if (end == std::string_view::npos) end = format.size();
      out.append(format.substr(i, end - i));
      i = end - 1;
      continue;
    }
    if (i + 1 >= format.size()) {
      out += c;
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Optional precision ".N" for floating-point placeholders.
    size_t j = i + 1;
    int precision = -1;
    if (format[j] == '.' && j + 1 < format.size()) {
      size_t k = j + 1;
      int p = 0;
      while (k < format.size() && format[k] >= '0' && format[k] <= '9')
        p = p * 10 + (format[k++] - '0');
      if (k > j + 1) {
        precision = p;
        j = k;
      }
    }
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    char conversion = format[j];
    bool known = conversion == 's' || conversion == 'S' || conversion == 'd' || conversion == 'u' ||
                 conversion == 'f' || conversion == 'g';
    if (!known || next == last) {
      out += c;
      continue;
    }
    const auto& arg = (next++)->v;
    char buf[64];
    if (conversion == 's' || conversion == 'S') {
      if (auto s = std::get_if<std::string_view>(&arg)) {
        out.append(*s);
      } else if (auto n = std::get_if<std::int64_t>(&arg)) {
        out += std::to_string(*n);
      } else {
        std::snprintf(buf, sizeof buf, "%g", std::get<double>(arg));
        out += buf;
      }
    } else if (conversion == 'd' || conversion == 'u') {
      if (auto n = std::get_if<std::int64_t>(&arg)) {
        out += std::to_string(*n);
      } else if (auto d = std::get_if<double>(&arg)) {
        out += std::to_string(static_cast<std::int64_t>(*d));
      } else {
        out.append(std::get<std::string_view>(arg));
      }
    } else {
      double v = 0;
      if (auto n = std::get_if<std::int64_t>(&arg)) v = static_cast<double>(*n);
      if (auto d = std::get_if<double>(&arg)) v = *d;
      if (conversion == 'f') {
        std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 6 : precision, v);
      } else {
        std::snprintf(buf, sizeof buf, "%g", v);
      }
      out += buf;
    }
    i = j;
  }
  return out;
}
}  // namespace

static bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsTrimmed(text[b])) ++b;
  while (e > b && IsTrimmed(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (!IsTrimmed(c)) return false;
  }
  return true;
}

static char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Eight bytes with their ASCII capitals lowered together; other bytes, those
// beyond ASCII included, are kept.
std::uint64_t LoweredWord(std::uint64_t w) {
  const std::uint64_t low7 = w & ~kHighs;
  const std::uint64_t fromA = low7 + (0x80 - 'A') * kOnes;      // high bit: at least 'A'
  const std::uint64_t pastZ = low7 + (0x80 - 'Z' - 1) * kOnes;  // high bit: beyond 'Z'
  const std::uint64_t capital = (fromA ^ pastZ) & ~w & kHighs;
  return w | (capital >> 2);
}

}  // namespace

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Eight bytes at a time: equal words at once, others once lowered.
  size_t i = 0;
  for (; i + 8 <= a.size(); i += 8) {
    std::uint64_t wa;
    std::uint64_t wb;
    std::memcpy(&wa, a.data() + i, sizeof wa);
    std::memcpy(&wb, b.data() + i, sizeof wb);
    if (wa != wb && LoweredWord(wa) != LoweredWord(wb)) return false;
  }
  for (; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

size_t AsciiCaseInsensitiveHash::operator()(std::string_view s) const noexcept {
  // Eight bytes at a time, their ASCII capitals lowered together, so that
  // texts equal but for the case of ASCII letters hash alike. The last
  // bytes make a word of their own, padded with zeros, and the length is
  // mixed in, so that the padding cannot make two texts alike.
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  auto mix = [](std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * kMultiplier;
    return h ^ (h >> 29);
  };
  std::uint64_t h = 1469598103934665603ULL ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    h = mix(h, LoweredWord(w));
  }
  if (i < s.size()) {
    std::uint64_t w = 0;
    const size_t rest = s.size() - i;
    if (std::endian::native == std::endian::little && s.size() >= 8) {
      // The last eight bytes in one load, the ones hashed already shifted out:
      // the same word as the rest copied alone.
      std::memcpy(&w, s.data() + s.size() - 8, sizeof w);
      w >>= 8 * (8 - rest);
    } else {
      std::memcpy(&w, s.data() + i, rest);
    }
    h = mix(h, LoweredWord(w));
  }
  return static_cast<size_t>(h);
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

int StrToInt32Val(std::string_view text, std::int32_t& value) {
  // Most texts are a few decimal digits and nothing else; nine digits cannot
  // overflow.
  if (!text.empty() && text.size() <= 9) {
    std::int32_t plain = 0;
    size_t k = 0;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9')
      plain = plain * 10 + (text[k++] - '0');
    if (k == text.size()) {
      value = plain;
      return 0;
    }
  }
  value = 0;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // The limit of the magnitude: 2^31 for negative values, 2^31 - 1 otherwise;
  // a hexadecimal number may use the full 32 bits, as a bit pattern.
  std::uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  std::uint64_t acc = 0;
  size_t digits = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      break;
    }
    std::uint64_t next = acc * base + d;
    if (next > limit) {
      value = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(acc)
                                                 : static_cast<std::int64_t>(acc));
      return static_cast<int>(i + 1);
    }
    acc = next;
    ++digits;
  }
  std::int64_t v = static_cast<std::int64_t>(acc);
  if (base == 16) v = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc));
  value = static_cast<std::int32_t>(negative ? -v : v);
  if (digits == 0) {
    value = 0;
    return static_cast<int>(i + 1);
  }
  if (i < text.size()) return static_cast<int>(i + 1);
  return 0;
}

bool TryStrToInt32(std::string_view text, std::int32_t& value) {
  std::int32_t v;
  if (StrToInt32Val(text, v) != 0) return false;
  value = v;
  return true;
}

namespace {

// The length of the forbidden character at text[i], or 0.
size_t XMLForbiddenAt(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20) return (c == 0 || c == '\t' || c == '\n' || c == '\r') ? 0 : 1;
  if ((c == 0xED || c == 0xEF) && i + 2 < text.size()) {
    const auto c1 = static_cast<unsigned char>(text[i + 1]);
    const auto c2 = static_cast<unsigned char>(text[i + 2]);
    if ((c2 & 0xC0) != 0x80) return 0;
    if (c == 0xED && c1 >= 0xA0 && c1 <= 0xBF) return 3;                  // U+D800 to U+DFFF
    if (c == 0xEF && c1 == 0xBF && (c2 == 0xBE || c2 == 0xBF)) return 3;  // U+FFFE, U+FFFF
  }
  return 0;
}

// Where, from position i on, the first byte below 0x20 or the first 0xED or
// 0xEF is, or the size of the text: only these can start a forbidden
// character, so the other bytes are passed over many at a time.
size_t NextXMLCandidate(std::string_view text, size_t i) {
  // Eight bytes at a time while none of them is below 0x20, 0xED or 0xEF
  // (the test may also stop at a harmless byte; the loop below decides).
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto anyZero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
#if defined(__SSE2__)
  // Sixteen at a time: a byte is below 0x20 when it is its own minimum with 0x1F.
  const __m128i low = _mm_set1_epi8(0x1F);
  const __m128i ed = _mm_set1_epi8(static_cast<char>(0xED));
  const __m128i ef = _mm_set1_epi8(static_cast<char>(0xEF));
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, low), v),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, ed), _mm_cmpeq_epi8(v, ef)));
    const int found = _mm_movemask_epi8(hits);
    if (found != 0) return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(found)));
  }
#endif
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, sizeof w);
    if ((((w - 0x20 * kOnes) & ~w & kHighs) | anyZero(w ^ (0xED * kOnes)) |
         anyZero(w ^ (0xEF * kOnes))) != 0) {
      break;
    }
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0xED || c == 0xEF) return i;
  }
  return text.size();
}

// Where the first forbidden character starts, or the size of the text. A
// harmless candidate (a line break, a tab, a letter whose lead byte is 0xED
// or 0xEF) does not slow the rest of the text down.
size_t FirstXMLForbidden(std::string_view text) {
  for (size_t i = NextXMLCandidate(text, 0); i < text.size(); i = NextXMLCandidate(text, i + 1)) {
    if (XMLForbiddenAt(text, i) != 0) return i;
  }
  return text.size();
}

// The text with every forbidden character from position i on replaced.
std::string ReplaceXMLForbiddenFrom(std::string_view text, size_t i) {
  std::string out(text.substr(0, i));
  out.reserve(text.size());
  while (i < text.size()) {
    size_t length = XMLForbiddenAt(text, i);
    if (length == 0) {
      out += text[i++];
    } else {
      out += '?';
      i += length;
    }
  }
  return out;
}

}  // namespace

bool IsXMLAllowed(std::string_view text) { return FirstXMLForbidden(text) == text.size(); }

std::string ReplaceXMLForbidden(std::string_view text) {
  const size_t i = FirstXMLForbidden(text);
  if (i == text.size()) return std::string(text);
  return ReplaceXMLForbiddenFrom(text, i);
}

void ReplaceXMLForbiddenInPlace(std::string& text) {
  const size_t i = FirstXMLForbidden(text);
  if (i != text.size()) text = ReplaceXMLForbiddenFrom(text, i);
}
