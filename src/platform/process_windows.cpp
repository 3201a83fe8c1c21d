#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// shellapi.h needs the types windows.h declares.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <iostream>

#include "platform/process.h"
#include "platform/systemServices.h"

namespace platform {
namespace {

// How long ending the process waits for standard output to be flushed.
constexpr DWORD kExitFlushMs = 200;

std::string ToUtf8(const wchar_t* text, size_t length) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

// Watches through a process handle, which is signalled when the process ends.
// Cancel sets an event that every wait also looks at.
class HandleProcess : public IWatchedProcess {
 public:
  HandleProcess(HANDLE handle, HANDLE cancel) : handle_(handle), cancel_(cancel) {}
  ~HandleProcess() override {
    CloseHandle(handle_);
    CloseHandle(cancel_);
  }
  HandleProcess(const HandleProcess&) = delete;
  HandleProcess& operator=(const HandleProcess&) = delete;
  WaitResult Wait(int timeoutMs) override {
    const HANDLE handles[2] = {cancel_, handle_};
    switch (WaitForMultipleObjects(2, handles, FALSE,
                                   static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs))) {
      case WAIT_OBJECT_0:
      case WAIT_TIMEOUT:
        return WaitResult::kTimeout;
      case WAIT_OBJECT_0 + 1:
        return WaitResult::kEnded;
      default:
        return WaitResult::kError;
    }
  }
  void Cancel() override { SetEvent(cancel_); }

 private:
  HANDLE handle_;
  HANDLE cancel_;
};

}  // namespace

std::unique_ptr<IWatchedProcess> OpenProcessForWatching(std::uint32_t pid) {
  if (pid == 0) return nullptr;
  HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (handle == nullptr) return nullptr;
  // Manual reset: once set, it stays set for every later wait.
  HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (cancel == nullptr) {
    CloseHandle(handle);
    return nullptr;
  }
  return std::make_unique<HandleProcess>(handle, cancel);
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

void TerminateProcess(int exitCode) {
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcessNow(exitCode);
}

void ExitProcessNow(int exitCode) {
  // What standard output holds still goes out, as on POSIX systems. The C
  // runtime has no way to try its stream lock, so the flush runs on a thread
  // of its own and is given a short time: a thread blocked writing to standard
  // output holds that lock, and waiting for it could keep the process alive.
  HANDLE flusher = CreateThread(
      nullptr, 0, [](void*) -> DWORD { return static_cast<DWORD>(std::fflush(stdout)); }, nullptr,
      0, nullptr);
  if (flusher != nullptr) {
    WaitForSingleObject(flusher, kExitFlushMs);
    CloseHandle(flusher);
  }
  // Unlike ExitProcess, this runs no library detach code, which could wait
  // for a lock another thread holds.
  ::TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
  std::_Exit(exitCode);
}

void SetCommandLine(int argc, const char* const* argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr && count > 0) {
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(ToUtf8(wide[i], wcslen(wide[i])));
    StoreCommandLine(ToUtf8(wide[0], wcslen(wide[0])), std::move(args));
    LocalFree(wide);
    return;
  }
  if (wide != nullptr) LocalFree(wide);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(argv[i] ? argv[i] : "");
  StoreCommandLine(argc > 0 && argv[0] ? argv[0] : "", std::move(args));
}

std::string ProgramDir() {
  std::wstring path(MAX_PATH, L'\0');
  while (path.size() <= 32768) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) break;
    if (n < path.size()) {
      path.resize(n);
      std::filesystem::path dir = std::filesystem::path(path).parent_path();
      return ToUtf8(dir.native().c_str(), dir.native().size());
    }
    path.resize(path.size() * 2);
  }
  std::error_code ec;
  return std::filesystem::absolute(StoredProgramPath(), ec).parent_path().string();
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  const std::u16string wideName = Utf8ToUtf16(name);
  const auto* key = reinterpret_cast<const wchar_t*>(wideName.c_str());
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(key, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small: n is the size needed, with the terminating zero.
    if (n >= value.size()) {
      value.resize(n);
      continue;
    }
    return ToUtf8(value.c_str(), n);
  }
}

bool StdoutUsable() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(out);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

// All threads already share the process heap.
void ShareOneHeap() {}

}  // namespace platform
