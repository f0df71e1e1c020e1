// Outcome of an engine operation, after LevelDB's Status: success, or a kind,
// the error number a user of the original database engine would know, and
// what went wrong. Damage carries where it lies as fields (file, page, byte
// offset within the page, what was wrong) so callers and tests need not read
// the sentence; message() words them into the Brazilian Portuguese sentence
// shown to users, which names the file (and, for damage, page and offset).
#pragma once

#include <cstdint>
#include <optional>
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
  // Damage in `file`: at `page` (and `offset`, bytes from the page's start)
  // when known; `what` is the clause after the place, without a final period.
  static Status Damaged(std::string file, std::optional<uint32_t> page,
                        std::optional<uint32_t> offset, std::string what) {
    Status status(Kind::kCorruption, ErrorNumber::kNotDatabaseOrDamaged, {});
    status.file_ = std::move(file);
    status.page_ = page;
    status.offset_ = offset;
    status.what_ = std::move(what);
    status.message_ = status.WordDamage();
    return status;
  }
  static Status Damaged(std::string file, uint32_t page, std::string what) {
    return Damaged(std::move(file), page, std::nullopt, std::move(what));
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
  // The file at fault; empty when the status was given as a sentence only.
  const std::string& file() const { return file_; }
  std::optional<uint32_t> page() const { return page_; }
  std::optional<uint32_t> offset() const { return offset_; }
  // What was wrong, without the place; the whole message when unstructured.
  const std::string& what() const { return what_.empty() ? message_ : what_; }
  // The full sentence shown to users.
  const std::string& message() const { return message_; }
  // "3049: <message>", the form shown to users.
  std::string ToString() const {
    if (ok()) return "OK";
    return std::to_string(static_cast<int>(number_)) + ": " + message_;
  }

 private:
  Status(Kind kind, ErrorNumber number, std::string message)
      : kind_(kind), number_(number), message_(std::move(message)) {}

  std::string WordDamage() const {
    std::string place;
    if (page_) place = " (página " + std::to_string(*page_);
    if (page_ && offset_) place += ", deslocamento " + std::to_string(*offset_);
    if (page_) place += ")";
    return "O arquivo \"" + file_ + "\" está danificado" + place + ": " + what_ + ".";
  }

  Kind kind_ = Kind::kOk;
  ErrorNumber number_ = ErrorNumber::kNone;
  std::string file_;
  std::optional<uint32_t> page_;
  std::optional<uint32_t> offset_;
  std::string what_;
  std::string message_;
};

// Returns early from the calling function when `expr` yields a failed Status.
#define VORNEL_RETURN_IF_ERROR(expr)             \
  do {                                           \
    ::vornel::engine::Status _st = (expr);       \
    if (!_st.ok()) return _st;                   \
  } while (0)

}  // namespace vornel::engine
