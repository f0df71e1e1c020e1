// Outcome of an engine operation, after LevelDB's Status: success, or a kind,
// the error number a user of the original database engine would know, and
// what went wrong. Damage carries where it lies as fields (file, page, byte
// offset within the page, what was wrong) so callers and tests need not read
// the sentence; message() words them into the Brazilian Portuguese sentence
// shown to users, which names the file (and, for damage, page and offset).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "files/error_numbers.h"

namespace vornel::engine {

class Status {
 public:
  enum class Kind { kOk, kCorruption, kIOError, kNotSupported, kInvalidArgument };

  // Success holds nothing, so passing and returning it costs a pointer.
  Status() = default;
  Status(const Status& other)
      : state_(other.state_ ? std::make_unique<State>(*other.state_) : nullptr) {}
  Status& operator=(const Status& other) {
    if (this != &other) state_ = other.state_ ? std::make_unique<State>(*other.state_) : nullptr;
    return *this;
  }
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;

  static Status Ok() { return Status(); }
  static Status Corruption(std::string message) {
    return Status(Kind::kCorruption, ErrorNumber::kNotDatabaseOrDamaged, std::move(message));
  }
  // Damage in `file`: at `page` (and `offset`, bytes from the page's start)
  // when known; `what` is the clause after the place, without a final period.
  static Status Damaged(std::string file, std::optional<uint32_t> page,
                        std::optional<uint32_t> offset, std::string what) {
    Status status(Kind::kCorruption, ErrorNumber::kNotDatabaseOrDamaged, {});
    State& state = *status.state_;
    state.file = std::move(file);
    state.page = page;
    state.offset = offset;
    state.what = std::move(what);
    state.message = state.WordDamage();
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

  bool ok() const { return state_ == nullptr; }
  Kind kind() const { return state_ ? state_->kind : Kind::kOk; }
  ErrorNumber number() const { return state_ ? state_->number : ErrorNumber::kNone; }
  // The file at fault; empty when the status was given as a sentence only.
  const std::string& file() const { return state_ ? state_->file : Empty(); }
  std::optional<uint32_t> page() const { return state_ ? state_->page : std::nullopt; }
  std::optional<uint32_t> offset() const { return state_ ? state_->offset : std::nullopt; }
  // What was wrong, without the place; the whole message when unstructured.
  const std::string& what() const {
    if (!state_) return Empty();
    return state_->what.empty() ? state_->message : state_->what;
  }
  // The full sentence shown to users.
  const std::string& message() const { return state_ ? state_->message : Empty(); }
  // "3049: <message>", the form shown to users.
  std::string ToString() const {
    if (ok()) return "OK";
    return std::to_string(static_cast<int>(state_->number)) + ": " + state_->message;
  }

 private:
  struct State {
    Kind kind;
    ErrorNumber number;
    std::string file;
    std::optional<uint32_t> page;
    std::optional<uint32_t> offset;
    std::string what;
    std::string message;

    std::string WordDamage() const {
      std::string place;
      if (page) place = " (página " + std::to_string(*page);
      if (page && offset) place += ", deslocamento " + std::to_string(*offset);
      if (page) place += ")";
      return "O arquivo \"" + file + "\" está danificado" + place + ": " + what + ".";
    }
  };

  Status(Kind kind, ErrorNumber number, std::string message)
      : state_(std::make_unique<State>(State{kind, number, {}, {}, {}, {}, std::move(message)})) {}

  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }

  std::unique_ptr<State> state_;
};

// Returns early from the calling function when `expr` yields a failed Status.
#define VORNEL_RETURN_IF_ERROR(expr)       \
  do {                                     \
    ::vornel::engine::Status _st = (expr); \
    if (!_st.ok()) return _st;             \
  } while (0)

}  // namespace vornel::engine
