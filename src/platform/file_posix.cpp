#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"

namespace platform {

std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
  return std::fopen(utf8Path.c_str(), mode);
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string PathToUtf8(const std::filesystem::path& path) { return path.string(); }

namespace {

class PosixSharedAppendFile : public ISharedAppendFile {
 public:
  PosixSharedAppendFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixSharedAppendFile() override { close(fd_); }

  bool Lock(std::string& error) override {
    // flock locks belong to this open file, not to the process, so another
    // descriptor of the same file in this process does not release them.
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    return true;
  }

  void Unlock() override { flock(fd_, LOCK_UN); }

  std::int64_t Size() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return -1;
    return st.st_size;
  }

  size_t ReadAt(std::int64_t offset, char* buffer, size_t size) override {
    size_t done = 0;
    while (done < size) {
      ssize_t n = pread(fd_, buffer + done, size - done, offset + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

  bool Append(std::string_view bytes, std::string& error) override {
    // Opened with O_APPEND: every write lands at the end as it is then.
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = std::strerror(n < 0 ? errno : EIO);
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  bool StillAtPath(std::int64_t& size) override {
    struct stat atPath, open;
    size = -1;
    if (fstat(fd_, &open) != 0) return false;
    size = open.st_size;
    if (stat(path_.c_str(), &atPath) != 0) return false;
    return atPath.st_dev == open.st_dev && atPath.st_ino == open.st_ino;
  }

 private:
  std::string path_;
  int fd_;
};

}  // namespace

std::unique_ptr<ISharedAppendFile> OpenSharedAppendFile(const std::string& path,
                                                        std::string& error) {
  const int flags = O_APPEND | O_CREAT | O_CLOEXEC;
  int fd = open(path.c_str(), O_RDWR | flags, 0666);
  // A file this process may write but not read is still appended to.
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_WRONLY | flags, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<PosixSharedAppendFile>(path, fd);
}

}  // namespace platform
