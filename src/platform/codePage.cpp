#include "platform/codePage.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/systemServices.h"

namespace platform {
namespace {

// Decodes one UTF-8 sequence at text[pos]; returns the code point and advances
// pos, or returns -1 and advances one byte when the sequence is invalid.
long DecodeUtf8(std::string_view text, size_t& pos) {
  unsigned char c = static_cast<unsigned char>(text[pos]);
  int len;
  long cp;
  if (c < 0x80) {
    ++pos;
    return c;
  }
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    ++pos;
    return -1;
  }
  if (pos + len > text.size()) {
    ++pos;
    return -1;
  }
  for (int i = 1; i < len; ++i) {
    unsigned char cc = static_cast<unsigned char>(text[pos + i]);
    if ((cc & 0xC0) != 0x80) {
      ++pos;
      return -1;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  static const long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return -1;
  }
  pos += len;
  return cp;
}

void AppendUtf8(std::string& out, long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// An 8-bit code page served by two tables built once from the system's
// byte table: byte to code point, and code point to byte for the characters
// the page has.
class TableCodePage : public ICodePage {
 public:
  explicit TableCodePage(std::string name) : name_(std::move(name)) {
    if (!SystemCodePageTable(name_, toUnicode_)) {
      name_ = SystemDefaultCodePage();
      if (!SystemCodePageTable(name_, toUnicode_)) {
        // Without any table only ASCII survives.
        for (int b = 0; b < 256; ++b) toUnicode_[b] = b < 0x80 ? b : -1;
      }
    }
    // Where two bytes stand for one character, the lower byte wins.
    for (int b = 255; b >= 0; --b) {
      const long cp = toUnicode_[b];
      if (cp >= 0 && cp < 0x10000) fromBmp_[static_cast<size_t>(cp)] = static_cast<std::int16_t>(b);
    }
    BuildUtf8Of();
  }

  std::string Name() const override { return name_; }

  std::string ToAnsi(std::string_view utf8) const override {
    std::string out;
    out.resize(utf8.size());
    char* dst = out.data();
    const size_t n = utf8.size();
    size_t pos = 0;
    while (pos < n) {
      const unsigned char c = static_cast<unsigned char>(utf8[pos]);
      if (c < 0x80 && asciiSame_) {
        // Runs of ASCII are copied eight bytes at a time.
        std::uint64_t block;
        if (pos + sizeof block <= n) {
          std::memcpy(&block, utf8.data() + pos, sizeof block);
          if ((block & 0x8080808080808080ULL) == 0) {
            std::memcpy(dst, &block, sizeof block);
            dst += sizeof block;
            pos += sizeof block;
            continue;
          }
        }
        *dst++ = static_cast<char>(c);
        ++pos;
        continue;
      }
      long cp;
      const unsigned char next = pos + 1 < n ? static_cast<unsigned char>(utf8[pos + 1]) : 0;
      if (c >= 0xC2 && c < 0xE0 && (next & 0xC0) == 0x80) {
        // A two-byte sequence (every Cyrillic letter), decoded here.
        cp = (static_cast<long>(c & 0x1F) << 6) | (next & 0x3F);
        pos += 2;
      } else {
        cp = DecodeUtf8(utf8, pos);
      }
      const int byte = cp >= 0 && cp < 0x10000 ? fromBmp_[static_cast<size_t>(cp)] : -1;
      *dst++ = byte < 0 ? '?' : static_cast<char>(byte);
    }
    out.resize(static_cast<size_t>(dst - out.data()));
    return out;
  }

  std::string FromAnsi(std::string_view ansi) const override {
    // At most three bytes of UTF-8 per byte: room is made once, each byte's
    // sequence copied from the table, and the text trimmed at the end.
    std::string out;
    out.resize(ansi.size() * 3);
    char* dst = out.data();
    for (char c : ansi) {
      const Utf8Of& u = utf8Of_[static_cast<unsigned char>(c)];
      std::memcpy(dst, u.bytes, sizeof u.bytes);
      dst += u.length;
    }
    out.resize(static_cast<size_t>(dst - out.data()));
    return out;
  }

 private:
  // The UTF-8 form of every byte, built once.
  void BuildUtf8Of() {
    for (int b = 0; b < 256; ++b) {
      const long cp = toUnicode_[b];
      std::string bytes;
      AppendUtf8(bytes, cp < 0 ? '?' : cp);
      if (bytes.size() > sizeof(Utf8Of::bytes)) bytes = "?";
      Utf8Of& u = utf8Of_[static_cast<size_t>(b)];
      std::memcpy(u.bytes, bytes.data(), bytes.size());
      u.length = static_cast<unsigned char>(bytes.size());
    }
    asciiSame_ = true;
    for (int b = 0; b < 0x80; ++b) asciiSame_ = asciiSame_ && toUnicode_[b] == b;
  }

  struct Utf8Of {
    char bytes[3] = {0, 0, 0};
    unsigned char length = 0;
  };

  std::string name_;
  ByteTable toUnicode_;
  Utf8Of utf8Of_[256];
  // Whether every ASCII byte stands for itself.
  bool asciiSame_ = false;
  // Code point to byte for the Basic Multilingual Plane, where every 8-bit
  // code page has its characters; -1 where the page has none.
  std::vector<std::int16_t> fromBmp_ = std::vector<std::int16_t>(0x10000, -1);
};

}  // namespace

std::unique_ptr<ICodePage> OpenCodePage(const std::string& name) {
  return std::make_unique<TableCodePage>(name);
}

const ICodePage& CodePage() {
  static const TableCodePage page([] {
    const char* name = std::getenv("TOVRA7_CODEPAGE");
    return name && *name ? std::string(name) : SystemDefaultCodePage();
  }());
  return page;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    long cp = DecodeUtf8(utf8, pos);
    if (cp < 0) cp = 0xFFFD;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (cp >> 10));
      out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  const size_t n = utf16.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned u = utf16[i];
    unsigned next = i + 1 < n ? utf16[i + 1] : 0;
    if (u >= 0xD800 && u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((long(u) - 0xD800) << 10) + (next - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

size_t WriteUtf16LE(char* dst, std::string_view utf8) {
  static_assert(std::endian::native == std::endian::little,
                "the ASCII blocks are widened in little-endian order");
  char* const first = dst;
  size_t pos = 0;
  while (pos < utf8.size()) {
    const unsigned char c = static_cast<unsigned char>(utf8[pos]);
    if (c < 0x80) {
#if defined(__SSE2__)
      // Sixteen ASCII bytes at a time where they come in a row, widened by
      // interleaving them with zero bytes.
      if (pos + 16 <= utf8.size()) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(utf8.data() + pos));
        if (_mm_movemask_epi8(block) == 0) {
          const __m128i zero = _mm_setzero_si128();
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(block, zero));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi8(block, zero));
          dst += 32;
          pos += 16;
          continue;
        }
      }
#endif
      // Eight at a time: each half of the word spread to every other byte.
      if (pos + 8 <= utf8.size()) {
        std::uint64_t w;
        std::memcpy(&w, utf8.data() + pos, sizeof w);
        if ((w & 0x8080808080808080ULL) == 0) {
          auto widen = [](std::uint64_t half) {
            half = (half | (half << 16)) & 0x0000FFFF0000FFFFULL;
            return (half | (half << 8)) & 0x00FF00FF00FF00FFULL;
          };
          const std::uint64_t low = widen(w & 0xFFFFFFFFULL);
          const std::uint64_t high = widen(w >> 32);
          std::memcpy(dst, &low, sizeof low);
          std::memcpy(dst + 8, &high, sizeof high);
          dst += 16;
          pos += 8;
          continue;
        }
      }
      *dst++ = static_cast<char>(c);
      *dst++ = 0;
      ++pos;
      continue;
    }
    // Two-byte sequences (Cyrillic among them) directly; C0 and C1 start
    // only overlong forms, which the decoder below rejects.
    if (c >= 0xC2 && c <= 0xDF && pos + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[pos + 1]);
      if ((next & 0xC0) == 0x80) {
        const unsigned unit = ((c & 0x1Fu) << 6) | (next & 0x3Fu);
        *dst++ = static_cast<char>(unit & 0xFF);
        *dst++ = static_cast<char>(unit >> 8);
        pos += 2;
        continue;
      }
    }
    long cp = DecodeUtf8(utf8, pos);
    if (cp < 0) cp = 0xFFFD;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      const unsigned high = 0xD800 | (cp >> 10);
      const unsigned low = 0xDC00 | (cp & 0x3FF);
      *dst++ = static_cast<char>(high & 0xFF);
      *dst++ = static_cast<char>(high >> 8);
      *dst++ = static_cast<char>(low & 0xFF);
      *dst++ = static_cast<char>(low >> 8);
    } else {
      *dst++ = static_cast<char>(cp & 0xFF);
      *dst++ = static_cast<char>(cp >> 8);
    }
  }
  return static_cast<size_t>(dst - first);
}

