// The passwords of one run: those given with it (RunOptions::passwords),
// those the user offers for the other databases, and the questions to the
// user, one at a time. A database is tried with no password, then with each
// known password, then with what the user types, until one opens it or the
// user skips it. Every copy of a password the broker holds is wiped when it
// goes; the caller wipes the one it is handed back.
//
// Threads: any number of pass-1 threads call Open at once. `turn_` lets
// one question and the attempt with its answer happen at a time, so that a
// password offered for the others is known before the next thread asks;
// `known_mutex_` guards the list, which threads still trying known passwords
// read meanwhile.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/util/status.h"
#include "run/compaction_run.h"

namespace vornel::run {

class PasswordBroker {
 public:
  using Ask = std::function<PasswordAnswer(const std::string& database, bool wrong_before)>;
  // An attempt with one password: anything but 3031 ends the search.
  using Attempt = std::function<engine::Status(const std::string& password)>;

  // `ask` may be empty: a database no known password opens is then skipped.
  PasswordBroker(const std::vector<std::string>& passwords, Ask ask);
  ~PasswordBroker();
  PasswordBroker(const PasswordBroker&) = delete;
  PasswordBroker& operator=(const PasswordBroker&) = delete;

  // What `attempt` answered with the first password that opened
  // `database`, which `*opened_with` then holds (empty when none did); a
  // database no password opened fails with 3031, saying so.
  engine::Status Open(const std::string& database, const Attempt& attempt,
                      std::string* opened_with);

 private:
  bool NextKnown(size_t* tried, std::string* password);

  const Ask ask_;
  std::mutex turn_;
  std::mutex known_mutex_;
  std::vector<std::string> known_;  // guarded by known_mutex_
};

// Overwrites `secret` in memory and empties it.
void Wipe(std::string* secret);

}  // namespace vornel::run
