#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

#include "platform/file.h"
#include "platform/systemServices.h"

namespace platform {
namespace {

std::wstring WidePath(const std::string& utf8) {
  std::u16string wide = Utf8ToUtf16(utf8);
  return std::wstring(wide.begin(), wide.end());
}

// The system's own text for an error code, in UTF-8, without the line end.
std::string ErrorText(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result;
  if (n != 0 && text != nullptr) {
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
    result = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), n));
  }
  if (text != nullptr) LocalFree(text);
  if (result.empty()) result = "system error " + std::to_string(code);
  return result;
}

// Every sharing mode: other processes (and other handles of this one) may
// read, append, rename and delete the file while it is open here, as on
// POSIX systems.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class WindowsSharedAppendFile : public ISharedAppendFile {
 public:
  explicit WindowsSharedAppendFile(HANDLE handle) : handle_(handle) {}
  ~WindowsSharedAppendFile() override { CloseHandle(handle_); }

  bool Lock(std::string& error) override {
    // The lock covers the largest range there is, so it stands for the whole
    // file however long it grows. Without LOCKFILE_FAIL_IMMEDIATELY the call
    // waits until the lock is free.
    OVERLAPPED at{};
    if (!LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at)) {
      error = ErrorText(GetLastError());
      return false;
    }
    return true;
  }

  void Unlock() override {
    OVERLAPPED at{};
    UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &at);
  }

  std::int64_t Size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_, &size)) return -1;
    return size.QuadPart;
  }

  size_t ReadAt(std::int64_t offset, char* buffer, size_t size) override {
    size_t done = 0;
    while (done < size) {
      const std::int64_t at = offset + static_cast<std::int64_t>(done);
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at) & 0xFFFFFFFFu);
      where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
      const size_t want = size - done;
      DWORD n = 0;
      if (!ReadFile(handle_, buffer + done,
                    want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want), &n, &where) ||
          n == 0) {
        break;
      }
      done += n;
    }
    return done;
  }

  bool Append(std::string_view bytes, std::string& error) override {
    // Opened with append access only (no plain write access): every write
    // lands at the end of the file as it is then.
    size_t done = 0;
    while (done < bytes.size()) {
      const size_t want = bytes.size() - done;
      DWORD n = 0;
      if (!WriteFile(handle_, bytes.data() + done,
                     want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want), &n, nullptr)) {
        error = ErrorText(GetLastError());
        return false;
      }
      if (n == 0) {
        error = ErrorText(ERROR_WRITE_FAULT);
        return false;
      }
      done += n;
    }
    return true;
  }

  bool StillAtPath(std::int64_t& size) override {
    // A file deleted while open here stays at its path until its last handle
    // is closed, but is gone for everyone else. Renaming another file over
    // it fails while it is open here, so no other file can take its path.
    FILE_STANDARD_INFO standard{};
    size = -1;
    if (!GetFileInformationByHandleEx(handle_, FileStandardInfo, &standard, sizeof standard)) {
      return false;
    }
    size = standard.EndOfFile.QuadPart;
    return !standard.DeletePending;
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
  std::wstring wideMode(mode, mode + std::strlen(mode));
  return _wfopen(WidePath(utf8Path).c_str(), wideMode.c_str());
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(WidePath(std::string(utf8)));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  return Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::unique_ptr<ISharedAppendFile> OpenSharedAppendFile(const std::string& path,
                                                        std::string& error) {
  std::wstring wide = WidePath(path);
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write an append.
  constexpr DWORD kAppend = FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | kAppend, kShareAll, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file this process may append to but not read is still appended to.
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    handle = CreateFileW(wide.c_str(), kAppend, kShareAll, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    error = ErrorText(GetLastError());
    return nullptr;
  }
  return std::make_unique<WindowsSharedAppendFile>(handle);
}

}  // namespace platform
