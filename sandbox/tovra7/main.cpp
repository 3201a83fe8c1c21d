// The point-of-sale sandbox: a stand-in for the Tovra7 server's XML interface
// on 127.0.0.1, answering from a fixture folder, for tests and local runs.
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/pluginHTTPAuth.h"
#include "platform/process.h"
#include "sandboxServer.h"
#include "tovra7App.h"
#include "tovra7Fixture.h"

namespace {

// Lowers ASCII letters only; other bytes, including UTF-8 sequences, stay as they are, which is
// enough for function names compared the same way in TTovra7App.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

void PrintHelp(const sandbox::IApplication& app) {
  std::cout
      << "tovra7_sandbox: the point-of-sale XML interface (POST "
         "/tovra7api/v0/xmlinterface.xml)\n"
         "on 127.0.0.1, answering every command from a fixture folder.\n\n"
         "Usage: tovra7_sandbox [switches]\n\n"
         "Point-of-sale switches:\n"
         "  --fixture DIR         the fixture folder (default: examples/restaurant/tovra7 of\n"
         "                        the source tree, found beside the build folder)\n"
         "  --var NAME=VALUE      value for ${NAME} in the fixture files (repeatable)\n"
         "  --without-function NAME  leave NAME out of the GetFunctions answer (repeatable);\n"
         "                        without GetOrderList the server looks like a reference server\n"
         "  --indent              answer with indented XML instead of one line\n"
         "  --help                this text\n\n"
         "Authentication defaults to the plugin's account: user \"Plugin External\" and\n"
         "the password of TOVRA7_PLUGIN_PASSWORD or the built-in default.\n\n"
      << sandbox::CommonHelp(app)
      << "\nFault switches answer with the fault instead of the fixture. The request is\n"
         "recorded and authentication checked first. NAME for --fault-on is a CMD\n"
         "(GetFunctions, GetRefData, GetUsageValue, GetOrder) or a RefName (MenuItems ...).\n";
}

}  // namespace

// Parses the switches, builds the app before acting on --help so the help can include the common
// and app-specific parts, checks the options, loads the fixture and serves. Every usage or fixture
// error exits with 2.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  sandbox::Options options;
  options.path = "/tovra7api/v0/xmlinterface.xml";
  // These defaults come first, so a common switch parsed below can replace them.
  options.user = TConnectParam::GetDefUser();
  options.password = TConnectParam::GetDefPwd();
  options.realm = "Tovra7";
  std::string fixtureDir;
  std::map<std::string, std::string> vars;
  std::set<std::string> hidden;
  bool indent = false;
  bool help = false;

  for (size_t i = 0; i < args.size(); ++i) {
    std::string error;
    // A true result means the common parser recognised the switch; a non-empty error means it was
    // recognised but its value was bad.
    if (sandbox::ParseCommonSwitch(args, i, options, error)) {
      if (!error.empty()) {
        std::cerr << error << "\n";
        return 2;
      }
      continue;
    }
    const std::string& arg = args[i];
    // A value switch given as the last argument fails this check and falls through to the "unknown
    // switch or missing value" message.
    bool hasValue = i + 1 < args.size();
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--indent") {
      indent = true;
    } else if (arg == "--fixture" && hasValue) {
      fixtureDir = args[++i];
    } else if (arg == "--var" && hasValue) {
      std::string v = args[++i];
      size_t eq = v.find('=');
      if (eq == std::string::npos) {
        std::cerr << "--var needs NAME=VALUE\n";
        return 2;
      }
      // The name ends at the first '=', so the value may itself contain '='; a repeated NAME keeps
      // the last value.
      vars[v.substr(0, eq)] = v.substr(eq + 1);
    } else if (arg == "--without-function" && hasValue) {
      hidden.insert(Lower(args[++i]));
    } else {
      std::cerr << "unknown switch or missing value: " << arg << " (see --help)\n";
      return 2;
    }
  }

  TTovra7Fixture fixture;
  // The app keeps a reference to fixture, so the Load below is seen by the app even though the app
  // is built first.
  TTovra7App app(fixture, hidden, indent);
  // Help is printed before CheckOptions and before the fixture is loaded, so it works even when
  // other switches are invalid.
  if (help) {
    PrintHelp(app);
    return 0;
  }
  std::string problem = sandbox::CheckOptions(options, app);
  if (!problem.empty()) {
    std::cerr << problem << "\n";
    return 2;
  }
  // Without --fixture, the folder is looked up relative to the program's own directory, not the
  // current directory.
  if (fixtureDir.empty()) fixtureDir = platform::ProgramDir() + "/../examples/restaurant/tovra7";
  std::string error;
  if (!fixture.Load(fixtureDir, vars, error)) {
    std::cerr << "fixture: " << error << "\n";
    return 2;
  }
  return sandbox::Serve(options, app);
}
