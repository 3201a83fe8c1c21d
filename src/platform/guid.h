#pragma once

#include <string>

namespace platform {

// A new random GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in capitals.
std::string NewGUIDString();

}  // namespace platform
