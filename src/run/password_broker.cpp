/*
 * Finds the password that opens a database, for many threads at once. Open tries the empty
 * password, then walks the shared known list, then asks the user under `turn_`. Each call keeps
 * its own count of known passwords tried. Because the list only grows by appending, a password
 * that another thread adds is still reached later in the walk. Every temporary copy of a password
 * is wiped as soon as its attempt returns.
 */
#include "run/password_broker.h"

#include <utility>

#include "engine/crypto/crypto.h"

namespace vornel::run {

// The bytes are overwritten before clear(), so the old content does not stay in the string's
// buffer.
void Wipe(std::string* secret) {
  engine::crypto::Wipe(secret->data(), secret->size());
  secret->clear();
}

PasswordBroker::PasswordBroker(const std::vector<std::string>& passwords, Ask ask)
    : ask_(std::move(ask)), known_(passwords) {}

PasswordBroker::~PasswordBroker() {
  for (std::string& password : known_) Wipe(&password);
}

engine::Status PasswordBroker::Open(const std::string& database, const Attempt& attempt,
                                    std::string* opened_with) {
  const auto try_password = [&](const std::string& password) {
    *opened_with = password;
    return attempt(password);
  };
  // The empty password goes first, so a database that has none never causes a question.
  engine::Status status = try_password("");
  // This is the index of the next known password for this call; what other threads append lands
  // after it, so it is still tried.
  size_t known_tried = 0;
  bool wrong_before = false;
  std::string candidate;
  while (status.number() == ErrorNumber::kNotValidPassword) {
    if (NextKnown(&known_tried, &candidate)) {
      status = try_password(candidate);
      Wipe(&candidate);
      continue;
    }
    if (!ask_) break;
    // One question at a time; a password offered for the others while this
    // thread waited is tried before asking.
    const std::lock_guard<std::mutex> my_turn(turn_);
    // This is checked again once the turn is held, because another thread may have added a
    // password while this one waited.
    if (NextKnown(&known_tried, &candidate)) {
      status = try_password(candidate);
      Wipe(&candidate);
      continue;
    }
    // `wrong_before` tells `ask_` that the previous answer, in this call, was a wrong password.
    PasswordAnswer answer = ask_(database, wrong_before);
    if (!answer.given) {
      Wipe(&answer.password);
      Wipe(opened_with);
      return engine::Status::InvalidArgument(ErrorNumber::kNotValidPassword,
                                             "O banco de dados '" + database +
                                                 "' está protegido por senha, e a senha não foi "
                                                 "informada.");
    }
    status = try_password(answer.password);
    wrong_before = status.number() == ErrorNumber::kNotValidPassword;
    // An answer is shared only if the user offered it for the others and the database did not
    // reject it as a wrong password.
    if (!wrong_before && answer.try_on_others) {
      const std::lock_guard<std::mutex> lock(known_mutex_);
      known_.push_back(answer.password);
    }
    Wipe(&answer.password);
  }
  // Any other outcome, success or another error, returns with `*opened_with` holding the password
  // that produced it.
  if (status.number() != ErrorNumber::kNotValidPassword) return status;
  // Reached only when the known passwords ran out and there is no `ask_`.
  Wipe(opened_with);
  bool any_known = false;
  {
    const std::lock_guard<std::mutex> lock(known_mutex_);
    any_known = !known_.empty();
  }
  return engine::Status::InvalidArgument(
      ErrorNumber::kNotValidPassword,
      "O banco de dados '" + database + "' está protegido por senha, e " +
          (any_known ? "nenhuma das senhas informadas o abre." : "nenhuma senha foi informada."));
}

bool PasswordBroker::NextKnown(size_t* tried, std::string* password) {
  const std::lock_guard<std::mutex> lock(known_mutex_);
  if (*tried >= known_.size()) return false;
  *password = known_[(*tried)++];
  return true;
}

}  // namespace vornel::run
