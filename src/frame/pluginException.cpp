/*
 * Holds the single process-wide user error text; each new text goes in front, joined by a carriage
 * return.
 */
#include "frame/pluginException.h"

#include "frame/textUtil.h"

void TExceptionInfo::SetUserError(const std::string& AUserError) {
  if (Trim(FUserError).empty()) {
    FUserError = AUserError;
  } else {
    FUserError = AUserError + '\r' + FUserError;
  }
}

TExceptionInfo& ExceptionInfo() {
  static TExceptionInfo info;
  return info;
}
