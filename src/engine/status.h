// Outcome of an engine operation, after LevelDB's Status: success, or a kind,
// the error number a user of the original database engine would know, and a
// description in Brazilian Portuguese that names the file (and, for damage,
// the page and offset).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace vornel::engine {

// Error numbers of the original engine, kept so messages stay recognisable.
enum class ErrorNumber : int {
  kNone = 0,
  kFileNotFound = 53,
  kFileAlreadyExists = 58,
  kPermissionDenied = 70,
  kPathAccess = 75,
  kObjectNotFound = 3011,
  kNotValidPassword = 3031,
  kDatabaseInUseExclusive = 3045,
  kNotDatabaseOrDamaged = 3049,
  kDatabaseAlreadyExists = 3204,
  kUnrecognizedFormat = 3343,
  kDatabaseInUse = 3356,
  kDiskFull = 3026,
};

class Status {
 public:
  enum class Kind { kOk, kCorruption, kIOError, kNotSupported, kInvalidArgument };

  Status() = default;
  static Status Ok() { return Status(); }
  static Status Corruption(std::string message) {
    return Status(Kind::kCorruption, ErrorNumber::kNotDatabaseOrDamaged, std::move(message));
  }
  static Status IOError(ErrorNumber number, std::string message) {
    return Status(Kind::kIOError, number, std::move(message));
  }
  static Status NotSupported(std::string message) {
    return Status(Kind::kNotSupported, ErrorNumber::kUnrecognizedFormat, std::move(message));
  }
  static Status InvalidArgument(ErrorNumber number, std::string message) {
    return Status(Kind::kInvalidArgument, number, std::move(message));
  }

  bool ok() const { return kind_ == Kind::kOk; }
  Kind kind() const { return kind_; }
  ErrorNumber number() const { return number_; }
  const std::string& message() const { return message_; }
  // "3049: <message>", the form shown to users.
  std::string ToString() const {
    if (ok()) return "OK";
    return std::to_string(static_cast<int>(number_)) + ": " + message_;
  }

 private:
  Status(Kind kind, ErrorNumber number, std::string message)
      : kind_(kind), number_(number), message_(std::move(message)) {}

  Kind kind_ = Kind::kOk;
  ErrorNumber number_ = ErrorNumber::kNone;
  std::string message_;
};

// Returns early from the calling function when `expr` yields a failed Status.
#define VORNEL_RETURN_IF_ERROR(expr)             \
  do {                                           \
    ::vornel::engine::Status _st = (expr);       \
    if (!_st.ok()) return _st;                   \
  } while (0)

}  // namespace vornel::engine