void AppendUtf16LE(std::string& out, std::string_view utf8) {
  // The room is made once and trimmed at the end.
  const size_t start = out.size();
  out.resize(start + Utf16LEBound(utf8.size()));
  out.resize(start + WriteUtf16LE(out.data() + start, utf8));
}

std::string Utf8ToUtf16LE(std::string_view utf8) {
  std::string out;
  AppendUtf16LE(out, utf8);
  return out;
}

std::string Utf16LEToUtf8(std::string_view utf16) {
  std::u16string units(utf16.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(utf16[2 * i]) |
                                     (static_cast<unsigned char>(utf16[2 * i + 1]) << 8));
  }
  return Utf16ToUtf8(units);
}

#if defined(__SSE2__)
// How many bytes of the 16 at `at`, which start at a character, are ASCII
// and whole two-byte sequences (markup with Cyrillic names, the bulk of
// every answer): 16, or 15 when the last byte starts a sequence that goes on
// past them. 0 when they hold anything else (a longer sequence, an overlong
// or stray byte), which the byte-wise check then reads.
size_t AsciiOrTwoByteBlock(const char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const int high = _mm_movemask_epi8(bytes);
  if (high == 0) return 16;
  // As signed bytes, continuation bytes 0x80-0xBF are -128 to -65 and the
  // first bytes of two-byte sequences, 0xC2-0xDF, are -62 to -33.
  const int cont = _mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(-64)));
  const int lead = _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-63)),
                                                   _mm_cmplt_epi8(bytes, _mm_set1_epi8(-32))));
  if ((high & ~(cont | lead)) != 0) return 0;
  // Each first byte is followed by a continuation byte, and each
  // continuation byte follows a first byte.
  if (cont != ((lead << 1) & 0xFFFF)) return 0;
  return (lead & 0x8000) != 0 ? 15 : 16;
}
#endif

