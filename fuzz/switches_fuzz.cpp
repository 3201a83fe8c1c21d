// Command-line switches: GetSwitchValue with the program's own call and with
// any name, separator and switch characters, and the integer conversion that
// turns the parentProcID value into a process id.
//
// Input: one byte of flags, then NUL-separated texts: the switch name, the
// separator, the switch characters, then the arguments.

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "app/tovrapluginMerkoDetail.h"
#include "frame/textUtil.h"
#include "fuzzSupport.h"

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// The strict conversion against a plain reading of decimal texts: blanks,
// an optional sign, up to 18 digits and nothing else convert exactly when the
// value fits 32 bits.
void CheckIntegerConversion(const std::string& text) {
  std::int32_t value = 0;
  int position = StrToInt32Val(text, value);
  FUZZ_CHECK(position >= 0 && static_cast<size_t>(position) <= text.size() + 1,
             "error position outside the text: " + std::to_string(position));
  std::int32_t tried = 12345;
  FUZZ_CHECK(TryStrToInt32(text, tried) == (position == 0), "TryStrToInt32 disagrees");
  FUZZ_CHECK(position != 0 || tried == value, "TryStrToInt32 gives another value");

  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  size_t signAt = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digitsAt = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  size_t digits = i - digitsAt;
  bool hexStart = digits == 1 && i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (i != text.size() || digits == 0 || digits > 18 || hexStart) return;
  std::int64_t expected = 0;
  std::from_chars(text.data() + digitsAt, text.data() + i, expected);
  if (signAt < digitsAt && text[signAt] == '-') expected = -expected;
  bool fits = expected >= INT32_MIN && expected <= INT32_MAX;
  FUZZ_CHECK(fits == (position == 0), "decimal \"" + Printable(text) + "\" converts wrongly");
  FUZZ_CHECK(!fits || value == expected,
             "decimal \"" + Printable(text) + "\" gives " + std::to_string(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzInit();
  const std::uint8_t flags = data[0];
  std::vector<std::string> parts = SplitAtNul(data + 1, size - 1);
  while (parts.size() < 3) parts.emplace_back();
  const std::string name = parts[0];
  const std::string separator = parts[1];
  const std::string switchChars = parts[2];
  const std::vector<std::string> args(parts.begin() + 3, parts.end());
  const bool caseSensitive = flags & 1;
  const bool trim = flags & 2;

  std::string value = GetSwitchValue(args, name, separator, caseSensitive, trim, switchChars);
  if (trim && !value.empty()) {
    FUZZ_CHECK(!IsBlank(value.front()) && !IsBlank(value.back()), "trimmed value keeps blanks");
  }
  if (!value.empty()) {
    bool inSomeArgument = false;
    for (const std::string& arg : args) inSomeArgument |= arg.find(value) != std::string::npos;
    FUZZ_CHECK(inSomeArgument, "value \"" + Printable(value) + "\" is in no argument");
  }

  // The program's own calls: a switch put first, in any letter case, with or
  // without one switch character, wins whatever follows.
  for (const char* programSwitch : {"configFile", "parentProcID"}) {
    std::string spelled = programSwitch;
    for (size_t k = 0; k < spelled.size(); ++k) {
      if ((flags >> 2) & (1u << (k % 4))) spelled[k] = static_cast<char>(spelled[k] ^ 0x20);
    }
    const char* prefixes[] = {"", "-", "/"};
    std::string first = prefixes[(flags >> 6) % 3] + spelled + "=" + name;
    std::vector<std::string> withFirst = {first};
    withFirst.insert(withFirst.end(), args.begin(), args.end());
    std::string got = GetSwitchValue(withFirst, programSwitch, "=", false, true, "-/");
    FUZZ_CHECK(got == Trim(name),
               "switch \"" + Printable(first) + "\" read as \"" + Printable(got) + "\"");
  }

  CheckIntegerConversion(name);
  CheckIntegerConversion(GetSwitchValue(args, "parentProcID", "=", false, true, "-/"));
  return 0;
}
