#pragma once

// What each operating system's implementation (the *_posix.cpp and
// *_windows.cpp files) gives the shared code of the platform layer. Only
// files of src/platform and their tests include this header.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Declared by the services' own headers; named here only, so that this header
// depends on none of them (each service's shared file includes it).
struct LocalTime;
struct LocaleSettings;
class ICodePage;

// UTF-8 text to UTF-16 code units and back, as Utf8ToUtf16LE and
// Utf16LEToUtf8 do for bytes; for the system's wide-character calls.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The current local time from the system clock.
LocalTime SystemLocalTime();

// The code point of each byte of an 8-bit code page, -1 for a byte the page
// does not define.
using ByteTable = std::array<long, 256>;
// Fills table for the code page called name; false when the system does not
// know that name or the page is not an 8-bit one.
bool SystemCodePageTable(const std::string& name, ByteTable& table);
// The name of the code page used when the TOVRA7_CODEPAGE setting is not set.
std::string SystemDefaultCodePage();
// The code page called name; an unknown name gives the default code page.
std::unique_ptr<ICodePage> OpenCodePage(const std::string& name);

// The user's regional settings as the system gives them.
LocaleSettings SystemLocaleSettings();
// Settings from the system's texts: the separators count only when they are
// one byte long, the formats (strftime) only when not empty; the time
// separator is the first character of the time format that is neither a
// conversion nor a blank. What is missing keeps its default.
LocaleSettings MakeLocaleSettings(const std::string& decimal, const std::string& thousands,
                                  const std::string& shortDate, const std::string& longTime);
// A date or time picture of the kind Windows keeps in its regional settings
// ("dd.MM.yyyy", "H:mm:ss", "h:mm:ss tt", text in single quotes) written as a
// strftime format ("%d.%m.%Y", "%H:%M:%S", "%I:%M:%S %p"). The numbers always
// get their leading zeros; era marks are left out.
std::string PictureToStrftime(std::string_view picture);

// Records the program path and arguments for Arguments() and CommandLine().
void StoreCommandLine(std::string program, std::vector<std::string> args);
// The program path StoreCommandLine recorded.
const std::string& StoredProgramPath();

}  // namespace platform
