#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One of the inventory server's error codes with its Russian text.
struct TMerkoAPIError {
  std::int32_t Index;
  const char* Text;
};

// The row of ACode, or the row of code 0 ("Неизвестная ошибка") when the
// table has no such code (a negative code included).
TMerkoAPIError FindAPIError(std::int32_t ACode);

// The whole table, by ascending code, and its length.
const TMerkoAPIError* APIErrors();
size_t APIErrorCount();
