// The layer check of the source tree (scripts/check-layers.sh), run on small
// trees that each break one rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testSupport.h"

namespace {

using namespace testing_support;

// A file of the tree and its include lines.
using TreeFile = std::pair<std::string, std::vector<std::string>>;

// Writes each listed file below the temporary folder's src as one "#include <entry>" line per
// include, in the given order, so the n-th include sits on line n; it creates parent folders
// first, then runs scripts/check-layers.sh through bash on that src folder and returns its result.
ProcessResult CheckTree(const TempDir& dir, const std::vector<TreeFile>& files) {
  const std::string src = dir.File("src");
  for (const auto& [path, includes] : files) {
    const std::filesystem::path file = std::filesystem::path(src) / path;
    std::filesystem::create_directories(file.parent_path());
    std::string text;
    // Entries keep their own quotes or angle brackets, so "\"app/main.h\"" gives a quoted include
    // and "<string>" a system one; a file with no includes is written empty.
    for (const auto& include : includes) text += "#include " + include + "\n";
    WriteFile(file.string(), text);
  }
  return Run("/bin/bash", {SourceDir() + "/scripts/check-layers.sh", src});
}

TEST(LayerCheck, NamesEveryIncludeThatBreaksARule) {
  // Files every case has: a unit in the lowest and the highest layer.
  const std::vector<TreeFile> base = {
      {"platform/clock.h", {"<string>"}},
      {"app/main.cpp", {"\"app/main.h\"", "\"platform/clock.h\""}},
      {"app/main.h", {}},
  };
  // One tree to check. Its files are added after base, and every text in errors must occur
  // somewhere in standard error.
  struct Case {
    std::string name;
    std::vector<TreeFile> files;
    std::vector<std::string> errors;  // each must appear; none: the check passes
  };
  // The expected texts quote the position of the offending include: config/read.cpp's second
  // include line, for example, gives "config/read.cpp:2:".
  const std::vector<Case> cases = {
      {"downward, own folder and outside includes",
       {{"frame/log.cpp", {"\"frame/log.h\"", "\"platform/clock.h\"", "\"testSupport.h\""}},
        {"frame/log.h", {}},
        {"frame/log_test.cpp", {"\"frame/log.h\"", "\"processState.h\""}}},
       {}},
      {"upward include",
       {{"config/read.cpp", {"\"config/read.h\"", "\"plugins/detail.h\""}},
        {"config/read.h", {}},
        {"plugins/detail.h", {}}},
       {"config/read.cpp:2: includes \"plugins/detail.h\": config (layer 5) may not include "
        "plugins (layer 8)"}},
      {"upward include of a test file",
       {{"xml/aux_test.cpp", {"\"cube/cube.h\""}}, {"cube/cube.h", {}}},
       {"xml/aux_test.cpp:1: includes \"cube/cube.h\""}},
      {"the two folders of one layer",
       {{"pos/order.cpp", {"\"inventory/goods.h\""}}, {"inventory/goods.h", {}}},
       {"pos/order.cpp:1: includes \"inventory/goods.h\": pos and inventory share layer 7"}},
      {"units in a loop within one folder",
       {{"plugins/a.h", {}},
        {"plugins/a.cpp", {"\"plugins/a.h\"", "\"plugins/b.h\""}},
        {"plugins/b.h", {"\"plugins/a.h\""}}},
       {"units include each other in a loop:", "  plugins/a", "  plugins/b"}},
      {"folder without a layer",
       {{"extra/thing.h", {}}},
       {"extra/thing.h: folder extra/ has no layer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh temporary folder per case keeps one case's files out of the next tree.
    TempDir dir;
    std::vector<TreeFile> files = base;
    files.insert(files.end(), c.files.begin(), c.files.end());
    ProcessResult result = CheckTree(dir, files);
    // Any expected error means exit code 1, and none means 0; standard error is printed when the
    // code differs.
    EXPECT_EQ(result.exitCode, c.errors.empty() ? 0 : 1) << result.err;
    for (const auto& error : c.errors) {
      EXPECT_NE(result.err.find(error), std::string::npos) << result.err;
    }
    // A passing tree must also print nothing on standard error, not merely exit with 0.
    if (c.errors.empty()) {
      EXPECT_EQ(result.err, "");
    }
  }
}

}  // namespace
