// Several runs of the real program in one working folder append to the same
// plugin log at once: every line must arrive whole, and none may be lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/codePage.h"
#include "platform/file.h"
#include "testSupport.h"
#include "tovra7Sandbox.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const char* kInfoCube = "{741E68B9-0017-4C67-A6E6-9C272AAB5502}";
const char* kInfoType = "{DDED9FE5-7B7D-414F-880A-361671AD25F9}";
const char* kWarehouse = "{C4CC4C43-CF74-47AB-8B14-9CE8580D93F8}";

// An inventory fixture whose goods groups under the root have names of
// several kilobytes, so that the goods-group report, which copies every
// progress line to the plugin log, writes long lines among short ones.
std::string WriteLongNamesFixture(const TempDir& dir, int groups) {
  std::string folder = dir.File("merko5");
  fs::create_directory(folder);
  // The account the point-of-sale fixture names by default.
  WriteFile(folder + "/account.tsv", "user\tpassword\nplugin\tplugin\n");
  std::string lines =
      "rid\tguid\tname\tparent_rid\n1\t{6D6B0209-0000-4000-8000-000000000001}\tRoot\t0\n";
  for (int g = 2; g < groups + 2; ++g) {
    char guid[64];
    std::snprintf(guid, sizeof guid, "{6D6B0209-0000-4000-8000-%012d}", g);
    // Every fifth name is short.
    const size_t length = g % 5 != 0 ? 9000 + 37 * g : 10;
    std::string name = "Группа " + std::to_string(g) + " ";
    while (name.size() < length) name += "жир ";
    lines += std::to_string(g) + "\t" + guid + "\t" + name + "\t1\n";
  }
  WriteFile(folder + "/groups.tsv", lines);
  WriteFile(folder + "/units.tsv", "rid\tguid\tname\tgroup_rid\n");
  WriteFile(folder + "/goods.tsv", "rid\tguid\tname\n");
  WriteFile(folder + "/departments.tsv", "rid\tguid\tname\n");
  return folder;
}

std::string Config(int port, int run) {
  const std::string n = std::to_string(run);
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pluginConfig><cube>") +
         kInfoCube + "</cube><internal><logsFile>run" + n +
         ".log</logsFile></internal><callback><secureHTTPat>http://127.0.0.1:" +
         std::to_string(port) + "</secureHTTPat></callback><runParam><dataFile>cube" + n +
         ".xml</dataFile><dataMode>loadData</dataMode><paramsList><p><fieldName>MerkoConf"
         "</fieldName><paramValue><paramsLstValue>" +
         kWarehouse +
         "</paramsLstValue></paramValue></p></paramsList></runParam><configInfo>"
         "<pluginGUID>" +
         kInfoType + "</pluginGUID></configInfo></pluginConfig>\n";
}

