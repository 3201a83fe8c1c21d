#pragma once

#include <exception>
#include <string>

// The system's error: one message text and the name of its type, which the
// final report prints in front of the message ("Exception" for the system's
// own plain errors). Errors of the libraries the program calls are turned into
// an Exception with a descriptive type name at the edge of the calling unit.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message, std::string className = "Exception")
      : message_(std::move(message)), className_(std::move(className)) {}

  const std::string& Message() const noexcept { return message_; }
  const std::string& ClassName() const noexcept { return className_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  std::string className_;
};

// The one process-wide text meant for the user of the host application.
// Several texts are joined by a carriage return, newest first.
struct TExceptionInfo {
  std::string FUserError;

  // Puts aUserError in front of the texts already there (alone when those are
  // blank).
  void SetUserError(const std::string& AUserError);
  const std::string& GetUserError() const { return FUserError; }
  void ClearMessages() { FUserError.clear(); }
};

// The process-wide user error text.
TExceptionInfo& ExceptionInfo();
