#pragma once

#include <string_view>

namespace platform {

// Writes UTF-8 text (lines ended by "\n") to standard output and flushes it.
// On a Windows console the text is shown as it is, whatever the console's
// code page; when standard output on Windows is a pipe or a file, the bytes
// are those of the host's 8-bit code page (CodePage()) with lines ended by
// "\r\n", as the host reads them. Elsewhere the UTF-8 bytes go out unchanged.
void WriteStdout(std::string_view utf8);

}  // namespace platform
