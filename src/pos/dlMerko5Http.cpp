#include "pos/dlMerko5Http.h"

void THTTPExplorer::SetAuthData(const std::string& pUser, const std::string& pPwd) {
  FUser = pUser;
  FPwd = pPwd;
}
