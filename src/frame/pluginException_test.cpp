#include "frame/pluginException.h"

#include <gtest/gtest.h>

namespace {

TEST(ExceptionInfo, NewestUserTextFirstJoinedByCarriageReturn) {
  TExceptionInfo info;
  info.SetUserError("first");
  EXPECT_EQ(info.GetUserError(), "first");
  info.SetUserError("second");
  EXPECT_EQ(info.GetUserError(), "second\rfirst");
  info.ClearMessages();
  EXPECT_EQ(info.GetUserError(), "");
  // A blank text counts as empty and is replaced.
  info.FUserError = " \r ";
  info.SetUserError("only");
  EXPECT_EQ(info.GetUserError(), "only");
}

}  // namespace
