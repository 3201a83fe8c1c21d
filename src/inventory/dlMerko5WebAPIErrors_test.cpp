/*
 * Checks FindAPIError and the error table. Known codes return their own row. Codes missing from
 * the table, negative codes and codes past the last one all return the row of code 0. The table
 * has 353 rows in strictly ascending order, running from 0 to 1187.
 */
#include "inventory/dlMerko5WebAPIErrors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(FindAPIError, KnownCodesAndFallback) {
  struct Case {
    std::int32_t code;
    std::int32_t index;
    std::string text;
  };
  const Case cases[] = {
      {0, 0, "Неизвестная ошибка"},       {7, 0, "Неизвестная ошибка"},  // a gap in the table
      {-1, 0, "Неизвестная ошибка"},  // negative codes are never found
      {1023, 1023, "Не найден комплект"}, {1187, 1187, "Не обновлены данные"},
      {1188, 0, "Неизвестная ошибка"},  // past the last code
  };
  for (const auto& c : cases) {
    TMerkoAPIError row = FindAPIError(c.code);
    EXPECT_EQ(row.Index, c.index) << c.code;
    EXPECT_EQ(std::string(row.Text), c.text) << c.code;
  }
}

// Strictly ascending neighbours already imply distinct codes; the set size checks the count
// independently.
TEST(FindAPIError, TableHasAllRowsWithDistinctAscendingCodes) {
  ASSERT_EQ(APIErrorCount(), 353u);
  std::set<std::int32_t> codes;
  for (size_t i = 0; i < APIErrorCount(); ++i) {
    codes.insert(APIErrors()[i].Index);
    if (i > 0) {
      EXPECT_LT(APIErrors()[i - 1].Index, APIErrors()[i].Index);
    }
  }
  EXPECT_EQ(codes.size(), 353u);
  EXPECT_EQ(APIErrors()[0].Index, 0);
  EXPECT_EQ(APIErrors()[APIErrorCount() - 1].Index, 1187);
}

}  // namespace
