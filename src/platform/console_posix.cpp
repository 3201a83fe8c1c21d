#include <cstdio>

#include "platform/console.h"

namespace platform {

void WriteStdout(std::string_view utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stdout); }

}  // namespace platform
