/*
 * Builds an 8-bit code page's byte-to-code-point table through iconv by converting each byte alone
 * to UTF-32LE, and names CP1251 the default page.
 */
#include <iconv.h>

#include "platform/codePage.h"
#include "platform/systemServices.h"

namespace platform {

bool SystemCodePageTable(const std::string& name, ByteTable& table) {
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  for (int b = 0; b < 256; ++b) {
    table[b] = -1;
    char in = static_cast<char>(b);
    unsigned char out[8];
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    // Resets the conversion state so each byte converts independently.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // A byte is kept only when it yields exactly one four-byte code point; otherwise it stays -1.
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) &&
        outLeft == sizeof out - 4) {
      table[b] = out[0] | (out[1] << 8) | (out[2] << 16) | (long(out[3]) << 24);
    }
  }
  iconv_close(cd);
  return true;
}

std::string SystemDefaultCodePage() { return "CP1251"; }

}  // namespace platform
