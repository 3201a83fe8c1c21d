#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "platform/codePage.h"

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

// An 8-bit code page served by two tables built once with iconv: byte to
// code point, and code point to byte for the characters the page has.
class IconvCodePage : public ICodePage {
 public:
  explicit IconvCodePage(std::string name) : name_(std::move(name)) {
    iconv_t cd = iconv_open("UTF-32LE", name_.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      name_ = "CP1251";
      cd = iconv_open("UTF-32LE", name_.c_str());
    }
    for (int b = 0; b < 256; ++b) {
      toUnicode_[b] = -1;
      if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (b < 0x80) toUnicode_[b] = b;
        continue;
      }
      char in = static_cast<char>(b);
      unsigned char out[8];
      char* inp = &in;
      char* outp = reinterpret_cast<char*>(out);
      size_t inLeft = 1, outLeft = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) &&
          outLeft == sizeof out - 4) {
        toUnicode_[b] = out[0] | (out[1] << 8) | (out[2] << 16) | (long(out[3]) << 24);
      }
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    for (int b = 255; b >= 0; --b) {
      if (toUnicode_[b] >= 0) fromUnicode_[toUnicode_[b]] = static_cast<char>(b);
    }
  }

  std::string Name() const override { return name_; }

  std::string ToAnsi(std::string_view utf8) const override {
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
      long cp = DecodeUtf8(utf8, pos);
      if (cp >= 0 && cp < 0x80 && toUnicode_[cp] == cp) {
        out += static_cast<char>(cp);
        continue;
      }
      auto it = cp >= 0 ? fromUnicode_.find(cp) : fromUnicode_.end();
      out += it == fromUnicode_.end() ? '?' : it->second;
    }
    return out;
  }

  std::string FromAnsi(std::string_view ansi) const override {
    std::string out;
    out.reserve(ansi.size());
    for (char c : ansi) {
      long cp = toUnicode_[static_cast<unsigned char>(c)];
      AppendUtf8(out, cp < 0 ? '?' : cp);
    }
    return out;
  }

 private:
  std::string name_;
  long toUnicode_[256];
  std::unordered_map<long, char> fromUnicode_;
};

}  // namespace

const ICodePage& CodePage() {
  static const IconvCodePage page([] {
    const char* name = std::getenv("TOVRA7_CODEPAGE");
    return std::string(name && *name ? name : "CP1251");
  }());
  return page;
}

std::string Utf8ToUtf16LE(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  auto unit = [&out](unsigned u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  size_t pos = 0;
  while (pos < utf8.size()) {
    long cp = DecodeUtf8(utf8, pos);
    if (cp < 0) cp = 0xFFFD;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 | (cp >> 10));
      unit(0xDC00 | (cp & 0x3FF));
    } else {
      unit(static_cast<unsigned>(cp));
    }
  }
  return out;
}

namespace {
std::string Utf16ToUtf8(std::string_view bytes, bool littleEndian) {
  std::string out;
  size_t n = bytes.size() / 2;
  auto at = [&](size_t i) -> unsigned {
    unsigned a = static_cast<unsigned char>(bytes[2 * i]);
    unsigned b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return littleEndian ? (a | (b << 8)) : ((a << 8) | b);
  };
  for (size_t i = 0; i < n; ++i) {
    unsigned u = at(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && at(i + 1) >= 0xDC00 && at(i + 1) <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((long(u) - 0xD800) << 10) + (at(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}
}  // namespace

std::string Utf16LEToUtf8(std::string_view utf16) { return Utf16ToUtf8(utf16, true); }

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
