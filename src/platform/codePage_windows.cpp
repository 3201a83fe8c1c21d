#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>

#include "platform/codePage.h"
#include "platform/systemServices.h"

namespace platform {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A whole decimal number, or 0.
UINT Number(const std::string& text) {
  if (text.empty() || text.size() > 5) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  return static_cast<UINT>(std::atoi(text.c_str()));
}

// The Windows code page number for the names the setting is written with:
// "CP1251", "WINDOWS-1251", "IBM866", "1251", "ISO-8859-5", "KOI8-R", "KOI8-U";
// 0 for any other name.
UINT CodePageNumber(const std::string& name) {
  const std::string n = Upper(name);
  for (const char* prefix : {"CP", "WINDOWS-", "IBM", ""}) {
    const std::string p = prefix;
    if (n.rfind(p, 0) == 0) {
      if (UINT number = Number(n.substr(p.size()))) return number;
    }
  }
  for (const char* prefix : {"ISO-8859-", "ISO8859-", "ISO_8859-"}) {
    const std::string p = prefix;
    if (n.rfind(p, 0) == 0) {
      UINT part = Number(n.substr(p.size()));
      if (part >= 1 && part <= 15) return 28590 + part;
    }
  }
  if (n == "KOI8-R") return 20866;
  if (n == "KOI8-U") return 21866;
  return 0;
}

}  // namespace

bool SystemCodePageTable(const std::string& name, ByteTable& table) {
  const UINT page = CodePageNumber(name);
  CPINFO info;
  if (page == 0 || !IsValidCodePage(page) || !GetCPInfo(page, &info) || info.MaxCharSize != 1) {
    return false;
  }
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    wchar_t unit = 0;
    table[b] = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, &byte, 1, &unit, 1) == 1
                   ? static_cast<long>(unit)
                   : -1;
  }
  return true;
}

// The system's ANSI code page, as the host application uses it; Windows-1251
// when that is not an 8-bit one (a system set to UTF-8).
std::string SystemDefaultCodePage() {
  const UINT page = GetACP();
  CPINFO info;
  if (GetCPInfo(page, &info) && info.MaxCharSize == 1) return "CP" + std::to_string(page);
  return "CP1251";
}

}  // namespace platform
