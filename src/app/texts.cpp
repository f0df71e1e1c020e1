/*
 * Builds the window's captions and prompts from fixed texts and counts; byte totals go through
 * run::GroupedNumber, and zero bytes show no number at all.
 */
#include "app/texts.h"

#include "resources/version.h"
#include "run/numbers.h"

namespace vornel::app {

std::string WindowCaption() {
  return std::string("Vornel - ") + kAuthorCredit + " | " + kWebAddress;
}

std::string AboutLine() {
  return std::string("Vornel ") + kShownVersion + " - 2026 " + kAuthorCredit;
}

std::string ByteCountText(int64_t bytes) {
  if (bytes == 0) return {};
  return run::GroupedNumber(bytes);
}

// File counts are never grouped, so 1234 files read "1234 arquivos.", unlike byte totals.
std::string FileCountCaption(int64_t files) { return std::to_string(files) + " arquivos."; }

std::string OriginalBytesCaption(int64_t bytes) {
  return ByteCountText(bytes) + " bytes originais.";
}

std::string CompactedBytesCaption(int64_t bytes) {
  return ByteCountText(bytes) + " bytes compactados.";
}

// wrong_before picks the retry text; the database name goes between single quotes as given.
std::string PasswordPrompt(const std::string& database, bool wrong_before) {
  return wrong_before
             ? "A senha digitada não abriu o banco de dados '" + database +
                   "'. Digite a senha de novo:"
             : "O banco de dados '" + database + "' está protegido por senha. Digite a senha:";
}

}  // namespace vornel::app
