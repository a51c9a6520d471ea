#pragma once
// An operating-system failure as the rest of the system shows it.

#include <string>

namespace tarvo::platform {

struct OsError {
  // errno value; 0 for a failure that carries no system code (an early end of a file, say).
  int code = 0;
  // The system's message for `code`, or the failure's own message when `code` is 0.
  std::string message;

  // "{message} (os error {code})", or just the message when there is no code.
  std::string text() const;

  static OsError from_errno(int code);
  // The calling thread's current errno.
  static OsError last();
  static OsError without_code(std::string message);
};

}  // namespace tarvo::platform
