#pragma once
// The exception family of the programs: every failure carries one message text,
// which is what ends up in the completion file or a message box.
#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

// The platform's out-of-resources error (a refused allocation or system object).
class EOutOfResources : public Exception {
  using Exception::Exception;
};
// A list index outside the list: "List index out of bounds (<index>)".
class EListError : public Exception {
  using Exception::Exception;
};
// Stream failures: "Stream read error", "Stream write error", open and create.
class EStreamError : public Exception {
  using Exception::Exception;
};
class EReadError : public EStreamError {
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
  using EStreamError::EStreamError;
};
