/*
 * Generates a random identifier with libuuid, writes it as uppercase text and encloses it in
 * braces.
 */
#include <uuid/uuid.h>

#include "platform/guid.h"

namespace platform {

std::string NewGUIDString() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  return std::string("{") + text + "}";
}

}  // namespace platform
