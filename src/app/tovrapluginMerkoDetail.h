#pragma once

#include <string>
#include <vector>

// The value of the first argument whose name matches ASwitch: the name is the
// argument without one leading switch character, up to the first separator,
// trimmed; it is compared exactly or ignoring the case of A to Z. The value is
// what follows the first separator (the whole argument when there is none),
// trimmed when ATrim is set. Empty when no argument matches.
std::string GetSwitchValue(const std::vector<std::string>& AArgs, const std::string& ASwitch,
                           const std::string& ASeparator, bool ACaseSensitive, bool ATrim,
                           const std::string& ASwitchChars);

// The program block: reads the switches, arms the watchdog, checks the
// configuration file, creates and runs the plugin. Returns the exit code of
// an orderly end (0); failures end the process through the final report.
int RunProgram(int argc, const char* const* argv);
