#pragma once

#include <string_view>

namespace platform {

// Writes UTF-8 text (lines ended by "\n") to standard output. Elsewhere than
// on Windows the UTF-8 bytes go into the stdio buffer unchanged, and
// FlushStdout hands them on. On a Windows console the text is shown at once
// as it is, whatever the console's code page; when standard output on
// Windows is a pipe or a file, the buffered bytes are those of the host's
// 8-bit code page (CodePage()) with lines ended by "\r\n", as the host reads
// them.
void WriteStdout(std::string_view utf8);

// Gives standard output a buffer of a megabyte when it is a pipe or a file,
// so that a long report is handed on in few large writes (the log's flusher
// thread hands it on at least every 100 ms). A terminal keeps its line
// buffering. Call it once, before anything is written.
void PrepareStdout();

}  // namespace platform
