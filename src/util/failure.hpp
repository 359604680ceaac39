// Failures that end a run: each carries its kind and message text; the
// program's one catch point prints "Fatal error: exception Kind(\"msg\")".
#pragma once
#include <stdexcept>
#include <string>

namespace vorel {

struct Failure : std::runtime_error {
  explicit Failure(const std::string& msg) : std::runtime_error(msg), msg_(msg) {}
  virtual const char* kind() const noexcept { return "Failure"; }
  // The whole text; what() stops at the first NUL byte a data line may carry.
  const std::string& message() const noexcept { return msg_; }
  // A kind that carries no text is shown by its name alone.
  virtual bool has_message() const noexcept { return true; }

 private:
  std::string msg_;
};

// Index outside an array or a negative length.
struct InvalidArgument : Failure {
  using Failure::Failure;
  const char* kind() const noexcept override { return "Invalid_argument"; }
};

// A file that cannot be opened or read.
struct SysError : Failure {
  using Failure::Failure;
  const char* kind() const noexcept override { return "Sys_error"; }
};

// A lookup of a key that has no binding.
struct NotFound : Failure {
  NotFound() : Failure("Not_found") {}
  const char* kind() const noexcept override { return "Not_found"; }
  bool has_message() const noexcept override { return false; }
};

[[noreturn]] inline void fail(const std::string& msg) { throw Failure(msg); }

// The failure as the fatal-error line shows it: Kind("msg") with the message
// escaped like a quoted string literal.
std::string describe(const Failure& f);

}  // namespace vorel
