#include <unistd.h>

#include <cstdio>

#include "platform/console.h"

namespace platform {

void WriteStdout(std::string_view utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stdout); }

void PrepareStdout() {
  // The C library takes the size only together with a buffer of our own.
  static char buffer[std::size_t{1} << 20];
  if (isatty(fileno(stdout)) == 0) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

}  // namespace platform
