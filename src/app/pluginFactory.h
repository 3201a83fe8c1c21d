#pragma once

#include <memory>
#include <string>

#include "plugins/pluginMerkoInterface.h"

// Sets LogsLevel to 1 and DebugEnable to false, reads the cube GUID of the
// configuration file and creates its plugin. Never returns an empty
// reference: every failure ends the run through HaltApp with
// "TPluginFunc.CreatePluginMerko, <message>".
std::unique_ptr<IPluginMerko> CreatePluginMerko(const std::string& ACfgFileName);
