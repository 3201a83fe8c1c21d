// Appending one line to the plugin log, into an empty log and into one of
// 100 MB: the two figures should be the same, since only the first and last
// bytes of the file are looked at. The log lives in a temporary folder that
// is the working folder while the benchmark runs.
//
//   pluginLog_bench

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "frame/smplLogs.h"

namespace {

namespace fs = std::filesystem;

// A fresh working folder whose pluginLog.txt already holds megabytes MB of lines.
class LogFolder {
 public:
  explicit LogFolder(std::int64_t megabytes) {
    dir_ =
        fs::temp_directory_path() / ("pluginlog-bench-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
    const std::string line = "[31.01.2024/09:05:07]: " + std::string(100, 'x') + "\r\n";
    std::string block;
    while (block.size() < (1 << 20)) block += line;
    std::FILE* f = std::fopen("pluginLog.txt", "wb");
    for (std::int64_t i = 0; i < megabytes; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  ~LogFolder() {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

 private:
  fs::path dir_, old_;
};

void BM_WritePluginLog(benchmark::State& state) {
  LogFolder folder(state.range(0));
  for (auto _ : state) WritePluginLog("TTovraPluginMerkoDetail.Run: one progress line");
  state.SetLabel(std::to_string(state.range(0)) + " MB before");
}

BENCHMARK(BM_WritePluginLog)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