bool IsValidUtf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
#if defined(__SSE2__)
    if (pos + 16 <= text.size()) {
      const size_t valid = AsciiOrTwoByteBlock(text.data() + pos);
      if (valid != 0) {
        pos += valid;
        continue;
      }
    }
#else
    // Runs of ASCII, the bulk of every answer, are passed 32 bytes at a time
    // where they are that long, else eight.
    if (pos + 32 <= text.size()) {
      std::uint64_t words[4];
      std::memcpy(words, text.data() + pos, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0) {
        pos += sizeof words;
        continue;
      }
    }
#endif
    std::uint64_t block;
    if (pos + sizeof block <= text.size()) {
      std::memcpy(&block, text.data() + pos, sizeof block);
      if ((block & 0x8080808080808080ULL) == 0) {
        pos += sizeof block;
        continue;
      }
    }
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 0xC2 && c < 0xE0 && pos + 1 < text.size() &&
        (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80) {
      // A two-byte sequence (every Cyrillic letter) is whole by itself.
      pos += 2;
      continue;
    }
    if (DecodeUtf8(text, pos) < 0) return false;
  }
  return true;
}

std::string SanitizeUtf8(std::string&& text) {
  if (IsValidUtf8(text)) return std::move(text);
  return SanitizeUtf8(std::string_view(text));
}

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    long cp = DecodeUtf8(text, pos);
    if (cp < 0) {
      AppendUtf8(out, 0xFFFD);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace platform
