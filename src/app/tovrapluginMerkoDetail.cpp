/*
 * Reads the command-line switches and drives one run: the parent process id arms a watchdog, the
 * configuration file is checked, then the plugin it names is created and run. Any exception in
 * that block becomes a final report through HaltApp. The plugin, the watchdog and the log are then
 * released in that order before 0 is returned.
 */
#include "app/tovrapluginMerkoDetail.h"

#include <filesystem>
#include <memory>

#include "app/pluginFactory.h"
#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/smplLogs.h"
#include "frame/suicideOrphan.h"
#include "frame/textUtil.h"
#include "platform/file.h"
#include "platform/process.h"

std::string GetSwitchValue(const std::vector<std::string>& AArgs, const std::string& ASwitch,
                           const std::string& ASeparator, bool ACaseSensitive, bool ATrim,
                           const std::string& ASwitchChars) {
  std::string name = Trim(ASwitch);
  for (const std::string& arg : AArgs) {
    std::string argName = arg;
    // Only one leading switch character is dropped, so "--configFile" keeps a hyphen in its name
    // and matches nothing.
    if (!argName.empty() && ASwitchChars.find(argName[0]) != std::string::npos) argName.erase(0, 1);
    size_t sep = ASeparator.empty() ? std::string::npos : argName.find(ASeparator);
    if (sep != std::string::npos) argName.resize(sep);
    argName = Trim(argName);
    bool match = ACaseSensitive ? argName == name : SameTextAscii(argName, name);
    if (!match) continue;
    // The value is cut from the untouched argument, so a bare "-configFile" returns itself, switch
    // character included, and an empty separator returns the whole argument.
    size_t valueSep = ASeparator.empty() ? std::string::npos : arg.find(ASeparator);
    std::string value =
        valueSep == std::string::npos ? arg : arg.substr(valueSep + ASeparator.size());
    return ATrim ? Trim(value) : value;
  }
  return "";
}

namespace {

std::int32_t ParseProcessId(const std::string& text) {
  std::int32_t value = 0;
  // Text that is absent or not a number gives 0, and that 0 is still passed to setUpTheBomb.
  if (!TryStrToInt32(text, value)) return 0;
  return value;
}

}  // namespace

int RunProgram(int argc, const char* const* argv) {
  platform::SetCommandLine(argc, argv);
  const auto& args = platform::Arguments();
  std::unique_ptr<ISuicideOrphan> watchdog;
  std::unique_ptr<IPluginMerko> plugin;
  try {
    std::int32_t parentId =
        ParseProcessId(GetSwitchValue(args, "parentProcID", "=", false, true, "-/"));
    watchdog = CreateSuicideOrphan(1);
    watchdog->setUpTheBomb(static_cast<std::uint32_t>(parentId));

    std::string configFile = GetSwitchValue(args, "configFile", "=", false, true, "-/");
    if (configFile.empty())
      throw Exception(Format("Parameter \"%s\" is missing\"", {"configFile"}));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(platform::PathFromUtf8(configFile), ec)) {
      throw Exception(Format("Not exists config file \"%s\"", {configFile}));
    }
    LogWrite(llLog, "commandLine = '%s'", {platform::CommandLine()});
    plugin = CreatePluginMerko(configFile);
    plugin->RunPlugin(configFile);
  } catch (const Exception& e) {
    TPluginFunc::HaltApp(Format("%s: %s", {e.ClassName(), e.Message()}));
  } catch (const std::bad_alloc& e) {
    TPluginFunc::HaltApp(Format("%s: %s", {"EOutOfMemory", e.what()}));
  } catch (const std::exception& e) {
    TPluginFunc::HaltApp(Format("%s: %s", {"ERuntimeError", e.what()}));
  }
  // The plugin is released before the watchdog, and the log is flushed only after both are gone.
  plugin.reset();
  watchdog.reset();
  TSimpleLogger::Flush();
  return 0;
}
