#include <iostream>

#include "platform/console.h"

namespace platform {

void WriteStdout(std::string_view utf8) {
  std::cout << utf8;
  std::cout.flush();
}

}  // namespace platform
