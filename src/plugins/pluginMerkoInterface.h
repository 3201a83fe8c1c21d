#pragma once

#include <cstdint>
#include <string>

// A report plugin: runs the whole report for one configuration file.
class IPluginMerko {
 public:
  virtual ~IPluginMerko() = default;
  virtual std::int32_t RunPlugin(const std::string& AConfigFile) = 0;
};

// The cube GUIDs that select the plugins.
inline constexpr const char* kDetailPluginGUID = "{2B88AFD4-47A7-414A-AEB8-5CB5BE098DEC}";
inline constexpr const char* kInfoPluginGUID = "{741E68B9-0017-4C67-A6E6-9C272AAB5502}";