// Under Wine the Windows program's file locks are POSIX record locks over the
// Linux file, which the Linux program's lock (flock) neither takes nor
// respects; for the Windows program the filler takes a record lock over the
// whole file instead, which is what another Windows run's lock meets.
class RecordLockedAppendFile : public platform::ISharedAppendFile {
 public:
  explicit RecordLockedAppendFile(int fd) : fd_(fd) {}
  ~RecordLockedAppendFile() override { close(fd_); }
  bool Lock(std::string& error) override { return SetLock(F_WRLCK, error); }
  void Unlock() override {
    std::string ignored;
    SetLock(F_UNLCK, ignored);
  }
  std::int64_t Size() override { return lseek(fd_, 0, SEEK_END); }
  size_t ReadAt(std::int64_t offset, char* buffer, size_t size) override {
    const ssize_t n = pread(fd_, buffer, size, offset);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  bool Append(std::string_view bytes, std::string& error) override {
    if (write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) return true;
    error = std::strerror(errno);
    return false;
  }
  bool StillAtPath(std::int64_t& size) override {
    size = Size();
    return true;
  }

 private:
  bool SetLock(short type, std::string& error) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;  // from the first byte to beyond the end
    while (fcntl(fd_, F_SETLKW, &lock) != 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    return true;
  }
  int fd_;
};

std::unique_ptr<platform::ISharedAppendFile> OpenFillerLog(const std::string& path,
                                                           std::string& error) {
  if (!ProgramIsWindows()) return platform::OpenSharedAppendFile(path, error);
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<RecordLockedAppendFile>(fd);
}

TEST(PluginLog, ConcurrentRunsAppendWholeLinesAndLoseNone) {
  TempDir dir;
  const int kRuns = 4;
  BackgroundServer merko(BinaryDir() + "/merko5_sandbox",
                         {"--port", "0", "--fixture", WriteLongNamesFixture(dir, 120)});
  auto pos = StartTovra7Sandbox({"--var", "MERKO5_PORT=" + std::to_string(merko.port())});
  const std::string work = dir.File("work");
  fs::create_directory(work);
  for (int r = 0; r < kRuns; ++r) {
    WriteFile(dir.File("config" + std::to_string(r) + ".xml"), Config(pos->port(), r));
  }

  // This process appends short lines all the while, as another run would:
  // under the file's lock, one write per line.
  std::map<std::string, int> expected;
  std::atomic<bool> runsDone{false};
  int fillers = 0;
  std::thread filler([&] {
    std::string error;
    auto file = OpenFillerLog(work + "/pluginLog.txt", error);
    ASSERT_TRUE(file) << error;
    while (!runsDone) {
      ASSERT_TRUE(file->Lock(error)) << error;
      EXPECT_TRUE(file->Append("[test/filler]: filler " + std::to_string(fillers) + "\r\n", error));
      file->Unlock();
      ++fillers;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  std::vector<ProcessResult> results(kRuns);
  std::vector<std::thread> threads;
  threads.reserve(kRuns);
  for (int r = 0; r < kRuns; ++r) {
    threads.emplace_back([&, r] {
      results[r] =
          RunPlugin({"configFile=" + dir.File("config" + std::to_string(r) + ".xml")}, work);
    });
  }
  for (auto& t : threads) t.join();
  runsDone = true;
  filler.join();
  for (int f = 0; f < fillers; ++f) ++expected["filler " + std::to_string(f)];

  // What each run copied to the plugin log: every [LOGX] message but the
  // command line, which is not a progress message.
  for (const auto& result : results) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(result.out.find("[ERRX]"), std::string::npos) << result.out.substr(0, 2000);
    for (const auto& line : ConsoleLines(result.out)) {
      if (line.rfind("[LOGX] ", 0) != 0 || line.rfind("[LOGX] commandLine = ", 0) == 0) continue;
      ++expected[line.substr(7)];
    }
  }
  ASSERT_GT(expected.size(), 120u);

  const std::string log = platform::CodePage().FromAnsi(ReadFile(work + "/pluginLog.txt"));
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  std::map<std::string, int> found;
  size_t bad = 0;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    // "[date/time]: " and the text.
    const size_t close = line.find("]: ");
    if (!line.empty() && line[0] == '[' && close != std::string::npos && line.find('/') < close &&
        line.find('[', 1) > close) {
      ++found[line.substr(close + 3)];
    } else if (++bad <= 3) {
      ADD_FAILURE() << "a line that is not a whole dated line: " << line.substr(0, 120);
    }
    at = end + 2;
  }
  EXPECT_EQ(bad, 0u);
  // Each run's lines, each exactly as often as the runs wrote it.
  size_t differ = 0;
  for (const auto& [text, count] : expected) {
    auto hit = found.find(text);
    const int got = hit == found.end() ? 0 : hit->second;
    if (got != count && ++differ <= 3) {
      ADD_FAILURE() << count << " times expected, " << got << " found: " << text.substr(0, 120);
    }
  }
  EXPECT_EQ(differ, 0u);
  EXPECT_EQ(found.size(), expected.size());
}

}  // namespace
