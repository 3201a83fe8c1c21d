#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// File names are UTF-8 text everywhere in the program. These hand them to
// the system so that every character counts, whatever the system's 8-bit
// code page: on Windows they go as UTF-16, elsewhere as they are.

// Opens the file called utf8Path as std::fopen does with mode; nullptr (and
// errno set) when it cannot be opened.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode);
// The path for a UTF-8 file name.
std::filesystem::path PathFromUtf8(std::string_view utf8);
// The UTF-8 text of a path.
std::string PathToUtf8(const std::filesystem::path& path);

// A file that several processes append lines to at the same time, such as
// the plugin log. Whoever holds the lock may look at the file's end and
// append, so a line is never cut by another process's line. The lock is
// advisory: it holds against every writer that takes it too.
class ISharedAppendFile {
 public:
  virtual ~ISharedAppendFile() = default;
  // Waits until this process holds the exclusive lock. False, with the
  // reason in error, when it cannot be taken.
  virtual bool Lock(std::string& error) = 0;
  // Gives the lock up.
  virtual void Unlock() = 0;
  // The file's size in bytes; -1 when it cannot be read.
  virtual std::int64_t Size() = 0;
  // Reads up to size bytes at offset into buffer; returns how many it read
  // (0 when the file cannot be read).
  virtual size_t ReadAt(std::int64_t offset, char* buffer, size_t size) = 0;
  // Appends the bytes at the end of the file in one write (the rest of a
  // short write follows at once). False, with the reason in error, on failure.
  virtual bool Append(std::string_view bytes, std::string& error) = 0;
  // Whether the path it was opened by still names this file, that is it was
  // not deleted or replaced since; size receives the file's size in bytes
  // (-1 when it cannot be read). On Windows, where a file open here cannot be
  // replaced, only its deletion is looked for, through the open handle.
  virtual bool StillAtPath(std::int64_t& size) = 0;
};

// Opens the file at path for appending (and reading, where allowed),
// creating it when it does not exist. nullptr, with the reason in error,
// when it cannot be opened.
std::unique_ptr<ISharedAppendFile> OpenSharedAppendFile(const std::string& path,
                                                        std::string& error);

}  // namespace platform
