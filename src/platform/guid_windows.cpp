/*
 * Asks COM for a new GUID and prints its fields in uppercase hex inside braces, throwing
 * std::runtime_error when no GUID is made.
 */
#define WIN32_LEAN_AND_MEAN
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <stdexcept>

#include "platform/guid.h"

namespace platform {

std::string NewGUIDString() {
  GUID id;
  if (CoCreateGuid(&id) != S_OK) throw std::runtime_error("CoCreateGuid failed");
  char text[40];
  // Data4's first two bytes form the fourth group and its other six form the last, giving 38
  // characters for the 40-byte buffer.
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
                id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

}  // namespace platform
