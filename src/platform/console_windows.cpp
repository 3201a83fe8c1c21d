#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/codePage.h"
#include "platform/console.h"
#include "platform/systemServices.h"

namespace platform {

void WriteStdout(std::string_view utf8) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
    // Whatever is still buffered comes first. A console shows UTF-16 text
    // exactly; its line breaks are "\r\n".
    std::fflush(stdout);
    std::u16string wide;
    wide.reserve(utf8.size() + 8);
    for (char16_t c : Utf8ToUtf16(utf8)) {
      if (c == u'\n') wide += u'\r';
      wide += c;
    }
    size_t done = 0;
    while (done < wide.size()) {
      DWORD n = 0;
      const size_t want = wide.size() - done;
      if (!WriteConsoleW(out, wide.data() + done, want > 16384 ? 16384 : static_cast<DWORD>(want),
                         &n, nullptr) ||
          n == 0) {
        break;
      }
      done += n;
    }
    return;
  }
  // A pipe or a file: the stream is in text mode and ends lines with "\r\n".
  const std::string ansi = CodePage().ToAnsi(utf8);
  std::fwrite(ansi.data(), 1, ansi.size(), stdout);
}

void PrepareStdout() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) return;
  // The C library takes the size only together with a buffer of our own.
  static char buffer[std::size_t{1} << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

}  // namespace platform
