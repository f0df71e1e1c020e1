// Passwords for vornel-db: the file, the environment, the prompt without echo
// and the blanking of `--password`'s argument.
#include "passwords.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "console.h"
#include "engine/crypto/crypto.h"
#include "engine/read/database.h"
#include "files/file_system.h"

namespace vornel::tools {
namespace {

// Far more than any list of passwords; a larger file is not one.
constexpr size_t kMaxPasswordFileBytes = 1 << 20;
// Access passwords are short; a longer line is kept to this and fails.
constexpr size_t kMaxTypedBytes = 1024;

}  // namespace

// Wiping the whole capacity also blanks bytes past the current length, left there by an earlier,
// longer value; clear() then empties the string but may keep the buffer, so a later assign can
// reuse the wiped memory.
void Wipe(std::string* text) {
  if (text->capacity() > 0) engine::crypto::Wipe(text->data(), text->capacity());
  text->clear();
}

// The old password is wiped before the new one is copied in, so if the assign moves to a larger
// buffer, the freed one no longer holds a secret.
void Secret::Assign(std::string_view text) {
  Wipe(&text_);
  text_.assign(text);
}

// The argument is copied into the Secret before its bytes are blanked. The length is measured
// once, up front, because after blanking strlen would no longer find it.
void TakePasswordArgument(char* argument, Secret* password) {
  const size_t length = std::strlen(argument);
  password->Assign(std::string_view(argument, length));
  console::WipeArgument(argument, length);
}

void WarnPasswordArgument() {
  std::fprintf(stderr,
               "vornel-db: aviso: a senha dada em --password pode ser vista pelos outros usuários "
               "desta máquina na lista de processos e fica no histórico do shell; prefira "
               "--password-file "
               "ARQUIVO, a variável %s ou digitá-la quando for pedida.\n",
               kPasswordVariable);
}

// Passwords are appended after any entries already in the vector. A readable file with no
// non-empty line still returns true; the caller decides what an empty list means.
bool ReadPasswordFile(const std::string& path, std::vector<std::string>* passwords) {
  const auto cannot_read = [&](const std::string& why) {
    std::fprintf(stderr,
                 "vornel-db: não foi possível ler o arquivo de senhas '%s': %s. Confira o nome e "
                 "as permissões do arquivo.\n",
                 path.c_str(), why.c_str());
    return false;
  };
  int fd = -1;
  files::FileError open_error;
  if (!files::OpenStreamForReading(path, &fd, &open_error))
    return cannot_read(files::SystemReason(open_error.system_error));
  if (console::OthersMayRead(fd)) {
    std::fprintf(stderr,
                 "vornel-db: aviso: o arquivo de senhas '%s' pode ser lido por outros usuários "
                 "(grupo ou todos); deixe-o só para o dono com: %s\n",
                 path.c_str(), console::OwnerOnlyCommand(path).c_str());
  }
  // Read whole into one buffer allocated once (a pipe has no length to ask),
  // so that no copy of a password is left unwiped by a reallocation.
  std::string content(kMaxPasswordFileBytes + 1, '\0');
  size_t length = 0;
  int read_error = 0;
  // A failed read sets length to 0, so only read_error chooses which message is shown.
  if (!files::ReadOn(fd, std::span(reinterpret_cast<uint8_t*>(content.data()), content.size()),
                     &length, &read_error))
    length = 0;
  files::CloseFile(fd);
  // The buffer is one byte larger than the limit, so a file of exactly 1 MiB fits. A file of 1 MiB
  // plus one byte fills the buffer, giving length > kMaxPasswordFileBytes, and is rejected.
  if (read_error != 0 || length > kMaxPasswordFileBytes) {
    Wipe(&content);
    return cannot_read(read_error != 0
                           ? files::SystemReason(read_error)
                           : "é grande demais para um arquivo de senhas (mais de 1 MiB)");
  }
  std::string_view text(content.data(), length);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Reserving one slot per newline plus one means the vector does not reallocate while lines are
  // added, so no short password is left behind in freed storage.
  passwords->reserve(passwords->size() + std::count(text.begin(), text.end(), '\n') + 1);
  while (!text.empty()) {
    // When no newline is left, find returns npos and min turns it into the rest of the text. For
    // "a\nb", the lines are "a" and then "b".
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // A last line without a newline removes only its own length, never one byte past the end.
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A line that was just "\r" is empty after the CR is dropped, so it is skipped. Lines of
    // spaces are kept as passwords.
    if (!line.empty()) passwords->emplace_back(line);
  }
  Wipe(&content);
  return true;
}

bool CanAskPassword() { return console::InputIsTerminal(); }

bool AskPassword(const std::string& prompt, Secret* password) {
  std::array<char, kMaxTypedBytes> buffer;
  const int64_t length = console::ReadHidden(prompt, buffer);
  // The password is replaced only when something was typed, so an empty line leaves any earlier
  // value in place.
  if (length > 0) password->Assign(std::string_view(buffer.data(), static_cast<size_t>(length)));
  engine::crypto::Wipe(buffer.data(), buffer.size());
  return length > 0;
}

void TellTerminal(const std::string& line) { console::WriteToTerminal(line); }

bool ChooseDatabasePassword(const std::string& database, bool given,
                            const std::string& password_file, Secret* password) {
  if (given) return true;
  if (!password_file.empty()) {
    std::vector<std::string> passwords;
    if (!ReadPasswordFile(password_file, &passwords)) return false;
    if (passwords.empty()) {
      std::fprintf(stderr,
                   "vornel-db: o arquivo de senhas '%s' não tem nenhuma senha; escreva a senha do "
                   "banco de dados na primeira linha.\n",
                   password_file.c_str());
      return false;
    }
    password->Assign(passwords.front());
    // The first password has already been copied into the Secret. Every copy in the vector is
    // wiped before the vector is destroyed.
    for (std::string& each : passwords) Wipe(&each);
    return true;
  }
  // A variable that is set but empty counts as unset.
  if (const char* variable = std::getenv(kPasswordVariable); variable && *variable) {
    password->Assign(variable);
    return true;
  }
  // Without a terminal, the function returns true and leaves the password empty; the command then
  // reports any failure to open.
  if (!CanAskPassword()) return true;
  // Ask only when the database does: opening it without one says so.
  std::unique_ptr<engine::Database> db;
  // A trial open with no password: success or any other error means asking would not help.
  if (engine::Database::Open(database, "", &db).number() != ErrorNumber::kNotValidPassword)
    return true;
  // An empty line or a prompt that gives up stops asking and still returns true.
  for (int tries = 1; tries <= kPasswordTries; ++tries) {
    if (!AskPassword("Senha de '" + database + "': ", password)) return true;
    if (engine::Database::Open(database, password->view(), &db).number() !=
        ErrorNumber::kNotValidPassword)
      return true;
    if (tries < kPasswordTries) TellTerminal("Senha incorreta; tente de novo.\n");
  }
  return true;  // the last one typed: the command reports that it does not open the database
}

}  // namespace vornel::tools
